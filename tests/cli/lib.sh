# Shared by the abic end-to-end tests: arguments, a scratch folder, real pages, and checks.
# Usage in a test: source "$(dirname "$0")/lib.sh" "$@"; then its cases (tests/cases.sh: run_case, end_cases).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../cases.sh"

ABIC=$1
CHECK=$2
CHARTS=/usr/share/jbigkit-testdata
WORK=$(mktemp -d "${TMPDIR:-/tmp}/abic-cli.XXXXXX")
on_exit 'rm -rf "$WORK"'
export TMPDIR=$WORK/tmp   # the program's own temporary files land here, to be checked
mkdir -p "$TMPDIR"

# as_nobody ARG...: the program run as the user nobody (root only), with the environment's
# variables. The build tree may lie in a folder that only its owner can enter (a home folder of
# mode 700), so nobody runs a copy of the program and its libraries in the scratch folder.
as_nobody() {
    local copy=$WORK/reachable
    if [ ! -x "$copy/bin/abic" ]; then
        mkdir -p "$copy/bin" "$copy/lib"
        cp "$ABIC" "$copy/bin/abic"
        cp -P "$(dirname "$ABIC")/../lib/"*.so* "$copy/lib/"
        chmod -R a+rX "$copy"
    fi
    LD_LIBRARY_PATH=$copy/lib setpriv --reuid=nobody --regid=nogroup --clear-groups "$copy/bin/abic" "$@"
}

# page N: the CCITT test chart N as a PBM in the scratch folder; prints its path.
page() {
    local out=$WORK/ccitt$1.pbm
    if [ ! -f "$out" ]; then
        command -v jbgtopbm >/dev/null || fail "jbgtopbm is missing (Debian package jbigkit-bin)"
        [ -f "$CHARTS/ccitt$1.jbg" ] || fail "$CHARTS/ccitt$1.jbg is missing (Debian package jbigkit-testdata)"
        # netpbm's own header layout, so that abic's PBM output can be compared byte for byte
        jbgtopbm "$CHARTS/ccitt$1.jbg" "$WORK/chart.tmp"
        pamtopnm "$WORK/chart.tmp" > "$out"
        rm -f "$WORK/chart.tmp"
    fi
    echo "$out"
}

# size_of FILE: WxH of an image, as the checker reads it.
size_of() {
    "$CHECK" info "$1" | awk '{print $2}'
}

# same A B: the two images hold the same pixels.
same() {
    "$CHECK" same "$1" "$2" || fail "$1 and $2 differ"
}

# empty_dir DIR: nothing left in DIR (no output, no temporary file).
empty_dir() {
    local left
    left=$(ls -A "$1")
    [ -z "$left" ] || fail "left behind in $1: $left"
}

no_temp_files() {
    empty_dir "$TMPDIR"
}

# run CMD...: runs the command whatever its exit status, which it leaves in $got.
run() {
    set +e
    "$@"
    got=$?
    set -e
}

# wait_until SECONDS WHAT CMD...: polls until CMD succeeds; after SECONDS the case fails, saying it waited for
# WHAT. A signal or a check that needs a process to have got somewhere waits for that, not for a fixed time,
# which a slow build (a sanitizer's, a loaded machine) can take longer than.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "waited $seconds s for $what"
        sleep 0.05
    done
}

# holds PID PATH...: the process has a file open under each PATH (the program's temporary files, named or not,
# show among its open files).
holds() {
    local pid=$1 open path
    shift
    open=$(ls -l "/proc/$pid/fd" 2>/dev/null) || return 1
    for path in "$@"; do
        grep -qF -- "-> $path" <<< "$open" || return 1
    done
}

# waits_on_fifo PID: a thread of the process waits in open(2) for the other end of a named pipe. Where the
# kernel names no wait channels (they all read 0), a thread blocked in open or openat (x86-64 numbers) stands for it.
waits_on_fifo() {
    grep -qx wait_for_partner "/proc/$1"/task/*/wchan 2>/dev/null && return 0
    grep -qvx 0 "/proc/$1"/task/*/wchan 2>/dev/null && return 1
    grep -qE '^(2|257) ' "/proc/$1"/task/*/syscall 2>/dev/null
}
