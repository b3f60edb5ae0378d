# abic check: every row of a manifest (or every file named) proved as a decode would, a CSV report of the
# verdicts read back with Python's csv module, a summary by verdict, and no image written.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

# The rows of the table: chart 1 exact, padded, cut, at a wrong size, damaged inside; a PDF; random bytes;
# a missing file; a fifo and a folder where files should be; a 16-level page.
mkdir -p archive
cp "$(page 1)" chart.pbm
"$ABIC" encode chart.pbm archive/exact.abic
{ cat archive/exact.abic; head -c 512 /dev/zero; } > archive/padded.abic
head -c 3000 archive/exact.abic > archive/cut.abic
cp archive/exact.abic archive/wrong.abic
# One byte changed inside, where it makes no byte pair an encoder never writes (no 0xFF before or at it).
python3 - archive/exact.abic archive/damaged.abic <<'EOF'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = len(data) // 2
while data[at - 1] == 0xFF or data[at] in (0xFF, 0xEF) or data[at + 1] > 0x8F:
    at += 1
data[at] ^= 0x10
open(sys.argv[2], 'wb').write(data)
EOF
"$ABIC" decode archive/exact.abic archive/chart.pdf --size 1728x2376
LC_ALL=C awk 'BEGIN { srand(11); for (i = 0; i < 4000; i++) printf "%c", int(rand() * 256) }' > archive/random.abic
mkfifo archive/fifo.abic
mkdir archive/folder.abic
pgmramp -lr 90 107 > gray.pgm
"$ABIC" encode gray.pgm archive/gray.abic
cat > archive/m.csv <<'EOF'
path,width,height,depth,note
exact.abic,1728,2376,1,"chart 1, as written"
padded.abic,1728,2376,,padded
cut.abic,1728,2376,1,cut
wrong.abic,1728,2000,1,a wrong height
damaged.abic,1728,2376,1,damaged
chart.pdf,1728,2376,1,a PDF
random.abic,1728,2376,1,random bytes
missing.abic,1728,2376,1,missing
fifo.abic,1728,2376,1,a fifo
folder.abic,1728,2376,1,a folder
gray.abic,90,107,4,16 levels
EOF
# The row's path, and the verdict a check gives it.
verdicts='exact.abic exact
padded.abic exact-with-bytes-after
cut.abic not-this-image
wrong.abic not-this-image
damaged.abic not-this-image
chart.pdf not-abic
random.abic not-abic
missing.abic missing
fifo.abic unreadable
folder.abic unreadable
gray.abic exact'
if [ "$(id -u)" -ne 0 ]; then
    # Without root, a file without read permission is unreadable too.
    cp archive/exact.abic archive/locked.abic
    chmod 000 archive/locked.abic
    echo 'locked.abic,1728,2376,1,no permission' >> archive/m.csv
    verdicts+=$'\nlocked.abic unreadable'
fi

# report_column REPORT COLUMN: "path value" for every row of a CSV report, read with Python's csv module.
report_column() {
    python3 - "$1" "$2" <<'EOF'
import csv, os, sys
with open(sys.argv[1], newline='') as f:
    for row in csv.DictReader(f):
        print(os.path.basename(row['path']), row[sys.argv[2]])
EOF
}

before=$(find . -path ./tmp -prune -o -print | sort)
check_table() {
    run "$ABIC" check archive/m.csv -o report.csv 2> err
    [ "$got" -eq 1 ] || fail "exit status $got, not 1: $(cat err)"
    diff <(echo "$verdicts") <(report_column report.csv verdict) || fail "the verdicts differ"
    local summary="checked 11 files: 2 exact, 1 exact with bytes after it, 3 not this image, 2 not ABIC, 1 missing, 2 unreadable"
    [ "$(id -u)" -eq 0 ] || summary=${summary/2 unreadable/3 unreadable}
    summary=${summary/11 files/$(($(wc -l < archive/m.csv) - 1)) files}
    [ "$(tail -n 1 err)" = "abic: $summary" ] || fail "the summary: $(tail -n 1 err)"
    # Each row that is not exact is named on standard error with its line and what it is.
    grep -qF "archive/m.csv:4: cut.abic: not this image: not a 1728 x 2376 bilevel image: the stream ran out at line" err &&
        grep -qF "archive/m.csv:9: missing.abic: missing" err &&
        grep -qF "warning: archive/m.csv:3: padded.abic: exact, with 512 bytes after it" err || fail "the messages: $(cat err)"
}
run_case "a table of rows: each one's verdict, the summary, the exit status" check_table

