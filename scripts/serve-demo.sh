#!/usr/bin/env bash
# Serves the site in FOLDER in the foreground with the server SERVER on PORT. The server
# ignores Ctrl-C by design, so that a stray keystroke cannot end a site; here Ctrl-C is passed
# on as SIGTERM, which stops it.
set -u
usage="usage: serve-demo.sh SERVER FOLDER PORT"
server=$(cd "$(dirname "${1:?$usage}")" && pwd)/$(basename "$1")
cd "${2:?$usage}"
"$server" -f -p "${3:?$usage}" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null' INT TERM
wait "$pid"  # returns early when Ctrl-C arrives...
wait "$pid"  # ...and then the server has been asked to stop
