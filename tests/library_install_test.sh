#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as an application would: a C program
# built with pkg-config (against libabic.so and libabic.a) and one with find_package, the program
# with its module, and its man page.
# Usage: library_install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER "C_FLAGS"
set -euo pipefail

source "$(dirname "$0")/cases.sh"

build=$1
source=$2
cc=$3
read -r -a flags <<<"$4"
work=$(mktemp -d)
on_exit 'rm -rf "$work"'
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
installed() {
  local f missing=()
  for f in include/abic.h lib/libabic.so lib/libabic.so.1 lib/libabic.a lib/pkgconfig/abic.pc \
           lib/cmake/abic/abicConfig.cmake lib/cmake/abic/abicConfigVersion.cmake \
           bin/abic lib/libabic_filter.so lib/libabic_pdf.so lib/libvxcore.so share/man/man1/abic.1 share/doc/abic/LICENSE; do
    [ -e "$prefix/$f" ] || missing+=("$f")
  done
  [ ${#missing[@]} -eq 0 ] || fail "not installed: ${missing[*]}"
}
run_case "the installed files" installed

# pkg-config, the shared library: found at run time through the path the link gave.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
pkgconfig_version() {
  local header part
  header=$(for part in MAJOR MINOR PATCH; do sed -n "s/^#define ABIC_VERSION_$part \([0-9]*\)$/\1/p" "$prefix/include/abic.h"; done |
    paste -sd.)
  [ "$(pkg-config --modversion abic)" = "$header" ] || fail "abic.pc and abic.h give other versions"
}
with_pkgconfig() {
  # shellcheck disable=SC2046
  "$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror "${flags[@]}" $(pkg-config --cflags abic) \
    "$source/tests/install/consumer.c" -o "$work/with_pkgconfig" $(pkg-config --libs abic) -Wl,-rpath,"$prefix/lib"
  "$work/with_pkgconfig"
  readelf -d "$work/with_pkgconfig" | grep -q 'NEEDED.*\[libabic\.so\.1\]' || fail "not linked to libabic.so.1"
}
run_case "abic.pc and abic.h give one version" pkgconfig_version
run_case "a program built with pkg-config, on libabic.so" with_pkgconfig

# pkg-config --static, the archive: libabic itself is linked in.
with_archive() {
  # shellcheck disable=SC2046
  "$cc" -std=c99 -Wall -Werror "${flags[@]}" $(pkg-config --cflags abic) "$source/tests/install/consumer.c" \
    -o "$work/with_archive" -Wl,--as-needed "$prefix/lib/libabic.a" $(pkg-config --static --libs abic) \
    -Wl,-rpath,"$prefix/lib"
  "$work/with_archive"
  if readelf -d "$work/with_archive" | grep -q 'NEEDED.*libabic'; then fail "the archive's program needs libabic.so"; fi
}
run_case "a program built with pkg-config --static, on libabic.a" with_archive

# find_package(abic) and abic::abic.
with_find_package() {
  cmake -S "$source/tests/install" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${flags[*]}" >/dev/null
  cmake --build "$work/cmake-build" >/dev/null
  "$work/cmake-build/consumer"
}
run_case "a program built with find_package(abic)" with_find_package

# The installed program finds its module and kernel from where it lies, with nothing set.
printf 'P4\n64 8\n' >"$work/page.pbm"
head -c 64 /dev/zero | tr '\0' '\360' >>"$work/page.pbm"
installed_program() {
  env -u ABIC_MODULE -u LD_LIBRARY_PATH "$prefix/bin/abic" encode -q "$work/page.pbm" "$work/page.abic"
  env -u ABIC_MODULE -u LD_LIBRARY_PATH "$prefix/bin/abic" decode -q "$work/page.abic" "$work/back.pbm" --size 64x8
  cmp "$work/page.pbm" "$work/back.pbm" || fail "the installed program's round trip differs"
}
# ... and its PDF writer, which it loads only when it writes a PDF; a real reader takes the page.
installed_pdf_writer() {
  env -u ABIC_MODULE -u LD_LIBRARY_PATH "$prefix/bin/abic" decode -q "$work/page.abic" "$work/back.pdf" --size 64x8
  qpdf --check "$work/back.pdf" >/dev/null || fail "the installed program's PDF does not pass qpdf --check"
  if readelf -d "$prefix/bin/abic" | grep -q 'NEEDED.*libqpdf'; then fail "the program links qpdf itself"; fi
}
run_case "the installed program finds its module and kernel" installed_program
run_case_after "the installed program finds its module and kernel" "the installed program writes a PDF" installed_pdf_writer

# The man page documents every option of every subcommand.
man_page=$prefix/share/man/man1/abic.1
subcommands=$("$prefix/bin/abic" --help | awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF { print $1 }')
man_options() {
  local sub=$1 option missing=()
  # shellcheck disable=SC2086
  for option in $("$prefix/bin/abic" $sub --help | grep -oE -- '(^|[ ,])--?[A-Za-z][-A-Za-z]*' | sed 's/^[ ,]//' | sort -u); do
    grep -qF -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" "$man_page" || missing+=("$option")
  done
  [ ${#missing[@]} -eq 0 ] || fail "abic.1 lacks ${missing[*]} of 'abic $sub'"
}
subcommands_listed() {
  [ -n "$subcommands" ] || fail "no subcommands in abic --help"
}
run_case "abic --help lists subcommands" subcommands_listed
for sub in "" $subcommands; do
  run_case "abic.1 documents every option of 'abic${sub:+ $sub}'" man_options "$sub"
done
end_cases
