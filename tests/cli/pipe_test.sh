# Pipes: standard input and output carry exact images, and the module's diagnostics never mix into them.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

pbm=$(page 2)
size=$(size_of "$pbm")
"$ABIC" encode - - < "$pbm" > page.abic
"$ABIC" encode "$pbm" file.abic
cmp page.abic file.abic || fail "encoding through a pipe gives another stream than from a file"

"$ABIC" decode - - --size "$size" --to pbm < page.abic | cmp - "$pbm" || fail "decoding through a pipe is not exact"

# A stream cut short still decodes to a whole page with --salvage (and fails the check); the decoder's exhaustion
# warning goes to standard error.
head -c $(( $(stat -c %s page.abic) / 2 )) page.abic > half.abic
"$ABIC" decode - - --size "$size" --to pbm --salvage < half.abic > half.pbm 2> half.err \
    && fail "a stream cut short passed the check"
grep -q "buffer exhausted" half.err || fail "the exhaustion warning is not on standard error: $(cat half.err)"
"$CHECK" info half.pbm | grep -q "pnm $size magic=P4 maxval=1 extra=0" \
    || fail "standard output is not exactly one $size PBM: $("$CHECK" info half.pbm)"
cmp -s half.pbm "$pbm" && fail "half a stream decoded to the whole page"

# The other formats on standard output.
for to in png tif pgm; do
    "$ABIC" decode - - --size "$size" --to $to < page.abic > out.$to
    same "$pbm" out.$to
done

# A reader that stops early ends abic with SIGPIPE, and its copy of the output is removed all the same.
set +o pipefail
"$ABIC" decode page.abic - --size "$size" --to pbm | head -c 10 > /dev/null
set -o pipefail

no_temp_files
echo "pipe: all passed"
