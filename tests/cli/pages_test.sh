# Multi-page inputs: never cut short in silence. Every page with a numbered output name, a refusal that says how
# many pages there are otherwise, --page lists, and the manifest of what was written, from TIFF, netpbm and a pipe.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

# Three pages: charts 1-3 cut short, and the same as a multi-page TIFF and as one netpbm file of three images.
for n in 1 2 3; do
    pamcut 0 0 1728 $((300 + 100 * n)) "$(page $n)" > p$n.pbm
    pnmtotiff -g4 -xresolution 200 -yresolution 200 p$n.pbm > p$n.tif 2>/dev/null
done
tiffcp p1.tif p2.tif p3.tif doc.tif
cat p1.pbm p2.pbm p3.pbm > doc.pbm

# Without a page number in OUTPUT nothing is written, exit 2, and the message says how many and how.
refusal() {
    local input=$1 got
    set +e
    "$ABIC" encode $input one.abic 2> refused.err; got=$?
    set -e
    [ "$got" -eq 2 ] || fail "$input: several pages into one file exited with $got"
    grep -q "holds 3 pages" refused.err && grep -qF "%03d" refused.err && grep -q -- "--page" refused.err ||
        fail "$input: the refusal does not say how many pages or how to write them: $(cat refused.err)"
    [ ! -e one.abic ] || fail "$input: the refusal left one.abic"
}
for input in doc.tif doc.pbm; do
    run_case "$input into one file is refused" refusal $input
done

