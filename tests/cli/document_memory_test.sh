# A document is written one page at a time: the peak memory of 100 pages is that of 10, for PDF and for TIFF.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"
[ -x /usr/bin/time ] || fail "/usr/bin/time is missing (Debian package time)"

"$ABIC" encode "$(page 1)" chart.abic
pnmdepth 15 "$CHARTS/sandra.pgm" > gray.pgm
"$ABIC" encode gray.pgm gray.abic
# manifest N: N pages, bilevel charts with a 16-level page every tenth.
manifest() {
    echo "path,width,height,depth,dpi"
    for i in $(seq "$1"); do
        if [ $((i % 10)) -eq 0 ]; then echo "gray.abic,150,179,4,100"; else echo "chart.abic,1728,2376,1,200"; fi
    done
}
manifest 10 > m10.csv
manifest 100 > m100.csv

document_memory() {
    local kind=$1 n small large
    for n in 10 100; do
        /usr/bin/time -f %M -o peak-$kind-$n "$ABIC" batch m$n.csv --into doc$n.$kind || fail "$n pages into .$kind failed"
    done
    small=$(cat peak-$kind-10) large=$(cat peak-$kind-100)
    echo "$kind: peak RSS 10 pages ${small} kB, 100 pages ${large} kB"
    if [ $kind = pdf ]; then
        [ "$(pdfinfo doc100.pdf | awk '/^Pages:/ {print $2}')" = 100 ] || fail "doc100.pdf is not 100 pages"
    else
        [ "$(tiffinfo doc100.tif 2>/dev/null | grep -c 'TIFF Directory')" = 100 ] || fail "doc100.tif is not 100 pages"
    fi
    # Ninety pages more may cost their page objects (qpdf holds about 10 kB a page until the file is
    # written) and allocator slack; holding their pixels (500 kB a page) or even their Group 4 code
    # (18 kB a page) would not fit.
    [ "$large" -le $((small + 2048)) ] || fail ".$kind: memory grows with the number of pages"
}
for kind in pdf tif; do
    run_case "the peak memory of a .$kind document" document_memory $kind
done
end_cases
