# One document per group: batch --into 'out/%{document}.pdf' (or .tif) writes a document of each group of a
# manifest's rows, pages ordered by the 'page' column, each document atomic and failing alone. Read back with qpdf,
# poppler's and libtiff's tools; document names that would leave the output folder refused, row by row.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

# Five bilevel pages (strips of chart 1, each its own content) and a 16-level one.
for n in 1 2 3 4 5; do pamcut 0 $((300 * (n - 1))) 1728 300 "$(page 1)" > p$n.pbm; "$ABIC" encode p$n.pbm p$n.abic; done
pnmdepth 15 "$CHARTS/sandra.pgm" > gray.pgm
"$ABIC" encode gray.pgm gray.abic
head -c 300 p3.abic > cut.abic   # a stream cut short: its row fails
row() {  # row FILE DOCUMENT PAGE
    case $1 in
        gray) echo "gray.abic,150,179,4,$2,$3" ;;
        cut) echo "cut.abic,1728,300,1,$2,$3" ;;
        *) echo "$1.abic,1728,300,1,$2,$3" ;;
    esac
}
# Three documents, their rows interleaved and out of page order: 'a' is p3 p1 gray by page, 'b' is p2 p4,
# 'sub/c' (in a folder of its own) is p5.
{
    echo "path,width,height,depth,document,page"
    row p1 a 2; row p2 b 1; row gray a 3; row p5 sub/c 1; row p4 b 2; row p3 a 1
} > m.csv
declare -A want=([a]="p3 p1 gray" [b]="p2 p4" [sub/c]="p5")

