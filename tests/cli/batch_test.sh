# Batches of mixed good and bad files: the good ones converted, each bad one reported, exit status 1.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"
mkdir -p in

# Encoding: three pages and one file that is no image; paths are relative to the manifest.
{
    echo "path"
    for n in 1 2 3; do cp "$(page $n)" in/chart$n.pbm; echo "chart$n.pbm"; done
    echo "nothing" > in/bad.pbm; echo "bad.pbm"
    echo "missing.pbm"
} > in/encode.csv
encoding_batch() {
    local got
    set +e
    "$ABIC" batch in/encode.csv --out-dir abic -j 3 2> encode.err
    got=$?
    set -e
    [ "$got" -eq 1 ] || fail "a batch with bad files exited with $got: $(cat encode.err)"
    grep -q "converted 3 of 5 files (2 failed)" encode.err || fail "no summary: $(cat encode.err)"
    grep -q "in/encode.csv:5: in/bad.pbm: is not an image" encode.err || fail "bad.pbm not reported: $(cat encode.err)"
    grep -q "in/encode.csv:6: in/missing.pbm: cannot open" encode.err || fail "missing.pbm not reported: $(cat encode.err)"
    [ "$(ls abic | wc -l)" -eq 3 ] || fail "abic/ holds more than the three outputs: $(ls -A abic)"
}
single_encode() {
    local n=$1
    "$ABIC" encode in/chart$n.pbm single-$n.abic
    cmp single-$n.abic abic/chart$n.abic || fail "batch output for chart $n differs from a single encode"
}
run_case "an encoding batch converts the good files and reports the bad" encoding_batch
for n in 1 2 3; do
    run_case_after "an encoding batch converts the good files and reports the bad" \
        "the batch's stream of chart $n is that of a single encode" single_encode $n
done

# Decoding: good streams with empty and explicit depth, a missing file, an empty one, a bad depth, a wrong size.
s1=$(size_of in/chart1.pbm) s2=$(size_of in/chart2.pbm) s3=$(size_of in/chart3.pbm)
decoding_manifest() {
    : > abic/empty.abic
    cp abic/chart1.abic abic/depth3.abic
    cp abic/chart2.abic abic/zero.abic
    {
        echo "path,width,height,depth"
        echo "chart1.abic,${s1%x*},${s1#*x},"
        echo "chart2.abic,${s2%x*},${s2#*x},1"
        echo "\"chart3.abic\",${s3%x*},${s3#*x},1"
        echo "missing.abic,100,100,"
        echo "empty.abic,100,100,1"
        echo "depth3.abic,100,100,3"
        echo "zero.abic,0,100,1"
        echo "chart1.abic,100,100,1"  # the output of line 2 too, which it does not claim: it fails on its own
    } > abic/decode.csv
}
decoding_batch() {
    local to=$1 got text n
    decoding_manifest
    set +e
    "$ABIC" batch abic/decode.csv --out-dir out-$to --to $to -j 4 2> decode-$to.err
    got=$?
    set -e
    [ "$got" -eq 1 ] || fail "--to $to: a batch with bad files exited with $got: $(cat decode-$to.err)"
    grep -q "converted 3 of 8 files (5 failed)" decode-$to.err || fail "--to $to: no summary: $(cat decode-$to.err)"
    for text in "abic/decode.csv:5: abic/missing.abic: cannot open" "abic/decode.csv:6: abic/empty.abic: is empty" \
                "abic/decode.csv:7: depth3.abic: a depth of '3' is neither 1 nor 4 (an empty one stands for 1)" \
                "abic/decode.csv:8: abic/zero.abic: an image of 0 x 100" \
                "abic/decode.csv:9: abic/chart1.abic: not a 100 x 100 bilevel image"; do
        grep -qF "$text" decode-$to.err || fail "--to $to: \"$text\" not reported: $(cat decode-$to.err)"
    done
    for n in 1 2 3; do same in/chart$n.pbm out-$to/chart$n.$to; done
    [ "$(ls -A out-$to | wc -l)" -eq 3 ] || fail "out-$to holds more than the three outputs: $(ls -A out-$to)"
}
for to in pbm png; do
    run_case_after "an encoding batch converts the good files and reports the bad" \
        "a decoding batch --to $to converts the good rows and reports the bad" decoding_batch $to
done

# Usage errors: a decoding manifest cannot make ABIC files; a header that is neither kind is refused.
to_abic() {
    local got
    decoding_manifest
    set +e
    "$ABIC" batch abic/decode.csv --out-dir x --to abic 2> usage.err; got=$?
    set -e
    [ "$got" -eq 2 ] || fail "--to abic on a decoding manifest exited with $got"
}
odd_header() {
    local got
    echo "name,size" > odd.csv
    set +e
    "$ABIC" batch odd.csv --out-dir x 2> odd.err; got=$?
    set -e
    [ "$got" -eq 1 ] && grep -q "odd.csv:1: the header must name a 'path' column" odd.err || fail "odd header: $got $(cat odd.err)"
}
run_case_after "an encoding batch converts the good files and reports the bad" \
    "--to abic on a decoding manifest is refused" to_abic
