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
    grep -qE "^abic: random.bin: no size reproduces this stream: byte [0-9]+ \(0x[9A-F][0-9A-F] after 0xFF\) is one no ABIC encoder writes, so it is damaged or not ABIC$" err \
        || fail "random bytes: $(cat err)"
    [ "$(cat out)" = "$(grep '^drawn.abic: ' out)" ] && [ "$(wc -l < out)" -eq 1 ] || fail "random bytes: $(cat out)"
}
run_case "bytes that are no stream" random_bytes

# The manifest of --csv, taken by batch as it is, gives the images back.
csv_manifest() {
    "$ABIC" probe --csv --max-width 400 drawn.abic gray.abic > found.csv
    [ "$(head -1 found.csv)" = "path,width,height,depth,ambiguous" ] && grep -qx "drawn.abic,333,120,1," found.csv \
        && grep -qx "gray.abic,90,107,4," found.csv || fail "the manifest: $(cat found.csv)"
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

# Pages stored at 16 levels whose bilevel reading W x 4H is as exact: a bilevel page saved as 8-bit
# gray, a flat gray page and a white gray page with a line of text are 16-level images first, and a
# probe's manifest gives them back as they were.
pbmtopgm 1 1 chart.pbm | pnmdepth 255 > chart-gray.pgm
"$ABIC" encode chart-gray.pgm chart-gray.abic
pgmmake 0.5 1275 1650 > flat.pgm
"$ABIC" encode flat.pgm flat.abic
printf 'One line of text on a white page.\n' | pbmtext | pnmpad -white -width 1275 -height 1650 | pbmtopgm 1 1 \
    | pnmdepth 255 > line.pgm
"$ABIC" encode line.pgm line.abic
sixteen_levels_first() {
    local name size
    for entry in "chart-gray 1728 x 2376" "flat 1275 x 1650" "line 1275 x 1650"; do
        name=${entry%% *}
        size=${entry#* }
        run "$ABIC" probe "$name.abic" --max-width 2000 > out 2> err
        [ "$got" -eq 0 ] || fail "$name: exit status $got: $(cat err)"
        [[ $(cat out) == "$name.abic: $size 16-level (score 1.00)"* ]] || fail "$name: $(cat out)"
    done
    "$ABIC" probe --csv --max-width 2000 chart-gray.abic flat.abic line.abic > gray.csv 2> err
    "$ABIC" batch gray.csv --out-dir from-gray --to pgm -q
    for name in chart-gray flat line; do
        "$ABIC" decode "$name.abic" "$name.again.pgm" --size "$(grep "^$name.abic," gray.csv | cut -d, -f2,3 | tr , x)" \
            --depth 4 -q
        cmp -s "from-gray/$name.pgm" "$name.again.pgm" || fail "$name: the batch wrote another image than the decode"
        [ "$(pamfile "from-gray/$name.pgm" | grep -o '[0-9]* by [0-9]*')" = "$(pamfile "$name.pgm" | grep -o '[0-9]* by [0-9]*')" ] \
            || fail "$name: the batch wrote $(pamfile "from-gray/$name.pgm")"
    done
    # A batch row without a size is probed the same way.
    mkdir -p gray-rows
    cp chart-gray.abic flat.abic gray-rows/
    printf 'path,width,height,depth\nchart-gray.abic,,,\nflat.abic,,,\n' > gray-rows/list.csv
    run "$ABIC" batch gray-rows/list.csv --out-dir from-gray-rows --to pgm -q
    [ "$got" -eq 0 ] || fail "rows without a size: exit status $got"
    same chart-gray.pgm from-gray-rows/chart-gray.pgm
    same flat.again.pgm from-gray-rows/flat.pgm  # 0.5 at 16 levels, as decode writes it
}
run_case "pages stored at 16 levels are read at 16 levels" sixteen_levels_first

# A bilevel page whose lower three quarters are blank is also exactly a 16-level image of a quarter
# of its height, which is as plausible: the probe says so, its manifest says so, and the batch
# refuses the row until a depth is chosen.
pnmcut -height 594 chart.pbm | pnmpad -white -bottom 1782 > top.pbm
"$ABIC" encode top.pbm top.abic
ambiguous_readings() {
    run "$ABIC" probe top.abic --max-width 2000 > out 2> err
    [ "$got" -eq 0 ] || fail "exit status $got: $(cat err)"
    grep -qF "top.abic: ambiguous: " out && grep -qF "1728 x 594 16-level" out && grep -qF "1728 x 2376 bilevel" out \
        || fail "the probe: $(cat out)"
    "$ABIC" probe --csv --max-width 2000 top.abic > top.csv 2> err
    grep -qE '^top.abic,1728,(594,4|2376,1),(1728x594x4;1728x2376x1|1728x2376x1;1728x594x4)$' top.csv \
        || fail "the manifest: $(cat top.csv)"
    grep -qF "warning: top.abic: ambiguous" err || fail "no warning: $(cat err)"
    run "$ABIC" batch top.csv --out-dir from-top --to pbm 2> err
    [ "$got" -eq 1 ] || fail "the batch took an ambiguous row: exit status $got"
    grep -qE "top.csv:2: top.abic: ambiguous: the stream is exactly 1728 x (594 16-level or 1728 x 2376 bilevel|2376 bilevel or 1728 x 594 16-level)" err \
        || fail "the batch's refusal: $(cat err)"
    run "$ABIC" batch top.csv --out-dir from-top --to pbm --ambiguous-depth 1 -q
    [ "$got" -eq 0 ] || fail "--ambiguous-depth 1: exit status $got"
    same top.pbm from-top/top.pbm
    printf 'path,width,height,depth\ntop.abic,,,\n' > top-rows.csv
    run "$ABIC" batch top-rows.csv --out-dir from-rows-top --to pbm 2> err
    [ "$got" -eq 1 ] && grep -qF "ambiguous" err && grep -qF "1728 x 594 16-level" err || fail "a row without a size: $(cat err)"
    printf 'path,width,height,depth\ntop.abic,,,1\n' > top-rows.csv
    run "$ABIC" batch top-rows.csv --out-dir from-rows-top --to pbm -q
    [ "$got" -eq 0 ] || fail "a row with a depth: exit status $got"
    same top.pbm from-rows-top/top.pbm
}
run_case "two readings as plausible are named and chosen" ambiguous_readings

# Padding after a stream: one junk byte, a sector of zeros, random bytes; the probe finds the size
# and says how many bytes follow, as decode does, and a batch row without a size decodes it.
{ cat chart.abic; printf 'x'; } > pad-one.abic
{ cat chart.abic; head -c 512 /dev/zero; } > pad-zeros.abic
{ cat chart.abic; LC_ALL=C awk 'BEGIN { srand(7); for (i = 0; i < 300; i++) printf "%c", int(rand() * 256) }'; } > pad-junk.abic
padded_streams() {
    local n
    for entry in "pad-one 1" "pad-zeros 512" "pad-junk 300"; do
        n=${entry#* }
        run "$ABIC" probe "${entry% *}.abic" --width=1728 > out 2> err
        [ "$got" -eq 0 ] || fail "${entry% *} --width 1728: exit status $got: $(cat err)"
        [[ $(cat out) == "${entry% *}.abic: 1728 x 2376 bilevel (score "*"; exact, with $n bytes after it)"* ]] \
            || fail "${entry% *}: $(cat out)"
        run "$ABIC" probe "${entry% *}.abic" --first > out 2> err
        [[ $(cat out) == "${entry% *}.abic: 1728 x 2376 bilevel (score "*"; exact, with $n bytes after it)"* ]] \
            || fail "${entry% *} --first: $(cat out) $(cat err)"
    done
    mkdir padded
    cp pad-one.abic pad-zeros.abic padded/
    printf 'path,width,height,depth\npad-one.abic,,,\npad-zeros.abic,,,1\n' > padded/list.csv
    run "$ABIC" batch padded/list.csv --out-dir from-padded --to pbm -q
    [ "$got" -eq 0 ] || fail "the batch of padded rows: exit status $got"
    same chart.pbm from-padded/pad-one.pbm
    same chart.pbm from-padded/pad-zeros.pbm
}
run_case "padded streams have their size, and the padding is said" padded_streams

# Degenerate shapes come after every plausible one, and --first does not stop on one: the stream of a
# black bar 640 x 10 is also exactly a 1 x 1983 image (width 1 is tried before 640). A black bar of
# 4H lines is as much a black bilevel image as a flat 16-level one: ambiguous.
pbmmake -black 640 10 > bar.pbm
"$ABIC" encode bar.pbm bar.abic
pbmmake -black 200 8 > bar8.pbm
"$ABIC" encode bar8.pbm bar8.abic
degenerate_last() {
    run "$ABIC" probe bar.abic --max-width 700 > out 2> err
    [ "$got" -eq 0 ] || fail "exit status $got: $(cat err)"
    [ "$(cat out)" = "bar.abic: 640 x 10 bilevel (score 1.00), 1 x 1983 bilevel (score 1.00; a shape no page has)" ] \
        || fail "the list: $(cat out)"
    run "$ABIC" probe bar.abic --first > out 2> err
    [[ $(cat out) == "bar.abic: 640 x 10 bilevel (score 1.00)"* ]] || fail "--first: $(cat out)"
    run "$ABIC" probe bar8.abic --max-width 300 > out 2> err
    [[ $(cat out) == "bar8.abic: ambiguous: 200 x 2 16-level or 200 x 8 bilevel"* ]] || fail "a black bar: $(cat out)"
}
run_case "degenerate shapes are listed last" degenerate_last

# The manifest of -o: paths relative to its own folder, as batch reads them; written atomically.
output_manifest() {
    mkdir -p sub
    cp drawn.abic sub/x.abic
    run "$ABIC" probe -o sub/found.csv --max-width 400 sub/x.abic -q
    [ "$got" -eq 0 ] || fail "exit status $got"
    grep -qx "x.abic,333,120,1" sub/found.csv || fail "the manifest: $(cat sub/found.csv)"
    run "$ABIC" batch sub/found.csv --out-dir from-sub --to pbm -q
    [ "$got" -eq 0 ] || fail "the batch of -o: exit status $got"
    same drawn.pbm from-sub/x.pbm
    ls sub | grep -v '^x.abic$\|^found.csv$' && fail "left behind: $(ls sub)"
    return 0
}
run_case "probe -o writes a manifest relative to itself" output_manifest

# -j 0 is one thread per core, as in batch; files that are not ABIC are named for what they are.
jobs_and_kinds() {
    run "$ABIC" probe -j 0 --max-width 400 drawn.abic > out 2> err
    [ "$got" -eq 0 ] && [[ $(cat out) == "drawn.abic: 333 x 120 bilevel"* ]] || fail "-j 0: $got $(cat out) $(cat err)"
    pnmtopng chart.pbm > chart.png
    run "$ABIC" probe chart.png > out 2> err
    [ "$got" -eq 1 ] && grep -qxF "abic: chart.png: no size reproduces this stream: it is a PNG file, not ABIC" err \
        || fail "a PNG file: $(cat err)"
}
run_case "probe -j 0 and files of other formats" jobs_and_kinds

# A decode at a wrong size points to the probe with a command that can be typed: the path quoted
# when it holds a space or a quote, standard input named as such.
probe_hint() {
    cp chart.abic "my page.abic"
    cp chart.abic "it's.abic"
    run "$ABIC" decode "my page.abic" hint.pbm --size 1728x2377 2> err
    grep -qF "nothing written (abic probe 'my page.abic' finds the size" err || fail "a space: $(cat err)"
    run "$ABIC" decode "it's.abic" hint.pbm --size 1728x2377 2> err
    grep -qF "nothing written (abic probe 'it'\''s.abic' finds the size" err || fail "a quote: $(cat err)"
    run "$ABIC" decode - hint.pbm --size 1728x2377 < chart.abic 2> err
    grep -qF "nothing written (abic probe - (given the same stream on standard input) finds the size" err \
        || fail "standard input: $(cat err)"
}
run_case "the hint to probe names the file as a shell word" probe_hint

# On a terminal the progress line names the file and the widths done; Ctrl-C says how many files
# were probed (script(1) gives the probe a terminal).
interrupted_probe() {
    local session
    rm -f probe.pid tty.log
    cat > run-probe.sh <<'SCRIPT'
echo $$ > probe.pid
exec perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "exec: $!"' "$@"
SCRIPT
    script -qec "bash run-probe.sh $ABIC probe drawn.abic chart.abic -j 1 --max-width 16384" tty.log \
        > /dev/null < /dev/null &
    session=$!
    wait_until 120 "the probe's progress line on chart.abic" eval 'grep -qa "chart.abic: \[.*widths" tty.log'
    kill -INT "$(cat probe.pid)"
    wait $session || true
    grep -qaF "abic: interrupted: 1 of 2 files probed" tty.log || fail "the interruption: $(cat -v tty.log | tail -3)"
}
run_case "an interrupted probe counts the files probed" interrupted_probe

end_cases
