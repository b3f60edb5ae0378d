#!/usr/bin/env bash
# One version and one licence everywhere: the build's version and SONAME, the Python package's and
# the web tests' package metadata all say what abic.h and LICENSE say.
# Usage: library_versions_test.sh SOURCE_DIR PROJECT_VERSION SOVERSION
set -euo pipefail
source "$(dirname "$0")/cases.sh"
source=$1
project_version=$2
soversion=$3
header=$source/libabic/include/abic.h

# The header's three numbers, as the build reads them.
part() { sed -n "s/^#define ABIC_VERSION_$1 \([0-9]*\)$/\1/p" "$header"; }
version=$(part MAJOR).$(part MINOR).$(part PATCH)
header_version() {
  [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "abic.h gives no version MAJOR.MINOR.PATCH: '$version'"
}
run_case "abic.h gives the version" header_version

# Each place with its version, read by the reader of its format.
python_version() { python3 -c 'import sys, tomllib; print(tomllib.load(open(sys.argv[1], "rb"))["project"]["version"])' "$1"; }
package_version() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' "$1"; }
# package-lock.json names its own package's version twice: at the top, and as the package "".
lock_version() { python3 -c 'import json, sys; l = json.load(open(sys.argv[1])); print(l["version"], l["packages"][""]["version"])' "$1"; }
module_version() { sed -n 's/^__version__ = "\(.*\)"$/\1/p' "$1"; }
same_version() {
  local what=$1 found=$2
  [ "$found" = "$version" ] || fail "$what says '$found', abic.h $version"
}
run_case_after "abic.h gives the version" "CMake's project version" same_version "project()" "$project_version"
run_case_after "abic.h gives the version" "python/pyproject.toml" same_version pyproject.toml \
  "$(python_version "$source/python/pyproject.toml")"
run_case_after "abic.h gives the version" "python/src/abic/__init__.py" same_version __init__.py \
  "$(module_version "$source/python/src/abic/__init__.py")"
run_case_after "abic.h gives the version" "package.json" same_version package.json \
  "$(package_version "$source/package.json")"
run_case_after "abic.h gives the version" "package-lock.json" same_version package-lock.json \
  "$(lock_version "$source/package-lock.json" | tr ' ' '\n' | sort -u | tr '\n' ' ' | sed 's/ $//')"

# The SONAME's number is the header's ABI version.
abi_version() {
  local declared
  declared=$(sed -n 's/^#define ABIC_API_VERSION \([0-9]*\)$/\1/p' "$header")
  [ "$declared" = "$soversion" ] || fail "abic.h's ABIC_API_VERSION is '$declared', the SONAME's $soversion"
}
run_case "ABIC_API_VERSION is the SONAME's" abi_version

# MIT everywhere, as LICENSE says.
licence_file() { head -1 "$source/LICENSE" | grep -qx 'MIT License' || fail "LICENSE is not the MIT licence"; }
python_licence() {
  python3 - "$source/python/pyproject.toml" <<'PY' || fail "pyproject.toml does not give the MIT licence"
import sys, tomllib
project = tomllib.load(open(sys.argv[1], "rb"))["project"]
licence = project["license"]
assert licence == {"text": "MIT"} or licence == "MIT", licence
classifiers = [c for c in project.get("classifiers", []) if c.startswith("License ::")]
assert classifiers == ["License :: OSI Approved :: MIT License"], classifiers
PY
}
package_licence() {
  python3 - "$source/package.json" "$source/package-lock.json" <<'PY' || fail "package.json or its lock does not give MIT"
import json, sys
assert json.load(open(sys.argv[1]))["license"] == "MIT"
assert json.load(open(sys.argv[2]))["packages"][""]["license"] == "MIT"
PY
}
no_other_licence() {
  # No file of ours names another licence or none (the lock's dependencies keep their own).
  local others
  others=$(grep -rniE 'unlicensed|see the abic repository|"license": *"[^M]' "$source/python" "$source/web" \
             "$source/package.json" "$source/python/setup.py" 2>/dev/null || true)
  [ -z "$others" ] || fail "another licence named: $others"
}
run_case "LICENSE is MIT" licence_file
run_case "the Python package is MIT" python_licence
run_case "the web tests' package is MIT" package_licence
run_case "nothing names another licence" no_other_licence
end_cases
