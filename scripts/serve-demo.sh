#!/usr/bin/env bash
# Serves the site in FOLDER in the foreground with the server SERVER on PORT, and to browsers on
# WEBPORT. The server ignores Ctrl-C by design, so that a stray keystroke cannot end a site;
# here Ctrl-C is passed on as SIGTERM, which stops it.
set -u
usage="usage: serve-demo.sh SERVER FOLDER PORT WEBPORT"
server=$(cd "$(dirname "${1:?$usage}")" && pwd)/$(basename "$1")
cd "${2:?$usage}"
"$server" -f -p "${3:?$usage}" -w "${4:?$usage}" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null' INT TERM
# Once the site serves, say where a browser finds it.
for _ in $(seq 50); do
  grep -q "Listening socket established" vorda.log 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && echo "open http://localhost:$4/"
wait "$pid"  # returns early when Ctrl-C arrives...
wait "$pid"  # ...and then the server has been asked to stop
