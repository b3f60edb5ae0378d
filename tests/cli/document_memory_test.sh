# A document holds a few pages at a time: on one thread the peak memory of 100 pages is that of 10, and on four
# threads (pages decoded ahead of the writer, a window of them) that of 1000 pages is that of 100, for PDF and TIFF.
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
for n in 10 100 1000; do manifest $n > m$n.csv; done

# document_memory KIND THREADS SMALL LARGE: the peak memory of LARGE pages is that of SMALL.
document_memory() {
    local kind=$1 threads=$2 n small large allowed
    for n in $3 $4; do
        /usr/bin/time -f %M -o peak-$kind-$n "$ABIC" batch m$n.csv --into doc$n.$kind -j $threads \
            || fail "$n pages into .$kind on $threads threads failed"
    done
    small=$(cat peak-$kind-$3) large=$(cat peak-$kind-$4)
    echo "$kind, $threads threads: peak RSS $3 pages ${small} kB, $4 pages ${large} kB"
    if [ $kind = pdf ]; then
        [ "$(pdfinfo doc$4.pdf | awk '/^Pages:/ {print $2}')" = $4 ] || fail "doc$4.pdf is not $4 pages"
    else
        [ "$(tiffinfo doc$4.tif 2>/dev/null | grep -c 'TIFF Directory')" = $4 ] || fail "doc$4.tif is not $4 pages"
    fi
    # More pages may cost allocator slack, and in a PDF their page objects (qpdf holds about 4 kB a page
    # until the file is written); holding their pixels (500 kB a page) or even their Group 4 code (18 kB
    # a page) would not fit.
    allowed=2048
    [ $kind = tif ] || allowed=$((allowed + 5 * ($4 - $3)))
    # On several threads the pages in flight at the peak (a window of 4 a thread, each decoded page
    # up to 500 kB before it is coded) differ from run to run with the timing, whatever the count of
    # pages: 6 MB more for them still fails Group 4 code kept for 900 pages (16 MB).
    [ "$threads" -eq 1 ] || allowed=$((allowed + 6144))
    [ "$large" -le $((small + allowed)) ] || fail ".$kind on $threads threads: memory grows with the number of pages"
}
for kind in pdf tif; do
    run_case "the peak memory of a .$kind document on one thread" document_memory $kind 1 10 100
    run_case "the peak memory of a .$kind document on four threads" document_memory $kind 4 100 1000
done
end_cases
