#!/usr/bin/env bash
# Installs what building, testing and benchmarking abic need (Debian packages).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  clang-14 libclang-rt-14-dev llvm-14
  g++-multilib wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libtiff-dev libnetpbm-dev netpbm libcli11-dev
  libjbig-dev jbigkit-bin jbigkit-testdata time
  poppler-utils zlib1g-dev parallel
)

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
