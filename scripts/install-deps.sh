#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
set -eu
packages="g++ make cmake python3 zlib1g-dev libcrypt-dev libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev tmux libgif-dev libpng-dev pkg-config libmicrohttpd-dev libwslay-dev nettle-dev"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing:$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
