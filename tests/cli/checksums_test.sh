# --checksums FILE: the SHA-256 of every file written, as sha256sum -c and a BagIt payload manifest read them.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

mkdir -p in
for i in 1 2 3; do pamcut 0 $((300 * i)) 1728 400 "$(page $i)" > in/c$i.pbm; done

# verifies DIR FILE: sha256sum -c accepts FILE (read in DIR, as its paths are relative to it), every line well formed.
verifies() {
    (cd "$1" && sha256sum -c --strict --quiet "$2") > verify.out 2>&1 || fail "sha256sum -c $1/$2: $(cat verify.out)"
}

# Every page of a multi-image PBM, in page order; the paths are relative to the checksum file's folder.
encode_pages() {
    cat in/c1.pbm in/c2.pbm in/c3.pbm > in/three.pbm
    mkdir -p sums pages
    "$ABIC" encode in/three.pbm 'pages/p-%02d.abic' --checksums sums/pages.sha256 --manifest pages/sizes.csv
    [ "$(cut -c67- sums/pages.sha256 | tr '\n' ' ')" = "../pages/p-01.abic ../pages/p-02.abic ../pages/p-03.abic ../pages/sizes.csv " ] ||
        fail "the paths: $(cat sums/pages.sha256)"
    [ "$(cut -c1-64 sums/pages.sha256)" = "$(sha256sum pages/p-0*.abic pages/sizes.csv | cut -c1-64)" ] ||
        fail "the hashes differ"
    verifies sums pages.sha256
}
run_case "encode: every page, in order, relative to the checksum file" encode_pages

# A changed or a missing output is caught: the file is what the checks read.
caught() {
    cp -r pages tampered && cp sums/pages.sha256 tampered/sums.sha256
    sed -i 's|\.\./pages/|./|' tampered/sums.sha256
    verifies tampered sums.sha256
    printf '\x55' | dd of=tampered/p-02.abic bs=1 seek=20 conv=notrunc status=none
    rm tampered/p-03.abic
    ! (cd tampered && sha256sum -c sums.sha256 > ../caught.out 2>&1) || fail "sha256sum -c passed a changed file"
    grep -q "p-02.abic: FAILED" caught.out && grep -q "p-03.abic: FAILED open or read" caught.out ||
        fail "sha256sum -c: $(cat caught.out)"
}
run_case_after "encode: every page, in order, relative to the checksum file" "a changed or missing output is caught" caught

