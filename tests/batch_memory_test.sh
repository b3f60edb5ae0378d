#!/usr/bin/env bash
# abic batch over 200 and over 2000 files on 8 threads: the peak memory must not grow with the number of files.
# Usage: tests/batch_memory_test.sh ABIC [WORKDIR]   (needs pbmmake and pgmramp from netpbm, and /usr/bin/time)
set -euo pipefail

abic=$1
for tool in /usr/bin/time pbmmake pgmramp; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing" >&2; exit 77; }
done
source "$(dirname "$0")/cases.sh"
work=${2:-$(mktemp -d)}
rm -rf "$work"
mkdir -p "$work"
on_exit 'rm -rf "$work"'

# Three sources: a white page, a bilevel pattern, a 16-level ramp.
pbmmake -white 640 480 >"$work/white.pbm"
pbmmake -gray 96 64 >"$work/gray.pbm"
pgmramp -diag 400 300 >"$work/ramp.pgm"
"$abic" encode -q "$work/white.pbm" "$work/white.abic"
"$abic" encode -q "$work/ramp.pgm" "$work/ramp.abic"
"$abic" encode -q --depth 1 "$work/gray.pbm" "$work/gray.abic" 2>/dev/null || cp "$work/white.abic" "$work/gray.abic"

# A manifest of n files (hard links to the three streams) and its batch run;
# leaves the peak resident set size in kilobytes in set<n>/peak.
batch_of() {
  local n=$1 dir="$work/set$1"
  mkdir -p "$dir/in"
  {
    echo "path,width,height,depth"
    for ((i = 0; i < n; i++)); do
      case $((i % 3)) in
        0) ln "$work/white.abic" "$dir/in/$i.abic"; echo "in/$i.abic,640,480,1" ;;
        1) ln "$work/ramp.abic" "$dir/in/$i.abic"; echo "in/$i.abic,400,300,4" ;;
        2) ln "$work/gray.abic" "$dir/in/$i.abic"; echo "in/$i.abic,96,64,1" ;;
      esac
    done
  } >"$dir/manifest.csv"
  /usr/bin/time -f %M -o "$dir/peak" "$abic" batch -q -j 8 --to pbm --threshold --out-dir "$dir/out" "$dir/manifest.csv" >&2 ||
    fail "batch of $n files failed"
  local made
  made=$(find "$dir/out" -type f | wc -l)
  [ "$made" -eq "$n" ] || fail "batch of $n files made $made outputs"
}

flat_memory() {
  local small large
  small=$(cat "$work/set200/peak")
  large=$(cat "$work/set2000/peak")
  echo "peak RSS: 200 files ${small} kB, 2000 files ${large} kB"
  # Ten times the files may cost the manifest and a little allocator slack, no more.
  if [ "$large" -gt $((small + small / 4 + 2048)) ]; then
    fail "memory grows with the number of files"
  fi
}

run_case "a batch of 200 files" batch_of 200
run_case "a batch of 2000 files" batch_of 2000
run_case_after "a batch of 200 files|a batch of 2000 files" "the peak memory does not grow with the number of files" flat_memory
end_cases
