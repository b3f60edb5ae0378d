#!/usr/bin/env bash
# Times decoding CCITT chart 1 with libabic natively and compiled to WebAssembly in Chromium, and prints the ratio.
#
#   scripts/bench-web.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh web
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DABIC_BENCH=ON >/dev/null
ninja -C build -j "${ABIC_JOBS:-$(nproc)}" abic abic_filter decode_time
bash scripts/build-web.sh build/web
[ -d node_modules/playwright-core ] || PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
node bench/web_bench.mjs "${1:-51}"