# pdf_pages PDF PAGE...: the PDF is sound (qpdf --check), has these pages, and each is exact (pdfimages).
pdf_pages() {
    local pdf=$1 i=0 image
    shift
    qpdf --check "$pdf" > check.txt || fail "qpdf --check $pdf: $(cat check.txt)"
    [ "$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')" = $# ] || fail "$pdf is not $# pages"
    rm -f img-*
    pdfimages -png "$pdf" img
    for image in "$@"; do
        if [ "$image" = gray ]; then same gray.pgm "$(printf 'img-%03d.png' $i)"; else same $image.pbm "$(printf 'img-%03d.png' $i)"; fi
        i=$((i + 1))
    done
}
# tif_pages TIFF PAGE...: libtiff reads it, it has these pages, and each is exact.
tif_pages() {
    local tif=$1 i=0 image parts
    shift
    tiffinfo "$tif" > info.txt 2>&1 || fail "tiffinfo $tif: $(cat info.txt)"
    [ "$(grep -c 'TIFF Directory' info.txt)" = $# ] || fail "$tif is not $# pages"
    rm -rf split && mkdir split
    tiffsplit "$tif" split/part-
    parts=(split/part-*.tif)
    for image in "$@"; do
        tifftopnm "${parts[$i]}" > page.pnm 2>/dev/null
        if [ "$image" = gray ]; then same gray.pgm page.pnm; else same $image.pbm page.pnm; fi
        i=$((i + 1))
    done
}

# Every group a document, its pages in the order of the page column, on one thread and on four alike.
documents_by_group() {
    local kind=$1 doc
    "$ABIC" batch m.csv --into "by-$kind/%{document}.$kind" -j 4 2> err.txt || fail "the batch failed: $(cat err.txt)"
    grep -q "wrote 3 of 3 documents" err.txt || fail "the summary: $(cat err.txt)"
    [ "$(find by-$kind -type f | sort | tr '\n' ' ')" = "by-$kind/a.$kind by-$kind/b.$kind by-$kind/sub/c.$kind " ] \
        || fail "written: $(find by-$kind | sort)"
    for doc in a b sub/c; do
        # shellcheck disable=SC2086  # the pages, one word each
        ${kind}_pages by-$kind/$doc.$kind ${want[$doc]}
    done
    "$ABIC" batch m.csv --into "one-$kind/%{document}.$kind" -j 1 -q
    for doc in a b sub/c; do cmp by-$kind/$doc.$kind one-$kind/$doc.$kind || fail "$doc.$kind differs on one thread"; done
    no_temp_files
}
for kind in pdf tif; do run_case "a .$kind of each group, pages by the page column" documents_by_group $kind; done

# Without a page column, the pages come in manifest order.
manifest_order() {
    cut -d, -f1-5 m.csv > no-page.csv
    "$ABIC" batch no-page.csv --into 'in-order/%{document}.pdf' -q
    pdf_pages in-order/a.pdf p1 gray p3
    pdf_pages in-order/b.pdf p2 p4
}
run_case "without a page column, pages in manifest order" manifest_order

# A failing row fails its own document only: the others are written, the summary names the lost one, exit 1, and
# the lost document's old file stays as it was.
failing_row() {
    local kind=$1 status=0
    { cat m.csv; row cut b 3; } > failing.csv
    mkdir -p keep && echo "old" > keep/b.$kind
    "$ABIC" batch failing.csv --into "keep/%{document}.$kind" -j 4 2> err.txt || status=$?
    [ $status -eq 1 ] || fail "exit status $status, not 1"
    [ "$(cat keep/b.$kind)" = old ] || fail "keep/b.$kind was replaced"
    grep -q "failing.csv:8: cut.abic: " err.txt || fail "the row is not named: $(cat err.txt)"
    grep -q "wrote 2 of 3 documents; not written: keep/b.$kind (line 8: cut.abic: " err.txt \
        || fail "the summary: $(tail -1 err.txt)"
    # shellcheck disable=SC2086
    ${kind}_pages keep/a.$kind ${want[a]}
    ${kind}_pages keep/sub/c.$kind p5
    no_temp_files
}
for kind in pdf tif; do run_case "a failing row fails only its .$kind" failing_row $kind; done

# Document names that would leave the output folder, or that no tool can list, are refused row by row, naming the
# row; the other documents are written, and nothing lands outside the output folder.
refused_names() {
    local name status=0 line
    # name|what the message says
    local -a cases=(
        "/tmp/abs|is an absolute path"
        "../up|has a '..' part"
        "x/../../up|has a '..' part"
        "x/..|has a '..' part"
        "folder/|ends in '/'"
        $'two\nlines|holds a control character'
        $'car\rriage|holds a control character'
    )
    {
        echo "path,width,height,depth,document"
        echo "p1.abic,1728,300,1,fine"
        for name in "${cases[@]}"; do printf 'p2.abic,1728,300,1,"%s"\n' "${name%%|*}"; done
        printf 'p2.abic,1728,300,1,"nul\0byte"\n'
        echo "p3.abic,1728,300,1,"
    } > names.csv
    mkdir -p safe/out
    (cd safe && "$ABIC" batch ../names.csv --into 'out/%{document}.pdf' 2> ../err.txt) || status=$?
    [ $status -eq 1 ] || fail "exit status $status, not 1"
    # Each refused row is named with its line: line 3 is the first refused name, and lines count the quoted
    # line break.
    line=3
    for name in "${cases[@]}"; do
        grep -q "names.csv:$line: the document name .* ${name#*|}" err.txt || fail "line $line (${name%%|*}) is not refused: $(cat err.txt)"
        case ${name%%|*} in *$'\n'*) line=$((line + 2)) ;; *) line=$((line + 1)) ;; esac
    done
    grep -q "names.csv:$line: the document name 'nul\\\\0byte' holds a control character" err.txt \
        || fail "the NUL is not refused: $(cat err.txt)"
    grep -q "names.csv:$((line + 1)): the row names no document" err.txt || fail "the row without a document: $(cat err.txt)"
    grep -q "wrote 1 of 9 documents; .*; 1 row in no document: line $((line + 1))" err.txt \
        || fail "the summary: $(tail -1 err.txt)"
    [ "$(cd safe && find . -type f)" = "./out/fine.pdf" ] || fail "written: $(cd safe && find . -type f)"
    [ ! -e /tmp/abs.pdf ] && [ ! -e safe/up.pdf ] && [ ! -e up.pdf ] || fail "a file was written outside out/"
    pdf_pages safe/out/fine.pdf p1
}
run_case "document names that would leave the output folder are refused" refused_names

