#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: a Release build, an
# ASan + UBSan build (which codes decisions with the portable selects, so
# that both forms of them are tested), a ThreadSanitizer build of the
# concurrency tests and of the library's (its probe runs on threads), and a
# short run of each fuzzer on its seeds.
#
#   scripts/test.sh                 all stages
#   scripts/test.sh release asan    only those
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(release asan tsan fuzz)

bash scripts/setup.sh
jobs=$(nproc)
passed=0

build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DABIC_WERROR=ON "$@" >/dev/null
  ninja -C "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

for stage in "${stages[@]}"; do
  echo "== $stage"
  case "$stage" in
    release)
      build_and_test build -DCMAKE_BUILD_TYPE=Release ;;
    asan)
      ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        build_and_test build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DABIC_SANITIZE=ON -DABIC_PORTABLE_DECIDE=ON ;;
    tsan)
      build_and_test build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DABIC_TSAN=ON \
        -DABIC_TOOLS=OFF "-DABIC_TEST_AREAS=concurrency;library" ;;
    fuzz)
      if [ -f scripts/fuzz-smoke.sh ]; then bash scripts/fuzz-smoke.sh build-fuzz; else echo "no fuzzers"; fi ;;
    *)
      echo "unknown stage: $stage (release, asan, tsan, fuzz)" >&2
      exit 2 ;;
  esac
  passed=$((passed + 1))
done
echo "stages: $passed passed, 0 failed"
