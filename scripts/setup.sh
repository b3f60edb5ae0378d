#!/usr/bin/env bash
# Installs what building, testing and benchmarking abic and its Python package need (Debian packages).
#
#   scripts/setup.sh        the native build, tests and benchmarks
#   scripts/setup.sh web    and the browser page's: emscripten, Chromium, pngcheck, Node.js and npm
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config go-md2man
  clang-14 libclang-rt-14-dev llvm-14 clang-format-14 clang-tidy-14 git
  g++-multilib wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libtiff-dev libtiff-tools libnetpbm-dev netpbm libcli11-dev libcsv-dev
  libqpdf-dev qpdf poppler-utils nettle-dev img2pdf
  libjbig-dev jbigkit-bin jbigkit-testdata time
  python3 python3-dev python3-venv python3-pip python3-setuptools python3-wheel
  pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-dask python3-distributed python3-pil
  zlib1g-dev parallel
)

if [ "${1:-}" = web ]; then
  packages+=(emscripten chromium pngcheck)
  # Node.js may come from elsewhere than Debian (the tests need 20 or later); npm comes with it then.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
