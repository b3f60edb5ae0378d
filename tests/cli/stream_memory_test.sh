# A tall bilevel page decodes to PBM and to TIFF in flat memory: the peak of 200,000 rows is that of 100,000, and far below the page.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"
[ -x /usr/bin/time ] || fail "/usr/bin/time is missing (Debian package time)"

# Chart 1 over a white page, once (102,376 rows) and twice (204,752 rows: 44 MB of pixels).
pbmmake -white 1728 100000 > white.pbm
pnmcat -tb "$(page 1)" white.pbm > half.pbm
pnmcat -tb half.pbm half.pbm > tall.pbm
"$ABIC" encode half.pbm half.abic
"$ABIC" encode tall.pbm tall.abic

stream_memory() {
    local kind=$1 n size small large
    for n in half tall; do
        size=$(size_of $n.pbm)
        /usr/bin/time -f %M -o peak-$kind-$n "$ABIC" decode $n.abic out-$n.$kind --size "$size" || fail "$n.$kind failed"
    done
    small=$(cat peak-$kind-half) large=$(cat peak-$kind-tall)
    echo "$kind: peak RSS 102,376 rows ${small} kB, 204,752 rows ${large} kB"
    if [ $kind = pbm ]; then cmp out-tall.pbm tall.pbm || fail "tall.pbm: not the page"
    else cmp <(tifftopnm -quiet out-tall.tif) tall.pbm || fail "tall.tif: not the page"; fi
    # The process and its libraries take about 14 MB; the page's rows would take 44 MB more.
    [ "$large" -le 24576 ] || fail ".$kind: ${large} kB for 204,752 rows"
    [ "$large" -le $((small + 1024)) ] || fail ".$kind: memory grows with the height"
}
for kind in pbm tif; do
    run_case "the peak memory of a tall page decoded to .$kind" stream_memory $kind
done
end_cases
