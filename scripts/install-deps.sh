#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
set -eu
packages="g++ make cmake python3 zlib1g-dev libcrypt-dev libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev tmux libgif-dev libpng-dev pkg-config libmicrohttpd-dev libwslay-dev nettle-dev nodejs npm chromium dpkg-dev file systemd logrotate groff-base"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# Node and npm may come from elsewhere than Debian's packages; any node 20 or later will do.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=$(echo "$missing" | tr ' ' '\n' | grep -v -x -e nodejs -e npm | tr '\n' ' ')
fi
if [ -n "$(echo "$missing" | tr -d ' ')" ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing:$missing"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
fi
# The web client's browser test drives the system's Chromium with playwright-core, pinned by
# web/test/package-lock.json and installed into web/test/node_modules (never a browser of its own).
web_test="$(cd "$(dirname "$0")/.." && pwd)/web/test"
if [ ! -e "$web_test/node_modules/playwright-core/package.json" ]; then
  echo "installing the web client's test packages"
  (cd "$web_test" && npm ci --no-audit --no-fund --loglevel=error)
fi
