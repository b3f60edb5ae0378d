# Shared by the abic end-to-end tests: arguments, a scratch folder, real pages, and checks.
# Usage in a test: source "$(dirname "$0")/lib.sh" "$@"
set -euo pipefail

ABIC=$1
CHECK=$2
CHARTS=/usr/share/jbigkit-testdata
WORK=$(mktemp -d "${TMPDIR:-/tmp}/abic-cli.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export TMPDIR=$WORK/tmp   # the program's own temporary files land here, to be checked
mkdir -p "$TMPDIR"

fail() {
    echo "FAIL: $*" >&2
    exit 1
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