run_case "a header that names no path column is refused" odd_header

# The last steps of a row. A new output is linked onto its name and an existing one replaced by a rename;
# the folders written in are flushed to disk once each, at the end, and one that cannot be fails the batch
# (named once, however many files went into it) while its outputs stay complete. A failed link leaves nothing.
{
    echo "path,output"
    echo "chart1.pbm,a/chart1.abic"
    echo "chart2.pbm,a/chart2.abic"
    echo "chart3.pbm,b/chart3.abic"
} > in/last.csv
last_step() {
    local step existing want summary text times left out dir what
    IFS='|' read -r step existing want summary text times left <<< "$1"
    rm -rf last
    if [ "$existing" = yes ]; then
        "$ABIC" batch -q in/last.csv --out-dir last
        for out in last/a/chart1.abic last/a/chart2.abic last/b/chart3.abic; do echo old > "$out"; done
    fi
    run env ABIC_FAIL_AT="$step" "$ABIC" batch in/last.csv --out-dir last -j 3 2> last.err
    what="ABIC_FAIL_AT=$step, outputs there before: $existing"
    [ "$got" -eq "$want" ] || fail "$what: exit status $got, expected $want: $(cat last.err)"
    grep -qF "$summary" last.err || fail "$what: no \"$summary\": $(cat last.err)"
    [ "$(grep -cF -- "$text" last.err)" -eq "$times" ] || fail "$what: \"$text\" not $times times: $(cat last.err)"
    if [ "$step" = folder ]; then
        for dir in a b; do
            grep -qF "last/$dir: cannot flush the folder to disk" last.err || fail "$what: last/$dir not named: $(cat last.err)"
        done
    fi
    [ "$(find last -type f | wc -l)" -eq "$left" ] || fail "$what: last/ holds $(find last -type f) (expected $left files)"
    for out in last/a/chart1.abic last/a/chart2.abic last/b/chart3.abic; do
        # a row that failed keeps the old output whole; one that succeeded wrote the encoding
        [ ! -e "$out" ] || cmp -s "$out" "abic/$(basename "$out")" || [ "$(cat "$out")" = old -a "$want$step" = 1rename ] ||
            fail "$what: $out is neither the encoding nor the old file it replaced"
    done
}
# injected step | outputs there before | exit status | summary | the message | how many times | files left
cases=(
  "folder|no|1|converted 3 of 3 files (0 failed)|: cannot flush the folder to disk|2|3"
  "folder|yes|1|converted 3 of 3 files (0 failed)|: cannot flush the folder to disk|2|3"
  "fsync|no|1|converted 0 of 3 files (3 failed)|: cannot flush the file to disk|3|0"
  "link|no|1|converted 0 of 3 files (3 failed)|: cannot move the finished file into place|3|0"
  "link|yes|0|converted 3 of 3 files (0 failed)|: cannot move the finished file into place|0|3"
  "rename|yes|1|converted 0 of 3 files (3 failed)|: cannot move the finished file into place|3|3"
  "none|no|0|converted 3 of 3 files (0 failed)|cannot|0|3"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r step existing _ <<< "$entry"
    run_case_after "an encoding batch converts the good files and reports the bad" \
        "the last steps of a row: ABIC_FAIL_AT=$step, outputs there before: $existing" last_step "$entry"
done

# A row's file is put in place while the next rows convert; one that cannot be is the row's failure,
# and the manifest of the files written leaves it out. (New outputs are linked into place, and fail
# here; the manifest exists already, so it is replaced by a rename, which works.)
written_manifest() {
    rm -rf last
    echo old > last-written.csv
    run env ABIC_FAIL_AT=link "$ABIC" batch in/last.csv --out-dir last -j 1 --manifest last-written.csv 2> last.err
    [ "$got" -eq 1 ] && grep -q '^path' last-written.csv || fail "a file that cannot be placed: exit status $got: $(cat last.err)"
    [ "$(grep -c 'chart' last-written.csv)" -eq 0 ] || fail "the manifest lists files never placed: $(cat last-written.csv)"
    run "$ABIC" batch in/last.csv --out-dir last -j 1 --manifest last-written.csv 2> last.err
    [ "$got" -eq 0 ] && [ "$(grep -c 'chart' last-written.csv)" -eq 3 ] || fail "the manifest misses files: $(cat last-written.csv)"
}
run_case "the manifest of the files written leaves out a row that could not be placed" written_manifest

# A '%' in an input's name is part of the name: pct/a%d.pbm is written as pct/a%d.abic, beside pct/a1.abic,
# and the manifest of what was written lists each once. A page number counts only in an output column.
percent_names() {
    mkdir -p in/pct
    cp in/chart1.pbm 'in/pct/a%d.pbm'
    cp in/chart2.pbm in/pct/a1.pbm
    cp in/chart3.pbm 'in/pct/b%03d%%.pbm'
    printf 'path\npct/a%%d.pbm\npct/a1.pbm\npct/b%%03d%%%%.pbm\n' > in/pct.csv
    run "$ABIC" batch -q in/pct.csv --out-dir pct-out --manifest pct-out/m.csv
    [ "$got" -eq 0 ] || fail "exit status $got"
    cmp 'pct-out/pct/a%d.abic' single-1.abic && cmp pct-out/pct/a1.abic single-2.abic &&
        cmp 'pct-out/pct/b%03d%%.abic' single-3.abic || fail "outputs: $(ls pct-out/pct)"
    [ "$(grep -c '^pct/' pct-out/m.csv)" -eq 3 ] && grep -qxF 'pct/a%d.abic,1728,2376,1' pct-out/m.csv &&
        grep -qxF "pct/a1.abic,${s2%x*},${s2#*x},1" pct-out/m.csv || fail "the manifest: $(cat pct-out/m.csv)"
}
run_case_after "the batch's stream of chart 1 is that of a single encode|the batch's stream of chart 2 is that of a single encode|the batch's stream of chart 3 is that of a single encode" \
    "a '%' in an input's name is no page number" percent_names

# Two rows that would write one file: whatever made the names collide, one of them fails loudly and the
# other's file is what is there. A page number of an output column collides with a plain name.
colliding_outputs() {
    printf 'path,output\nchart1.pbm,c/x-%%d.abic\nchart2.pbm,c/x-1.abic\n' > in/collide.csv
    run "$ABIC" batch in/collide.csv --out-dir collide -j 2 2> collide.err
    [ "$got" -eq 1 ] && grep -qF "converted 1 of 2 files (1 failed)" collide.err &&
        grep -qF "collide/c/x-1.abic: is already the output of line" collide.err || fail "exit status $got: $(cat collide.err)"
    cmp collide/c/x-1.abic single-1.abic || cmp collide/c/x-1.abic single-2.abic || fail "collide/c/x-1.abic is neither page"
    [ "$(ls collide/c)" = x-1.abic ] || fail "collide/c holds $(ls -A collide/c)"
}
run_case_after "the batch's stream of chart 1 is that of a single encode|the batch's stream of chart 2 is that of a single encode" \
    "two rows that would write one file: one fails loudly" colliding_outputs

# A decoding row that fails claims no output: the corrected row after it is converted, and each failing row
# reports its own error. Of two rows that both convert, the later one fails and the earlier one's file stays.
failed_rows_claim_nothing() {
    local text w1=${s1%x*} h1=${s1#*x}
    cp abic/chart1.abic abic/fix.abic
    {
        echo "path,width,height,depth,dpi"
        echo "fix.abic,$w1,$((h1 + 1)),1,"
        echo "fix.abic,$w1,$h1,9,"
        echo "fix.abic,$w1,-1,1,"
        echo "fix.abic,$w1,$h1,1,"
        echo "fix.abic,$w1,$h1,1,300"
        echo "fix.abic,$w1,$h1,1,abc"
    } > abic/fix.csv
    run "$ABIC" batch abic/fix.csv --out-dir fix --to pbm -j 4 2> fix.err
    [ "$got" -eq 1 ] || fail "exit status $got: $(cat fix.err)"
    for text in "abic/fix.csv:2: abic/fix.abic: " \
                "abic/fix.csv:3: fix.abic: a depth of '9' is neither 1 nor 4" \
                "abic/fix.csv:4: abic/fix.abic: an image of $w1 x -1 pixels cannot be decoded: its width and height must be 1 or more" \
                "abic/fix.csv:6: fix/fix.pbm: is already the output of line 5" \
                "abic/fix.csv:7: fix.abic: a dpi of 'abc' is not a resolution: one is X or XxY dots per inch, or empty" \
                "converted 1 of 6 files (5 failed)"; do
        grep -qF "$text" fix.err || fail "\"$text\" not said: $(cat fix.err)"
    done
    ! grep -q "already" <(grep -v "fix.csv:6:" fix.err) || fail "a failing row claimed the output: $(cat fix.err)"
    same in/chart1.pbm fix/fix.pbm
}
run_case_after "an encoding batch converts the good files and reports the bad" \
    "a failing row claims no output; each row reports its own error" failed_rows_claim_nothing

run_case "no temporary file left" no_temp_files
end_cases