# With one, every page, each exact, and the manifest lists them in page order, relative to its folder.
mkdir -p out
every_page() {
    local input=$1 dpi n
    rm -rf out/*
    "$ABIC" encode $input "out/$input-%03d.abic" --manifest out/m.csv
    dpi=""; [ $input = doc.tif ] && dpi=",200"
    {
        [ -n "$dpi" ] && echo "path,width,height,depth,dpi" || echo "path,width,height,depth"
        for n in 1 2 3; do echo "$input-00$n.abic,1728,$((300 + 100 * n)),1$dpi"; done
    } > expected.csv
    diff expected.csv out/m.csv || fail "$input: the manifest is not the pages in order"
    for n in 1 2 3; do
        "$ABIC" decode out/$input-00$n.abic back.pbm --size 1728x$((300 + 100 * n))
        cmp p$n.pbm back.pbm || fail "$input: page $n differs"
    done
    "$ABIC" batch out/m.csv --out-dir out/back --to pbm -q    # the batch reads the manifest back as it is
    for n in 1 2 3; do cmp p$n.pbm out/back/$input-00$n.pbm || fail "$input: the manifest does not decode page $n"; done
}
for input in doc.tif doc.pbm; do
    run_case "every page of $input, and its manifest" every_page $input
done

# Bytes after the last image that start no other image are no page (as before there were documents).
padded() {
    { cat p1.pbm; printf 'padding\0\0\0'; } > padded.pbm
    "$ABIC" encode padded.pbm padded.abic
    "$ABIC" encode p1.pbm plain.abic
    cmp padded.abic plain.abic || fail "a padded one-image file is not its image"
}
run_case "bytes after the last image are no page" padded

# A pipe of three images is a document too.
piped() {
    local n
    "$ABIC" encode - "piped-%d.abic" < doc.pbm
    for n in 1 2 3; do cmp out/doc.pbm-00$n.abic piped-$n.abic || fail "standard input: page $n differs"; done
}
run_case_after "every page of doc.pbm, and its manifest" "a pipe of three images" piped

# --page: lists and ranges pick pages in the order given; a single page may go to a plain name.
pick() {
    local list=$1 pages=$2 got
    rm -f pick-*.abic
    "$ABIC" encode doc.tif "pick-%d.abic" --page "$list" --manifest pick.csv
    got=$(tail -n +2 pick.csv | cut -d, -f1 | tr '\n' ' ')
    [ "$got" = "$pages" ] || fail "--page $list wrote '$got', not '$pages'"
    [ "$(ls pick-*.abic | wc -l)" -eq "$(echo $pages | wc -w)" ] || fail "--page $list: other files: $(ls pick-*)"
}
# list | the pages written, in manifest order
while IFS='|' read -r list pages; do
    run_case "--page $list" pick "$list" "$pages"
done <<'TABLE'
2|pick-2.abic 
2-3|pick-2.abic pick-3.abic 
3,1|pick-3.abic pick-1.abic 
1-2,2,3|pick-1.abic pick-2.abic pick-3.abic 
TABLE
single_page() {
    "$ABIC" encode doc.tif single.abic --page 2
    cmp single.abic out/doc.pbm-002.abic || fail "--page 2 into a plain name is not page 2"
}
percent() {
    "$ABIC" encode p1.pbm "100%.abic"    # one page: a '%' that is no page number stays in the name
    [ -s "100%.abic" ] || fail "a one-page input with a '%' in OUTPUT was not written"
}
run_case_after "every page of doc.pbm, and its manifest" "--page 2 into a plain name" single_page
run_case "a '%' that is no page number" percent

# Bad lists and pages that do not exist are usage errors that write nothing.
bad_list() {
    local list=$1 got
    set +e
    "$ABIC" encode doc.tif "bad-%d.abic" --page "$list" 2> bad.err; got=$?
    set -e
    [ "$got" -eq 2 ] || fail "--page $list exited with $got: $(cat bad.err)"
    grep -q -- "--page $list" bad.err || fail "--page $list: the message does not name it: $(cat bad.err)"
    [ -z "$(ls bad-* 2>/dev/null)" ] || fail "a bad --page left files"
}
for list in 0 4 2-7 3-1 x 1,,2 -2 2-; do
    run_case "a bad --page $list" bad_list "$list"
done
two_numbers() {
    local got
    set +e
    "$ABIC" encode doc.tif "x-%d-%d.abic" 2> two.err; got=$?
    set -e
    [ "$got" -eq 2 ] && grep -qF "x-%d-%d.abic: an output name holds one page number, and this one holds 2" two.err ||
        fail "two page numbers: $got $(cat two.err)"
}
run_case "two page numbers in OUTPUT" two_numbers

# A page that fails is reported and the others are written; the manifest lists what was, and the status is 1.
part_written() {
    local got
    rm -f part-*.abic
    set +e
    "$ABIC" encode doc.tif "part-%d.abic" --max-pixels 900000 --manifest part.csv 2> part.err; got=$?
    set -e
    [ "$got" -eq 1 ] && grep -q "doc.tif page 3: " part.err && grep -q "1 of 3 pages were not written" part.err ||
        fail "a page over --max-pixels: $got $(cat part.err)"
    [ "$(tail -n +2 part.csv | cut -d, -f1 | tr '\n' ' ')" = "part-1.abic part-2.abic " ] && [ ! -e part-3.abic ] ||
        fail "the manifest of a part-written document: $(cat part.csv)"
}
run_case "a page that fails, the others written" part_written

# A PNG's resolution (pHYs, in dots per metre) reaches the manifest too, to a tenth of a dot per inch.
png_resolution() {
    local dpi=$1
    "$ABIC" encode p1.pbm p1.abic
    "$ABIC" decode p1.abic res-$dpi.png --size 1728x400 --dpi $dpi
    "$ABIC" encode res-$dpi.png res.abic --manifest res-$dpi.csv
    [ "$(sed -n 2p res-$dpi.csv)" = "res.abic,1728,400,1,$dpi" ] || fail "a PNG at $dpi dpi: $(cat res-$dpi.csv)"
}
for dpi in 204x196 72 300; do
    run_case "a PNG at $dpi dpi" png_resolution $dpi
done
no_resolution() {
    "$ABIC" encode p1.pbm p1.abic
    "$ABIC" decode p1.abic res.png --size 1728x400
    "$ABIC" encode res.png res.abic --manifest res.csv
    [ "$(cat res.csv)" = "$(printf 'path,width,height,depth\nres.abic,1728,400,1')" ] || fail "no resolution: $(cat res.csv)"
}
run_case "a PNG without a resolution" no_resolution

# In an encoding batch a multi-page row without an output column is refused with the batch's advice (it has no
# --page); an output column with a page number writes every page, each listed in the manifest.
batch_pages() {
    local n
    mkdir -p bin
    cp doc.tif bin/doc.tif
    printf 'path\ndoc.tif\n' > bin/plain.csv
    run "$ABIC" batch bin/plain.csv --out-dir bout 2> bplain.err
    [ "$got" -eq 1 ] && grep -qF "bin/doc.tif: holds 3 pages" bplain.err &&
        grep -qF "Give the row an output column with a page number" bplain.err || fail "exit $got: $(cat bplain.err)"
    ! grep -q -- "--page" bplain.err || fail "the batch advises --page, which it refuses: $(cat bplain.err)"
    printf 'path,output\ndoc.tif,fax-%%03d.abic\n' > bin/numbered.csv
    "$ABIC" batch -q bin/numbered.csv --out-dir bout --manifest bout/m.csv
    for n in 1 2 3; do cmp bout/fax-00$n.abic out/doc.pbm-00$n.abic || fail "page $n: $(ls bout)"; done
    [ "$(tail -n +2 bout/m.csv | cut -d, -f1 | tr '\n' ' ')" = "fax-001.abic fax-002.abic fax-003.abic " ] ||
        fail "the manifest: $(cat bout/m.csv)"
}
run_case_after "every page of doc.pbm, and its manifest" "a multi-page row of an encoding batch" batch_pages

run_case "no temporary file left" no_temp_files
end_cases
