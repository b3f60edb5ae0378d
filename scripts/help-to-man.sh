#!/usr/bin/env bash
# Writes the abic(1) man page from the program's own --help output and each subcommand's.
# Usage: scripts/help-to-man.sh PROGRAM OUTPUT
set -euo pipefail

program=$1
output=$2
top=$("$program" --help)
version=$("$program" --version | head -n 1)
subcommands=$(printf '%s\n' "$top" | awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF { print $1 }')

# One help text as man markup: the first line a paragraph, "Usage:" in bold, "Section:" lines
# as headings, two-space items as tagged paragraphs (the term up to the first run of spaces,
# deeper lines their description), the closing version line left out.
to_man() {
  local heading=$1
  awk -v heading="$heading" '
    function esc(s) { gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s); sub(/^[.'"'"']/, "\\\\&&", s); return s }
    function flush() { if (term != "") { print ".TP"; print "\\fB" esc(term) "\\fR"; if (desc != "") print esc(desc) } term = ""; desc = "" }
    NR == 1 { print ".PP"; print esc($0); next }
    /^abic [0-9]/ { next }
    /^Usage: / { flush(); print ".PP"; sub(/^Usage: /, ""); print "\\fB" esc($0) "\\fR"; next }
    /^[^ ].*:$/ { flush(); sub(/:$/, ""); print heading " " esc($0); next }
    /^  [^ ]/ {
      flush()
      line = substr($0, 3)
      if (match(line, /   */)) { term = substr(line, 1, RSTART - 1); desc = substr(line, RSTART + RLENGTH) }
      else { term = line; desc = "" }
      next
    }
    /^   / { sub(/^ +/, ""); desc = desc == "" ? $0 : desc " " $0; next }
    /^$/ { flush(); next }
    { flush(); print ".PP"; print esc($0) }
    END { flush() }
  '
}

{
  echo ".\\\" Generated from the output of abic --help by scripts/help-to-man.sh; do not edit."
  echo ".TH ABIC 1 \"\" \"$version\" \"User Commands\""
  echo ".SH NAME"
  printf '%s\n' "$top" | head -n 1 | sed -e 's/^abic [^:]*: /abic \\- /' -e 's/-\([0-9]\)/\\-\1/g'
  echo ".SH SYNOPSIS"
  for sub in $subcommands; do
    "$program" "$sub" --help | awk '/^Usage: / { sub(/^Usage: /, ""); gsub(/-/, "\\-"); print ".br"; print "\\fB" $0 "\\fR" }'
  done
  echo ".SH DESCRIPTION"
  printf '%s\n' "$top" | to_man ".SS"
  echo ".SH COMMANDS"
  for sub in $subcommands; do
    echo ".SS \"abic $sub\""
    "$program" "$sub" --help | to_man ".PP
.I"
  done
  echo ".SH FILES"
  echo ".TP"
  echo "\\fI../lib/libabic_filter.so\\fR"
  echo "The ABIC filter module, found beside the program unless \\fB\\-\\-module\\fR or \\fBABIC_MODULE\\fR names another."
  echo ".TP"
  echo "\\fI../lib/libabic_pdf.so\\fR"
  echo "The PDF writer, loaded from beside the program when a PDF is first written."
} >"$output.tmp"
mv "$output.tmp" "$output"
