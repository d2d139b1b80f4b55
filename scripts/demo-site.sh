#!/usr/bin/env bash
# Lays out the demo site in the folder given, once: later runs keep what the server saved there.
set -eu
dest=${1:?usage: demo-site.sh FOLDER}
src="$(cd "$(dirname "$0")/.." && pwd)/examples/demo-site"
if [ ! -e "$dest/vorda.conf" ]; then
  mkdir -p "$dest"
  cp -R "$src/." "$dest/"
  echo "demo site laid out in $dest"
fi
