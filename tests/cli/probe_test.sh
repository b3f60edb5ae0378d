# abic probe on real and drawn pages: the size each was written at comes first, a 16-level image is found as one,
# an empty page is said to be one, bytes that are no stream fail; the --csv manifest and rows without a size in
# a batch manifest decode the very images.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

cp "$(page 1)" chart.pbm
"$ABIC" encode chart.pbm chart.abic
printf 'A page drawn for the probe,\nof a width no scanner uses:\nthree hundred and thirty-three.\n' | pbmtext \
    | pnmpad -white -width 333 -height 120 > drawn.pbm
"$ABIC" encode drawn.pbm drawn.abic
pamscale -width 90 "$CHARTS/sandra.pgm" | pnmdepth 15 > gray.pgm
"$ABIC" encode gray.pgm gray.abic
pbmmake -white 1728 100 > white.pbm
"$ABIC" encode white.pbm white.abic
pbmmake -white 64 48 > small-white.pbm
"$ABIC" encode small-white.pbm small-white.abic
LC_ALL=C awk 'BEGIN { srand(14); for (i = 0; i < 3000; i++) printf "%c", int(rand() * 256) }' > random.bin

# exit status | arguments | the line printed starts with | text it also holds ("" : none)
cases=(
  "0|chart.abic --width 1000,1727,1728,1729,2048|chart.abic: 1728 x 2376 bilevel (score |1728 x 594 16-level"
  "0|chart.abic --width 1728 --depth 4|chart.abic: 1728 x 594 16-level (score |"
  "0|chart.abic --first|chart.abic: 1728 x |"
  "0|drawn.abic --max-width 400|drawn.abic: 333 x 120 bilevel (score |333 x 30 16-level"
  "0|drawn.abic --max-width 400 --depth 1 -j 1|drawn.abic: 333 x 120 bilevel (score |"
  "0|gray.abic --max-width 128|gray.abic: 90 x 107 16-level (score |90 x 428 bilevel"
  "0|white.abic|white.abic: an empty page (no pixel set) of 172800 pixels, which every width and height of that product encode alike; at common widths: 1728 x 100 bilevel|"
  "0|small-white.abic|small-white.abic: an empty page (no pixel set) of 3072 pixels|no common width in the search divides it"
)
probe_case() {
    local want args start also
    IFS='|' read -r want args start also <<< "$1"
    run "$ABIC" probe $args > out 2> err
    [ "$got" -eq "$want" ] || fail "probe $args: exit status $got, expected $want: $(cat err)"
    [ "$(wc -l < out)" -eq 1 ] || fail "probe $args: not one line: $(cat out)"
    [[ $(cat out) == "$start"* ]] || fail "probe $args: \"$(cat out)\" does not start with \"$start\""
    [ -z "$also" ] || grep -qF -- "$also" out || fail "probe $args: \"$also\" not listed: $(cat out)"
    [ "$args" != "${args/--depth 4/}" ] && grep -q bilevel out && fail "probe $args: lists a bilevel size"
    [ "$args" != "${args/--depth 1/}" ] && grep -q 16-level out && fail "probe $args: lists a 16-level size"
    return 0
}
for entry in "${cases[@]}"; do
    IFS='|' read -r _ args _ <<< "$entry"
    run_case "probe $args" probe_case "$entry"
done

# Bytes that are no stream: exit 1, with the reason; the other files of the command are still probed.
random_bytes() {
    run "$ABIC" probe random.bin drawn.abic --max-width 2000 > out 2> err
    [ "$got" -eq 1 ] || fail "random bytes: exit status $got"
    grep -qxF "abic: random.bin: no size reproduces this stream: it is damaged or not ABIC" err \
        || fail "random bytes: $(cat err)"
    [ "$(cat out)" = "$(grep '^drawn.abic: ' out)" ] && [ "$(wc -l < out)" -eq 1 ] || fail "random bytes: $(cat out)"
}
run_case "bytes that are no stream" random_bytes

# The manifest of --csv, taken by batch as it is, gives the images back.
csv_manifest() {
    "$ABIC" probe --csv --max-width 400 drawn.abic gray.abic > found.csv
    [ "$(head -1 found.csv)" = "path,width,height,depth" ] && grep -qx "drawn.abic,333,120,1" found.csv \
        && grep -qx "gray.abic,90,107,4" found.csv || fail "the manifest: $(cat found.csv)"
    "$ABIC" batch found.csv --out-dir from-csv --to pgm -q
    same drawn.pbm from-csv/drawn.pgm
    same gray.pgm from-csv/gray.pgm
}
run_case "the manifest of --csv decodes the images" csv_manifest

# Rows without a size are probed (a depth, when given, restricts the search); a row that cannot be is a failed row.
rows_without_size() {
    mkdir rows
    cp drawn.abic gray.abic random.bin rows/; cp drawn.abic rows/half.abic
    cp chart.abic rows/known.abic
    {
        echo "path,width,height,depth"
        echo "drawn.abic,,,"
        echo "gray.abic,,,4"
        echo "known.abic,1728,2376,1"
        echo "random.bin,,,"
        echo "half.abic,333,,1"
    } > rows/list.csv
    run "$ABIC" batch rows/list.csv --out-dir from-rows --to pgm 2> err
    [ "$got" -eq 1 ] || fail "a batch with rows to probe: exit status $got: $(cat err)"
    grep -qF "converted 3 of 5 files (2 failed)" err || fail "the batch's summary: $(cat err)"
    grep -qF "list.csv:5: rows/random.bin: the row gives no size, and no size reproduces this stream" err \
        || fail "the row of random bytes: $(cat err)"
    grep -qF "list.csv:6: half.abic: width '333' and height '' must be whole numbers" err || fail "half a size: $(cat err)"
    same drawn.pbm from-rows/drawn.pgm
    same gray.pgm from-rows/gray.pgm
    same chart.pbm from-rows/known.pgm
}
run_case "rows without a size are probed in a batch" rows_without_size

end_cases
