#!/usr/bin/env bash
# Builds libabic and the abic program in a Release build tree (the release stage's, reused), then
# installs the Python package into a venv of Debian's Python twice, and runs its tests on each:
# over the build tree (ABIC_BUILD_DIR), and over libabic installed with `cmake --install` into
# BUILD_DIR/python-prefix, found through pkg-config.
#
#   scripts/python-test.sh [BUILD_DIR]      default build
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath -m "${1:-build}")
python=/usr/bin/python3  # Debian's, whose numpy, pybind11, pytest and dask are installed by setup.sh
prefix=$build/python-prefix

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DABIC_WERROR=ON >/dev/null
ninja -C "$build" -j "${ABIC_JOBS:-$(nproc)}" abic_shared abic
bash scripts/make-corpus.sh "$build/corpus"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

# install_and_test VENV PROGRAM ENV...: the package built with ENV into VENV, and pytest run on
# it beside PROGRAM.
install_and_test() {
  local venv=$1 program=$2
  shift 2
  [ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv"
  env "$@" ABIC_WERROR=1 "$venv/bin/pip" install --quiet --no-build-isolation --no-deps --no-index \
    --force-reinstall ./python
  local status=0
  (cd python && ABIC_PROGRAM=$program ABIC_CORPUS=$build/corpus "$venv/bin/python" -m pytest -p no:cacheprovider -rfEs tests) ||
    status=$?
  case $status in
    0) ;;
    5) echo "python: pytest collected no tests" >&2; exit 1 ;;
    *) echo "python: pytest failed (status $status)" >&2; exit 1 ;;
  esac
}

echo "python: over the build tree $build"
install_and_test "$build/python-venv" "$build/bin/abic" ABIC_BUILD_DIR="$build"
echo "python: over libabic installed in $prefix, through pkg-config"
install_and_test "$build/python-venv-installed" "$prefix/bin/abic" PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
extension=$(echo "$build"/python-venv-installed/lib/python3*/site-packages/abic/_abic*.so)
ldd "$extension" | grep -q "libabic.so.1 => $prefix/lib/libabic.so.1" ||
  { echo "python: $extension does not load $prefix/lib/libabic.so.1" >&2; ldd "$extension" >&2; exit 1; }
