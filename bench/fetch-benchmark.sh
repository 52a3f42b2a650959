#!/usr/bin/env bash
# Fetches the sources of Google Benchmark for the i686 cross build: Debian's
# source package `benchmark`, the same version as the installed
# libbenchmark-dev, unpacked under build/. The machine has no binary package
# for MinGW, so bench/CMakeLists.txt builds these sources with the cross
# compiler.
#
# apt runs with a private sources list (the machine's own entries, turned
# into deb-src entries) and private state and cache folders, so the
# machine's apt setup stays as it was.
#   bench/fetch-benchmark.sh [DESTINATION]   (default: build/bench-deps)
# Prints the path of the unpacked source tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=$(realpath -m "${1:-$root/build/bench-deps}")
system_sources=/etc/apt/sources.list.d/debian.sources

version=$(dpkg-query -W -f='${Version}' libbenchmark-dev 2>/dev/null || true)
if [ -z "$version" ]; then
    echo "fetch-benchmark: libbenchmark-dev is not installed (tools/install-deps.sh)" >&2
    exit 1
fi
upstream=${version%-*}
upstream=${upstream#*:}
tree="$dest/benchmark-$upstream"
if [ -f "$tree/CMakeLists.txt" ]; then
    echo "$tree"
    exit 0
fi

apt_dir="$dest/apt"
mkdir -p "$apt_dir/etc" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
sed -e 's/^Types:.*/Types: deb-src/' "$system_sources" >"$apt_dir/etc/deb-src.sources"

apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/etc/deb-src.sources"
    -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State=$apt_dir/state"
    -o Dir::State::status=/var/lib/dpkg/status
    -o "Dir::Cache=$apt_dir/cache"
    -o APT::Sandbox::User=root
)
apt-get "${apt_options[@]}" -qq update >&2

# dpkg-source unpacks into the current folder.
download="$dest/download"
rm -rf "$download"
mkdir -p "$download"
(cd "$download" && apt-get "${apt_options[@]}" -qq source "benchmark=$version" >&2)
unpacked=$(find "$download" -mindepth 1 -maxdepth 1 -type d -name 'benchmark-*' | head -n 1)
if [ -z "$unpacked" ] || [ ! -f "$unpacked/CMakeLists.txt" ]; then
    echo "fetch-benchmark: apt-get source gave no source tree" >&2
    exit 1
fi
rm -rf "$tree"
mv "$unpacked" "$tree"
echo "$tree"
