#!/usr/bin/env bash
# The man page has a section for every subcommand that `abic --help` lists.
# Usage: man_page_test.sh PROGRAM MAN_PAGE
set -euo pipefail

program=$1
man_page=$2

fail() {
  echo "man page test: $*" >&2
  exit 1
}

[ -s "$man_page" ] || fail "$man_page is missing or empty"
subcommands=$("$program" --help | awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF { print $1 }')
[ -n "$subcommands" ] || fail "no subcommands in abic --help"
for sub in $subcommands; do
  grep -qE "^\.SS \"?abic $sub( |\"|$)" "$man_page" || fail "$man_page has no section for 'abic $sub'"
done
echo "man page test: passed ($(echo $subcommands | wc -w) subcommands)"
