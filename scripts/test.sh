#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: a Release build, an
# ASan + UBSan build (which codes decisions with the portable selects, so
# that both forms of them are tested), a build whose assembler speaks Intel
# syntax (-masm=intel) running the codec tests, the codec core alone for
# 32-bit x86 and for wasm32 (compiled, so that nothing 64-bit-only or
# kernel-bound creeps into it), a ThreadSanitizer build of the concurrency
# tests and of the library's (its probe runs on threads), a short run of each
# fuzzer on its seeds, the Python package built over the Release library and
# tested with pytest, and the browser page (build/web) in headless Chromium.
#
#   scripts/test.sh                 all stages
#   scripts/test.sh release asan    only those
#   ABIC_JOBS=6 scripts/test.sh     at most 6 compilers and tests at once (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(release asan intel core32 wasm32 tsan fuzz python web)

bash scripts/setup.sh
jobs=${ABIC_JOBS:-$(nproc)}  # ABIC_JOBS=N: at most N jobs, on a shared machine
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
    intel)
      build_and_test build-intel -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-masm=intel \
        -DABIC_TOOLS=OFF -DABIC_TEST_AREAS=codec ;;
    core32)
      cmake -S . -B build-core32 -G Ninja -DABIC_WERROR=ON -DABIC_CORE_ONLY=ON -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 >/dev/null
      ninja -C build-core32 -j "$jobs" ;;
    wasm32)
      # Debian's wasi-libc and libc++ for wasm32 are clang's sysroot for --target=wasm32-wasi.
      cmake -S . -B build-wasm32 -G Ninja -DABIC_WERROR=ON -DABIC_CORE_ONLY=ON -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_SYSTEM_NAME=Generic -DCMAKE_SYSTEM_PROCESSOR=wasm32 \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_C_COMPILER_TARGET=wasm32-wasi -DCMAKE_CXX_COMPILER_TARGET=wasm32-wasi \
        -DCMAKE_AR="$(command -v llvm-ar-14)" -DCMAKE_RANLIB="$(command -v llvm-ranlib-14)" \
        -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY >/dev/null
      ninja -C build-wasm32 -j "$jobs" ;;
    tsan)
      build_and_test build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DABIC_TSAN=ON \
        "-DABIC_TEST_AREAS=concurrency;library;cli" ;;
    fuzz)
      if [ -f scripts/fuzz-smoke.sh ]; then bash scripts/fuzz-smoke.sh build-fuzz; else echo "no fuzzers"; fi ;;
    python)
      ABIC_JOBS=$jobs bash scripts/python-test.sh build ;;
    web)
      # The abic program makes the tests' streams; the page is built and driven in Chromium.
      bash scripts/setup.sh web
      cmake -S . -B build -G Ninja -DABIC_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
      ninja -C build -j "$jobs"
      bash scripts/build-web.sh build/web
      PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
      node --test tests/web/page.test.mjs ;;
    *)
      echo "unknown stage: $stage (release, asan, intel, core32, wasm32, tsan, fuzz, python, web)" >&2
      exit 2 ;;
  esac
  passed=$((passed + 1))
done
echo "stages: $passed passed, 0 failed"
