# Pipes: standard input and output carry exact images, and the module's diagnostics never mix into them.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

pbm=$(page 2)
size=$(size_of "$pbm")
pipe_encode() {
    "$ABIC" encode - - < "$pbm" > page.abic
    "$ABIC" encode "$pbm" file.abic
    cmp page.abic file.abic || fail "encoding through a pipe gives another stream than from a file"
}
pipe_decode() {
    "$ABIC" decode - - --size "$size" --to pbm < page.abic | cmp - "$pbm" || fail "decoding through a pipe is not exact"
}
run_case "encoding through a pipe" pipe_encode
run_case_after "encoding through a pipe" "decoding through a pipe" pipe_decode

# A stream cut short still decodes to a whole page with --salvage (and fails the check); the decoder's exhaustion
# warning goes to standard error.
salvage() {
    head -c $(( $(stat -c %s page.abic) / 2 )) page.abic > half.abic
    "$ABIC" decode - - --size "$size" --to pbm --salvage < half.abic > half.pbm 2> half.err \
        && fail "a stream cut short passed the check"
    grep -q "buffer exhausted" half.err || fail "the exhaustion warning is not on standard error: $(cat half.err)"
    "$CHECK" info half.pbm | grep -q "pnm $size magic=P4 maxval=1 extra=0" \
        || fail "standard output is not exactly one $size PBM: $("$CHECK" info half.pbm)"
    cmp -s half.pbm "$pbm" && fail "half a stream decoded to the whole page"
    return 0
}
run_case_after "encoding through a pipe" "a stream cut short, through a pipe with --salvage" salvage

# The other formats on standard output.
other_format() {
    local to=$1
    "$ABIC" decode - - --size "$size" --to $to < page.abic > out.$to
    same "$pbm" out.$to
}
for to in png tif pgm; do
    run_case_after "encoding through a pipe" "--to $to on standard output" other_format $to
done

# A reader that stops early ends abic with SIGPIPE, and its copy of the output is removed all the same.
early_reader() {
    set +o pipefail
    "$ABIC" decode page.abic - --size "$size" --to pbm | head -c 10 > /dev/null
    set -o pipefail
    no_temp_files
}
run_case_after "encoding through a pipe" "a reader that stops early" early_reader

# A device or a fifo is written into in the format --to names, whatever its name says (or does not).
into_device() {
    "$ABIC" decode page.abic /dev/null --size "$size" --to pbm || fail "/dev/null --to pbm refused"
}
into_fifo() {
    local to=$1 reader
    rm -f fifo.$to-named && mkfifo fifo.$to-named
    cat fifo.$to-named > from-fifo.$to &
    reader=$!
    "$ABIC" decode page.abic fifo.$to-named --size "$size" --to $to
    wait $reader
    same "$pbm" from-fifo.$to
}
run_case_after "encoding through a pipe" "a device takes --to's format" into_device
for to in png pbm; do
    run_case_after "encoding through a pipe" "a fifo takes --to's format: $to" into_fifo $to
done

run_case "no temporary file left" no_temp_files
end_cases
