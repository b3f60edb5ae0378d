#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test, stage by stage (the table below): the
# sources' layout, names and layers; a Release build; an ASan + UBSan build (which codes decisions
# with the portable selects, so that both forms of them are tested); a build whose assembler speaks
# Intel syntax running the codec tests; the codec core alone for 32-bit x86 and for wasm32
# (compiled, so that nothing 64-bit-only or kernel-bound creeps into it); a ThreadSanitizer build of
# the concurrency, library (its probe runs on threads) and program tests; a short run of each
# fuzzer on its seeds; the Python package over the Release library; the browser page in Chromium.
# Every stage asked for runs, whatever the ones before it did; each ends with a line
# "== NAME: passed (N s)" or "== NAME: FAILED (N s)", and the last line counts them.
#
#   scripts/test.sh                 all stages
#   scripts/test.sh release asan    only those
#   ABIC_JOBS=6 scripts/test.sh     at most 6 compilers and tests at once (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${ABIC_JOBS:-$(nproc)}  # ABIC_JOBS=N: at most N jobs, on a shared machine

# ---- The stages ---------------------------------------------------------------------------------

# stage NAME DESCRIPTION COMMAND: a row of the table; the stages run in the table's order.
stage_names=()
declare -A stage_description=() stage_command=()
stage() {
    stage_names+=("$1")
    stage_description[$1]=$2
    stage_command[$1]=$3
}

stage lint "clang-format, clang-tidy's naming rule and the layer check over the sources" lint
stage release "Release build, every test" \
    "build_and_test build -DCMAKE_BUILD_TYPE=Release"
stage asan "ASan + UBSan build with the portable decision selects, every test" \
    "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     build_and_test build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DABIC_SANITIZE=ON -DABIC_PORTABLE_DECIDE=ON"
stage intel "the codec tests, built for an assembler in Intel syntax (-masm=intel)" \
    "build_and_test build-intel -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-masm=intel \
     -DABIC_TOOLS=OFF -DABIC_TEST_AREAS=codec"
stage core32 "the codec core alone, compiled for 32-bit x86" core32
stage wasm32 "the codec core alone, compiled for wasm32" wasm32
stage tsan "ThreadSanitizer build, the concurrency, library and program tests" \
    "build_and_test build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DABIC_TSAN=ON \
     '-DABIC_TEST_AREAS=concurrency;library;cli'"
stage fuzz "each fuzzer for a short run on its seeds" fuzz
stage python "the Python package over the Release library, with pytest" \
    "ABIC_JOBS=$jobs bash scripts/python-test.sh build"
stage web "the browser page (build/web) in headless Chromium" web

build_and_test() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DABIC_WERROR=ON "$@" >/dev/null
    ninja -C "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# Every C and C++ file laid out as .clang-format says, every name as .clang-tidy's naming rule says
# (over the compile commands of a build with the benchmarks and fuzzers), and no include up a layer.
lint() {
    local status=0 root folders
    root=$PWD
    echo "lint: clang-format"
    git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' ':!:fuzz/corpus/**' |
        xargs -0 clang-format-14 --dry-run -Werror || status=1
    # The folders whose names .clang-tidy checks, from its HeaderFilterRegex, for its headers and sources.
    folders=$(sed -n "s|^HeaderFilterRegex: '\^/\.\*/(\(.*\))/'\$|\1|p" .clang-tidy)
    [ -n "$folders" ] || { echo "lint: no folders in .clang-tidy's HeaderFilterRegex" >&2; return 1; }
    echo "lint: clang-tidy over $folders"
    CC=clang-14 CXX=clang++-14 cmake -S . -B build-lint -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DABIC_BENCH=ON -DABIC_FUZZ=ON >/dev/null
    # Its findings alone, without the command line and counts it prints for every file. clang 14
    # cannot parse qpdf's headers over GCC 12's library (a vector of an incomplete type), so the
    # PDF writer and reader, the files that include them, are left out.
    if ! run-clang-tidy-14 -p build-lint -j "$jobs" -quiet -header-filter="^$root/($folders)/" \
        "^$root/(?!program/documents/pdf_(writer|reader)\.cpp\$)($folders)/" \
        > build-lint/clang-tidy.log 2>&1; then
        sed 's/\x1b\[[0-9;]*m//g' build-lint/clang-tidy.log | grep -vE '^(clang-tidy-14 |[0-9]+ warnings? generated\.$)'
        status=1
    fi
    echo "lint: scripts/check-layers.sh"
    bash scripts/check-layers.sh || status=1
    return "$status"
}

core32() {
    cmake -S . -B build-core32 -G Ninja -DABIC_WERROR=ON -DABIC_CORE_ONLY=ON -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 >/dev/null
    ninja -C build-core32 -j "$jobs"
}

wasm32() {
    # Debian's wasi-libc and libc++ for wasm32 are clang's sysroot for --target=wasm32-wasi.
    cmake -S . -B build-wasm32 -G Ninja -DABIC_WERROR=ON -DABIC_CORE_ONLY=ON -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_SYSTEM_NAME=Generic -DCMAKE_SYSTEM_PROCESSOR=wasm32 \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_C_COMPILER_TARGET=wasm32-wasi -DCMAKE_CXX_COMPILER_TARGET=wasm32-wasi \
        -DCMAKE_AR="$(command -v llvm-ar-14)" -DCMAKE_RANLIB="$(command -v llvm-ranlib-14)" \
        -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY >/dev/null
    ninja -C build-wasm32 -j "$jobs"
}

fuzz() {
    if [ -f scripts/fuzz-smoke.sh ]; then bash scripts/fuzz-smoke.sh build-fuzz; else echo "no fuzzers"; fi
}

web() {
    # The abic program makes the tests' streams; the page is built and driven in Chromium.
    bash scripts/setup.sh web
    cmake -S . -B build -G Ninja -DABIC_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
    ninja -C build -j "$jobs"
    bash scripts/build-web.sh build/web
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
    node --test tests/web/abic.test.mjs tests/web/images.test.mjs tests/web/page.test.mjs
}

# ---- The run ------------------------------------------------------------------------------------

usage() {
    local name
    echo "usage: scripts/test.sh [STAGE...]   (no stage: all of them, in this order)"
    for name in "${stage_names[@]}"; do printf '  %-8s %s\n' "$name" "${stage_description[$name]}"; done
}

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${stage_names[@]}")
for name in "${stages[@]}"; do
    if [ "$name" = -h ] || [ "$name" = --help ]; then
        usage
        exit 0
    fi
    if [ -z "${stage_command[$name]+set}" ]; then
        echo "unknown stage: $name" >&2
        usage >&2
        exit 2
    fi
done

bash scripts/setup.sh

passed=0
failed=0
for name in "${stages[@]}"; do
    echo "== $name: ${stage_description[$name]}"
    start=$SECONDS
    set +e
    (
        set -e
        eval "${stage_command[$name]}"
    )
    status=$?
    set -e
    if [ "$status" -eq 0 ]; then
        echo "== $name: passed ($((SECONDS - start)) s)"
        passed=$((passed + 1))
    else
        echo "== $name: FAILED ($((SECONDS - start)) s)"
        failed=$((failed + 1))
    fi
done
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
