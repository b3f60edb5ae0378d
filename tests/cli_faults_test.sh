#!/usr/bin/env bash
# The abic program under faults: every kernel file operation failing in turn, or a real full disk (ENOSPC),
# leaves the target either as it was or complete, and no temporary file behind.
# Usage: tests/cli_faults_test.sh ABIC [WORKDIR]   (needs pgmramp from netpbm; the full-disk case needs root)
set -euo pipefail

abic=$1
command -v pgmramp >/dev/null || { echo "skipped: pgmramp is missing (netpbm)" >&2; exit 77; }
source "$(dirname "$0")/cases.sh"
work=${2:-$(mktemp -d)}
rm -rf "$work"
mkdir -p "$work"
disk="$work/disk"
on_exit 'rm -rf "$work"'

# A case may find several faults: each is said, and the case fails at its end if there were any.
failures=0
fault() { echo "FAIL: $current_case: $*" >&2; failures=$((failures + 1)); }
no_faults() { [ "$failures" -eq 0 ] || fail "$failures faults"; }

pgmramp -diag 300 200 >"$work/ramp.pgm"
"$abic" encode -q "$work/ramp.pgm" "$work/good.abic"
"$abic" decode -q --size 300x200 --depth 4 "$work/good.abic" "$work/good.pgm"
printf 'the old target\n' >"$work/old"

# Runs one conversion, with the environment given, onto a target that holds
# the old bytes; the target must then be the old bytes or the complete
# result, and the folder must hold no temporary file. Sets r to ok or failed.
run_onto() {
  local dir=$1 target=$2 complete=$3
  shift 3
  local result=ok
  env "$@" >/dev/null 2>"$work/stderr" || result=failed
  if cmp -s "$dir/$target" "$work/old"; then
    [ "$result" = failed ] || fault "$* succeeded but left the old target"
  elif cmp -s "$dir/$target" "$complete"; then
    [ "$result" = ok ] || fault "$* failed but replaced the target"
  else
    fault "$* left a damaged target ($(wc -c <"$dir/$target") bytes)"
  fi
  local extra
  extra=$(find "$dir" -mindepth 1 -name ".*" | wc -l)
  [ "$extra" -eq 0 ] || fault "$* left $extra temporary files"
  r=$result
}

encode_cmd() { echo "$abic" encode -q "$work/ramp.pgm" "$1/out.abic"; }
decode_cmd() { echo "$abic" decode -q --size 300x200 --depth 4 "$work/good.abic" "$1/out.pgm"; }

# Every kernel file operation fails in turn, with all later ones (until the
# run needs no more of them than that, which counts them) and alone.
out="$work/out"
mkdir -p "$out"
complete_of() { [ $1 = encode ] && echo "$work/good.abic" || echo "$work/good.pgm"; }
target_of() { [ $1 = encode ] && echo out.abic || echo out.pgm; }
with_later_ones() {
  local kind=$1 complete target n
  complete=$(complete_of $kind)
  target=$(target_of $kind)
  for ((n = 1; n <= 40; n++)); do
    cp "$work/old" "$out/$target"
    # shellcheck disable=SC2046
    run_onto "$out" "$target" "$complete" VXCORE_FAULT="file:$n+" $(${kind}_cmd "$out")
    [ "$r" = ok ] && break
  done
  [ "$r" = ok ] || fault "$kind still failing at file operation $n+"
  echo $((n - 1)) >"$work/$kind.operations"
  no_faults
}
alone() {
  local kind=$1 complete target n operations
  complete=$(complete_of $kind)
  target=$(target_of $kind)
  operations=$(cat "$work/$kind.operations")
  for ((n = 1; n <= operations; n++)); do
    cp "$work/old" "$out/$target"
    # shellcheck disable=SC2046
    run_onto "$out" "$target" "$complete" VXCORE_FAULT="file:$n" $(${kind}_cmd "$out")
  done
  echo "$kind: each of its $operations kernel file operations failed, alone and with all later ones"
  no_faults
}
for kind in encode decode; do
  run_case "$kind: each kernel file operation failing with all later ones" with_later_ones $kind
  run_case_after "$kind: each kernel file operation failing with all later ones" \
    "$kind: each kernel file operation failing alone" alone $kind
done

# A full disk: a small tmpfs holding the old target and a filler up to its
# last page. With the filler gone the same run completes.
mkdir -p "$disk"
full_disk() {
  local kind=$1 complete target
  complete=$(complete_of $kind)
  target=$(target_of $kind)
  cp "$work/old" "$disk/$target"
  dd if=/dev/zero of="$disk/filler" bs=1k 2>/dev/null || true
  # shellcheck disable=SC2046
  run_onto "$disk" "$target" "$complete" $(${kind}_cmd "$disk")
  [ "$r" = failed ] || fault "$kind succeeded on a full disk"
  rm -f "$disk/filler"
  # shellcheck disable=SC2046
  run_onto "$disk" "$target" "$complete" $(${kind}_cmd "$disk")
  [ "$r" = ok ] || fault "$kind failed once the disk had room: $(cat "$work/stderr")"
  rm -f "$disk/$target"
  echo "$kind: full disk checked"
  no_faults
}
if mount -t tmpfs -o size=64k tmpfs "$disk" 2>/dev/null; then
  on_exit 'if mountpoint -q "$disk" 2>/dev/null; then umount "$disk"; fi'
  for kind in encode decode; do
    run_case "$kind onto a full disk" full_disk $kind
  done
  umount "$disk"
else
  echo "full disk: skipped (tmpfs cannot be mounted here)"
fi

end_cases
