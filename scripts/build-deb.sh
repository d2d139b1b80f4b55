#!/usr/bin/env bash
# Builds the Debian package: a Release build in TREE, installed under /usr, packed by CPack's
# DEB generator. The package, vordad_VERSION_ARCH.deb, is copied into OUT and its path printed.
set -eu
usage="usage: build-deb.sh TREE OUT"
tree=${1:?$usage}
out=${2:?$usage}
src="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$src" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DVORDAD_TESTS=OFF -DVORDAD_BENCH=OFF -DVORDAD_STATIC=OFF >/dev/null
cmake --build "$tree" -j "${JOBS:-$(nproc)}" >/dev/null
tree="$(cd "$tree" && pwd)"
rm -rf "$tree/deb"
(cd "$tree" && cpack --config CPackConfig.cmake -B "$tree/deb" >/dev/null)
deb=$(ls "$tree"/deb/*.deb)
mkdir -p "$out"
cp "$deb" "$out/"
echo "$out/$(basename "$deb")"
