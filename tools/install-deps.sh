#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, as root.
# Quick when everything is present: it asks dpkg first and touches apt only
# for what is missing.
set -euo pipefail

packages=(
  cmake make ninja-build g++ clang clang-format libclang-rt-14-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  googletest libgtest-dev libbenchmark-dev zlib1g-dev libdeflate-dev liblz4-dev
  liblzma-dev pigz zstd valgrind e2fsprogs time tar
  wine wine32:i386 wine64 fonts-wine xvfb xauth x11-utils xdotool imagemagick
  dpkg-dev zip unzip python3 lintian man-db groff-base pkgconf binutils gzip file
  doublecmd-gtk evilwm iproute2 procps util-linux xclip tzdata acl strace
  emscripten nodejs chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

# The web build packs with npm and its tests install their browser driver
# with it. A nodejs from outside Debian carries its own npm (and Debian's
# npm package would conflict with it); Debian's nodejs needs Debian's npm.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=900 update -qq
apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The posix thread model of the cross compiler is what GoogleTest needs.
update-alternatives --set i686-w64-mingw32-g++ /usr/bin/i686-w64-mingw32-g++-posix >/dev/null 2>&1 || true
update-alternatives --set i686-w64-mingw32-gcc /usr/bin/i686-w64-mingw32-gcc-posix >/dev/null 2>&1 || true
update-alternatives --set x86_64-w64-mingw32-g++ /usr/bin/x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || true
update-alternatives --set x86_64-w64-mingw32-gcc /usr/bin/x86_64-w64-mingw32-gcc-posix >/dev/null 2>&1 || true
