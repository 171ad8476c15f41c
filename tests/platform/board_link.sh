#!/usr/bin/env bash
# Runs the Windows board-link test against the natively built board emulator: the
# emulator's pseudo-terminal becomes a COM port of the Wine prefix
# ($WINEPREFIX/dosdevices/comN is a link to it), its control channel a FIFO.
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
mkfifo "$work/control"
# The emulator runs until its standard input closes; its first output line is the
# pseudo-terminal to use.
mkfifo "$work/in" "$work/out"
"$sim" --family xrtv --exit-on-eof --control "$work/control" <"$work/in" >"$work/out" &
sim_pid=$!
exec {to_sim}>"$work/in"
if ! read -r -t 20 pty <"$work/out" || [ -z "$pty" ]; then
  echo "board_link: the emulator gave no port"
  exit 1
fi
ln -sfn "$pty" "$link"
QX_BOARD_COM="COM$number" QX_BOARD_CONTROL="$work/control" "$@"
