# Signals and temporaries: no partial file after any signal, SIGKILL included; stale temporary files of a killed
# run removed by a batch; an interrupted batch says how far it got; --skip-existing resumes it.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

pbm=$(page 1)
size=$(size_of "$pbm")

# A background job of a script starts with SIGINT and SIGQUIT ignored; this restores them, as a terminal has them.
with_signals=(perl -e '$SIG{INT} = $SIG{QUIT} = "DEFAULT"; exec @ARGV or die "exec: $!"')

# hold_then SIGNAL DIR [ENV...]: starts a decode into DIR/page.pbm that waits on a pipe for its input, sends
# SIGNAL once the process holds its temporary output in DIR and its copy of standard input in TMPDIR (made
# after the output, when it reads the pipe), and prints the exit status.
hold_then() {
    local sig=$1 dir=$2 writer
    shift 2
    rm -rf "$dir" feed && mkdir -p "$dir" && mkfifo feed
    exec {writer}<> feed   # this shell holds the pipe's writing end: the decode waits on it until it is killed
    "${with_signals[@]}" env "$@" "$ABIC" decode - "$dir/page.pbm" --size "$size" < feed 2> /dev/null {writer}>&- &
    local reader=$!
    wait_until 120 "abic to hold its temporary output in $dir and its copy of standard input" \
        holds $reader "$WORK/$dir/" "$TMPDIR/"
    kill -"$sig" $reader
    set +e
    wait $reader 2>/dev/null
    local got=$?
    set -e
    exec {writer}>&-
    echo $got
}

# Every signal leaves nothing behind, with unnamed temporary files and with named ones (ABIC_FAIL_AT=tmpfile:
# as where O_TMPFILE is refused), except SIGKILL with named ones, which leaves a stale file for the next batch.
signal_case() {
    local sig want env got
    IFS='|' read -r sig want env <<< "$1"
    got=$(hold_then "$sig" out $env)
    [ "$got" -eq "$want" ] || fail "SIG$sig ($env): exit status $got, expected $want"
    empty_dir out
    # the copy of standard input is named only where unnamed files are refused; it must be gone too
    no_temp_files
}
# signal | exit status | environment
for entry in "INT|130|" "QUIT|131|" "TERM|143|" "HUP|129|" "KILL|137|" \
             "INT|130|ABIC_FAIL_AT=tmpfile" "QUIT|131|ABIC_FAIL_AT=tmpfile" "TERM|143|ABIC_FAIL_AT=tmpfile"; do
    IFS='|' read -r sig want env <<< "$entry"
    run_case "SIG$sig${env:+ ($env)}" signal_case "$entry"
done

# SIGKILL where unnamed files are refused: the named temporary file stays; a batch writing to that folder removes
# it, but not one that a live process holds, nor a user's own dotfile.
stale_files() {
    local got stale
    got=$(hold_then KILL out ABIC_FAIL_AT=tmpfile)
    [ "$got" -eq 137 ] || fail "SIGKILL: exit status $got"
    stale=$(ls -A out)
    [[ $stale == .page.pbm.abic-?????? ]] || fail "SIGKILL left '$stale', not one temporary file of our pattern"
    rm -f "$TMPDIR"/.abic-stdin.abic-??????   # the named copy of standard input of the killed process
    : > out/.live.png.abic-Ab12Cd
    exec 9< out/.live.png.abic-Ab12Cd   # this shell holds the lock, as a live abic would
    flock -x 9
    echo mine > out/.notes.abic-ZZZZZZZ
    "$ABIC" encode "$pbm" page.abic
    printf 'path,width,height,depth\npage.abic,%s,%s,1\n' "${size%x*}" "${size#*x}" > decode.csv
    "$ABIC" batch decode.csv --out-dir out 2> batch.err
    exec 9<&-
    grep -qF "out: removed 1 temporary file left by an interrupted run" batch.err || fail "no removal said: $(cat batch.err)"
    [ ! -e "out/$stale" ] || fail "the stale temporary file $stale was not removed"
    [ -e out/.live.png.abic-Ab12Cd ] || fail "a temporary file a live process holds was removed"
    [ "$(cat out/.notes.abic-ZZZZZZZ)" = mine ] || fail "a file of another pattern was removed"
    same "$pbm" out/page.png
}
run_case "SIGKILL leaves a named temporary file, which a batch removes" stale_files

# An interrupted batch says how far it got: the second row waits on a pipe, and SIGINT comes then.
mkdir -p in
for n in 1 2 3; do cp "$(page $n)" in/c$n.pbm; done
rm -f in/wait.pbm && mkfifo in/wait.pbm
printf 'path\nc1.pbm\nwait.pbm\nc2.pbm\nc3.pbm\n' > in/all.csv
interrupted_batch() {
    local batch got
    "${with_signals[@]}" "$ABIC" batch in/all.csv --out-dir enc -j 1 2> interrupted.err &
    batch=$!
    wait_until 120 "the batch to write c1.abic and wait on the pipe wait.pbm" \
        eval '[ -e enc/c1.abic ] && waits_on_fifo '$batch
    kill -INT $batch
    set +e
    wait $batch; got=$?
    set -e
    [ "$got" -eq 130 ] || fail "interrupted batch exited with $got"
    grep -qF "abic: interrupted: 1 of 4 converted" interrupted.err || fail "interruption not said: $(cat interrupted.err)"
    [ "$(ls -A enc)" = c1.abic ] || fail "interrupted batch left: $(ls -A enc)"
}
run_case "an interrupted batch says how far it got" interrupted_batch

# On a terminal, the progress line is ended before the interruption is said (script(1) gives the batch one).
interrupted_on_a_terminal() {
    local session
    rm -rf enc-tty batch.pid
    cat > run-batch.sh <<'SCRIPT'
echo $$ > batch.pid
exec perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "exec: $!"' "$@"
SCRIPT
    script -qec "bash run-batch.sh $ABIC batch in/all.csv --out-dir enc-tty -j 1" tty.log > /dev/null < /dev/null &
    session=$!
    wait_until 120 "the batch on a terminal to write c1.abic and wait on the pipe wait.pbm" \
        eval '[ -e enc-tty/c1.abic ] && [ -s batch.pid ] && waits_on_fifo "$(cat batch.pid)"'
    kill -INT "$(cat batch.pid)"
    wait $session || true
    grep -qaF "$(printf '\r\033[K')abic: interrupted: 1 of 4 converted" tty.log \
        || fail "the progress line was not ended before the interruption: $(od -c tty.log | tail -5)"
}
run_case "an interrupted batch on a terminal ends its progress line first" interrupted_on_a_terminal

# --skip-existing resumes: existing outputs are left as they are, missing ones made.
resume() {
    rm in/wait.pbm
    printf 'path\nc1.pbm\nc2.pbm\nc3.pbm\n' > in/resume.csv
    echo "left alone" > enc/c2.abic
    "$ABIC" batch in/resume.csv --out-dir enc --skip-existing 2> resume.err
    grep -qF "converted 1 of 3 files (0 failed, 2 skipped: their outputs exist)" resume.err || fail "resume: $(cat resume.err)"
    [ "$(cat enc/c2.abic)" = "left alone" ] || fail "--skip-existing rewrote an existing output"
    "$ABIC" encode in/c3.pbm c3.abic
    cmp c3.abic enc/c3.abic || fail "--skip-existing did not make the missing output"
}
run_case_after "an interrupted batch says how far it got" "--skip-existing resumes the interrupted batch" resume

run_case "no temporary file left" no_temp_files
end_cases
