#!/usr/bin/env bash
# The Windows zip: built with CPack from the mingw build, unpacked; bin\ holds qx.dll
# and the programs but no stand-in for the maker's libraries (those are in
# lib\qx-stand-in\), and ramp_test.exe and qxcheck.exe run from bin\ as unpacked.
# usage: package_zip.sh BUILD_DIR SOURCE_DIR RUNNER...   (RUNNER: how to start a .exe)
set -euo pipefail
build=$1 source=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
zip=$(find "$work/out" -maxdepth 1 -name 'qx-*-windows-x86_64.zip' | head -n1)
[ -n "$zip" ] || { echo "no qx-*-windows-x86_64.zip"; cat "$work/cpack.log"; exit 1; }
mkdir "$work/root"
(cd "$work/root" && cmake -E tar xf "$zip")
top=$(find "$work/root" -mindepth 1 -maxdepth 1 -type d | head -n1)
bin=$top/bin stand_in=$top/lib/qx-stand-in

# The stand-ins, each with the simulation it links, are in their folder and nowhere
# in bin\ (nor anywhere else).
stand_ins="KelmCANopen.dll qx_cansim.dll ZoDer.dll pulsaracq.dll qx_fgsim.dll MotionWrapperInterface.dll
           qx_mwisim.dll qx_rtio.dll qx_rtiosim.dll"
fail=0
for dll in $stand_ins; do
  [ -e "$stand_in/$dll" ] || { echo "not in lib/qx-stand-in: $dll"; fail=1; }
done
# Nor any other stand-in the build makes (the test variants are not installed).
for dll in $stand_ins ZoDerDamaged.dll SEIDrv32.dll qx_quadsim.dll; do
  found=$(find "$top" -iname "$dll" ! -path "$stand_in/*")
  [ -z "$found" ] || { echo "a stand-in outside lib/qx-stand-in: $found"; fail=1; }
done
for f in qx.dll ramp_test.exe qxcheck.exe; do
  [ -e "$bin/$f" ] || { echo "not in bin: $f"; fail=1; }
done
[ "$fail" = 0 ] || { (cd "$top" && find . -type f | sort); exit 1; }

# The programs run from bin\ as unpacked: qx.dll loads without the CAN library
# (delay-loaded), and neither tool needs a stand-in.
out=$("$@" "$bin/ramp_test.exe" "$source/examples/ramps/p5c25.p4711" | tr -d '\r')
grep -qx '#  17- 20  nPoints            = 240' <<<"$out" || { echo "ramp_test.exe from the zip:"; echo "$out"; exit 1; }
"$@" "$bin/qxcheck.exe" cal "$source/examples/cal/tvr.cal" || { echo "qxcheck.exe cal from the zip failed"; exit 1; }
"$@" "$bin/qxcheck.exe" --version | tr -d '\r' | grep -q '^qxcheck (qx) ' || { echo "qxcheck.exe --version"; exit 1; }
echo "package $(basename "$zip") checked"
