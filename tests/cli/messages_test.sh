# Messages and options: usage errors with the program's name and a reason, formats in any case, conflicts refused,
# a full disk named, and batches that check up front what would fail every row.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

pbm=$(page 4)
size=$(size_of "$pbm")
cp "$pbm" page.pbm
"$ABIC" encode page.pbm page.abic

# exit status | text of standard error | arguments
cases=(
  "2|abic: --max-pixels: must be a whole number of 1 or more|encode page.pbm x.abic --max-pixels 0"
  "2|abic: frobnicate: no such command (the commands are encode, decode, batch, probe and check)|frobnicate page.pbm"
  "2|abic: The following argument was not expected: --bogus|encode page.pbm x.abic --bogus"
  "2|abic: batch: --out-dir DIR says where the outputs go|batch m.csv"
  "1|abic: $WORK: is a folder; a manifest is a CSV file that lists the files to convert|batch $WORK --out-dir x"
  "2|abic: o.png: --to pbm names another format than the file name|decode page.abic o.png --size $size --to pbm"
  "2|abic: --to jpg: the formats are pbm, pgm, pnm, pam, png, tif and pdf|decode page.abic - --size $size --to jpg"
  "2|abic: --dpi 0.001: a resolution is X or XxY, from 1 to 1000000 dots per inch|decode page.abic o.png --size $size --dpi 0.001"
  "2|abic: standard output is a terminal|TTY decode page.abic - --size $size --to pbm"
  "2|abic: standard output is a terminal|TTY encode page.pbm -"
)
usage_case() {
    local entry=$1 want text args got
    want=${entry%%|*} text=${entry#*|}; text=${text%|*}
    args=${entry##*|}
    set +e
    if [[ $args == TTY* ]]; then
        # a terminal on standard output: script(1) gives the program one
        got=$(script -qec "$ABIC ${args#TTY } 2> stderr; echo \"status \$?\"" /dev/null | tr -d '\r' | sed -n 's/^status //p')
    else
        $ABIC $args > /dev/null 2> stderr
        got=$?
    fi
    set -e
    [ "$got" = "$want" ] || fail "abic $args: exit status $got, expected $want; it said: $(cat stderr)"
    grep -qF -- "$text" stderr || fail "abic $args: message lacks \"$text\"; it said: $(cat stderr)"
}
for entry in "${cases[@]}"; do
    run_case "abic ${entry##*|}" usage_case "$entry"
done
refused_wrote_nothing() {
    [ ! -e o.png ] || fail "a refused decode wrote o.png"
}
run_case "the refused decodes wrote no o.png" refused_wrote_nothing

# Formats in any case, by --to and by name.
any_case() {
    "$ABIC" decode page.abic - --size "$size" --to PNG > upper.png
    "$ABIC" decode page.abic upper.TIF --size "$size" --to tiff
    same page.pbm upper.png
    same page.pbm upper.TIF
}
run_case "formats in any case" any_case
# --to agreeing with the name is fine.
agreeing() {
    "$ABIC" decode page.abic agree.png --size "$size" --to png
    same page.pbm agree.png
}
run_case "--to agreeing with the name" agreeing

# encode --help does not promise a resolution in ABIC files.
help_dpi() {
    "$ABIC" encode --help | grep -e --dpi | grep -qv "recorded in PNG" || fail "encode --help: $("$ABIC" encode --help | grep -e --dpi)"
}
run_case "encode --help promises no resolution in ABIC files" help_dpi

# A module named bare, in the current folder.
bare_module() {
    local module
    module=$(dirname "$(dirname "$ABIC")")/lib/libabic_filter.so
    mkdir -p here && cp "$module" here/
    (cd here && "$ABIC" encode --module libabic_filter.so ../page.pbm ../bare.abic) || fail "a bare module name in . was not found"
    cmp bare.abic page.abic
}
run_case "a module named bare, in the current folder" bare_module

# The module's own messages name the file, go to standard error, and -q silences them: a stream cut short (the
# decoder's exhaustion warning, decoded unchecked) and an image ABIC cannot store (the encoder's full buffer).
head -c 2000 page.abic > half.abic
printf 'P4\n32 1\n\xcc\xcc\xcc\xcc' > noise.pbm
printf 'path,width,height\nhalf.abic,%s,%s\n' "${size%x*}" "${size#*x}" > half.csv
module_message() {
    local quiet args text
    IFS='|' read -r quiet args text <<< "$1"
    set +e
    $ABIC $args $quiet < half.abic > stdout 2> stderr
    set -e
    if [[ $args == *" - - "* ]]; then
        "$CHECK" info stdout | grep -q "magic=P4" || fail "abic $args: standard output is not the image"
    else
        [ ! -s stdout ] || fail "abic $quiet $args: wrote on standard output: $(head -c 200 stdout)"
    fi
    if [ -z "$text" ]; then
        [ ! -s stderr ] || fail "abic $quiet $args: not silent: $(cat stderr)"
    else
        grep -qF "abic: $text" stderr || fail "abic $args: \"$text\" not said: $(cat stderr)"
    fi
}
# verbosity | arguments | text on standard error ('' for nothing at all)
cases=(
  "|decode half.abic half.png --size $size --no-verify|half.abic: the module says: bytestring_get: buffer exhausted"
  "-q|decode half.abic half.png --size $size --no-verify|"
  "|decode - - --size $size --to pbm --no-verify|standard input: the module says: bytestring_get: buffer exhausted"
  "|encode noise.pbm noise.abic|noise.pbm: the module says: Buffer full!"
  "|batch half.csv --out-dir hb -j 1 --no-verify|while converting half.abic: the module says: bytestring_get: buffer exhausted"
  "-q|batch half.csv --out-dir hb -j 1 --no-verify|"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r quiet args _ <<< "$entry"
    run_case "the module's messages: abic $args${quiet:+ $quiet}" module_message "$entry"
done

# Batches: -j 0 is all cores; a limit on open files gives fewer threads, not failed rows.
mkdir -p in
{ echo path; for n in $(seq 12); do cp page.pbm in/p$n.pbm; echo p$n.pbm; done; } > in/many.csv
all_cores() {
    "$ABIC" batch -q in/many.csv --out-dir all -j 0
    [ "$(ls all | wc -l)" -eq 12 ] || fail "-j 0: $(ls all)"
}
few_files() {
    (ulimit -n 24; "$ABIC" batch in/many.csv --out-dir few -j 12 2> few.err) || fail "with 24 open files: $(cat few.err)"
    grep -qF "converted 12 of 12 files (0 failed)" few.err || fail "with 24 open files: $(cat few.err)"
}
run_case "batch -j 0" all_cores
run_case "a batch under a limit of 24 open files" few_files

# An output folder that cannot be written fails once, before any row (as a user, where root would write).
if [ "$(id -u)" -eq 0 ]; then
    chmod 755 "$WORK"
    locked() {
        local got
        mkdir -p locked && chmod 755 locked
        chmod -R a+rX in
        set +e
        TMPDIR=/tmp as_nobody batch in/many.csv --out-dir locked 2> locked.err
        got=$?
        set -e
        [ "$got" -eq 1 ] && [ "$(wc -l < locked.err)" -eq 1 ] && grep -qF "locked: cannot write in the output folder: Permission denied" locked.err \
            || fail "an unwritable --out-dir: exit $got: $(cat locked.err)"
    }
    run_case "an output folder that cannot be written" locked

    # A full disk is named, whatever the format written (where this machine lets root mount a small tmpfs).
    mkdir -p disk
    on_exit 'umount "$WORK/disk" 2>/dev/null || true'
    mounted=yes
    mount -t tmpfs -o size=16k tmpfs disk 2> /dev/null || mounted=no
    [ $mounted = yes ] || echo "messages: cannot mount a tmpfs here, the full-disk case is skipped"
    full_disk() {
        local ext=$1 got
        set +e
        "$ABIC" decode page.abic disk/full.$ext --size "$size" 2> full.err; got=$?
        set -e
        [ "$got" -eq 1 ] && grep -qF "disk/full.$ext: " full.err && grep -qF "No space left on device" full.err \
            || fail "full disk, .$ext: exit $got: $(cat full.err)"
        empty_dir disk
    }
    for ext in png tif pbm pgm; do
        [ $mounted = yes ] || break
        run_case "a full disk, writing .$ext" full_disk $ext
    done
    [ $mounted = no ] || umount disk
fi

run_case "no temporary file left" no_temp_files
end_cases
