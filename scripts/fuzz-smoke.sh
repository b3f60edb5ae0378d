#!/usr/bin/env bash
# Builds the libFuzzer targets in a build directory and runs each for a short fixed time on its seeds.
# Usage: scripts/fuzz-smoke.sh [build-dir] [seconds]   (defaults: build-fuzz, 20)
# Exits non-zero on any finding; the input that found it is left in the build directory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${2:-20}
targets=(decode roundtrip load stream verify prove probe)

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DABIC_FUZZ=ON -DABIC_SANITIZE=ON -DABIC_TESTS=OFF -DABIC_TOOLS=OFF >/dev/null
ninja -C "$build" "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  work="$build/fuzz-work/$t"   # new inputs go here; the committed seeds stay as they are
  rm -rf "$work"
  mkdir -p "$work"
  echo "fuzz-smoke: fuzz_$t for ${seconds}s"
  # Standard output (the exhaustion warning) is muted; a finding is reported on standard error.
  if ! "$build/bin/fuzz_$t" -max_total_time="$seconds" -max_len=4096 -close_fd_mask=1 \
       -artifact_prefix="$build/fuzz-$t-" -print_final_stats=1 \
       "$work" "$root/fuzz/corpus/$t" >"$build/fuzz-$t.log" 2>&1; then
    echo "fuzz-smoke: fuzz_$t found a fault:" >&2
    tail -n 60 "$build/fuzz-$t.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$build/fuzz-$t.log" || true
  fi
done
exit $status
