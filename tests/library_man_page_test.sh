#!/usr/bin/env bash
# The library's man page, abic(3), names every call, type and constant of abic.h, and man reads it
# without a warning.
# Usage: library_man_page_test.sh HEADER MAN_PAGE
set -euo pipefail
source "$(dirname "$0")/cases.sh"
header=$1
man_page=$2

page_made() { [ -s "$man_page" ] || fail "$man_page is missing or empty"; }
run_case "the page is written" page_made

# The names of the header: its calls, its typedefs, and its enum constants and macros (ABIC_*).
names=$( (grep -oE '^ABIC_API [^(]*\b(abic_[a-z0-9_]+)\(' "$header" | grep -oE 'abic_[a-z0-9_]+\($' | tr -d '('
          grep -oE '^typedef [^;]*\b(abic_[a-z0-9_]+)' "$header" | grep -oE 'abic_[a-z0-9_]+$'
          grep -oE '^\} abic_[a-z0-9_]+;' "$header" | grep -oE 'abic_[a-z0-9_]+'
          grep -oE '^ +ABIC_[A-Z0-9_]+ = ' "$header" | grep -oE 'ABIC_[A-Z0-9_]+'
          grep -oE '^#define ABIC_(VERSION|API_VERSION)[A-Z0-9_]*' "$header" | sed 's/^#define //') | sort -u)
names_found() { [ "$(printf '%s\n' "$names" | wc -l)" -gt 20 ] || fail "too few names read from abic.h: $names"; }
run_case "abic.h's names are read" names_found
named() {
  local missing=() name text
  text=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' "$man_page")  # the words without roff's font changes
  for name in $names; do
    grep -qE "(^|[^a-zA-Z0-9_])${name}([^a-zA-Z0-9_]|$)" <<<"$text" || missing+=("$name")
  done
  [ ${#missing[@]} -eq 0 ] || fail "abic.3 does not name ${missing[*]}"
}
run_case_after "the page is written|abic.h's names are read" "abic.3 names every call, type and constant" named

# man renders it as roff, with no warning from groff.
renders() {
  local warnings
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -E UTF-8 -l "$man_page" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "man warns: $warnings"
  # (Read whole: grep -q would stop at its match, and man's broken pipe fail the pipeline.)
  local shown
  shown=$(LC_ALL=C.UTF-8 MANWIDTH=100 man -l "$man_page" 2>/dev/null)
  grep -q 'abic_encode_bound' <<< "$shown" || fail "man shows no abic_encode_bound"
}
run_case_after "the page is written" "man reads it without a warning" renders
end_cases
