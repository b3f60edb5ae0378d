# One document per group holds a few pages at a time however many groups there are: the same 30000 rows written as
# 10, 1000 or 10000 documents (their rows interleaved through the manifest) peak within a few hundred bytes a
# document of one another, for TIFF and PDF. What every run holds alike is the manifest's rows.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"
[ -x /usr/bin/time ] || fail "/usr/bin/time is missing (Debian package time)"

pamcut 0 0 1728 100 "$(page 1)" > strip.pbm
"$ABIC" encode strip.pbm strip.abic
rows=30000
# manifest G: the rows, row I in document I mod G.
for groups in 10 1000 10000; do
    awk -v g=$groups -v r=$rows 'BEGIN { print "path,width,height,depth,document"
        for (i = 0; i < r; i++) print "strip.abic,1728,100,1,d" (i % g) }' > m$groups.csv
done

# peak KIND GROUPS: the peak memory (kB) of the batch, its documents counted and one read back.
peak() {
    local kind=$1 groups=$2
    rm -rf out
    /usr/bin/time -f %M -o peak.txt "$ABIC" batch m$groups.csv --into "out/%{document}.$kind" -j 4 -q \
        || fail "$groups documents of .$kind failed"
    [ "$(find out -name "*.$kind" | wc -l)" = $groups ] || fail "not $groups documents of .$kind"
    if [ $kind = pdf ]; then
        [ "$(pdfinfo out/d1.pdf | awk '/^Pages:/ {print $2}')" = $((rows / groups)) ] || fail "out/d1.pdf: pages"
    else
        [ "$(tiffinfo out/d1.tif 2>/dev/null | grep -c 'TIFF Directory')" = $((rows / groups)) ] || fail "out/d1.tif: pages"
    fi
    cat peak.txt
}

# flat KIND FEW MANY: the peak of MANY documents is that of FEW, but for a few hundred bytes a document (its name,
# its file's name, its place in the list). A page's pixels (21 kB) or a PDF writer kept for each document would
# not fit, nor would a thread's stack.
flat() {
    local kind=$1 few many small large allowed
    small=$(peak $kind $2) large=$(peak $kind $3)
    echo "$kind: peak RSS of $rows pages as $2 documents ${small} kB, as $3 documents ${large} kB"
    allowed=$((2048 + ($3 - $2) / 2))
    [ "$large" -le $((small + allowed)) ] || fail ".$kind: memory grows with the number of documents"
}
run_case "the peak memory of .tif documents by group" flat tif 10 10000
# (A PDF document holds about 4 kB a page until it is written: 10 of 3000 pages would hold more than many small ones.)
run_case "the peak memory of .pdf documents by group" flat pdf 1000 10000
end_cases
