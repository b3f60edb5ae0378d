#!/usr/bin/env bash
# Instructions a single decision of the fast decoder, on one or more PBM pages: callgrind counts the
# instructions of one decode of each (abic_decode_lines alone, the encode before it left out) and
# build/bin/decisions counts the page's single decisions, those outside the all-white and all-black
# contexts. The stretches' instructions are counted too, so the figure is an upper bound.
#
#   scripts/decode-instructions.sh BUILD PAGE.pbm...
set -euo pipefail

if [[ $# -lt 2 || $1 == -h || $1 == --help ]]; then
    echo "usage: $0 BUILD PAGE.pbm..." >&2
    exit 2
fi
build=$1
shift
command -v valgrind >/dev/null || { echo "$0: valgrind is missing" >&2; exit 1; }
tool=$build/bin/decisions
[[ -x $tool ]] || { echo "$0: $tool is missing (a -DABIC_BENCH=ON build)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-28s %12s %12s %14s %10s\n' page pixels single instructions 'a single'
for page in "$@"; do
    read -r _ pixels _ singles _ _ < <("$tool" "$page" --decodes 0)
    valgrind --tool=callgrind --callgrind-out-file="$work/out" --toggle-collect='abic::abic_decode_lines(*' \
        "$tool" "$page" --decodes 1 >/dev/null 2>"$work/log"
    instructions=$(sed -n 's/^summary: //p' "$work/out")
    printf '%-28s %12d %12d %14d %10.1f\n' "$(basename "$page" .pbm)" "$pixels" "$singles" "$instructions" \
        "$(echo "$instructions / $singles" | bc -l)"
done
