# Verified decoding on a real page: exact, exact with bytes after it, or not this image (exit 1, nothing written);
# --salvage writes a cut stream's page and the lines it says can be trusted are the page's; --no-verify skips it.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

cp "$(page 1)" page.pbm
size=$(size_of page.pbm)
W=${size%x*} H=${size#*x}
"$ABIC" encode page.pbm page.abic
bytes=$(stat -c %s page.abic)
cat page.abic <(head -c 100 /dev/zero) > zeros.abic
cat page.abic <(printf 'junk after the stream \377\377\001\200') > junk.abic
junk=$(( $(stat -c %s junk.abic) - bytes ))
pnmdepth 15 "$CHARTS/sandra.pgm" > gray.pgm
gsize=$(size_of gray.pgm)
GW=${gsize%x*} GH=${gsize#*x}
"$ABIC" encode gray.pgm gray.abic

# exit status | file | size | depth | text on standard error ("" : nothing at all)
cases=(
  "0|page.abic|${W}x$H|1|"
  "1|page.abic|${W}x$((H + 1))|1|not a $W x $((H + 1)) bilevel image: the stream ran out at line $((H + 1)) of $((H + 1)) (it is cut short, or of another size); at width $W it is exactly a $W x $H bilevel image"
  "1|page.abic|${W}x$((H - 1))|1|not a $W x $((H - 1)) bilevel image: the stream does not fit a width of $W and a height of $((H - 1)) at depth 1 (another size or depth, or damage); at width $W it is exactly a $W x $H bilevel image"
  "1|page.abic|$((W + 1))x$H|1|not a $((W + 1)) x $H bilevel image: "
  "1|page.abic|$((W - 1))x$H|1|not a $((W - 1)) x $H bilevel image: "
  "1|page.abic|${W}x$H|4|not a $W x $H 16-level image: the stream ran out at line 1 of $H in bit plane 2 of 4"
  "1|gray.abic|${GW}x$GH|1|not a $GW x $GH bilevel image: the stream holds more than $GH lines"
  "1|gray.abic|${GW}x$((GH - 1))|4|not a $GW x $((GH - 1)) 16-level image: "
  "0|gray.abic|${GW}x$GH|4|"
  "0|zeros.abic|${W}x$H|1|warning: zeros.abic: exact, with 100 bytes after it"
  "0|junk.abic|${W}x$H|1|warning: junk.abic: exact, with $junk bytes after it"
)
verify_case() {
    local want file dims depth text what
    IFS='|' read -r want file dims depth text <<< "$1"
    rm -f out.pgm
    run "$ABIC" decode "$file" out.pgm --size "$dims" --depth "$depth" 2> err
    what="decode $file at $dims depth $depth"
    [ "$got" -eq "$want" ] || fail "$what: exit status $got, expected $want: $(cat err)"
    if [ -z "$text" ]; then
        [ ! -s err ] || fail "$what: said something: $(cat err)"
    else
        grep -qF -- "$text" err || fail "$what: lacks \"$text\": $(cat err)"
    fi
    if [ "$want" -eq 0 ]; then
        if [ "$file" = gray.abic ]; then same gray.pgm out.pgm; else same page.pbm out.pgm; fi
    else
        [ ! -e out.pgm ] || fail "$what: wrote an image"
        grep -qF "nothing written (abic probe $file finds the size" err || fail "$what: no pointer to probe: $(cat err)"
        # --no-verify decodes as before the check, --salvage writes the image and still fails.
        "$ABIC" decode "$file" out.pgm --size "$dims" --depth "$depth" --no-verify 2> err \
            || fail "$what --no-verify: failed: $(cat err)"
        rm out.pgm
        run "$ABIC" decode "$file" out.pgm --size "$dims" --depth "$depth" --salvage 2> err
        [ "$got" -eq 1 ] || fail "$what --salvage: exit status $got"
        grep -qF "written all the same (--salvage)" err || fail "$what --salvage: $(cat err)"
        [ -s out.pgm ] || fail "$what --salvage: no image"
    fi
}
for entry in "${cases[@]}"; do
    IFS='|' read -r want file dims depth _ <<< "$entry"
    run_case "decode $file at $dims depth $depth" verify_case "$entry"
done

# Cut short at many lengths: the lines --salvage trusts are the page's own lines, and there are more of them the
# longer the stream.
cut_short() {
    local previous=0 cut trusted
    for cut in 2 $(seq $((bytes / 16)) $((bytes / 16)) $((bytes - 1))) $((bytes - 1)); do
        head -c "$cut" page.abic > cut.abic
        rm -f cut.pbm
        run "$ABIC" decode cut.abic cut.pbm --size "$size" 2> err
        [ "$got" -eq 1 ] && grep -qF "the stream ran out at line" err || fail "cut at $cut bytes: $got: $(cat err)"
        [ ! -e cut.pbm ] || fail "cut at $cut bytes: wrote an image"
        run "$ABIC" decode cut.abic cut.pbm --size "$size" --salvage 2> err
        [ "$got" -eq 1 ] || fail "cut at $cut bytes --salvage: exit status $got"
        trusted=$(sed -n "s/.*lines 1 to \([0-9]*\) of $H can be trusted if the file was only cut short.*/\1/p" err)
        if [ -z "$trusted" ]; then
            grep -qF "no line can be trusted" err || fail "cut at $cut bytes: no trusted lines said: $(cat err)"
            trusted=0
        fi
        [ "$trusted" -ge "$previous" ] || fail "cut at $cut bytes: $trusted lines trusted, fewer than $previous before"
        [ "$trusted" -lt "$H" ] || fail "cut at $cut bytes: every line trusted"
        if [ "$trusted" -gt 0 ]; then
            cmp <(pamcut -top 0 -height "$trusted" page.pbm) <(pamcut -top 0 -height "$trusted" cut.pbm) \
                || fail "cut at $cut bytes: the $trusted trusted lines differ from the page's"
        fi
        previous=$trusted
    done
    [ "$previous" -gt $((H * 9 / 10)) ] || fail "a stream cut by one byte trusts only $previous of $H lines"
}
run_case "a stream cut short at many lengths" cut_short

# Standard input is checked too.
standard_input() {
    run "$ABIC" decode - - --size "${W}x$((H - 1))" --to pbm < page.abic > out.pbm 2> err
    [ "$got" -eq 1 ] && [ ! -s out.pbm ] && grep -qF "standard input: not a $W x $((H - 1)) bilevel image" err \
        || fail "a wrong size on standard input: $got: $(cat err)"
}
run_case "standard input is checked" standard_input

# A batch: a row that fails the check is a failed row, named in the summary; the others are written.
mkdir in
cp page.abic in/good.abic; cp zeros.abic in/padded.abic; head -c 5000 page.abic > in/cut.abic
cp page.abic in/tall.abic; cp page.abic in/wide.abic
{
    echo "path,width,height,depth"
    echo "good.abic,$W,$H,"
    echo "tall.abic,$W,$((H + 1)),1"
    echo "padded.abic,$W,$H,1"
    echo "cut.abic,$W,$H,1"
    echo "wide.abic,$((W + 1)),$H,"
} > in/list.csv
batch_case() {
    local salvage=$1
    rm -rf out
    run "$ABIC" batch in/list.csv --out-dir out --to pbm -j 2 $salvage 2> err
    [ "$got" -eq 1 ] || fail "batch $salvage with failing rows: exit status $got: $(cat err)"
    grep -qF "converted 2 of 5 files (3 failed)" err || fail "batch $salvage: no summary: $(cat err)"
    grep -qF "failed: line 3 (tall.abic), line 5 (cut.abic), line 6 (wide.abic)" err \
        || fail "batch $salvage: the failed rows are not named: $(cat err)"
    grep -qF "list.csv:3: in/tall.abic: not a $W x $((H + 1)) bilevel image" err || fail "batch $salvage: $(cat err)"
    grep -qF "warning: in/padded.abic: exact, with 100 bytes after it" err || fail "batch $salvage: $(cat err)"
    cmp out/good.pbm page.pbm && cmp out/padded.pbm page.pbm || fail "batch $salvage: the good rows differ"
    if [ -z "$salvage" ]; then
        [ "$(ls out | wc -l)" -eq 2 ] || fail "batch: failed rows were written: $(ls out)"
    else
        [ "$(ls out | wc -l)" -eq 5 ] || fail "batch --salvage: not every row was written: $(ls out)"
    fi
}
for salvage in "" --salvage; do
    run_case "a batch${salvage:+ $salvage} with rows that fail the check" batch_case "$salvage"
done

run_case "no temporary file left" no_temp_files
end_cases
