#!/usr/bin/env bash
# Builds the browser page into build/web/: libabic compiled to WebAssembly with Debian's emscripten,
# from the library's own sources and the codec core's, beside the page's HTML, CSS and JavaScript.
#
#   scripts/build-web.sh [OUT]      OUT defaults to build/web
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/web}
# Debian's emscripten runs its JavaScript tools with the node on the PATH, and finds their modules
# (acorn) only in Debian's own folder when that node is not Debian's.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

command -v em++ >/dev/null || { echo "build-web: em++ not found (scripts/setup.sh web installs emscripten)" >&2; exit 1; }

# The codec core stands alone: the C++ standard library is all it needs.
core_sources=(core/*.cpp)
core_includes=(-I.)

# What abic.js calls.
exports=(malloc free abic_version abic_error_name abic_error_message abic_options_init abic_encode_bound abic_encode
         abic_decode_ex abic_verify_result_init abic_verify_ex abic_decode_verify abic_check_bytes
         abic_probe_options_init abic_probe_result_init abic_probe abic_probe_width abic_probe_width_padded
         abic_probe_blank abic_probe_rank abic_probe_order)
export_list=$(printf '_%s,' "${exports[@]}")

flags=(-std=c++20 -O3 -fwasm-exceptions -Wall -Wextra -Wpedantic -Wshadow -Werror
       -Ilibabic/include "${core_includes[@]}" -DABIC_BUILDING)

mkdir -p "$out"
# The byte offsets of the records abic.js reads from the WebAssembly memory.
em++ "${flags[@]}" -fsyntax-only web/wasm/layout_check.cpp
em++ "${flags[@]}" libabic/src/*.cpp "${core_sources[@]}" \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createAbicWasm -sENVIRONMENT=web,worker \
  -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB -sWASM_BIGINT=1 -sFILESYSTEM=0 \
  -sEXPORTED_FUNCTIONS="${export_list%,}" -sEXPORTED_RUNTIME_METHODS=UTF8ToString \
  -o "$out/abic-wasm.js"
cp web/index.html web/favicon.svg web/*.css web/*.js web/*.d.ts "$out/"
echo "build-web: $out ($(cd "$out" && ls | tr '\n' ' '))"
