#!/usr/bin/env bash
# What a user of the installed vormex sees. For each installed tree (`make
# install` with the default prefix, `make install PREFIX=/opt/vormex`, and the
# Debian package unpacked) the same checks run: exactly the expected files
# and links; the shared library's dynamic symbols are exactly the functions
# that the installed pp.h declares, under one version node, with no C++
# runtime needed or exported; a C and a C++ program built with nothing but
# `pkg-config --cflags --libs vormex` crunch and decrunch through it; the
# installed programs run from the tree and say the build's version; both
# manuals render without warnings. Then `make uninstall` removes exactly what
# was installed, the package's listing and lintian are checked, and the
# source archive and the Windows tools zip are looked into.
#
# Needs the native build, `make package` and `make dist` done (the
# test-install target sees to it). Runs from any folder.
set -uo pipefail
# A check reads a command's whole output before grep -q looks at it: in
# `command | grep -q`, grep stops at the first match and, under pipefail,
# the command's SIGPIPE fails the check (ldd did, about once in 15 runs).

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root" || exit 2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt)
major=$(sed -n 's/^set(VORMEX_INTERFACE_MAJOR \([0-9][0-9]*\))$/\1/p' CMakeLists.txt)
if [ -z "$version" ] || [ -z "$major" ]; then
  echo "install_test: no configured native build, or no interface version in CMakeLists.txt" >&2
  exit 2
