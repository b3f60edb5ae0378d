# Bilevel pages decoded row by row to PBM and TIFF (forced on small pages) give the whole-image path's outputs, and refuse streams of other sizes.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

# Chart 1, a part of it whose rows end inside a byte (the padding bits of --invert), and one whose rows
# the program pads with whole bytes (which the whole-image TIFF leaves out of its strip).
cp "$(page 1)" chart.pbm
pamcut 0 0 1723 900 chart.pbm > odd.pbm
pamcut 0 0 1700 500 chart.pbm > padded.pbm
encode_page() {
    local name=$1
    "$ABIC" encode $name.pbm $name.abic
}
row_by_row() {
    local name=$1 invert=$2 size
    size=$(size_of $name.pbm)
    "$ABIC" decode $name.abic $name-whole$invert.pbm --size "$size" $invert
    ABIC_STREAM_DECODE=1 "$ABIC" decode $name.abic $name-flat$invert.pbm --size "$size" $invert ||
        fail "$name $invert: row-by-row PBM failed"
    cmp $name-whole$invert.pbm $name-flat$invert.pbm || fail "$name $invert: the row-by-row PBM differs"
    "$ABIC" decode $name.abic $name-whole$invert.tif --size "$size" --dpi 204x196 $invert
    ABIC_STREAM_DECODE=1 "$ABIC" decode $name.abic $name-flat$invert.tif --size "$size" --dpi 204x196 $invert ||
        fail "$name $invert: row-by-row TIFF failed"
    cmp <(tifftopnm -quiet $name-whole$invert.tif) <(tifftopnm -quiet $name-flat$invert.tif) ||
        fail "$name $invert: the row-by-row TIFF has other pixels"
}
row_by_row_files() {
    local name=$1 size info field
    size=$(size_of $name.pbm)
    cmp $name-flat.pbm $name.pbm || fail "$name: the PBM is not the page"
    [ "$(pamfile $name-flat.pbm)" = "$name-flat.pbm:	PBM raw, ${size/x/ by }" ] || fail "$name: pamfile says $(pamfile $name-flat.pbm)"
    info=$(tiffinfo $name-flat.tif 2>&1)
    for field in "Compression Scheme: CCITT Group 4" "min-is-white" "Rows/Strip: 256" "Resolution: 204, 196 pixels/inch"; do
        grep -q "$field" <<<"$info" || fail "$name: the TIFF lacks '$field': $info"
    done
}
for name in chart odd padded; do
    run_case "$name: encode" encode_page $name
    for invert in "" --invert; do
        run_case_after "$name: encode" "$name${invert:+ $invert}: row by row as the whole image" row_by_row $name "$invert"
    done
    run_case_after "$name: row by row as the whole image" "$name: the row-by-row PBM and TIFF" row_by_row_files $name
done

# A pipe, through the spooled copy of standard input.
piped() {
    ABIC_STREAM_DECODE=1 "$ABIC" decode - - --size 1728x2376 --to pbm < chart.abic > piped.pbm
    cmp piped.pbm chart.pbm || fail "the piped PBM is not the page"
}
run_case_after "chart: encode" "row by row from a pipe" piped

# Bytes after the stream: written, with a warning that counts them.
bytes_after() {
    { cat chart.abic; printf 'pad'; } > padded.abic
    ABIC_STREAM_DECODE=1 "$ABIC" decode padded.abic padded-out.pbm --size 1728x2376 2> padded.err || fail "padded: refused"
    cmp padded-out.pbm chart.pbm || fail "padded: not the page"
    grep -q "exact, with 3 bytes after it" padded.err || fail "padded: $(cat padded.err)"
}
run_case_after "chart: encode" "row by row with bytes after the stream" bytes_after

# Not this image: exit 1, what the stream shows, nothing written and an older output left as it was.
declare -A shows=(
    ["cut.abic 1728x2376"]="the stream ran out at line [0-9]* of 2376"
    ["chart.abic 1728x3000"]="the stream ran out at line 2377 of 3000"
    ["chart.abic 1720x2376"]="the stream ran out at line"
    ["chart.abic 1728x2000"]="the stream holds more than 2000 lines ([0-9]* bytes are left"
)
not_this_image() {
    local job=$1 file size out status
    read -r file size <<<"$job"
    head -c 4000 chart.abic > cut.abic
    echo old > kept.pbm
    for out in kept.pbm kept.tif; do
        status=0
        ABIC_STREAM_DECODE=1 "$ABIC" decode $file $out --size $size 2> refused.err || status=$?
        [ $status = 1 ] || fail "$job: exit status $status"
        grep -q "not a ${size/x/ x } bilevel image: ${shows[$job]}.*nothing written" refused.err ||
            fail "$job: $(cat refused.err)"
    done
    [ "$(cat kept.pbm)" = old ] || fail "$job: the older output was replaced"
    [ ! -e kept.tif ] || fail "$job: a TIFF was written"
}
for job in "${!shows[@]}"; do
    run_case_after "chart: encode" "row by row, not this image: $job" not_this_image "$job"
done
# The cut stream runs out about where it was cut, and the rows before are whole in the stream.
cut_stream() {
    local line
    head -c 4000 chart.abic > cut.abic
    line=$(ABIC_STREAM_DECODE=1 "$ABIC" decode cut.abic x.pbm --size 1728x2376 2>&1 | sed 's/.*at line \([0-9]*\) .*/\1/') || true
    [ "$line" -gt 100 ] && [ "$line" -lt 2376 ] || fail "the cut stream ran out at line '$line'"
}
run_case_after "chart: encode" "row by row, a cut stream runs out where it was cut" cut_stream
# A mistyped size costs what the file's rows cost: the decode stops where the stream runs out and
# neither writes nor holds the rows of the size asked for. Row by row to PBM, under a file size
# limit of 2 MB (the rows asked for are 1.25 GB); held whole for PNG, in the image's rows alone
# (200,000 kB, where decoding every row through the module took twice that).
mistyped_size() {
    local status=0 peak
    head -c 25 chart.abic > short.abic
    bash -c 'ulimit -f 2048; trap "" XFSZ; exec "$@"' _ "$ABIC" decode short.abic big.pbm --size 100000x100000 \
        --max-pixels 20000000000 2> big.err || status=$?
    [ $status = 1 ] || fail "to PBM: exit status $status: $(cat big.err)"
    grep -q "not a 100000 x 100000 bilevel image: the stream ran out at line [0-9] of 100000.*nothing written" big.err ||
        fail "to PBM: $(cat big.err)"
    status=0
    /usr/bin/time -f %M -o big.peak "$ABIC" decode short.abic big.png --size 40000x40000 --max-pixels 2000000000 \
        2> big.err || status=$?
    [ $status = 1 ] || fail "to PNG: exit status $status: $(cat big.err)"
    grep -q "not a 40000 x 40000 bilevel image: the stream ran out at line [0-9] of 40000" big.err ||
        fail "to PNG: $(cat big.err)"
    peak=$(tail -n 1 big.peak)
    echo "40000 x 40000 to PNG: peak RSS ${peak} kB"
    # (A sanitizer's allocator and shadow memory are no measure of the program's.)
    [ "${ABIC_SANITIZED:-0}" = 1 ] || [ "$peak" -le 300000 ] || fail "to PNG: ${peak} kB for a 25-byte stream"
    [ ! -e big.pbm ] && [ ! -e big.png ] || fail "an output was written"
}
run_case_after "chart: encode" "a mistyped size stops where the stream runs out" mistyped_size
run_case "no temporary file left" no_temp_files
end_cases
