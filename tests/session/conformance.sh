#!/usr/bin/env bash
# One conformance run: a measurement session through qx-session on the instrument of
# a configuration directory, checked from its session.json.
#   conformance.sh QX_SIM QX_SESSION FAMILY    starts `qx-sim --family FAMILY` and
#                                              runs against it, then stops it and
#                                              checks that it left nothing behind
#   conformance.sh QX_SIM QX_SESSION instrument
#                                              runs against $QX_CONFIG_DIR (a real
#                                              instrument) when QX_CONFORMANCE_INSTRUMENT=1
# Status 77 (skipped) for a family this build cannot simulate, or for the instrument
# when not asked for.
set -euo pipefail
sim=$1 session=$2 family=$3
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

check_session() {
  local json=$work/out/session.json
  [ -f "$json" ] || { echo "no session.json"; return 1; }
  grep -q '^  "error": "NO_ERROR",$' "$json" || { echo "session failed:"; cat "$json"; return 1; }
  for step in "open acquisition" "power on" "identity" "ramp set" "find ramp" "load ramp" "start ramp" \
              "grab frames" "wait ramp" "power off" "close acquisition"; do
    grep -q "{\"step\": \"$step\", \"result\": 0, \"error\": \"NO_ERROR\", \"skipped\": false" "$json" ||
      { echo "step $step missing or failed"; cat "$json"; return 1; }
  done
  for n in 1 2 3 4 5; do
    head -c 2 "$work/out/frame$n.pgm" | grep -q P5 || { echo "frame$n.pgm missing"; return 1; }
  done
  ! cmp -s "$work/out/frame1.pgm" "$work/out/frame2.pgm" || { echo "the scanner did not move"; return 1; }
  grep -q '<img class="frame"' "$work/out/report.html" || { echo "report.html missing or without frames"; return 1; }
}

# A simulated instrument's surface comes back from the fit: a 100 nm step (within 1 nm).
check_fit() {
  grep -Eq '"step_nm": (99(\.[0-9]*)?|100(\.[0-9]*)?),' "$work/out/session.json" ||
    { echo "the fit did not find the simulated step:"; grep '"fit"' "$work/out/session.json"; return 1; }
}

if [ "$family" = instrument ]; then
  if [ "${QX_CONFORMANCE_INSTRUMENT:-}" != 1 ] || [ -z "${QX_CONFIG_DIR:-}" ]; then
    echo "skipped: set QX_CONFORMANCE_INSTRUMENT=1 and QX_CONFIG_DIR to check a real instrument"
    exit 77
  fi
  "$session" --config "$QX_CONFIG_DIR" --out "$work/out" --quiet || true
  check_session
  exit 0
fi

mkfifo "$work/in" "$work/out.fifo"
"$sim" --family "$family" <"$work/in" >"$work/out.fifo" 2>"$work/sim.err" &
sim_pid=$!
exec 3>"$work/in" 4<"$work/out.fifo"
config=
while IFS= read -r -t 30 line <&4; do
  [ "$line" = ready ] && break
  export "${line?}"
  case $line in QX_CONFIG_DIR=*) config=${line#QX_CONFIG_DIR=} ;; esac
done
if [ -z "$config" ]; then
  wait "$sim_pid" && status=0 || status=$?
  sim_pid=
  cat "$work/sim.err"
  if [ "$status" = 3 ]; then exit 77; fi
  echo "qx-sim gave no environment (status $status)"
  exit 1
fi
"$session" --config "$config" --out "$work/out" --quiet || true
check_session
check_fit
echo quit >&3
exec 3>&-
wait "$sim_pid"
sim_pid=
[ ! -e "$config" ] || { echo "qx-sim left $config behind"; exit 1; }
echo "conformance $family: ok"
