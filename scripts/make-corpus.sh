#!/usr/bin/env bash
# Builds the benchmark corpus in OUTDIR from Debian's jbigkit-testdata with
# JBIG-KIT's and netpbm's converters. Files already there are kept.
#
#   bilevel:  ccitt1..ccitt8 and mx (turned into PBM), test-t82 (copied)
#   16-level: pages reduced to gray with pamscale, and sandra, at maxval 15
set -euo pipefail

if [[ $# -ne 1 || $1 == -h || $1 == --help ]]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1
data=${JBIGKIT_TESTDATA:-/usr/share/jbigkit-testdata}
for tool in jbgtopbm pamscale pamdepth; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (jbigkit-bin, netpbm)" >&2; exit 1; }
done
[[ -d $data ]] || { echo "$0: $data is missing (jbigkit-testdata)" >&2; exit 1; }
mkdir -p "$out"

# produce NAME COMMAND...: runs COMMAND into OUTDIR/NAME unless that exists;
# a failed command leaves nothing behind.
produce() {
    local target=$out/$1
    shift
    [[ -s $target ]] && return 0
    if ! "$@" >"$target.tmp"; then
        rm -f "$target.tmp"
        echo "$0: cannot make $target" >&2
        exit 1
    fi
    mv "$target.tmp" "$target"
}

for page in ccitt1 ccitt2 ccitt3 ccitt4 ccitt5 ccitt6 ccitt7 ccitt8 mx; do
    produce "$page.pbm" jbgtopbm "$data/$page.jbg"
done
produce test-t82.pbm cat "$data/test-t82.pbm"

# 16-level: a text page and a drawing at half size, the dithered test page
# at a quarter (a photograph again), and the small photograph as it is.
gray16() { pamscale -reduce "$2" "$out/$1.pbm" 2>/dev/null | pamdepth 15; }
produce ccitt1-g16.pgm gray16 ccitt1 2
produce ccitt4-g16.pgm gray16 ccitt4 2
produce ccitt7-g16.pgm gray16 ccitt7 2
produce test-t82-g16.pgm gray16 test-t82 4
produce sandra-g16.pgm pamdepth 15 "$data/sandra.pgm"