# Names with spaces, a backslash, a line break, a carriage return, a '%', a leading '*' or space; a row that
# fails has no line, the others have theirs, and the batch still fails.
odd_names=("a b" 'back\slash' $'new\nline' $'car\rriage' "50%" "*star" " lead")
odd_batch() {
    local name quoted
    {
        echo path
        for name in "${odd_names[@]}"; do
            cp in/c1.pbm "in/$name.pbm"
            quoted=${name//\"/\"\"}
            printf '"%s.pbm"\n' "$quoted"
        done
        echo missing.pbm
    } > in/odd.csv
    run "$ABIC" batch in/odd.csv --out-dir odd --checksums odd.sha256 -q
    [ "$got" -eq 1 ] || fail "a batch with a missing row: exit status $got"
    [ "$(grep -c '^[\\0-9a-f]' odd.sha256)" -eq ${#odd_names[@]} ] || fail "not one line a file: $(cat -A odd.sha256)"
    ! grep -q missing odd.sha256 || fail "the failed row has a line"
    [ "$(find odd -type f -printf x | wc -c)" -eq ${#odd_names[@]} ] || fail "outputs: $(ls odd)"
    verifies . odd.sha256
    # The escaped ones start with a backslash, as sha256sum writes them.
    sha256sum odd/back\\slash.abic odd/$'new\nline.abic' > expected
    grep -F "$(head -c 66 expected)" odd.sha256 > /dev/null || fail "the backslash's line: $(cat -A odd.sha256)"
}
run_case "a batch with odd names and a failing row" odd_batch

# Every format decoding writes, the row-by-row decoder's outputs among them; each file's hash is of its bytes.
decode_formats() {
    local to
    "$ABIC" batch in/odd.csv --out-dir enc --manifest enc.csv -q || true
    for to in pbm pgm png tif pdf; do
        "$ABIC" batch enc.csv --out-dir "dec-$to" --to "$to" --checksums "dec-$to.sha256" -q
        [ "$(wc -l < "dec-$to.sha256")" -ge ${#odd_names[@]} ] || fail "$to: $(cat "dec-$to.sha256")"
        verifies . "dec-$to.sha256"
    done
    ABIC_STREAM_DECODE=1 "$ABIC" decode pages/p-01.abic rows.pbm --size 1728x400 --checksums rows.sha256
    [ "$(cat rows.sha256)" = "$(sha256sum rows.pbm)" ] || fail "the row-by-row decoder's line: $(cat rows.sha256)"
}
run_case_after "a batch with odd names and a failing row" "decoding to every format" decode_formats

# Where the file system refuses unnamed files, the named temporary file is read back the same way; a TIFF, whose
# writer goes back to fill in its directory, among them.
named_temp() {
    ABIC_FAIL_AT=tmpfile "$ABIC" decode pages/p-02.abic named.tif --size 1728x400 --checksums named.sha256
    [ "$(cat named.sha256)" = "$(sha256sum named.tif)" ] || fail "the line: $(cat named.sha256)"
    no_temp_files
}
run_case_after "encode: every page, in order, relative to the checksum file" "named temporary files" named_temp

# A document of a batch has its line.
document() {
    "$ABIC" batch enc.csv --into doc.pdf --checksums doc.sha256 -q
    [ "$(cat doc.sha256)" = "$(sha256sum doc.pdf)" ] || fail "the document's line: $(cat doc.sha256)"
}
run_case_after "decoding to every format" "a batch's document" document

# Shards each write their own file; together they list every output once.
shards() {
    local i
    {
        echo path
        for i in $(seq 7); do pamflip -r$((90 * (i % 3 + 1))) in/c$(( (i - 1) % 3 + 1 )).pbm > "in/s$i.pbm"; echo "s$i.pbm"; done
    } > in/shards.csv
    for i in 1 2 3; do "$ABIC" batch in/shards.csv --shard $i/3 --out-dir sh --checksums "sh/part-$i.sha256" -q; done
    [ "$(cut -c67- sh/part-2.sha256 | tr '\n' ' ')" = "s2.abic s5.abic " ] || fail "shard 2: $(cat sh/part-2.sha256)"
    cat sh/part-*.sha256 > sh/all.sha256
    diff <(cut -c67- sh/all.sha256 | sort) <(cd sh && ls -- *.abic | sort) > /dev/null ||
        fail "the shards' lines are not the outputs: $(cat sh/all.sha256)"
    verifies sh all.sha256
}
run_case "shards each write their own file" shards

# A salvaged image is not the stream's: it has no line (and no checksum file is written for it alone).
salvaged() {
    run "$ABIC" decode pages/p-01.abic salvaged.pbm --size 1728x399 --salvage --checksums salvaged.sha256 2> err
    [ "$got" -eq 1 ] && [ -s salvaged.pbm ] || fail "--salvage: exit status $got, $(cat err)"
    [ ! -e salvaged.sha256 ] || fail "a salvaged image was listed: $(cat salvaged.sha256)"
    printf 'path,width,height\npages/p-01.abic,1728,399\npages/p-02.abic,1728,400\n' > salvage.csv
    run "$ABIC" batch salvage.csv --out-dir salv --to pbm --salvage --checksums salv.sha256 -q
    [ "$got" -eq 1 ] && [ -s salv/pages/p-01.pbm ] || fail "a salvaging batch: exit status $got"
    [ "$(cut -c67- salv.sha256)" = "salv/pages/p-02.pbm" ] || fail "a salvaging batch's lines: $(cat salv.sha256)"
}
run_case_after "encode: every page, in order, relative to the checksum file" "a salvaged image has no line" salvaged

# A checksum file that cannot be written fails the run and leaves no temporary file; the outputs stay.
unwritable() {
    run "$ABIC" encode in/c1.pbm kept.abic --checksums no/such/folder.sha256 2> err
    [ "$got" -eq 1 ] && grep -qF "no/such/folder.sha256: cannot create a file in the folder no/such" err ||
        fail "exit status $got: $(cat err)"
    [ -s kept.abic ] || fail "the output was not kept"
    run "$ABIC" batch in/shards.csv --out-dir unw --checksums unw 2> err
    [ "$got" -eq 1 ] && grep -qF "unw: is a folder, not a file name" err || fail "a batch: exit status $got: $(cat err)"
    no_temp_files
    [ -z "$(find . -name '.*.abic-*')" ] || fail "temporary files left: $(find . -name '.*.abic-*')"
}
run_case_after "shards each write their own file" "a checksum file that cannot be written" unwritable

# A bag: the outputs as its payload (data/), the checksum file as its payload manifest.
bag() {
    mkdir -p bag
    printf 'BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n' > bag/bagit.txt
    "$ABIC" batch in/shards.csv --out-dir bag/data --manifest bag/data/sizes.csv --checksums bag/manifest-sha256.txt -q
    [ "$(grep -vc '^[0-9a-f]\{64\}  data/\(s[1-7]\.abic\|sizes\.csv\)$' bag/manifest-sha256.txt)" -eq 0 ] ||
        fail "not a payload manifest: $(cat bag/manifest-sha256.txt)"
    [ "$(wc -l < bag/manifest-sha256.txt)" -eq 8 ] || fail "not every file: $(cat bag/manifest-sha256.txt)"
    [ "$(tail -n 1 bag/manifest-sha256.txt | cut -c67-)" = data/sizes.csv ] || fail "the manifest is not listed last"
    # Every file of the payload has its line, and no other.
    diff <(cut -c67- bag/manifest-sha256.txt | sort) <(cd bag && find data -type f | sort) ||
        fail "the payload and its manifest differ"
    verifies bag manifest-sha256.txt
}
run_case "a bag of a batch's outputs" bag

# Standard output is no file to list.
to_stdout() {
    run "$ABIC" encode in/c1.pbm - --checksums out.sha256 > /dev/null 2> err
    [ "$got" -eq 2 ] && grep -qF -- "--checksums lists the files written, and standard output is none" err ||
        fail "exit status $got: $(cat err)"
}
run_case "standard output is not listed" to_stdout

end_cases
