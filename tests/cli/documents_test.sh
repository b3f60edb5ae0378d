# Documents out of a manifest: batch --into OUT.tif and OUT.pdf, decode to a one-page PDF. Read back with libtiff's
# and poppler's tools and qpdf, every page exact; page sizes from the resolution; a failing row fails it all.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

# Four pages: bilevel at 200 dpi, 16-level at 100 dpi, bilevel with no resolution, bilevel at 204 x 196 dpi.
for n in 1 2 3; do pamcut 0 0 1728 $((200 + 100 * n)) "$(page $n)" > p$n.pbm; done
pnmdepth 15 "$CHARTS/sandra.pgm" > gray.pgm
pamcut 100 100 640 300 "$(page 4)" > p4.pbm
{
    echo "path,width,height,depth,dpi"
    for source in p1.pbm:200 gray.pgm:100 p2.pbm: p4.pbm:204x196; do
        file=${source%:*} dpi=${source#*:}
        "$ABIC" encode $file ${file%.*}.abic
        size=$(size_of $file) depth=1; [ $file = gray.pgm ] && depth=4
        echo "${file%.*}.abic,${size%x*},${size#*x},$depth,$dpi"
    done
} > m.csv
pages=(p1.pbm gray.pgm p2.pbm p4.pbm)
# What each page's resolution makes of it: the dpi column, else --dpi (150 here).
dpis=(200x200 100x100 150x150 204x196)

# TIFF: four pages, Group 4 min-is-white bilevel, Deflate 4-bit min-is-black gray, each with its resolution.
tiff_document() {
    local i info want
    "$ABIC" batch m.csv --into doc.tif --dpi 150
    [ "$(tiffinfo doc.tif 2>/dev/null | grep -c "TIFF Directory")" -eq 4 ] || fail "doc.tif does not hold 4 pages"
    tiffsplit doc.tif part-
    parts=(part-aaa.tif part-aab.tif part-aac.tif part-aad.tif)
    for i in 0 1 2 3; do
        info=$("$CHECK" info ${parts[$i]})
        if [ ${pages[$i]} = gray.pgm ]; then want="depth=4 deflate min-is-black dpi=${dpis[$i]}"
        else want="depth=1 g4 min-is-white dpi=${dpis[$i]}"; fi
        [[ $info == *"$want" ]] || fail "doc.tif page $((i + 1)): $info, not $want"
        tifftopnm ${parts[$i]} > page.pnm 2>/dev/null
        same ${pages[$i]} page.pnm
    done
    tiffinfo doc.tif 2>/dev/null | grep -q "AdobeDeflate" || fail "the gray page of doc.tif is not compressed"
}
run_case "batch --into a TIFF" tiff_document

# PDF: qpdf finds it sound; the images are CCITT and 4-bit Flate as made, exact; pages sized by the resolution.
pdf_document() {
    local i size
    "$ABIC" batch m.csv --into doc.pdf --dpi 150
    qpdf --check doc.pdf > check.txt || fail "qpdf --check: $(cat check.txt)"
    pdfimages -list doc.pdf | tail -n +3 | awk '{print $4 "x" $5, $8, $9, $13 "x" $14}' > list.txt
    printf '%s\n' "1728x300 1 ccitt 200x200" "150x179 4 image 100x100" "1728x400 1 ccitt 150x150" \
        "640x300 1 ccitt 204x196" | diff - list.txt || fail "pdfimages -list: $(cat list.txt)"
    pdfimages -png doc.pdf image
    for i in 0 1 2 3; do same ${pages[$i]} image-00$i.png; done
    pdfinfo -f 1 -l 4 doc.pdf | grep "^Page .* size:" | awk '{print $4 "x" $6}' > sizes.txt
    printf '%s\n' 622.08x108 108x128.88 829.44x192 225.882x110.204 | diff - sizes.txt || fail "page sizes: $(cat sizes.txt)"
    # Rendered at four times the resolution (poppler blends at 1:1 and samples whole pixels from 4:1).
    for i in 0 1 2 3; do
        size=$(size_of ${pages[$i]})
        pdftoppm -f $((i + 1)) -l $((i + 1)) -scale-to-x $((4 * ${size%x*})) -scale-to-y $((4 * ${size#*x})) -gray doc.pdf render
        pamscale -xscale 4 -yscale 4 -nomix ${pages[$i]} 2>/dev/null > expected.pnm
        same expected.pnm render-$((i + 1)).pgm
    done
}
run_case "batch --into a PDF" pdf_document

# A bilevel page is stored as the Group 4 code libtiff writes: the PDF costs little more than the TIFF.
pdf_costs_little() {
    [ "$(stat -c %s doc.pdf)" -lt $(($(stat -c %s doc.tif) + 4096)) ] || fail "doc.pdf is much larger than doc.tif"
}
run_case_after "batch --into a TIFF|batch --into a PDF" "a PDF costs little more than the TIFF" pdf_costs_little

# decode to .pdf: one page, 200 dpi unless --dpi says otherwise.
one_page_pdf() {
    "$ABIC" decode p1.abic one.pdf --size 1728x300
    "$ABIC" decode gray.abic gray.pdf --size 150x179 --depth 4 --dpi 300
    qpdf --check one.pdf > /dev/null && qpdf --check gray.pdf > /dev/null || fail "a one-page PDF is not sound"
    [ "$(pdfinfo one.pdf | awk '/^Pages:/ {print $2}')" = 1 ] || fail "one.pdf is not one page"
    pdfinfo one.pdf | grep -q "Page size: *622.08 x 108 pts" || fail "one.pdf is not at 200 dpi: $(pdfinfo one.pdf)"
    pdfinfo gray.pdf | grep -q "Page size: *36 x 42.96 pts" || fail "gray.pdf is not at 300 dpi: $(pdfinfo gray.pdf)"
    pdfimages -png one.pdf one && same p1.pbm one-000.png
    pdfimages -png gray.pdf gray && same gray.pgm gray-000.png
}
run_case "decode to a one-page PDF" one_page_pdf

# A failing row fails the document: every such row is named with its manifest and line, nothing is left, an older
# document stays as it was.
: > cut.abic    # no stream at all
{
    head -3 m.csv
    echo "missing.abic,100,100,1,"
    echo "cut.abic,1728,400,1,"
    echo "p2.abic,0,400,1,"
    tail -n +4 m.csv
} > bad.csv
# failing_row DOC [FROM]: the batch into DOC (a copy of FROM, if given).
failing_row() {
    local doc=$1 from=${2:-} got line
    [ -z "$from" ] || cp "$from" "$doc"
    cp $doc before-$doc
    set +e
    "$ABIC" batch bad.csv --into $doc 2> bad.err; got=$?
    set -e
    [ "$got" -eq 1 ] || fail "$doc: a document with failing rows exited with $got"
    grep -q "not written: 3 of 7 pages failed (line 4, line 5, line 6)" bad.err || fail "$doc: $(cat bad.err)"
    for line in "bad.csv:4: missing.abic" "bad.csv:5: cut.abic" "bad.csv:6: p2.abic"; do
        grep -q "$line" bad.err || fail "$doc: '$line' is not reported: $(cat bad.err)"
    done
    cmp before-$doc $doc || fail "$doc: a failed batch changed the existing document"
    [ "$(ls -A | grep -c '^\.')" -eq 0 ] || fail "a failed document left a temporary file: $(ls -A)"
}
run_case_after "batch --into a PDF" "a failing row fails a PDF, which stays as it was" failing_row old.pdf doc.pdf
run_case_after "batch --into a TIFF" "a failing row fails a TIFF, which stays as it was" failing_row doc.tif
# A manifest read from standard input is named so.
failing_row_from_stdin() {
    local got
    set +e
    "$ABIC" batch - --into stdin.pdf < bad.csv 2> stdin.err; got=$?
    set -e
    [ "$got" -eq 1 ] && [ ! -e stdin.pdf ] || fail "a document with failing rows from standard input exited with $got"
    grep -q "^abic: standard input:5: cut.abic: " stdin.err || fail "the row is not named: $(cat stdin.err)"
}
run_case "a failing row of a manifest on standard input" failing_row_from_stdin

# Rows are decoded on -j threads and written in manifest order: a document of many pages made on several threads (and
# on every core, -j 0) is the one made on one thread, byte for byte, and its readers find every page where it belongs.
{ head -1 m.csv; for i in $(seq 15); do tail -n +2 m.csv; done; } > many.csv    # 60 pages, the four kinds in turn
threads_same_document() {
    local kind=$1 j i n
    for j in 1 4 0; do "$ABIC" batch many.csv --into many-j$j.$kind -j $j; done
    cmp many-j1.$kind many-j4.$kind && cmp many-j1.$kind many-j0.$kind || fail "the .$kind differs with the threads"
    if [ $kind = tif ]; then
        tiffcmp many-j1.tif many-j4.tif > /dev/null || fail "tiffcmp finds the documents of 1 and 4 threads differ"
        [ "$(tiffinfo many-j4.tif 2>/dev/null | grep -c "TIFF Directory")" -eq 60 ] || fail "many-j4.tif is not 60 pages"
        mkdir -p many-parts
        tiffsplit many-j4.tif many-parts/p-
        n=0
        for part in many-parts/p-*.tif; do
            tifftopnm "$part" > page.pnm 2>/dev/null
            same ${pages[$((n % 4))]} page.pnm
            n=$((n + 1))
        done
        [ $n -eq 60 ] || fail "tiffsplit made $n pages of many-j4.tif"
    else
        qpdf --check many-j4.pdf > check.txt || fail "qpdf --check: $(cat check.txt)"
        [ "$(pdfinfo many-j4.pdf | awk '/^Pages:/ {print $2}')" = 60 ] || fail "many-j4.pdf is not 60 pages"
        mkdir -p many-images
        pdfimages -png many-j4.pdf many-images/i
        for i in $(seq 0 59); do same ${pages[$((i % 4))]} many-images/i-$(printf %03d $i).png; done
        # The last page as poppler renders it, at four times its resolution.
        pdftoppm -f 60 -l 60 -scale-to-x $((4 * 640)) -scale-to-y $((4 * 300)) -gray many-j4.pdf render
        pamscale -xscale 4 -yscale 4 -nomix p4.pbm 2>/dev/null > expected.pnm
        same expected.pnm render-60.pgm
    fi
}
for kind in tif pdf; do
    run_case "a .$kind made on several threads is the one made on one" threads_same_document $kind
done

# On several threads a failing row in the middle still fails the document, with the messages and the exit status
# of one thread, and leaves nothing.
{ head -31 many.csv; echo "missing.abic,100,100,1,"; tail -n +32 many.csv; } > middle.csv    # line 32 of 62
threads_failing_row() {
    local doc=$1 j got
    for j in 1 4; do
        set +e
        "$ABIC" batch middle.csv --into $doc -j $j 2> middle-j$j.err; got=$?
        set -e
        [ "$got" -eq 1 ] || fail "$doc on $j threads: a failing row exited with $got"
        [ ! -e $doc ] && [ "$(ls -A | grep -c '^\.')" -eq 0 ] || fail "$doc on $j threads left $(ls -A | grep middle)"
    done
    diff middle-j1.err middle-j4.err || fail "$doc: the messages differ with the threads"
    grep -q "^abic: middle.csv:32: missing.abic: cannot open" middle-j4.err \
        && grep -q "^abic: $doc: not written: 1 of 61 pages failed (line 32)$" middle-j4.err \
        && [ "$(wc -l < middle-j4.err)" -eq 2 ] || fail "$doc: $(cat middle-j4.err)"
}
for doc in middle.tif middle.pdf; do
    run_case "a failing row in the middle of a $doc on several threads" threads_failing_row $doc
done

# An interrupted batch leaves no document.
"$ABIC" encode "$(page 1)" chart.abic
{ head -1 m.csv; for i in $(seq 3000); do echo "chart.abic,1728,2376,1,200"; done; } > long.csv
interrupted_document() {
    local doc=$1 pid got
    "$ABIC" batch long.csv --into $doc & pid=$!
    # The document is unnamed until it is complete: it shows among the process's open files.
    wait_until 120 "the batch to hold its unnamed document" holds $pid "$WORK/#"
    kill -TERM $pid
    set +e; wait $pid; got=$?; set -e
    [ "$got" -ne 0 ] || fail "$doc: the batch was done before it could be interrupted"
    [ ! -e $doc ] && [ "$(ls -A | grep -c '^\.')" -eq 0 ] || fail "an interrupted batch left $(ls -A | grep long)"
}
for doc in long.pdf long.tif; do
    run_case "an interrupted batch leaves no $doc" interrupted_document $doc
done

# Usage: a document of an encoding manifest, an unknown format.
echo path > enc.csv; echo p1.pbm >> enc.csv
usage() {
    local args=$1 got
    set +e
    "$ABIC" batch $args 2> usage.err; got=$?
    set -e
    [ "$got" -ne 0 ] && [ ! -e x.pdf ] && [ ! -e x.png ] || fail "batch $args exited with $got"
}
for args in "enc.csv --into x.pdf" "m.csv --into x.png"; do
    run_case "batch $args is refused" usage "$args"
done
# A column abic does not read is named in a warning and the document is made without it.
extra_column() {
    printf 'path,width,height,depth,pages\np1.abic,1728,300,1,1\n' > odd.csv
    "$ABIC" batch odd.csv --into odd.pdf 2> odd.err || fail "a manifest with an extra column: $(cat odd.err)"
    grep -q "the column 'pages' is not one abic reads; it is ignored" odd.err || fail "the extra column is not named: $(cat odd.err)"
    qpdf --check odd.pdf > /dev/null || fail "odd.pdf is not a valid PDF"
}
run_case "an extra column is named and ignored" extra_column

# The PDF writer is a library of its own beside the module, loaded when a PDF is first written: a
# program without it still does everything else, and fails a PDF with the reason, leaving nothing.
without_pdf_writer() {
    local got
    mkdir -p alone/bin alone/lib
    cp "$ABIC" alone/bin/abic
    cp "$(dirname "$ABIC")/../lib/libabic_filter.so" alone/lib/
    "./alone/bin/abic" decode p1.abic alone.pbm --size "$(size_of p1.pbm)" || fail "the program without its PDF writer cannot decode"
    same p1.pbm alone.pbm
    set +e
    "./alone/bin/abic" decode p1.abic alone.pdf --size "$(size_of p1.pbm)" 2> alone.err; got=$?
    set -e
    [ "$got" -eq 1 ] && [ ! -e alone.pdf ] || fail "a PDF without the PDF writer exited with $got"
    grep -q "cannot load the PDF writer .*alone/lib/libabic_pdf.so" alone.err || fail "the missing PDF writer is not named: $(cat alone.err)"
}
run_case "the program without its PDF writer" without_pdf_writer

# A document that cannot be written says the system's reason: a full disk is "No space left on device", for a
# TIFF as for a PDF, and nothing is left. ABIC_FAIL_AT=write fails the TIFF's writes as a full disk does; where
# root may mount a small tmpfs, a disk that really is full.
{ head -1 m.csv; for i in 1 2 3 4; do echo "chart.abic,1728,2376,1,200"; done; } > full.csv  # more than 16 kB
mkdir -p disk
on_exit 'umount "$WORK/disk" 2>/dev/null || true'
disk_full() {
    local doc=$1 got
    shift
    set +e
    env "$@" "$ABIC" batch full.csv --into $doc 2> full.err; got=$?
    set -e
    [ "$got" -eq 1 ] && grep -q "^abic: $doc: cannot write the .*: No space left on device$" full.err \
        || fail "$doc, $*: exit $got: $(cat full.err)"
    [ ! -e $doc ] && [ "$(ls -A "$(dirname $doc)" | grep -c '^\.')" -eq 0 ] || fail "$doc: a failed document left $(ls -A "$(dirname $doc)")"
}
run_case "a TIFF whose writes fail says why" disk_full failed.tif ABIC_FAIL_AT=write
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=16k tmpfs disk 2> /dev/null; then
    for doc in disk/full.tif disk/full.pdf; do
        run_case "a full disk, writing $doc" disk_full $doc
    done
    umount disk
else
    echo "documents: cannot mount a tmpfs here, the full-disk cases are skipped"
fi

run_case "no temporary file left" no_temp_files
end_cases
