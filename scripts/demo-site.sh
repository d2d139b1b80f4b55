#!/usr/bin/env bash
# Lays out the demo site in the folder given, once: later runs keep what the server saved there.
# A site laid out before the web listener gets its room pictures, and its media URLs become
# the server's own, which browsers load them from.
set -eu
dest=${1:?usage: demo-site.sh FOLDER}
src="$(cd "$(dirname "$0")/.." && pwd)/examples/demo-site"
if [ ! -e "$dest/vorda.conf" ]; then
  mkdir -p "$dest"
  cp -R "$src/." "$dest/"
  echo "demo site laid out in $dest"
elif grep -q '>http://localhost/media/' "$dest/vorda.conf"; then
  sed -i 's|>http://localhost/media/|>/media/|' "$dest/vorda.conf"
  cp -f "$src"/media/*.png "$src"/media/*.rmd "$dest/media/"
  echo "demo site in $dest now serves its media to browsers"
fi