# Two names that give one file fail both, loudly; page numbers must be whole and each once in a document.
clashes_and_pages() {
    local status=0
    {
        echo "path,width,height,depth,document,page"
        row p1 a 1; row p2 ./a 1; row p3 x//y 1; row p4 x/y 1
        row p1 dup 1; row p2 dup 1; row p3 word two; row p4 empty ""; row p5 fine 1
    } > clash.csv
    "$ABIC" batch clash.csv --into 'clash/%{document}.tif' 2> err.txt || status=$?
    [ $status -eq 1 ] || fail "exit status $status, not 1"
    grep -q "clash/\./a.tif: not written: the document 'a' (line 2) names the file clash/a.tif too" err.txt \
        && grep -q "clash/a.tif: not written: the document './a' (line 3) names the file clash/a.tif too" err.txt \
        && grep -q "clash/x/y.tif: not written: the document 'x//y' (line 4) names the file clash/x/y.tif too" err.txt \
        || fail "a clash is not named: $(cat err.txt)"
    grep -q "clash/dup.tif: not written: lines 6 and 7 are both page 1" err.txt || fail "duplicate pages: $(cat err.txt)"
    grep -q "clash/word.tif: not written: line 8 has a page of 'two', not a whole number" err.txt \
        || fail "a page that is no number: $(cat err.txt)"
    grep -q "clash/empty.tif: not written: line 9 has a page of '', not a whole number" err.txt \
        || fail "an empty page: $(cat err.txt)"
    grep -q "wrote 1 of 8 documents" err.txt || fail "the summary: $(tail -1 err.txt)"
    [ "$(find clash -type f)" = "clash/fine.tif" ] || fail "written: $(find clash -type f)"
}
run_case "names that give one file, and bad page numbers, are refused" clashes_and_pages

# --checksums lists each document written (sha256sum reads it back); --shard I/N takes whole documents, and the
# shards together write every document once.
checksums_and_shards() {
    local i
    {
        echo "path,width,height,depth,document,page"
        for i in 1 2 3 4 5 6 7; do row p$((i % 5 + 1)) d$i 2; row p1 d$i 1; done
    } > many.csv
    for i in 1 2 3; do
        "$ABIC" batch many.csv --into "shards/%{document}.pdf" --shard $i/3 --checksums sums-$i.txt -q
    done
    [ "$(find shards -type f | wc -l)" = 7 ] || fail "the shards wrote $(find shards -type f | wc -l) documents, not 7"
    [ "$(cat sums-*.txt | awk '{print $2}' | sort | tr '\n' ' ')" = \
        "shards/d1.pdf shards/d2.pdf shards/d3.pdf shards/d4.pdf shards/d5.pdf shards/d6.pdf shards/d7.pdf " ] \
        || fail "the checksums list: $(cat sums-*.txt)"
    [ "$(awk '{print $2}' sums-1.txt | tr '\n' ' ')" = "shards/d1.pdf shards/d4.pdf shards/d7.pdf " ] \
        || fail "shard 1/3 is not documents 1, 4 and 7: $(cat sums-1.txt)"
    for i in 1 2 3; do sha256sum -c --quiet sums-$i.txt || fail "sha256sum -c sums-$i.txt"; done
    for i in 1 2 3 4 5 6 7; do pdf_pages shards/d$i.pdf p1 p$((i % 5 + 1)); done
}
run_case "--checksums lists each document, --shard takes whole documents" checksums_and_shards

