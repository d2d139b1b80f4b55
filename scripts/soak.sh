#!/usr/bin/env bash
# Soaks a server of its own with vordasoak: lays out a site of ROOMS open rooms in a scratch
# folder, starts SERVER there in the foreground on a free loopback port, runs TOOL against it
# with the options that follow, then stops the server with SIGTERM and checks that it ended in
# order (status 0, "Server Stop") with nothing on its standard error from the sanitizers.
#
#   scripts/soak.sh SERVER TOOL ROOMS [vordasoak options]
#
# The long soak, against the Release build (see README, "Soak"):
#   nice scripts/soak.sh build/release/vordad build/release/vordasoak 250 -n 10000 -t 600
#
# The folder is removed when everything passed and kept (its path printed) when not.
set -u

if [ $# -lt 3 ]; then
  echo "usage: scripts/soak.sh SERVER TOOL ROOMS [vordasoak options]" >&2
  exit 2
fi
server=$(realpath "$1") tool=$(realpath "$2") rooms=$3
shift 3

# Every user is a descriptor in the tool and one in the server.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

work=$(mktemp -d "${TMPDIR:-/tmp}/vordasoak.XXXXXX")
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/media/props"
{
  echo "<sitename address=127.0.0.1 port=$port hidden>Soak</sitename>"
  echo "<propurl src=media/props/>http://127.0.0.1/props/</propurl>"
  echo "<baseurl src=media/>http://127.0.0.1/media/</baseurl>"
  echo "<room id=100 name=\"Gate\" gate maxocc=10000 desc= src=></room>"
  echo "<room id=101 name=\"Timeout\" timeout hidden staff desc= src=></room>"
  for ((i = 1; i < rooms; ++i)); do
    echo "<room id=$((101 + i)) name=\"Room $i\" maxocc=10000 desc= src=></room>"
  done
} > "$work/vorda.conf"

(cd "$work" && exec "$server" -f -b 127.0.0.1 -p "$port" < /dev/null > /dev/null 2> stderr.txt) &
pid=$!
for ((i = 0; i < 300; ++i)); do
  grep -q "Listening socket established" "$work/vorda.log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done

"$tool" -p "$pid" -l "$work/vorda.log" "$@" "127.0.0.1:$port"
status=$?

kill -TERM "$pid" 2>/dev/null
wait "$pid"
server_status=$?
if [ "$server_status" -ne 0 ] || ! grep -q "Server Stop" "$work/vorda.log"; then
  echo "FAILED: the server did not end in order after SIGTERM (status $server_status)"
  status=1
fi
if grep -qE "AddressSanitizer|LeakSanitizer|runtime error" "$work/stderr.txt"; then
  echo "FAILED: the sanitizers reported:"
  head -50 "$work/stderr.txt"
  status=1
fi
if [ "$status" -eq 0 ]; then
  rm -rf "$work"
else
  echo "the site, its log and the server's standard error are kept in $work"
fi
exit "$status"