# The reasons say what the stream shows, in the words decode prints; the other columns are the manifest's.
reasons() {
    local reason
    reason=$(report_column report.csv reason)
    grep -qx "wrong.abic not a 1728 x 2000 bilevel image: the stream holds more than 2000 lines .* at width 1728 it is exactly a 1728 x 2376 bilevel image.*" <<< "$reason" &&
        grep -qx "chart.pdf this is a PDF document, not an ABIC stream" <<< "$reason" &&
        grep -qx "random.abic byte [0-9]* (0x[0-9A-F]* after 0xFF) is one no ABIC encoder writes.*" <<< "$reason" &&
        grep -qx "padded.abic exact, with 512 bytes after it: the image's stream is the first [0-9]* of the file's [0-9]* bytes" <<< "$reason" &&
        grep -qx "fifo.abic is not a regular file" <<< "$reason" || fail "the reasons: $reason"
    run "$ABIC" decode archive/wrong.abic wrong.pbm --size 1728x2000 2> decode.err
    grep -qF "$(report_column report.csv reason | sed -n 's/^wrong.abic //p')" decode.err || fail "decode says otherwise: $(cat decode.err)"
    rm -f wrong.pbm
    [ "$(report_column report.csv note | sed -n 1p)" = "exact.abic chart 1, as written" ] || fail "the note column: $(report_column report.csv note)"
    [ "$(report_column report.csv found | grep -c 'x')" -eq 3 ] && report_column report.csv found | grep -qx "gray.abic 90x107x4" ||
        fail "the sizes found: $(report_column report.csv found)"
}
run_case_after "a table of rows: each one's verdict, the summary, the exit status" "the reasons and the columns" reasons

# The report's paths are relative to it, and its SHA-256 are those of the files, as sha256sum reads them.
report_paths() {
    mkdir -p reports
    "$ABIC" check archive/m.csv -o reports/r.csv -q || true
    python3 - reports/r.csv > sums <<'EOF'
import csv, sys
with open(sys.argv[1], newline='') as f:
    for row in csv.DictReader(f):
        if row['sha256']:
            print(row['sha256'] + '  ' + row['path'])
EOF
    [ "$(wc -l < sums)" -eq 8 ] || fail "hashed rows: $(cat sums)"
    grep -q '  \.\./archive/exact.abic$' sums || fail "the paths: $(cat sums)"
    (cd reports && sha256sum -c --quiet ../sums) || fail "sha256sum does not agree"
    [ "$(report_column reports/r.csv sha256 | grep -E '^(missing|fifo|folder).abic $' | wc -l)" -eq 3 ] ||
        fail "a file not read has a hash: $(report_column reports/r.csv sha256)"
}
run_case "the report's paths are relative to it and its SHA-256 are sha256sum's" report_paths

# A check writes no image: only the reports are new.
nothing_written() {
    rm -f err sums decode.err
    local after
    after=$(find . -path ./tmp -prune -o -print | grep -vE '^\./(report\.csv|reports|reports/r\.csv)$' | sort)
    [ "$after" = "$before" ] || fail "new files: $(diff <(echo "$before") <(echo "$after"))"
    no_temp_files
}
run_case_after "the report's paths are relative to it and its SHA-256 are sha256sum's" "nothing but the report is written" nothing_written

# Exit 0 when every file is exact, bytes after the stream included; files with --size and --depth.
files_exact() {
    run "$ABIC" check archive/exact.abic archive/padded.abic --size 1728x2376 -o files.csv 2> err
    [ "$got" -eq 0 ] || fail "exit status $got: $(cat err)"
    [ "$(tail -n 1 err)" = "abic: checked 2 files: 1 exact, 1 exact with bytes after it" ] || fail "the summary: $(cat err)"
    run "$ABIC" check archive/gray.abic --size 90x107 --depth 4 -q > gray.csv
    [ "$got" -eq 0 ] && [ "$(report_column gray.csv verdict)" = "gray.abic exact" ] || fail "16 levels: $got $(cat gray.csv)"
    run "$ABIC" check archive/gray.abic --size 90x107 -q > gray.csv
    [ "$got" -eq 1 ] && [ "$(report_column gray.csv verdict)" = "gray.abic not-this-image" ] || fail "at depth 1: $got"
    run "$ABIC" check archive/exact.abic --size 1728 2> err
    [ "$got" -eq 2 ] && grep -qF "a size is WxH" err || fail "a bad --size: $got $(cat err)"
}
run_case "files exact, or exact with bytes after them, exit 0" files_exact

# Large pages go row by row, keeping no image: forced here, the verdicts are the same.
row_by_row() {
    ABIC_STREAM_DECODE=1 "$ABIC" check archive/m.csv -o rows.csv -q || true
    diff <(report_column report.csv verdict) <(report_column rows.csv verdict) || fail "the verdicts differ row by row"
    diff <(report_column report.csv reason) <(report_column rows.csv reason) || fail "the reasons differ row by row"
}
run_case_after "a table of rows: each one's verdict, the summary, the exit status" "row by row, the same verdicts" row_by_row