# Usage: an unknown placeholder, a manifest without a document column.
usage() {
    local status=0
    "$ABIC" batch m.csv --into 'usage/%{doc}.pdf' 2> err.txt || status=$?
    [ $status -eq 2 ] && grep -q "%{doc} is no placeholder abic fills" err.txt || fail "%{doc}: $status $(cat err.txt)"
    status=0
    cut -d, -f1-4 m.csv > plain.csv
    "$ABIC" batch plain.csv --into 'usage/%{document}.pdf' 2> err.txt || status=$?
    [ $status -eq 1 ] && grep -q "names no 'document' column" err.txt || fail "no document column: $status $(cat err.txt)"
    [ ! -e usage ] || fail "something was written"
}
run_case "an unknown placeholder, and no document column" usage

# Without %{document}, the columns are named in a warning: --into one.pdf takes every row, in manifest order.
one_document() {
    "$ABIC" batch m.csv --into whole.pdf 2> err.txt
    grep -q "warning: m.csv:1: the columns 'document' and 'page' are read with --into 'DIR/%{document}.pdf'" err.txt \
        || fail "no warning: $(cat err.txt)"
    pdf_pages whole.pdf p1 p2 gray p5 p4 p3
    "$ABIC" batch m.csv --out-dir files 2> err.txt
    grep -q "the columns 'document' and 'page' are read with .*; they are ignored" err.txt || fail "no warning: $(cat err.txt)"
}
run_case "without %{document}, one document of every row, and a warning" one_document

# --skip-existing leaves documents that exist (they are atomic: one that exists is whole).
skip_existing() {
    "$ABIC" batch m.csv --into 'skip/%{document}.pdf' -q
    echo kept > skip/b.pdf
    rm skip/a.pdf
    "$ABIC" batch m.csv --into 'skip/%{document}.pdf' --skip-existing 2> err.txt
    grep -q "wrote 1 of 1 document (2 skipped: they exist)" err.txt || fail "the summary: $(cat err.txt)"
    [ "$(cat skip/b.pdf)" = kept ] || fail "skip/b.pdf was written again"
    pdf_pages skip/a.pdf p3 p1 gray
}
run_case "--skip-existing leaves documents that exist" skip_existing
# An interrupted run leaves the documents it finished, each whole, and no other file, no temporary one.
interrupted() {
    local kind=$1 pid got doc
    "$ABIC" encode "$(page 1)" chart.abic
    awk 'BEGIN { print "path,width,height,depth,document"
        for (d = 0; d < 2000; d++) for (p = 0; p < 4; p++) print "chart.abic,1728,2376,1,d" d }' > long.csv
    "$ABIC" batch long.csv --into "cut-$kind/%{document}.$kind" -j 2 2> err-$kind.txt & pid=$!
    wait_until 120 "the first documents" test -e cut-$kind/d2.$kind
    kill -TERM $pid
    set +e; wait $pid; got=$?; set -e
    [ "$got" -ne 0 ] || fail "the batch was done before it could be interrupted"
    [ ! -e cut-$kind/d1999.$kind ] || fail "every document was written"
    grep -q "interrupted: [0-9]* of 2000 documents written" err-$kind.txt || fail "the message: $(cat err-$kind.txt)"
    [ "$(ls -A cut-$kind | grep -c '^\.')" -eq 0 ] || fail "temporary files left: $(ls -A cut-$kind)"
    for doc in cut-$kind/*; do
        if [ $kind = pdf ]; then
            qpdf --check "$doc" > /dev/null && [ "$(pdfinfo "$doc" | awk '/^Pages:/ {print $2}')" = 4 ] \
                || fail "$doc is not a whole document"
        else
            [ "$(tiffinfo "$doc" 2>/dev/null | grep -c 'TIFF Directory')" = 4 ] || fail "$doc is not a whole document"
        fi
    done
    no_temp_files
}
for kind in pdf tif; do run_case "an interrupted run leaves whole .$kind documents only" interrupted $kind; done
end_cases
