#!/usr/bin/env bash
# Builds libabic and the abic program in a Release build tree (the release stage's, reused), installs
# the Python package over it into a venv of Debian's Python, and runs its tests.
#
#   scripts/python-test.sh [BUILD_DIR]      default build
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath -m "${1:-build}")
python=/usr/bin/python3  # Debian's, whose numpy, pybind11, pytest and dask are installed by setup.sh
venv=$build/python-venv

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DABIC_WERROR=ON >/dev/null
ninja -C "$build" -j "${ABIC_JOBS:-$(nproc)}" abic_shared abic
bash scripts/make-corpus.sh "$build/corpus"

[ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv"
ABIC_BUILD_DIR=$build ABIC_WERROR=1 "$venv/bin/pip" install --quiet --no-build-isolation --no-deps --no-index \
  --force-reinstall ./python

status=0
(cd python && ABIC_BUILD_DIR=$build ABIC_CORPUS=$build/corpus "$venv/bin/python" -m pytest -p no:cacheprovider -rfEs tests) ||
  status=$?
case $status in
  0) ;;
  5) echo "python: pytest collected no tests" >&2; exit 1 ;;
  *) echo "python: pytest failed (status $status)" >&2; exit 1 ;;
esac
