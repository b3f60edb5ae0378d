# Manifests as spreadsheets write them: BOM, CRLF, comments, any column order and case, extra columns, quoted
# fields kept exactly (commas, quotes, line breaks, spaces), duplicate rows once, every row error at its line.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

mkdir -p in
pbm=$(page 3)
size=$(size_of "$pbm") w=${size%x*} h=${size#*x}
cp "$pbm" "in/a, b.pbm"
cp "$pbm" 'in/say "hi".pbm'
cp "$pbm" "in/two
lines.pbm"
cp "$pbm" "in/ spaced .pbm"
cp "$pbm" in/plain.pbm

# Encoding: BOM, CRLF, a comment, a blank line, upper-case header, an extra column, quoted names of every kind.
printf '\xef\xbb\xbfNote,PATH\r\n# a comment line\r\nfirst,"a, b.pbm"\r\n\r\nsecond,"say ""hi"".pbm"\r\nthird,"two\nlines.pbm"\r\nfourth," spaced .pbm"\r\nfifth,plain.pbm\r\nagain,plain.pbm\r\n' > in/encode.csv
"$ABIC" encode "$pbm" page.abic
encoding() {
    "$ABIC" batch in/encode.csv --out-dir enc 2> encode.err
    grep -qF "warning: in/encode.csv:1: the column 'note' is not one abic reads; it is ignored" encode.err \
        || fail "extra column not named: $(cat encode.err)"
    grep -qF "converted 5 of 5 files (0 failed)" encode.err || fail "encode manifest: $(cat encode.err)"
}
quoted_name() {
    local name=$1
    cmp "enc/$name.abic" page.abic || fail "no output for '$name': $(ls enc)"
}
duplicate() {
    # 'again,plain.pbm' differs from line 9 in the ignored column only: rows are compared in the columns abic reads.
    # (Line 10: the field of line 6 spans two lines.)
    grep -qF "warning: in/encode.csv:10: the same row as line 9; it is converted once" encode.err \
        || fail "duplicate not warned: $(cat encode.err)"
}
run_case "an encoding manifest as spreadsheets write it" encoding
for name in "a, b" 'say "hi"' "two
lines" " spaced " plain; do
    run_case_after "an encoding manifest as spreadsheets write it" "the output of the quoted name '${name//$'\n'/\\n}'" quoted_name "$name"
done
run_case_after "an encoding manifest as spreadsheets write it" "a duplicate row is converted once" duplicate

# -q prints errors only: not the warnings of an extra column or a repeated row.
quiet_warnings() {
    "$ABIC" batch -q in/encode.csv --out-dir enc-quiet 2> quiet.err
    [ ! -s quiet.err ] || fail "-q printed: $(cat quiet.err)"
}
run_case_after "an encoding manifest as spreadsheets write it" "-q silences the manifest's warnings" quiet_warnings

# Decoding: columns in any order, the depth column optional; errors name the manifest and the row's first line,
# also after a field that spans lines.
decoding() {
    local got text
    cp page.abic in/p.abic
    cp page.abic "in/x
y.abic"
    printf 'HEIGHT,Path,Width\n%s,p.abic,%s\n%s,"x\ny.abic",%s\n10,missing.abic,10\nabc,q.abic,10\n%s,p.abic,%s\n' \
        "$h" "$w" "$h" "$w" "$h" "$w" > in/decode.csv
    set +e
    "$ABIC" batch in/decode.csv --out-dir dec --to pbm 2> decode.err; got=$?
    set -e
    [ "$got" -eq 1 ] || fail "decode manifest with bad rows exited $got: $(cat decode.err)"
    for text in "in/decode.csv:5: in/missing.abic: cannot open" \
                "in/decode.csv:6: q.abic: width '10' and height 'abc' must be whole numbers" \
                "warning: in/decode.csv:7: the same row as line 2; it is converted once" \
                "converted 2 of 4 files (2 failed)"; do
        grep -qF "$text" decode.err || fail "\"$text\" not said: $(cat decode.err)"
    done
    cmp dec/p.pbm "$pbm" && cmp "dec/x
y.pbm" "$pbm" || fail "decode outputs: $(ls dec)"
}
run_case "a decoding manifest's columns in any order, its errors at their lines" decoding

# A manifest that is not CSV, or whose header lacks what it needs, fails once with its line.
bad_manifest() {
    local entry=$1 got
    printf "${entry%%|*}" > in/bad.csv
    set +e
    "$ABIC" batch in/bad.csv --out-dir bad 2> bad.err; got=$?
    set -e
    [ "$got" -eq 1 ] && grep -qF "in/${entry#*|}" bad.err || fail "$(printf "${entry%%|*}"): exit $got: $(cat bad.err)"
}
# manifest text | message
cases=(
  'path\n"open.pbm\n|bad.csv:2: a quoted field is not closed'
  'path\nplain"x.pbm\n|bad.csv:2: not valid CSV'
  'file,name\nplain.pbm,x\n|bad.csv:1: the header must name a '"'"'path'"'"' column'
  'path,width\np.abic,10\n|bad.csv:1: decoding needs both a '"'"'width'"'"' and a '"'"'height'"'"' column'
  'path,Path\nx,y\n|bad.csv:1: the column '"'"'path'"'"' is named twice'
  '# only a comment\n|bad.csv: the manifest is empty'
)
for entry in "${cases[@]}"; do
    run_case "a bad manifest: ${entry#*|}" bad_manifest "$entry"
done

# Names that a reader would misread unquoted, through every writer of manifests and back through the batch: a
# leading '#' (a comment line), a comma, a quote, spaces and a tab at the ends, a line break.
odd_names=("#top" "a,b" 'say "x"' " both ends " $'tab\t' $'two\nlines')
writers_setup() {
    local name
    mkdir -p odd
    for name in "${odd_names[@]}"; do cp "$pbm" "odd/$name.pbm"; done
}
# round_trip MANIFEST WHAT: the batch decodes every odd name MANIFEST lists, each to the page.
round_trip() {
    local manifest=$1 what=$2 name out=rt-$2
    "$ABIC" batch "$manifest" --out-dir "$out" --to pbm 2> "$out.err" || fail "$what: batch failed: $(cat "$out.err")"
    grep -qF "converted ${#odd_names[@]} of ${#odd_names[@]} files (0 failed)" "$out.err" \
        || fail "$what: $(cat "$out.err"); the manifest: $(cat "$manifest")"
    for name in "${odd_names[@]}"; do
        cmp "$out/$name.pbm" "$pbm" || fail "$what: no page for '$name': $(ls "$out")"
    done
}
through_encode() {
    local name
    mkdir -p enc-one
    for name in "${odd_names[@]}"; do
        "$ABIC" encode "odd/$name.pbm" "enc-one/$name.abic" --manifest "enc-one/m.csv"
        # each run writes a manifest of its one file; they are gathered, header once
        tail -n +2 enc-one/m.csv >> enc-one/rows
    done
    { echo "path,width,height,depth"; cat enc-one/rows; } > enc-one/all.csv
    round_trip enc-one/all.csv encode
}
through_batch() {
    local name
    { echo path; for name in "${odd_names[@]}"; do name=${name//\"/\"\"}; printf '"%s.pbm"\n' "$name"; done; } \
        > odd/list.csv
    "$ABIC" batch odd/list.csv --out-dir enc-batch --manifest enc-batch/m.csv 2> enc-batch.err \
        || fail "encoding batch: $(cat enc-batch.err)"
    round_trip enc-batch/m.csv batch
}
through_probe() {
    local name
    mkdir -p probed
    for name in "${odd_names[@]}"; do "$ABIC" encode "odd/$name.pbm" "probed/$name.abic"; done
    (cd probed && "$ABIC" probe --csv --width "$w" -q -- "${odd_names[@]/%/.abic}" > found.csv)
    round_trip probed/found.csv probe
}
run_case "names a reader would misread: the images" writers_setup
run_case_after "names a reader would misread: the images" "names a reader would misread: encode --manifest and back" \
    through_encode
run_case_after "names a reader would misread: the images" "names a reader would misread: batch --manifest and back" \
    through_batch
run_case_after "names a reader would misread: the images" "names a reader would misread: probe --csv and back" \
    through_probe

run_case "no temporary file left" no_temp_files
end_cases
