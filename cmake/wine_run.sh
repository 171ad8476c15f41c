#!/bin/sh
# Runs a Windows program under Wine: wine_run.sh <wineserver> <loader> <program> [args].
# The prefix's server is started first and kept for 30 s after its last program, so
# that programs started one after another, two at a time, never meet a server that
# is shutting down.  Wine's own services start with a new server's first program and
# live as long as the server: they are started here, by a program of their own with
# its output to /dev/null, so that they never hold a test program's output open.
server=$1
loader=$2
shift 2
(
  flock 9
  # (the lock's descriptor is not handed on: the server and the services would
  # hold the lock for their whole lives)
  if "$server" -p30 </dev/null >/dev/null 2>&1 9>&-; then
    "$loader" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"${WINEPREFIX:-.}/.qx-server.lock"
exec "$loader" "$@"
