#!/usr/bin/env bash
# libabic.so carries its SONAME and exports abic_* alone, each under the ABI's version node.
# Usage: library_exports_test.sh LIBRARY
set -euo pipefail
source "$(dirname "$0")/cases.sh"
library=$1
header=$(dirname "$0")/../libabic/include/abic.h

soname() {
  readelf -d "$library" | grep -q 'SONAME.*\[libabic\.so\.2\]' || fail "SONAME is not libabic.so.2"
}
run_case "the SONAME is libabic.so.2" soname

symbols=$(nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }')
only_abic() {
  local others
  [ -n "$symbols" ] || fail "no symbols exported"
  others=$(printf '%s\n' "$symbols" | grep -vE '^abic_[a-z0-9_]+@@ABIC_2$' || true)
  [ -z "$others" ] || fail "exported beyond abic_*@@ABIC_2: $(printf '%s\n' "$others")"
  echo "exports: $(printf '%s\n' "$symbols" | wc -l) abic_* symbols"
}
run_case "abic_* alone is exported, under ABIC_2" only_abic

# And each of them is a call of the header.
in_header() {
  local symbol=$1
  grep -qE "^ABIC_API [^(]*\b${symbol%@@ABIC_2}\(" "$header" || fail "exported, not in abic.h: $symbol"
}
for symbol in $symbols; do
  run_case "$symbol is a call of abic.h" in_header "$symbol"
done
# A library never ends its caller's process: libabic reaches none of the C library's exits (the
# codec's consistency checks return errors in it; the module keeps its own fatal error).
no_exit() {
  local exits
  exits=$(nm -D --undefined-only "$library" | awk '{ print $2 }' | grep -E '^(exit|_exit|_Exit|quick_exit|abort)(@|$)' || true)
  [ -z "$exits" ] || fail "libabic can end its caller's process: it calls $(printf '%s ' $exits)"
}
run_case "libabic calls no exit" no_exit

# It stands on the C and C++ runtimes alone: not on the module's kernel, libvxcore.so.
runtimes_alone() {
  local needed others
  needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  others=$(printf '%s\n' "$needed" | grep -vE '^(libstdc\+\+|libm|libgcc_s|libc|ld-linux[-a-z0-9_]*|libasan|libubsan|libtsan)\.so' || true)
  [ -z "$others" ] || fail "libabic needs more than the runtimes: $others"
}
run_case "libabic needs the runtimes alone" runtimes_alone
end_cases
