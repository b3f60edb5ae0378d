#!/usr/bin/env bash
# libabic.so carries its SONAME and exports abic_* alone, each under the ABI's version node.
# Usage: library_exports_test.sh LIBRARY
set -euo pipefail
library=$1
readelf -d "$library" | grep -q 'SONAME.*\[libabic\.so\.1\]' || { echo "SONAME is not libabic.so.1" >&2; exit 1; }
symbols=$(nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }')
[ -n "$symbols" ] || { echo "no symbols exported" >&2; exit 1; }
others=$(printf '%s\n' "$symbols" | grep -vE '^abic_[a-z0-9_]+@@ABIC_1$' || true)
[ -z "$others" ] || { echo "exported beyond abic_*@@ABIC_1:" >&2; printf '%s\n' "$others" >&2; exit 1; }
# And each of them is a call of the header.
header=$(dirname "$0")/../libabic/include/abic.h
for symbol in $symbols; do
  grep -qE "^ABIC_API [^(]*\b${symbol%@@ABIC_1}\(" "$header" || { echo "exported, not in abic.h: $symbol" >&2; exit 1; }
done
echo "exports: $(printf '%s\n' "$symbols" | wc -l) abic_* symbols"
