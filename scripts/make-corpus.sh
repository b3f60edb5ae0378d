#!/usr/bin/env bash
# Builds the benchmark corpus in OUTDIR from Debian's jbigkit-testdata with
# JBIG-KIT's and netpbm's converters, and office pages from manuals that
# Debian ships as PDF, rendered with poppler. Files already there are kept.
#
#   bilevel:  ccitt1..ccitt8 and mx (turned into PBM), test-t82 (copied)
#   office:   Letter and A4 text pages at 300 and 600 dpi (pdftoppm -mono),
#             and an all-white Letter page at 300 dpi (2550 x 3300)
#   16-level: pages reduced to gray with pamscale, and sandra, at maxval 15
set -euo pipefail

if [[ $# -ne 1 || $1 == -h || $1 == --help ]]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1
data=${JBIGKIT_TESTDATA:-/usr/share/jbigkit-testdata}
# Letter: zlib's CRC paper (zlib1g-dev); A4: GNU parallel's tutorial (parallel).
letter_pdf=${ABIC_LETTER_PDF:-/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz}
a4_pdf=${ABIC_A4_PDF:-/usr/share/doc/parallel/parallel_tutorial.pdf.gz}
for tool in jbgtopbm pamscale pamdepth pbmmake pdftoppm; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (jbigkit-bin, netpbm, poppler-utils)" >&2; exit 1; }
done
for input in "$data" "$letter_pdf" "$a4_pdf"; do
    [[ -e $input ]] || { echo "$0: $input is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
mkdir -p "$out"

# produce NAME COMMAND...: runs COMMAND into OUTDIR/NAME unless that exists;
# a failed command, or one that writes nothing, leaves nothing behind.
produce() {
    local target=$out/$1
    shift
    [[ -s $target ]] && return 0
    if ! "$@" >"$target.tmp" || [[ ! -s $target.tmp ]]; then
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

# office PDF PAGE DPI: one page of a (gzipped) PDF in black and white.
office() { zcat -f "$1" | pdftoppm -mono -r "$3" -f "$2" -l "$2" -; }
# A sparse and a dense page of each size at 300 dpi, one of each at 600.
produce office-letter-300-sparse.pbm office "$letter_pdf" 14 300
produce office-letter-300-dense.pbm office "$letter_pdf" 22 300
produce office-a4-300-sparse.pbm office "$a4_pdf" 50 300
produce office-a4-300-dense.pbm office "$a4_pdf" 36 300
produce office-letter-600.pbm office "$letter_pdf" 3 600
produce office-a4-600.pbm office "$a4_pdf" 13 600
produce white-letter-300.pbm pbmmake -white 2550 3300

# 16-level: a text page and a drawing at half size, the dithered test page
# at a quarter (a photograph again), and the small photograph as it is.
gray16() { pamscale -reduce "$2" "$out/$1.pbm" 2>/dev/null | pamdepth 15; }
produce ccitt1-g16.pgm gray16 ccitt1 2
produce ccitt4-g16.pgm gray16 ccitt4 2
produce ccitt7-g16.pgm gray16 ccitt7 2
produce test-t82-g16.pgm gray16 test-t82 4
produce sandra-g16.pgm pamdepth 15 "$data/sandra.pgm"
