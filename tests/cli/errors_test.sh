# Every failure gives its exit status and a message naming the file, and leaves no output nor temporary file behind;
# an existing output is never damaged.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

pbm=$(page 1)
cp "$pbm" page.pbm
size=$(size_of page.pbm)
"$ABIC" encode page.pbm page.abic
echo "not an image" > notimage.txt
: > empty.abic
printf 'P4\n100 100\n\0\0' > short.pbm
printf 'P4\n32 1\n\xcc\xcc\xcc\xcc' > noise.pbm   # no ABIC stream of this row is shorter than its 4 bytes
# Files of other formats, made by their own tools: a PDF (qpdf), gzip and zip files, JPEG, GIF and BMP images
# (netpbm), JBIG images (JBIG-KIT's test file, and one of pbmtojbg's).
qpdf --empty other.pdf
gzip -c page.abic > other.gz
zip -q other.zip page.abic
pamcut 0 0 64 64 page.pbm > small.pbm
pnmtojpeg small.pbm > other.jpg 2>/dev/null
pamtogif small.pbm > other.gif 2>/dev/null
ppmtobmp small.pbm > other.bmp 2>/dev/null
pbmtojbg small.pbm other.jbg
cp "$CHARTS/ccitt1.jbg" chart.jbg
mkdir -p folder x.pbm

# exit status | text the message holds | arguments (run in $WORK; out/ holds existing.* beforehand)
cases=(
  "1|missing.pbm: cannot open: No such file or directory|encode missing.pbm out/new.abic"
  "1|notimage.txt: is not an image|encode notimage.txt out/existing.abic"
  "1|short.pbm: is not a valid netpbm file: it ends in row 1 of 100|encode short.pbm out/existing.abic"
  "1|empty.abic: is empty|decode empty.abic out/existing.pbm --size 8x8"
  "1|missing.abic: cannot open: No such file or directory|decode missing.abic out/new.pbm --size 8x8"
  "2|--depth|encode page.pbm out/new.abic --depth 3"
  "2|page.abic: an image of 0 x 10 pixels cannot be decoded: its width and height must be 1 or more|decode page.abic out/new.pbm --size 0x10"
  "2|other.pdf: this is a PDF document, not an ABIC stream|decode other.pdf out/new.pbm --size $size"
  "2|other.gz: this is a gzip file, not an ABIC stream|decode other.gz out/new.pbm --size $size"
  "2|other.zip: this is a zip archive, not an ABIC stream|decode other.zip out/new.pbm --size $size"
  "2|other.jpg: this is a JPEG image, not an ABIC stream|decode other.jpg out/new.pbm --size $size"
  "2|other.gif: this is a GIF image, not an ABIC stream|decode other.gif out/new.pbm --size $size"
  "2|other.bmp: this is a BMP image, not an ABIC stream|decode other.bmp out/new.pbm --size $size"
  "2|other.jbg: this is a JBIG image, not an ABIC stream|decode other.jbg out/new.pbm --size $size"
  "2|chart.jbg: this is a JBIG image, not an ABIC stream|decode chart.jbg out/new.pbm --size $size"
  "2|folder: is a folder, not a file name|decode page.abic folder --size $size"
  "2|x.pbm: is a folder, not a file name|decode page.abic x.pbm --size $size"
  "2|folder: is a folder, not a file name|encode page.pbm folder"
  "2|out/new.jpg: the name does not say which format to write (.pbm, .pgm, .pnm, .pam, .png, .tif, .tiff or .pdf)|decode page.abic out/new.jpg --size $size"
  "2|standard output: --to pbm|pgm|pnm|pam|png|tif|pdf says which format to write|decode page.abic - --size $size"
  "2|/dev/null: is a device or a fifo; --to pbm|pgm|pnm|pam|png|tif|pdf says which format to write|decode page.abic /dev/null --size $size"
  "2|--to jpg: the formats are pbm, pgm, pnm, pam, png, tif, pdf and abic|batch m.csv --out-dir out --to jpg"
  "1|page.abic: 40000 x 40000 is over the limit of 1073741824 pixels (--max-pixels N raises it)|decode page.abic out/new.pbm --size 40000x40000"
  "1|page.pbm: $(echo $size | tr x ' ' | awk '{print $1" x "$2}') is over the limit of 1000 pixels|encode page.pbm out/new.abic --max-pixels 1000"
  "1|page.abic: 2000000000 x 20 at depth 1 is too large for ABIC|decode page.abic out/new.pbm --size 2000000000x20 --max-pixels 100000000000"
  "1|out/nodir/new.abic: cannot create a file in the folder out/nodir|encode page.pbm out/nodir/new.abic"
  "2|page.abic: decoding needs the image's size|decode page.abic out/new.pbm"
  "2|--invert swaps black and white of bilevel images|decode page.abic out/new.pgm --size $size --depth 4 --invert"
  "1|noise.pbm: the ABIC stream would be longer than the uncompressed image; ABIC cannot store this image|encode noise.pbm out/existing.abic"
  "1|cannot load the ABIC module /nonexistent/libabic_filter.so|encode --module /nonexistent/libabic_filter.so page.pbm out/new.abic"
  "1|out/existing.abic: cannot flush the file to disk|ABIC_FAIL_AT=fsync encode page.pbm out/existing.abic"
  "1|out/existing.pbm: cannot move the finished file into place|ABIC_FAIL_AT=rename decode page.abic out/existing.pbm --size $size"
  "1|out/new.abic: cannot move the finished file into place|ABIC_FAIL_AT=link encode page.pbm out/new.abic"
  "1|out/new.png: cannot move the finished file into place|ABIC_FAIL_AT=link decode page.abic out/new.png --size $size"
  "1|out/existing.abic: cannot save the ABIC stream (StatusWriteFailed|VXCORE_FAULT=file:3 encode page.pbm out/existing.abic"
  "1|out/existing.abic: cannot save the ABIC stream (StatusCreateFailed|VXCORE_FAULT=file:1+ encode page.pbm out/existing.abic"
  "1|page.abic: cannot load the ABIC stream (StatusOpenFailed|VXCORE_FAULT=file:1+ decode page.abic out/existing.pbm --size $size --no-verify"
  "1|page.abic: cannot load the ABIC stream (StatusNoMemory|VXCORE_FAULT=mem:1+ decode page.abic out/existing.png --size $size --salvage"
  "1|out/existing.pbm: cannot write|LIMIT=16 decode page.abic out/existing.pbm --size $size"
  "1|out/existing.abic: cannot save the ABIC stream (StatusWriteFailed|LIMIT=4 encode page.pbm out/existing.abic"
)

