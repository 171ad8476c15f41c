#!/usr/bin/env bash
# A host in a process of its own on an installed qx-sim: installs the build into a
# fresh prefix, builds the plain C host against it with pkg-config, starts
# "qx-sim --family xrtv" from the prefix and runs the host with nothing but the
# environment qx-sim printed (no LD_LIBRARY_PATH of the build, no other variable).
# usage: host_on_sim.sh BUILD_DIR SOURCE_DIR C_COMPILER [SANITIZE]
set -euo pipefail
build=$1 source=$2 cc=$3 sanitize=${4:-}
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
flags=()
[ -n "$sanitize" ] && flags=("-fsanitize=$sanitize")

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(cd "$prefix" && dirname "$(find . -name libqx.so -type l | head -n1)")
libdir=${libdir#./}

# Built as the README says, against the prefix; the run path is the host's own
# business (the library's folder), the simulator's folder comes from its environment.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
read -r -a pc <<<"$(pkg-config --cflags --libs qx)"
"$cc" -std=c11 "${flags[@]}" "$source/tests/install/sim_host/sim_host.c" "${pc[@]}" \
  -Wl,-rpath,"$prefix/$libdir" -o "$work/sim_host"
unset PKG_CONFIG_PATH

# qx-sim with its control channel and output on pipes; its environment is read up
# to "ready".
coproc SIM { exec "$prefix/bin/qx-sim" --family xrtv 2>"$work/sim.err"; }
sim_pid=$SIM_PID
sim_env=()
ready=0
while IFS= read -r line <&"${SIM[0]}"; do
  [ "$line" = ready ] && { ready=1; break; }
  [[ $line =~ ^[A-Za-z_][A-Za-z_0-9]*= ]] && sim_env+=("$line")
done
[ "$ready" = 1 ] || { echo "qx-sim did not get ready:"; cat "$work/sim.err"; exit 1; }
# The sanitizer's run-time needs no order in a host it did not build.
if [ -n "$sanitize" ]; then sim_env+=("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"); fi

status=0
(cd "$work" && env -i "${sim_env[@]}" "$work/sim_host") >"$work/host.out" 2>"$work/host.err" || status=$?
echo quit >&"${SIM[1]}"
wait "$sim_pid" || true
sim_pid=
if [ "$status" != 0 ]; then
  echo "the host failed (status $status) with the environment:"
  printf '  %s\n' "${sim_env[@]}"
  cat "$work/host.out" "$work/host.err"
  exit 1
fi
for s in acq_mgrinit inst_on inst_check_identity inst_off acq_mgrclose; do
  grep -qx "$s: NO_ERROR" "$work/host.out" || { echo "no $s step:"; cat "$work/host.out"; exit 1; }
done
echo "a separate host ran a power cycle on qx-sim from $prefix"
