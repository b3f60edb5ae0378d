#!/usr/bin/env bash
# The abic program under faults: every kernel file operation failing in turn, or a real full disk (ENOSPC),
# leaves the target either as it was or complete, and no temporary file behind.
# Usage: tests/cli_faults_test.sh ABIC [WORKDIR]   (needs pgmramp from netpbm; the full-disk case needs root)
set -euo pipefail

abic=$1
command -v pgmramp >/dev/null || { echo "skipped: pgmramp is missing (netpbm)" >&2; exit 77; }
work=${2:-$(mktemp -d)}
rm -rf "$work"
mkdir -p "$work"
disk="$work/disk"
cleanup() {
  if mountpoint -q "$disk" 2>/dev/null; then umount "$disk"; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fault() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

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
for kind in encode decode; do
  complete=$([ $kind = encode ] && echo "$work/good.abic" || echo "$work/good.pgm")
  target=$([ $kind = encode ] && echo out.abic || echo out.pgm)
  for ((n = 1; n <= 40; n++)); do
    cp "$work/old" "$out/$target"
    # shellcheck disable=SC2046
    run_onto "$out" "$target" "$complete" VXCORE_FAULT="file:$n+" $(${kind}_cmd "$out")
    [ "$r" = ok ] && break
  done
  [ "$r" = ok ] || fault "$kind still failing at file operation $n+"
  operations=$((n - 1))
  for ((n = 1; n <= operations; n++)); do
    cp "$work/old" "$out/$target"
    # shellcheck disable=SC2046
    run_onto "$out" "$target" "$complete" VXCORE_FAULT="file:$n" $(${kind}_cmd "$out")
  done
  echo "$kind: each of its $operations kernel file operations failed, alone and with all later ones"
done

# A full disk: a small tmpfs holding the old target and a filler up to its
# last page. With the filler gone the same run completes.
mkdir -p "$disk"
if mount -t tmpfs -o size=64k tmpfs "$disk" 2>/dev/null; then
  for kind in encode decode; do
    complete=$([ $kind = encode ] && echo "$work/good.abic" || echo "$work/good.pgm")
    target=$([ $kind = encode ] && echo out.abic || echo out.pgm)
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
  done
  umount "$disk"
else
  echo "full disk: skipped (tmpfs cannot be mounted here)"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "all fault cases passed"
