#!/usr/bin/env bash
# The quick start: a real scanned page (CCITT test chart 1) encoded to ABIC, decoded back to PNG, checked exact.
# Sets the machine up (scripts/setup.sh) and builds the project in build/ if that is not done yet.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build=${BUILD_DIR:-$root/build}
chart=/usr/share/jbigkit-testdata/ccitt1.jbg

[ -f "$chart" ] || { echo "demo: $chart is missing (Debian's jbigkit-testdata)" >&2; exit 1; }
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
ninja -C "$build" abic >/dev/null
abic=$build/bin/abic

work=$(mktemp -d "${TMPDIR:-/tmp}/abic-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

jbgtopbm "$chart" "$work/scan.pbm"
pamtopnm "$work/scan.pbm" > "$work/page.pbm"       # netpbm's own header layout
read -r width height < <(pamfile -size "$work/page.pbm")

"$abic" encode "$work/page.pbm" "$work/page.abic"
"$abic" decode "$work/page.abic" "$work/page.png" --size "${width}x${height}"

# The PNG read back with netpbm's own converter must be the page, bit for bit.
pngtopam "$work/page.png" | pamtopnm > "$work/back.pbm"

size() { stat -c %s "$1"; }
printf 'page:  CCITT test chart 1, %s x %s pixels, bilevel\n' "$width" "$height"
printf 'PBM:   %8d bytes (uncompressed)\n' "$(size "$work/page.pbm")"
printf 'ABIC:  %8d bytes (%s times smaller)\n' "$(size "$work/page.abic")" \
    "$(awk -v a="$(size "$work/page.pbm")" -v b="$(size "$work/page.abic")" 'BEGIN { printf "%.1f", a / b }')"
printf 'PNG:   %8d bytes (decoded from the ABIC file)\n' "$(size "$work/page.png")"
if cmp -s "$work/page.pbm" "$work/back.pbm"; then
    echo "round trip: exact (PBM -> ABIC -> PNG gives the same pixels)"
else
    echo "round trip: NOT exact" >&2
    exit 1
fi
