#!/usr/bin/env bash
# Builds the .deb of the build with CPack, checks its control data (dependencies,
# the shlibs file and the ldconfig trigger), unpacks it into a scratch root with
# dpkg -x and runs the programs and the Python package from there.
# usage: package_deb.sh BUILD_DIR SOURCE_DIR   (an unsanitized build)
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
# CPack says nothing to warn of (it warned of every library without a soname).
if grep -i 'warning' "$work/cpack.log"; then echo "cpack warned"; exit 1; fi
deb=$(find "$work/out" -maxdepth 1 -name 'qx_*.deb' | head -n1)
[ -n "$deb" ] || { echo "no qx_*.deb"; cat "$work/cpack.log"; exit 1; }

# Control data.
dpkg-deb -f "$deb" Package Version Architecture Depends >"$work/control"
grep -q '^Package: qx$' "$work/control"
depends=$(sed -n 's/^Depends: //p' "$work/control")
for need in libc6 libstdc++6 python3; do
  [[ ", $depends" == *", $need "* || ", $depends" == *", $need,"* || ", $depends" == *", $need" ]] ||
    { echo "Depends lacks $need: $depends"; exit 1; }
done
mkdir "$work/control.d"
dpkg-deb -e "$deb" "$work/control.d"
grep -qx 'activate-noawait ldconfig' "$work/control.d/triggers" || { echo "no ldconfig trigger"; exit 1; }
# libqx alone: the stand-ins for the maker's libraries provide nothing to packages
# built against those libraries.
[ "$(cat "$work/control.d/shlibs")" = "libqx 0 qx (>= 0.1.0)" ] || { echo "shlibs:"; cat "$work/control.d/shlibs"; exit 1; }
# the acquisition lock's folder, made for the group qx at install
grep -q 'install -d -o root -g qx -m 2770 /var/lib/qx/lock' "$work/control.d/postinst" || { echo "no lock folder in postinst"; exit 1; }

# Contents: every part in its place.
root=$work/root
dpkg -x "$deb" "$root"
dpkg-deb -c "$deb" >"$work/contents"
for f in usr/lib/libqx.so.0 usr/include/qx/qx.h usr/bin/ramp_test usr/bin/qxcheck usr/bin/qx-sim \
         usr/bin/qx-session usr/bin/qx-sim-board usr/bin/qx-sim-motion usr/bin/qx-sim-serial usr/bin/qx-sim-readout \
         usr/lib/qx-stand-in/libZoDer.so usr/lib/qx-stand-in/libKelmCANopen.so \
         usr/lib/python3/dist-packages/qx/__init__.py usr/lib/python3/dist-packages/qx/_layout.py \
         usr/lib/python3/dist-packages/qx/py.typed usr/lib/pkgconfig/qx.pc usr/lib/cmake/qx/qxConfig.cmake \
         usr/share/doc/qx/copyright usr/share/doc/qx/changelog.gz usr/share/doc/qx/README.md \
         usr/share/doc/qx/docs/python.md usr/share/doc/qx/docs/session.md; do
  [ -e "$root/$f" ] || { echo "not in the package: $f"; exit 1; }
done
# The GigE Vision frame-grabber library (built where Aravis was found) brings the
# dependency on Aravis's run-time library.
if [ -e "$root/usr/lib/qx-gige/libZoDer.so" ]; then
  [[ "$depends" == *libaravis-0.8-0* ]] || { echo "Depends lacks Aravis: $depends"; exit 1; }
fi
for p in "$root"/usr/bin/*; do
  [ -e "$root/usr/share/man/man1/$(basename "$p").1.gz" ] || { echo "no manual page: $p"; exit 1; }
done
if find "$root/usr/share/man" -type f ! -name '*.gz' | grep .; then echo "manual pages not gzipped"; exit 1; fi
gzip -t "$root/usr/share/doc/qx/changelog.gz"

# Debian's package checker finds no error (its warnings and notes are printed).
command -v lintian >/dev/null || { echo "lintian is not installed (apt-get install lintian)"; exit 1; }
lintian --allow-root --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E: ' "$work/lintian.log"; then echo "lintian found errors"; exit 1; fi

# The programs from the scratch root find the library and the stand-ins by their
# run paths, not through this build.
ramp=$source/examples/ramps/p5c25.p4711
bin=$root/usr/bin
"$bin/ramp_test" "$ramp" | grep -qx '#  17- 20  nPoints            = 240'
"$bin/qxcheck" cal "$source/examples/cal/tvr.cal"
(cd "$work" && "$bin/qx-session" --quiet --out "$work/session")
# The console, where the build has it (cpp-httplib present): in the package, and it
# starts on the simulator, prints its URL and ends on "quit".
if [ -e "$build/bin/qx-console" ]; then
  [ -e "$root/usr/bin/qx-console" ] || { echo "not in the package: usr/bin/qx-console"; exit 1; }
  echo quit | "$bin/qx-console" --sim xrtv --port 0 >"$work/console.out" ||
    { echo "the package's qx-console failed"; exit 1; }
  grep -q '^http://127.0.0.1:[0-9]*/?token=[0-9a-f]\{32\}$' "$work/console.out" ||
    { echo "the package's qx-console printed:"; cat "$work/console.out"; exit 1; }
fi
grep -q '^  "error": "NO_ERROR",$' "$work/session/session.json"
ldd "$bin/qxcheck" | grep 'libqx.so' | grep -q "$root/usr/bin/../lib/libqx.so" ||
  { echo "qxcheck does not load the package's libqx:"; ldd "$bin/qxcheck"; exit 1; }

mkfifo "$work/in" "$work/sim.out"
"$bin/qx-sim" --family xrtv <"$work/in" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
exec 3>"$work/in" 4<"$work/sim.out"
config=
while IFS= read -r -t 30 line <&4; do
  [ "$line" = ready ] && break
  case $line in QX_CONFIG_DIR=*) config=${line#QX_CONFIG_DIR=} ;; esac
done
[ -n "$config" ] || { echo "the package's qx-sim gave no environment"; cat "$work/sim.err"; exit 1; }
# Its configuration links to the package's stand-ins.
[ "$(readlink -f "$config/libZoDer.so")" = "$(readlink -f "$root/usr/lib/qx-stand-in/libZoDer.so")" ] ||
  { echo "qx-sim links $(readlink -f "$config/libZoDer.so")"; exit 1; }
echo quit >&3
exec 3>&-
wait "$sim_pid"
sim_pid=

# The Python package finds the package's library.
got=$(cd "$work" && env -u QX_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
  "import qx; print(qx.library_path()); print(qx.Ramp.read('$ramp').header.nPoints)")
[ "$got" = "$root/usr/lib/libqx.so.0
240" ] || { echo "python3 -c 'import qx' from the package: $got"; exit 1; }
echo "package $(basename "$deb") checked"
