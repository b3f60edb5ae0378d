#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as an application would: a C program
# built with pkg-config (against libabic.so and libabic.a) and with find_package (abic::abic and
# abic::abic_static), the program with its module, and the man pages. Then the same for a
# library-only build (-DABIC_TOOLS=OFF -DABIC_TESTS=OFF), configured from the sources here, whose
# install holds libabic's files alone, as does the library component of the full build.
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
  for f in include/abic.h lib/libabic.so lib/libabic.so.2 lib/libabic.a lib/pkgconfig/abic.pc \
           lib/cmake/abic/abicConfig.cmake lib/cmake/abic/abicConfigVersion.cmake \
           bin/abic lib/libabic_filter.so lib/libabic_pdf.so lib/libvxcore.so share/man/man1/abic.1 \
           share/man/man3/abic.3 share/doc/abic/LICENSE; do
    [ -e "$prefix/$f" ] || missing+=("$f")
  done
  [ ${#missing[@]} -eq 0 ] || fail "not installed: ${missing[*]}"
}
run_case "the installed files" installed

# pkg-config, the shared library: found at run time through the path the link gave.
pkgconfig_version() {
  local prefix=$1 header part
  header=$(for part in MAJOR MINOR PATCH; do sed -n "s/^#define ABIC_VERSION_$part \([0-9]*\)$/\1/p" "$prefix/include/abic.h"; done |
    paste -sd.)
  [ "$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --modversion abic)" = "$header" ] ||
    fail "abic.pc and abic.h give other versions"
}
with_pkgconfig() {
  local prefix=$1 out=$1/../with_pkgconfig
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  # shellcheck disable=SC2046
  "$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror "${flags[@]}" $(pkg-config --cflags abic) \
    "$source/tests/install/consumer.c" -o "$out" $(pkg-config --libs abic) -Wl,-rpath,"$prefix/lib"
  "$out"
  readelf -d "$out" | grep -q 'NEEDED.*\[libabic\.so\.2\]' || fail "not linked to libabic.so.2"
}
# pkg-config --static, the archive: libabic itself is linked in.
with_archive() {
  local prefix=$1 out=$1/../with_archive
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  # shellcheck disable=SC2046
  "$cc" -std=c99 -Wall -Werror "${flags[@]}" $(pkg-config --cflags abic) "$source/tests/install/consumer.c" \
    -o "$out" -Wl,--as-needed "$prefix/lib/libabic.a" $(pkg-config --static --libs abic) \
    -Wl,-rpath,"$prefix/lib"
  "$out"
  if readelf -d "$out" | grep -q 'NEEDED.*libabic'; then fail "the archive's program needs libabic.so"; fi
}
# find_package(abic): abic::abic links libabic.so.2, abic::abic_static the archive.
with_find_package() {
  local prefix=$1 target=$2 dir
  dir=$prefix/../cmake-${target#abic::}
  cmake -S "$source/tests/install" -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DABIC_TARGET="$target" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${flags[*]}" >/dev/null
  cmake --build "$dir" >/dev/null
  "$dir/consumer"
  if [ "$target" = abic::abic ]; then
    readelf -d "$dir/consumer" | grep -q 'NEEDED.*\[libabic\.so\.2\]' || fail "abic::abic did not link libabic.so.2"
  elif readelf -d "$dir/consumer" | grep -q 'NEEDED.*libabic'; then
    fail "abic::abic_static's program needs libabic.so"
  fi
}
# Every way an application links the library installed under PREFIX, each a case (run after the
# case AFTER, when one is named).
applications() {
  local what=$1 prefix=$2 after=${3:-}
  local -a run=(run_case)
  [ -z "$after" ] || run=(run_case_after "$after")
  "${run[@]}" "$what: abic.pc and abic.h give one version" pkgconfig_version "$prefix"
  "${run[@]}" "$what: a program built with pkg-config, on libabic.so" with_pkgconfig "$prefix"
  "${run[@]}" "$what: a program built with pkg-config --static, on libabic.a" with_archive "$prefix"
  "${run[@]}" "$what: a program built with find_package(abic), on abic::abic" with_find_package "$prefix" abic::abic
  "${run[@]}" "$what: a program built with find_package(abic), on abic::abic_static" with_find_package "$prefix" \
    abic::abic_static
}
applications "the full install" "$prefix"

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
# The library alone: what a library-only build installs, and the full build's library component.
library_files='include/abic.h
lib/cmake/abic/abicConfig.cmake
lib/cmake/abic/abicConfigVersion.cmake
lib/cmake/abic/abicTargets-release.cmake
lib/cmake/abic/abicTargets.cmake
lib/libabic.a
lib/libabic.so
lib/libabic.so.2
lib/libabic.so.2.0.0
lib/pkgconfig/abic.pc
share/doc/abic/LICENSE
share/man/man3/abic.3'
library_prefix=$work/library/prefix
library_only_build() {
  cmake -S "$source" -B "$work/library/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DABIC_TOOLS=OFF \
    -DABIC_TESTS=OFF >/dev/null
  ninja -C "$work/library/build" -j "${ABIC_JOBS:-3}" >/dev/null
  cmake --install "$work/library/build" --prefix "$library_prefix" >/dev/null
}
# FILES in PREFIX are libabic's and no others (the version's number in the SONAME's file is this one's).
only_library_files() {
  local prefix=$1 found expected version
  version=$(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/abic.pc")
  expected=$(sed "s/libabic\.so\.2\.0\.0/libabic.so.$version/" <<<"$library_files")
  found=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
  [ "$found" = "$expected" ] || fail "installed: $(diff <(echo "$expected") <(echo "$found") | grep '^[<>]' | tr '\n' ' ')"
}
library_component() {
  cmake --install "$build" --prefix "$work/component/prefix" --component library >/dev/null
  # The full build's type may be another one: its targets file is named after it.
  local targets
  targets=$(cd "$work/component/prefix/lib/cmake/abic" && ls abicTargets-*.cmake)
  [ "$targets" = abicTargets-release.cmake ] || mv "$work/component/prefix/lib/cmake/abic/$targets" \
    "$work/component/prefix/lib/cmake/abic/abicTargets-release.cmake"
  only_library_files "$work/component/prefix"
}
library_man_page() {
  [ -s "$library_prefix/share/man/man3/abic.3" ] || fail "no abic.3"
  MANPATH=$library_prefix/share/man man -w 3 abic >/dev/null || fail "man does not find abic(3) under the prefix"
  # (Read whole: grep -q would stop at its match, and man's broken pipe fail the pipeline.)
  local shown
  shown=$(MANPATH=$library_prefix/share/man MANWIDTH=100 man 3 abic 2>/dev/null)
  grep -q 'abic_decoder_create_depth' <<< "$shown" || fail "man 3 abic does not show the calls"
}
run_case "a library-only build installs" library_only_build
run_case_after "a library-only build installs" "the library-only install holds libabic's files alone" \
  only_library_files "$library_prefix"
run_case_after "a library-only build installs" "the library-only install has the man page abic(3)" library_man_page
run_case "the full build's library component holds libabic's files alone" library_component
applications "the library-only install" "$library_prefix" "a library-only build installs"
end_cases