error_case() {
    local entry=$1 want text args
    IFS='|' read -r want text args <<< "$entry"
    text=${entry#*|}; text=${text%|*}          # the text may hold '|' itself
    args=${entry##*|}
    rm -rf out && mkdir out
    for ext in abic pbm png; do echo "old $ext" > out/existing.$ext; done
    # Leading NAME=VALUE words set the environment; LIMIT caps file sizes (in KiB), as a full disk would.
    local envs=() limit=unlimited
    set -- $args
    while [[ $1 == *=* ]]; do
        if [[ $1 == LIMIT=* ]]; then limit=${1#LIMIT=}; else envs+=("$1"); fi
        shift
    done
    set +e
    env "${envs[@]}" bash -c 'ulimit -f "$1"; trap "" XFSZ; shift; exec "$@"' _ "$limit" "$ABIC" "$@" > stdout 2> stderr
    got=$?
    set -e
    [ "$got" -eq "$want" ] || fail "abic $args: exit status $got, expected $want; it said: $(cat stderr)"
    grep -qF -- "$text" stderr || fail "abic $args: message lacks \"$text\"; it said: $(cat stderr)"
    [ ! -s stdout ] || fail "abic $args: wrote on standard output: $(head -c 200 stdout)"
    for ext in abic pbm png; do
        [ "$(cat out/existing.$ext)" = "old $ext" ] || fail "abic $args: out/existing.$ext was changed"
    done
    left=$(ls -A out | grep -v '^existing\.' || true)
    [ -z "$left" ] || fail "abic $args: left behind in out/: $left"
    no_temp_files
}
for entry in "${cases[@]}"; do
    run_case "abic ${entry##*|}" error_case "$entry"
done

# Interrupted while waiting for standard input: the temporary output and the input copy are removed.
interrupted() {
    local writer reader
    rm -rf out && mkdir out
    mkfifo feed
    exec {writer}<> feed   # this shell holds the pipe's writing end: the decode waits on it
    "$ABIC" decode - out/page.pbm --size "$size" < feed {writer}>&- &
    reader=$!
    # The temporary output has no name (O_TMPFILE): it shows only among the process's open files, as does the
    # copy of standard input, made after it.
    wait_until 120 "abic to hold its temporary output and its copy of standard input" \
        holds $reader "$WORK/out/" "$TMPDIR/"
    ls -l /proc/$reader/fd | grep -q "$WORK/out/" || fail "abic holds no temporary output while it waits for its input"
    kill -TERM $reader
    set +e
    wait $reader
    got=$?
    set -e
    exec {writer}>&-
    [ "$got" -eq 143 ] || fail "interrupted abic exited with $got, expected 143 (SIGTERM)"
    empty_dir out
    no_temp_files
}
run_case "interrupted while waiting for standard input" interrupted
end_cases