fi
minor_patch=${version#*.}
library_file=libvormex.so.$major.$minor_patch

work=$(mktemp -d "${TMPDIR:-/tmp}/vormex-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "install_test: FAIL: $*" >&2
  failures=$((failures + 1))
}
note() { echo "install_test: $*"; }

# The programs and the licence this tree has.
programs=(ppunpack)
[ -f ppcrunch/CMakeLists.txt ] && programs+=(ppcrunch)
licence=""
for name in LICENSE LICENSE.md LICENSE.txt LICENCE COPYING; do
  if [ -z "$licence" ] && [ -f "$name" ]; then licence=$name; fi
done

# expected_files PREFIX MANUAL_SUFFIX [EXTRA...]: every file and link under a
# tree, sorted.
expected_files() {
  local prefix=$1 manual_suffix=$2
  shift 2
  {
    for program in "${programs[@]}"; do
      echo "$prefix/bin/$program"
      echo "$prefix/share/man/man1/$program.1$manual_suffix"
    done
    for header in common crunch decrunch pp; do echo "$prefix/include/vormex/$header.h"; done
    echo "$prefix/lib/libvormex.so"
    echo "$prefix/lib/libvormex.so.$major"
    echo "$prefix/lib/$library_file"
    echo "$prefix/lib/pkgconfig/vormex.pc"
    echo "$prefix/lib/doublecmd/plugins/wcx/vormex/vormex.wcx"
    echo "$prefix/share/doc/vormex/README.md"
    [ -n "$licence" ] && echo "$prefix/share/doc/vormex/$licence"
    for extra in "$@"; do echo "$prefix/$extra"; done
  } | sort
}

# The functions that pp.h declares, one per line, sorted: those of the
# installed headers beside it, which it includes.
declared_functions() {
  sed -n 's/.*VORMEX_API \(pp[A-Za-z0-9_]*\)(.*/\1/p' "$(dirname "$1")"/*.h | sort -u
}

# check_tree NAME ROOT PREFIX MANUAL_SUFFIX [EXTRA...]: ROOT is the folder the
# tree was installed under (DESTDIR), PREFIX the prefix inside it.
check_tree() {
  local name=$1 tree=$2 prefix=$3 manual_suffix=$4
  shift 4
  local base=$tree$prefix lib=$tree$prefix/lib scratch=$work/$name
  mkdir -p "$scratch"
  note "$name: checking $base"

  local listing
  listing=$(cd "$tree" && find . ! -type d | sed 's|^\.||' | sort)
  if [ "$listing" != "$(expected_files "$prefix" "$manual_suffix" "$@")" ]; then
    fail "$name: the installed files differ from the expected ones:"
    diff <(expected_files "$prefix" "$manual_suffix" "$@") <(echo "$listing") >&2
  fi
  [ "$(readlink "$lib/libvormex.so")" = "libvormex.so.$major" ] ||
    fail "$name: libvormex.so does not link to libvormex.so.$major"
  [ "$(readlink "$lib/libvormex.so.$major")" = "$library_file" ] ||
    fail "$name: libvormex.so.$major does not link to $library_file"

  # The library's interface: soname, symbols, version node, needs.
  local so=$lib/$library_file
  local dynamic
  dynamic=$(readelf -d "$so")
  grep -q "(SONAME).*\[libvormex.so.$major\]" <<<"$dynamic" ||
    fail "$name: the soname is not libvormex.so.$major"
  local exported versions
  exported=$(nm -D --defined-only "$so" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort)
  if [ "$exported" != "$(declared_functions "$base/include/vormex/pp.h")" ]; then
    fail "$name: the dynamic symbols are not the functions of pp.h:"
    diff <(declared_functions "$base/include/vormex/pp.h") <(echo "$exported") >&2
  fi
  [ "$(nm -D --defined-only "$so" | awk '$2 == "A" { print $3 }')" = "VORMEX_$major" ] ||
    fail "$name: absolute symbols other than the version node VORMEX_$major"
  versions=$(nm -D --defined-only --with-symbol-versions "$so" |
    awk '$2 != "A" { sub(/^[^@]*/, "", $3); print $3 }' | sort -u)
  [ "$versions" = "@@VORMEX_$major" ] ||
    fail "$name: the functions are not all under the version node VORMEX_$major: $versions"
  if grep "(NEEDED)" <<<"$dynamic" | grep -Eq "libstdc\+\+|libgcc_s"; then
    fail "$name: the library needs a shared C++ runtime"
  fi
  if grep -Eq "@(GLIBCXX|CXXABI|GCC)_" <<<"$(nm -D --undefined-only --with-symbol-versions "$so")"; then
    fail "$name: the library takes symbols from a shared C++ runtime"
  fi

  # pkg-config's answer, and programs built with it alone.
  export PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$tree
  export PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1
  [ "$(pkg-config --modversion vormex)" = "$version" ] ||
    fail "$name: pkg-config says version $(pkg-config --modversion vormex), not $version"
  grep -qx "prefix=$prefix" "$lib/pkgconfig/vormex.pc" ||
    fail "$name: vormex.pc does not name the prefix $prefix"
  local flags
  flags=$(pkg-config --cflags --libs vormex) || fail "$name: pkg-config knows no vormex"
  # shellcheck disable=SC2086
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror tests/install/round_trip.c $flags \
    -o "$scratch/round_trip_c" || fail "$name: the C program does not build"
  # shellcheck disable=SC2086
  c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror tests/install/round_trip.cpp $flags \
    -o "$scratch/round_trip_cpp" || fail "$name: the C++ program does not build"
  unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_ALLOW_SYSTEM_CFLAGS \
    PKG_CONFIG_ALLOW_SYSTEM_LIBS
  for program in round_trip_c round_trip_cpp; do
    [ -x "$scratch/$program" ] || continue
    grep -q "libvormex.so.$major => $lib/" <<<"$(LD_LIBRARY_PATH=$lib ldd "$scratch/$program")" ||
      fail "$name: $program does not load the tree's libvormex.so.$major"
  done

  local sample=$scratch/sample image=$scratch/sample.pp
  cat README.md tools/demo/intro.txt >"$sample"
  LD_LIBRARY_PATH=$lib "$scratch/round_trip_c" "$sample" "$image" ||
    fail "$name: the C program's round trip fails"
  LD_LIBRARY_PATH=$lib "$scratch/round_trip_cpp" "$sample" "$image" "$scratch/from-cpp" ||
    fail "$name: the C++ program's round trip fails"
  cmp -s "$sample" "$scratch/from-cpp" || fail "$name: ppDecrunchFile's output is not the sample"

  # The installed programs, run from the tree with no library path: the
  # library's image decrunched by ppunpack, and ppcrunch's read back by the
  # library.
  local bin=$base/bin
  grep -q "$version" <<<"$("$bin/ppunpack" --version)" || fail "$name: ppunpack --version is not $version"
  "$bin/ppunpack" -t "$image" >/dev/null || fail "$name: ppunpack -t of the library's image fails"
  "$bin/ppunpack" -c "$image" >"$scratch/from-ppunpack" &&
    cmp -s "$sample" "$scratch/from-ppunpack" ||
    fail "$name: ppunpack does not decrunch the library's image to the sample"
  if [ -x "$bin/ppcrunch" ]; then
    grep -q "$version" <<<"$("$bin/ppcrunch" --version)" || fail "$name: ppcrunch --version is not $version"
    if "$bin/ppcrunch" -c "$sample" >"$scratch/by-ppcrunch.pp"; then
      LD_LIBRARY_PATH=$lib "$scratch/round_trip_cpp" "$sample" "$scratch/by-ppcrunch.pp" \
        "$scratch/from-ppcrunch" && cmp -s "$sample" "$scratch/from-ppcrunch" ||
        fail "$name: the library does not decrunch ppcrunch's output to the sample"
    else
      fail "$name: ppcrunch -c fails"
    fi
  fi

  # The manuals: no warnings, and the build's version in the title line.
  for program in "${programs[@]}"; do
    local manual=$base/share/man/man1/$program.1$manual_suffix warnings
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$name: $program.1 renders with warnings: $warnings"
    grep -q "^\.TH .*\"vormex $version\"" <<<"$(zcat -f "$manual")" ||
      fail "$name: $program.1's title line does not name vormex $version"
  done
}

