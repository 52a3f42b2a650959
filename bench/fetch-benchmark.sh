#!/usr/bin/env bash
# Fetches the sources that the cross builds of the benchmark compile with
# their own compiler: Debian's source packages of Google Benchmark,
# libdeflate, LZ4 and xz-utils (liblzma), each the same version as the
# installed -dev package, unpacked side by side under build/bench-deps. The
# machine has no binary packages of them for MinGW; bench/CMakeLists.txt
# builds these trees with whatever toolchain the build uses, 32-bit or
# 64-bit.
#
# apt runs with a private sources list (the machine's own entries, turned
# into deb-src entries) and private state and cache folders, so the
# machine's apt setup stays as it was.
#   bench/fetch-benchmark.sh [DESTINATION]   (default: build/bench-deps)
# Prints the destination folder, which holds benchmark-*, libdeflate-*,
# lz4-* and xz-utils-*.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=$(realpath -m "${1:-$root/build/bench-deps}")
system_sources=/etc/apt/sources.list.d/debian.sources

# source package, installed binary package that fixes the version, a file
# that every unpacked tree holds
sources=(
    "benchmark libbenchmark-dev CMakeLists.txt"
    "libdeflate libdeflate-dev libdeflate.h"
    "lz4 liblz4-dev lib/lz4.c"
    "xz-utils liblzma-dev src/liblzma/api/lzma.h"
)

apt_dir="$dest/apt"
apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/etc/deb-src.sources"
    -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State=$apt_dir/state"
    -o Dir::State::status=/var/lib/dpkg/status
    -o "Dir::Cache=$apt_dir/cache"
    -o APT::Sandbox::User=root
)
updated=0

for entry in "${sources[@]}"; do
    read -r package binary marker <<<"$entry"
    version=$(dpkg-query -W -f='${Version}' "$binary" 2>/dev/null || true)
    if [ -z "$version" ]; then
        echo "fetch-benchmark: $binary is not installed (tools/install-deps.sh)" >&2
        exit 1
    fi
    upstream=${version%-*}
    upstream=${upstream#*:}
    tree="$dest/$package-$upstream"
    if [ -f "$tree/$marker" ]; then
        continue
    fi
    if [ "$updated" -eq 0 ]; then
        mkdir -p "$apt_dir/etc" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
        sed -e 's/^Types:.*/Types: deb-src/' "$system_sources" >"$apt_dir/etc/deb-src.sources"
        apt-get "${apt_options[@]}" -qq update >&2
        updated=1
    fi
    # dpkg-source unpacks into the current folder.
    download="$dest/download"
    rm -rf "$download"
    mkdir -p "$download"
    (cd "$download" && apt-get "${apt_options[@]}" -qq source "$package=$version" >&2)
    unpacked=$(find "$download" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
    if [ -z "$unpacked" ] || [ ! -f "$unpacked/$marker" ]; then
        echo "fetch-benchmark: apt-get source $package gave no source tree" >&2
        exit 1
    fi
    rm -rf "$tree"
    mv "$unpacked" "$tree"
    rm -rf "$download"
done
echo "$dest"
