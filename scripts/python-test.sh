#!/usr/bin/env bash
# Builds libabic and the abic program in a Release build tree (the release stage's, reused), then
# installs the Python package three ways and runs its tests on each:
#   1. into a venv over the build tree (ABIC_BUILD_DIR), libabic.a linked into the extension;
#   2. into a venv over libabic installed with `cmake --install` into BUILD_DIR/python-prefix,
#      found through pkg-config, linking its libabic.so.2 (ABIC_LINK=shared, run path the prefix);
#   3. relocated: a wheel built over that install (libabic.a linked in, the default for a prefix
#      outside the system's library folders), the prefix then moved away, the wheel installed into
#      a folder that is moved in turn, and the tests run from there.
# Between 2 and 3 a wheel linking libabic.so.2 with ABIC_RPATH is built, and its run path checked.
#
#   scripts/python-test.sh [BUILD_DIR]      default build
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath -m "${1:-build}")
export PIP_ROOT_USER_ACTION=ignore  # pip as root, into venvs and folders of its own
python=/usr/bin/python3  # Debian's, whose numpy, pybind11, pytest, dask and Pillow are installed by setup.sh
prefix=$build/python-prefix
moved_prefix=$build/python-prefix-moved
relocated=$build/python-relocated

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DABIC_WERROR=ON >/dev/null
ninja -C "$build" -j "${ABIC_JOBS:-$(nproc)}"  # all that `cmake --install` installs
bash scripts/make-corpus.sh "$build/corpus"
rm -rf "$prefix" "$moved_prefix" "$relocated"
cmake --install "$build" --prefix "$prefix" >/dev/null

# run_tests PYTHON PROGRAM [ENV...]: the package's pytest suite, run by PYTHON beside PROGRAM.
run_tests() {
  local python_of_tests=$1 program=$2
  shift 2
  local status=0
  (cd python && env "$@" ABIC_PROGRAM="$program" ABIC_CORPUS="$build/corpus" \
    "$python_of_tests" -m pytest -p no:cacheprovider -rfEs tests) || status=$?
  case $status in
    0) ;;
    5) echo "python: pytest collected no tests" >&2; exit 1 ;;
    *) echo "python: pytest failed (status $status)" >&2; exit 1 ;;
  esac
}

# install_and_test VENV PROGRAM ENV...: the package built with ENV into VENV, and pytest run on
# it beside PROGRAM.
install_and_test() {
  local venv=$1 program=$2
  shift 2
  [ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv"
  env "$@" ABIC_WERROR=1 "$venv/bin/pip" install --quiet --no-build-isolation --no-deps --no-index \
    --force-reinstall ./python
  run_tests "$venv/bin/python" "$program"
}

# extension_of SITE: the extension module installed in the site-packages folder SITE.
extension_of() { echo "$1"/abic/_abic*.so; }

# stands_alone EXTENSION: it loads no libabic and records no run path, so that it goes anywhere.
stands_alone() {
  local dynamic
  dynamic=$(readelf -d "$1")
  if grep -q 'libabic' <<<"$dynamic" || grep -Eq '\((RUNPATH|RPATH)\)' <<<"$dynamic"; then
    echo "python: $1 depends on where libabic lies:" >&2
    echo "$dynamic" >&2
    exit 1
  fi
}

echo "python: over the build tree $build, libabic.a linked in"
install_and_test "$build/python-venv" "$build/bin/abic" ABIC_BUILD_DIR="$build"
stands_alone "$(extension_of "$build"/python-venv/lib/python3*/site-packages)"

echo "python: over libabic.so.2 installed in $prefix, through pkg-config"
install_and_test "$build/python-venv-installed" "$prefix/bin/abic" PKG_CONFIG_PATH="$prefix/lib/pkgconfig" \
  ABIC_LINK=shared
extension=$(extension_of "$build"/python-venv-installed/lib/python3*/site-packages)
ldd "$extension" | grep -q "libabic.so.2 => $prefix/lib/libabic.so.2" ||
  { echo "python: $extension does not load $prefix/lib/libabic.so.2" >&2; ldd "$extension" >&2; exit 1; }

echo "python: a wheel over libabic.so.2 of $prefix, with the run path a package gives it"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" ABIC_LINK=shared ABIC_RPATH='$ORIGIN/../abic.libs' ABIC_WERROR=1 \
  "$python" -m pip wheel --quiet --no-build-isolation --no-deps --no-index --wheel-dir "$relocated/shared" ./python
"$python" -m zipfile -e "$relocated"/shared/abic-*.whl "$relocated/shared/unpacked"
dynamic=$(readelf -d "$(extension_of "$relocated/shared/unpacked")")
grep -q 'NEEDED.*\[libabic\.so\.2\]' <<<"$dynamic" && grep -Eq '\((RUNPATH|RPATH)\).*\[\$ORIGIN/\.\./abic\.libs\]$' <<<"$dynamic" ||
  { echo "python: ABIC_RPATH did not give the extension its run path:" >&2; echo "$dynamic" >&2; exit 1; }

echo "python: a wheel over $prefix, installed after the prefix moved, then moved itself"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" ABIC_WERROR=1 "$python" -m pip wheel --quiet --no-build-isolation \
  --no-deps --no-index --wheel-dir "$relocated/wheels" ./python
mv "$prefix" "$moved_prefix"
"$python" -m pip install --quiet --no-deps --no-index --target "$relocated/site" "$relocated"/wheels/abic-*.whl
mv "$relocated/site" "$relocated/site-moved"
stands_alone "$(extension_of "$relocated/site-moved")"
where=$(cd / && PYTHONPATH="$relocated/site-moved" "$python" -c 'import abic; print(abic.__file__)')
[ "$where" = "$relocated/site-moved/abic/__init__.py" ] ||
  { echo "python: the relocated package imports from $where" >&2; exit 1; }
run_tests "$python" "$moved_prefix/bin/abic" PYTHONPATH="$relocated/site-moved"
