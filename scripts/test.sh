#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: a Release build, an
# ASan + UBSan build (which codes decisions with the portable selects, so
# that both forms of them are tested), a ThreadSanitizer build of the
# concurrency tests, a short run of each fuzzer on its seeds, and the browser
# page (build/web) in headless Chromium.
#
#   scripts/test.sh                 all stages
#   scripts/test.sh release web     only those
#   ABIC_JOBS=6 scripts/test.sh     at most 6 build and test jobs at once
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(release asan tsan fuzz web)

bash scripts/setup.sh
jobs=${ABIC_JOBS:-$(nproc)}
passed=0

build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DABIC_WERROR=ON "$@" >/dev/null
  ninja -C "$dir" -j "$jobs"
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
        -DABIC_TOOLS=OFF -DABIC_TEST_AREAS=concurrency ;;
    fuzz)
      if [ -f scripts/fuzz-smoke.sh ]; then bash scripts/fuzz-smoke.sh build-fuzz; else echo "no fuzzers"; fi ;;
    web)
      # The abic program makes the tests' streams; the page is built and driven in Chromium.
      bash scripts/setup.sh web
      cmake -S . -B build -G Ninja -DABIC_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
      ninja -C build -j "$jobs"
      bash scripts/build-web.sh build/web
      PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
      node --test tests/web/page.test.mjs ;;
    *)
      echo "unknown stage: $stage (release, asan, tsan, fuzz, web)" >&2
      exit 2 ;;
  esac
  passed=$((passed + 1))
done
echo "stages: $passed passed, 0 failed"