# make install, default prefix and another one; each then make uninstall,
# beside a file of someone else's that must stay.
for case in "default:" "opt:/opt/vormex"; do
  name=${case%%:*}
  prefix_arg=${case#*:}
  prefix=${prefix_arg:-/usr/local}
  destdir=$work/destdir-$name
  manifest=$work/manifest-$name
  note "$name: make install DESTDIR=$destdir ${prefix_arg:+PREFIX=$prefix_arg}"
  if ! make -s install DESTDIR="$destdir" INSTALL_MANIFEST="$manifest" \
    ${prefix_arg:+PREFIX="$prefix_arg"} >"$work/install-$name.log" 2>&1; then
    fail "$name: make install fails:"
    cat "$work/install-$name.log" >&2
    continue
  fi
  check_tree "$name" "$destdir" "$prefix" ""

  if grep -qv "^$destdir$prefix/" "$manifest"; then
    fail "$name: the manifest names files outside $destdir$prefix, so uninstall is not tried"
    continue
  fi
  mkdir -p "$destdir$prefix/bin" && echo kept >"$destdir$prefix/bin/another-program"
  make -s uninstall INSTALL_MANIFEST="$manifest" >/dev/null || fail "$name: make uninstall fails"
  left=$(cd "$destdir" && find . ! -type d | sed 's|^\.||')
  [ "$left" = "$prefix/bin/another-program" ] ||
    fail "$name: make uninstall leaves or removes the wrong files: ${left:-nothing}"
  for dir in include/vormex share/doc/vormex lib/doublecmd/plugins/wcx/vormex; do
    [ ! -e "$destdir$prefix/$dir" ] || fail "$name: make uninstall leaves $prefix/$dir"
  done
  [ ! -e "$manifest" ] || fail "$name: make uninstall keeps the manifest"
  if make -s uninstall INSTALL_MANIFEST="$manifest" >/dev/null 2>&1; then
    fail "$name: make uninstall without a manifest succeeds"
  fi
done

# The Debian package: its listing, its control fields, lintian, and the
# same checks on its files unpacked.
deb=dist/vormex_${version}_amd64.deb
if [ ! -f "$deb" ]; then
  fail "$deb is missing"
else
  doc_extras=(share/doc/vormex/changelog.gz share/doc/vormex/copyright)
  listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\.||' | sort)
  if [ "$listed" != "$(expected_files /usr .gz "${doc_extras[@]}")" ]; then
    fail "the package's listing differs from the expected files:"
    diff <(expected_files /usr .gz "${doc_extras[@]}") <(echo "$listed") >&2
  fi
  dpkg-deb -c "$deb" | awk '$1 ~ /^d/ { print $6 }' | sed 's|^\.||; s|/$||' | while read -r dir; do
    [ -z "$dir" ] || grep -q "^$dir/" <<<"$listed" || echo "$dir"
  done >"$work/empty-dirs"
  [ ! -s "$work/empty-dirs" ] || fail "the package has empty folders: $(cat "$work/empty-dirs")"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
  grep -q "libc6" <<<"$(dpkg-deb -f "$deb" Depends)" || fail "the package's dependencies name no libc6"
  grep -q . <<<"$(dpkg-deb -f "$deb" Description)" || fail "the package has no description"
  lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 ||
    fail "lintian reports errors: $(cat "$work/lintian.txt")"
  note "lintian: $(grep -c '^W:' "$work/lintian.txt") warnings"
  grep '^[EW]:' "$work/lintian.txt" | sed 's/^/install_test: lintian: /'

  dpkg-deb -x "$deb" "$work/deb-tree"
  check_tree package "$work/deb-tree" /usr .gz "${doc_extras[@]}"
fi

# The source archive holds exactly the committed files of the tree it was
# made from, under vormex-VERSION/.
archive=dist/vormex-$version.tar.gz
if git rev-parse --git-dir >/dev/null 2>&1; then
  if [ ! -f "$archive" ]; then
    fail "$archive is missing"
  else
    commit=$(gzip -dc "$archive" | git get-tar-commit-id)
    diff <(git ls-tree -r --name-only "$commit" | sed "s|^|vormex-$version/|" | sort) \
      <(tar tzf "$archive" | grep -v '/$' | sort) >"$work/archive.diff" ||
      fail "the source archive differs from commit $commit: $(cat "$work/archive.diff")"
  fi
fi

# The Windows tools zip: each program and its manual as Windows text.
tools_zip=dist/vormex-tools-$version-windows.zip
if [ ! -f "$tools_zip" ]; then
  fail "$tools_zip is missing"
else
  expected_members=$(for p in "${programs[@]}"; do echo "$p.exe"; echo "$p.txt"; done | sort)
  [ "$(unzip -Z1 "$tools_zip" | sort)" = "$expected_members" ] ||
    fail "$tools_zip holds $(unzip -Z1 "$tools_zip" | tr '\n' ' ')"
  for p in "${programs[@]}"; do
    [ "$(unzip -p "$tools_zip" "$p.exe" | head -c 2)" = MZ ] || fail "$p.exe is not a Windows program"
    unzip -p "$tools_zip" "$p.txt" >"$work/$p.txt"
    grep -q "vormex $version" "$work/$p.txt" || fail "$p.txt does not name vormex $version"
    [ "$(grep -cv $'\r$' "$work/$p.txt")" = 0 ] || fail "$p.txt has lines not ended by CR LF"
    ! grep -q $'[\b\e]' "$work/$p.txt" || fail "$p.txt holds overstrikes or escape sequences"
  done
fi

# The Double Commander zip: the Linux module as dist-linux placed it and the
# install file at its root, which names that module for the extension pp.
dc_zip=dist/linux-x86_64/vormex-$version-linux-x86_64.zip
if [ ! -f "$dc_zip" ]; then
  fail "$dc_zip is missing"
else
  members=$(unzip -Z1 "$dc_zip" | sort | tr '\n' ' ')
  [ "$members" = "pluginst.inf vormex.wcx " ] || fail "$dc_zip holds $members"
  unzip -p "$dc_zip" vormex.wcx | cmp -s - dist/linux-x86_64/vormex.wcx ||
    fail "$dc_zip's vormex.wcx is not dist/linux-x86_64/vormex.wcx"
  inf=$(unzip -p "$dc_zip" pluginst.inf | tr -d '\r')
  for line in type=wcx file=vormex.wcx defaultextension=pp; do
    grep -qix "$line" <<<"$inf" || fail "$dc_zip's pluginst.inf lacks $line"
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "install_test: $failures failures" >&2
  exit 1
fi
note "all passed"
