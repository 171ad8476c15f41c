#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks what landed there, and builds two
# programs outside the tree against it: one with find_package(qx), one with
# pkg-config.  Both, and the installed tools, read a sample ramp.
# usage: install_and_consume.sh BUILD_DIR SOURCE_DIR C_COMPILER [SANITIZE]
set -euo pipefail
build=$1 source=$2 cc=$3 sanitize=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
flags=()
[ -n "$sanitize" ] && flags=("-fsanitize=$sanitize")

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

libdir=$(cd "$prefix" && dirname "$(find . -name libqx.so -type l | head -n1)")
libdir=${libdir#./}
fail=0
# The library with its soname link and its real file.
soname=$(cd "$prefix/$libdir" && ls libqx.so.[0-9]* 2>/dev/null | wc -l)
[ "$soname" -ge 2 ] || { echo "libqx.so.N and libqx.so.N.M.P not installed"; exit 1; }
for f in "$libdir/libqx.so" include/qx/qx.h include/qx/ramps.h \
         bin/ramp_test bin/qxcheck bin/qx-sim-board bin/qx-sim bin/qx-session \
         bin/qx-sim-motion bin/qx-sim-serial bin/qx-sim-readout \
         "$libdir/qx-stand-in/libKelmCANopen.so" "$libdir/qx-stand-in/libqx_cansim.so" \
         "$libdir/qx-stand-in/libqx_rtio.so" "$libdir/qx-stand-in/libqx_rtiosim.so" \
         share/man/man1/ramp_test.1 share/man/man1/qxcheck.1 share/man/man1/qx-sim-board.1 \
         share/man/man1/qx-sim.1 share/man/man1/qx-session.1 "$libdir/qx-stand-in/libZoDer.so" \
         share/man/man1/qx-sim-serial.1 share/man/man1/qx-sim-readout.1 \
         "$libdir/cmake/qx/qxConfig.cmake" "$libdir/cmake/qx/qxConfigVersion.cmake" \
         "$libdir/cmake/qx/qxTargets.cmake" "$libdir/pkgconfig/qx.pc"; do
  if [ ! -e "$prefix/$f" ]; then
    echo "not installed: $f"
    fail=1
  fi
done
# Every installed program has a manual page.
for p in "$prefix"/bin/*; do
  [ -e "$prefix/share/man/man1/$(basename "$p").1" ] || { echo "no manual page: $p"; fail=1; }
done
[ "$fail" = 0 ]

ramp=$source/examples/ramps/p5c25.p4711
expected="nPoints 240 first 0"

# Installed tools find the library and the stand-ins by their run paths.
"$prefix/bin/ramp_test" "$ramp" | grep -qx '#  17- 20  nPoints            = 240'

# The installed session finds the frame-grabber stand-ins beside it.
(cd "$work" && "$prefix/bin/qx-session" --quiet --out "$work/session")
grep -q '^  "error": "NO_ERROR",$' "$work/session/session.json"

# The Python package, with the layout and paths the build wrote for it; its
# interpreter cannot load a sanitized library, so it is imported only from a
# plain build.
pydir=$(cd "$prefix" && dirname "$(find . -path '*/qx/__init__.py' | head -n1)")
pydir=${pydir#./}
for f in __init__.py _layout.py _install.py py.typed; do
  [ -e "$prefix/$pydir/$f" ] || { echo "Python package: $f not installed"; exit 1; }
done
if [ -z "$sanitize" ] && [ -x /usr/bin/python3 ]; then
  got=$(cd "$work" && env -u QX_LIBRARY PYTHONPATH="$prefix/$pydir/.." /usr/bin/python3 -c \
    "import qx; h = qx.Ramp.read('$ramp').header; print(qx.library_path()); print('nPoints', h.nPoints)")
  case $got in "$prefix/$libdir/libqx.so"*"nPoints 240") ;; *) echo "installed Python package: $got"; exit 1 ;; esac
fi

# find_package(qx) and qx::qx.
cmake -S "$source/tests/install/consumer" -B "$work/cmake-consumer" -G Ninja \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="${flags[*]-}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]-}" >"$work/consumer.log"
cmake --build "$work/cmake-consumer" >>"$work/consumer.log"
got=$("$work/cmake-consumer/consumer" "$ramp")
[ "$got" = "$expected" ] || { echo "find_package consumer printed: $got"; exit 1; }

# pkg-config.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
read -r -a pc <<<"$(pkg-config --cflags --libs qx)"
"$cc" -std=c11 "${flags[@]}" "$source/tests/install/consumer/consumer.c" "${pc[@]}" -o "$work/pc-consumer"
got=$(LD_LIBRARY_PATH=$prefix/$libdir "$work/pc-consumer" "$ramp")
[ "$got" = "$expected" ] || { echo "pkg-config consumer printed: $got"; exit 1; }
echo "installed and consumed from $prefix"
