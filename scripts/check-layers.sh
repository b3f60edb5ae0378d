#!/usr/bin/env bash
# Checks every C and C++ file's #include "..." lines against the layers of the project: each
# folder may include its own headers and those of the folders its line below names, and nothing
# else. Project headers are named from the root ("core/qcoder.h"), never "../x.h"; libabic's
# public header is "abic.h", and the Python package's own sources in python/ext include their
# own headers by bare name. Prints each violation as FILE:LINE: LAYER may not include HEADER
# and exits 1, or prints one line and exits 0.
# Usage: bash scripts/check-layers.sh (from anywhere in the repository)
set -euo pipefail
cd "$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"

# LAYER: what it may include besides itself. "abic.h" is libabic's public header; a folder
# named here stands for every header in it. The most specific folder of a file is its layer.
layers='
core:
vxcore:
module: core vxcore
libabic: core abic.h
program/formats:
program/files:
program/module_host: program/formats program/files module vxcore
program/documents: program/formats program/files
program/commands: program/documents program/module_host program/formats program/files module vxcore abic.h
corpus:
tests: core vxcore module libabic abic.h corpus
bench: core vxcore module abic.h corpus
fuzz: core vxcore module abic.h
python/ext: abic.h
web/wasm: abic.h
'

# Tracked files, and new ones not yet added (what .gitignore leaves out is not looked at).
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- \
    '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.inc' '*.ipp')
existing=()
for file in "${files[@]}"; do
    [ -f "$file" ] && existing+=("$file")
done

violations=$(printf '%s\0' "${existing[@]}" | xargs -0 -r awk -v layers="$layers" '
    BEGIN {
        count = split(layers, rows, "\n")
        for (i = 1; i <= count; ++i) {
            if (rows[i] !~ /:/) continue
            name = rows[i]; sub(/:.*/, "", name)
            allowed = rows[i]; sub(/^[^:]*:/, "", allowed)
            layer[name] = 1
            may[name, name] = 1
            n = split(allowed, targets, " ")
            for (j = 1; j <= n; ++j) may[name, targets[j]] = 1
        }
    }
    # The layer of a path: its longest leading folder that is a layer, or "".
    function layer_of(path,    best, name) {
        best = ""
        for (name in layer)
            if (index(path, name "/") == 1 && length(name) > length(best)) best = name
        return best
    }
    FNR == 1 {
        here = layer_of(FILENAME)
        folder = FILENAME; sub(/\/[^\/]*$/, "", folder)
        if (here == "") print FILENAME ":1: in no layer of scripts/check-layers.sh"
    }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
        if (here == "") next
        header = $0
        sub(/^[ \t]*#[ \t]*include[ \t]*"/, "", header)
        sub(/".*/, "", header)
        where = FILENAME ":" FNR ": " here " may not include " header
        if (header ~ /(^|\/)\.\.\//) { print where " (a path that runs back up: name it from the root)"; next }
        if (header == "abic.h") target = "abic.h"
        else if (header !~ /\//) {
            # A bare name: the Python package including its own header.
            if (here == "python/ext" && (getline probe < (folder "/" header)) >= 0) { close(folder "/" header); next }
            print where " (name its folder from the root)"; next
        } else target = layer_of(header)
        if (target == "") { print where " (in no layer)"; next }
        if (!((here, target) in may)) print where
    }
')

if [ -n "$violations" ]; then
    printf '%s\n' "$violations"
    echo "check-layers: $(printf '%s\n' "$violations" | wc -l) include(s) against the layers" >&2
    exit 1
fi
echo "check-layers: OK: the includes of ${#existing[@]} files keep to the layers"