# Rows without a size are searched as a batch searches them; --probe searches rows whose size fails as well,
# names an ambiguous stream's two readings, and leaves the manifest as it is.
pnmcut -height 594 chart.pbm | pnmpad -white -bottom 1782 > top.pbm
"$ABIC" encode top.pbm archive/top.abic
cat > archive/lost.csv <<'EOF'
path,width,height,depth
exact.abic,,,
wrong.abic,1728,2000,1
top.abic,1728,2000,
top.abic,,,
EOF
probe_sizes() {
    cp archive/lost.csv lost.before
    run "$ABIC" check archive/lost.csv -q > plain.csv
    [ "$got" -eq 1 ] || fail "exit status $got"
    diff <(report_column plain.csv verdict) - <<< $'exact.abic exact\nwrong.abic not-this-image\ntop.abic not-this-image\ntop.abic ambiguous' ||
        fail "without --probe"
    diff <(report_column plain.csv found) - <<< $'exact.abic 1728x2376x1\nwrong.abic \ntop.abic \ntop.abic 1728x594x4;1728x2376x1' ||
        fail "found without --probe"
    "$ABIC" check archive/lost.csv --probe -q > probed.csv || true
    diff <(report_column probed.csv verdict) <(report_column plain.csv verdict) || fail "--probe changed a verdict"
    diff <(report_column probed.csv found) - <<< $'exact.abic 1728x2376x1\nwrong.abic 1728x2376x1\ntop.abic 1728x594x4;1728x2376x1\ntop.abic 1728x594x4;1728x2376x1' ||
        fail "found with --probe"
    # (grep -q would stop reading at its match, and the writer's broken pipe fail the pipeline.)
    local reasons
    reasons=$(report_column probed.csv reason)
    grep -x "wrong.abic .*; searched: exactly 1728 x 2376 bilevel (1 size fits)" <<< "$reasons" > /dev/null &&
        grep -x "top.abic .*; searched: ambiguous: 1728 x 594 16-level or 1728 x 2376 bilevel: .*" <<< "$reasons" > /dev/null ||
        fail "the reasons: $reasons"
    cmp archive/lost.csv lost.before || fail "the manifest changed"
}
run_case "rows without a size searched, --probe finding a lost size and an ambiguous one" probe_sizes

# --shard I/N: the reports of N shards hold every row once, shard I rows I, I + N, ...; -j changes nothing.
shards() {
    local n=$1 i rows=""
    for i in $(seq "$n"); do
        "$ABIC" check archive/m.csv --shard "$i/$n" -j 3 -o "shard-$i.csv" -q || true
        [ "$(report_column "shard-$i.csv" note | cut -d' ' -f1 | tr '\n' ' ')" = "$(report_column report.csv note | sed -n "$i~${n}p" | cut -d' ' -f1 | tr '\n' ' ')" ] ||
            fail "--shard $i/$n took $(report_column "shard-$i.csv" note)"
        rows+=$(tail -n +2 "shard-$i.csv")$'\n'
    done
    diff <(tail -n +2 report.csv | sort) <(echo -n "$rows" | grep . | sort) || fail "the $n shards together are not the rows"
}
for n in 2 3 20; do
    run_case_after "a table of rows: each one's verdict, the summary, the exit status" "--shard I/$n" shards $n
done
jobs_alike() {
    "$ABIC" check archive/m.csv -j 1 -o one.csv -q || true
    "$ABIC" check archive/m.csv -j 0 -o all.csv -q || true
    cmp one.csv all.csv || fail "-j 1 and -j 0 report otherwise"
}
run_case "-j 1 and -j 0 give the same report" jobs_alike

# A report that cannot be written fails the run, and an existing one is replaced whole.
report_output() {
    run "$ABIC" check archive/m.csv -o no/such/folder/r.csv -q 2> err
    [ "$got" -eq 1 ] && grep -qF "no/such/folder/r.csv" err || fail "an unwritable report: $got $(cat err)"
    cp archive/m.csv m.before
    run "$ABIC" check archive/m.csv -o archive/./m.csv -q 2> err
    [ "$got" -eq 2 ] && grep -qF "is the manifest itself" err && cmp archive/m.csv m.before ||
        fail "a report over its manifest: $got $(cat err)"
    echo old > replaced.csv
    "$ABIC" check archive/exact.abic --size 1728x2376 -o replaced.csv -q
    [ "$(report_column replaced.csv verdict)" = "exact.abic exact" ] || fail "the report was not replaced: $(cat replaced.csv)"
    no_temp_files
}
run_case "the report is written whole, or the run fails" report_output

end_cases
