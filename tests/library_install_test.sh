#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as an application would: a C program
# built with pkg-config (against libabic.so and libabic.a) and one with find_package, the program
# with its module, and its man page.
# Usage: library_install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER "C_FLAGS"
set -euo pipefail

build=$1
source=$2
cc=$3
read -r -a flags <<<"$4"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "install test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/abic.h lib/libabic.so lib/libabic.so.1 lib/libabic.a lib/pkgconfig/abic.pc \
         lib/cmake/abic/abicConfig.cmake lib/cmake/abic/abicConfigVersion.cmake \
         bin/abic lib/libabic_filter.so lib/libabic_pdf.so lib/libvxcore.so share/man/man1/abic.1 share/doc/abic/LICENSE; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done

# pkg-config, the shared library: found at run time through the path the link gave.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion abic)" = "$(sed -n 's/^#define ABIC_VERSION_STRING "\(.*\)"/\1/p' "$prefix/include/abic.h")" ] ||
  fail "abic.pc and abic.h give other versions"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror "${flags[@]}" $(pkg-config --cflags abic) \
  "$source/tests/install/consumer.c" -o "$work/with_pkgconfig" $(pkg-config --libs abic) -Wl,-rpath,"$prefix/lib"
"$work/with_pkgconfig"
readelf -d "$work/with_pkgconfig" | grep -q 'NEEDED.*\[libabic\.so\.1\]' || fail "not linked to libabic.so.1"

# pkg-config --static, the archive: libabic itself is linked in.
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Werror "${flags[@]}" $(pkg-config --cflags abic) "$source/tests/install/consumer.c" \
  -o "$work/with_archive" -Wl,--as-needed "$prefix/lib/libabic.a" $(pkg-config --static --libs abic) \
  -Wl,-rpath,"$prefix/lib"
"$work/with_archive"
if readelf -d "$work/with_archive" | grep -q 'NEEDED.*libabic'; then fail "the archive's program needs libabic.so"; fi

# find_package(abic) and abic::abic.
cmake -S "$source/tests/install" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${flags[*]}" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

# The installed program finds its module and kernel from where it lies, with nothing set.
printf 'P4\n64 8\n' >"$work/page.pbm"
head -c 64 /dev/zero | tr '\0' '\360' >>"$work/page.pbm"
env -u ABIC_MODULE -u LD_LIBRARY_PATH "$prefix/bin/abic" encode -q "$work/page.pbm" "$work/page.abic"
env -u ABIC_MODULE -u LD_LIBRARY_PATH "$prefix/bin/abic" decode -q "$work/page.abic" "$work/back.pbm" --size 64x8
cmp "$work/page.pbm" "$work/back.pbm" || fail "the installed program's round trip differs"
# ... and its PDF writer, which it loads only when it writes a PDF; a real reader takes the page.
env -u ABIC_MODULE -u LD_LIBRARY_PATH "$prefix/bin/abic" decode -q "$work/page.abic" "$work/back.pdf" --size 64x8
qpdf --check "$work/back.pdf" >/dev/null || fail "the installed program's PDF does not pass qpdf --check"
if readelf -d "$prefix/bin/abic" | grep -q 'NEEDED.*libqpdf'; then fail "the program links qpdf itself"; fi

# The man page documents every option of every subcommand.
man_page=$prefix/share/man/man1/abic.1
subcommands=$("$prefix/bin/abic" --help | awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF { print $1 }')
[ -n "$subcommands" ] || fail "no subcommands in abic --help"
for sub in "" $subcommands; do
  # shellcheck disable=SC2086
  for option in $("$prefix/bin/abic" $sub --help | grep -oE -- '(^|[ ,])--?[A-Za-z][-A-Za-z]*' | sed 's/^[ ,]//' | sort -u); do
    grep -qF -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" "$man_page" || fail "abic.1 lacks $option of 'abic $sub'"
  done
done
echo "install test: passed"
