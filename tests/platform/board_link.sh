#!/usr/bin/env bash
# Runs the Windows board-link test against the natively built board emulator: the
# emulator's pseudo-terminal becomes a COM port of the Wine prefix
# ($WINEPREFIX/dosdevices/comN is a link to it), its control input a FIFO.
# Usage: board_link.sh SIM_BOARD WINEPREFIX PORT_NUMBER RUNNER... (RUNNER: how to
# start the Windows test program, the Wine loader first).  Exit 77 (skipped)
# without the emulator or the prefix.
set -u
sim=$1
export WINEPREFIX=$2
number=$3
shift 3
if [ ! -x "$sim" ]; then
  echo "board_link: no native board emulator at $sim (build the default preset first)"
  exit 77
fi
if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX/dosdevices" ]; then
  echo "board_link: no Wine prefix with a dosdevices folder (WINEPREFIX=${WINEPREFIX:-})"
  exit 77
fi
work=$(mktemp -d)
link="$WINEPREFIX/dosdevices/com$number"
sim_pid=
cleanup() {
  exec {to_sim}>&- 2>/dev/null || true
  if [ -n "$sim_pid" ]; then
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -f "$link"
  rm -rf "$work"
}
trap cleanup EXIT
# The emulator's control channel is its standard input, a FIFO held open here so
# that each command the test writes (and closes) does not end it; its answers go to
# a file whose first line is the pseudo-terminal to use.
mkfifo "$work/control"
"$sim" --family xrtv --exit-on-eof <"$work/control" >"$work/out" &
sim_pid=$!
exec {to_sim}>"$work/control"
pty=
for _ in $(seq 200); do
  if [ -s "$work/out" ]; then
    pty=$(head -n 1 "$work/out")
    break
  fi
  sleep 0.1
done
if [ -z "$pty" ] || [ ! -e "$pty" ]; then
  echo "board_link: the emulator gave no port"
  exit 1
fi
ln -sfn "$pty" "$link"
QX_BOARD_COM="COM$number" QX_BOARD_CONTROL="$work/control" "$@"
