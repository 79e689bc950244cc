#!/bin/sh
# Makes the Windows program's folder as a zip, build-windows/vellumry-windows-x64.zip: installs and
# cross-builds what the Windows build needs (scripts/windows-deps.sh) and builds the program first
# when the build folder does not hold it yet (scripts/windows-test.sh builds it with the tests):
#   vellumry.exe        the program, without its debugging data (Tcl/Tk are linked in: no DLL beside it)
#   lib/tcl8.6          Tcl's scripts and encodings, which the program takes from its own folder
#   lib/tcl8            Tcl's modules (msgcat, which the Chinese buttons of the standard boxes use)
#   lib/tk8.6           Tk's scripts (no demos)
#   build/assets_info.json  the assets the program unpacks at its first start
# Usage: sh scripts/windows-zip.sh [BUILD_FOLDER]  (default build-windows). Prints the zip's path.
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build-windows}
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  WINDOWS_PREFIX=$(sh scripts/windows-deps.sh)
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DVELLUMRY_WINDOWS_PREFIX="$WINDOWS_PREFIX" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMRY_WERROR=ON >&2
fi
PREFIX=$(sed -n 's/^VELLUMRY_WINDOWS_PREFIX:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
[ -n "$PREFIX" ] || { echo "windows-zip.sh: $BUILD is no Windows build folder" >&2; exit 1; }
cmake --build "$BUILD" -j "$(nproc)" --target vellumry vellumry_assets >&2
for f in "$BUILD/vellumry.exe" "$BUILD/build/assets_info.json" "$PREFIX/lib/tcl8.6/init.tcl" \
         "$PREFIX/lib/tk8.6/tk.tcl" "$PREFIX/lib/tcl8"; do
  [ -e "$f" ] || { echo "windows-zip.sh: $f is missing" >&2; exit 1; }
done

STAGE="$BUILD/zip-stage"
ZIP="$BUILD/vellumry-windows-x64.zip"
rm -rf "$STAGE" "$ZIP"
mkdir -p "$STAGE/lib" "$STAGE/build"
x86_64-w64-mingw32-strip -o "$STAGE/vellumry.exe" "$BUILD/vellumry.exe"
cp "$BUILD/build/assets_info.json" "$STAGE/build/"
cp -R "$PREFIX/lib/tcl8.6" "$PREFIX/lib/tcl8" "$PREFIX/lib/tk8.6" "$STAGE/lib/"
# The cross-build's prefix keeps no demos, but a prefix made otherwise might.
rm -rf "$STAGE/lib/tk8.6/demos"
# Files in a fixed order, folders as entries of their own (python3's zipfile, deflated).
python3 - "$STAGE" "$ZIP" <<'PY'
import os, sys, zipfile
stage, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(target + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for folder, folders, files in os.walk(stage):
        folders.sort()
        rel = os.path.relpath(folder, stage)
        if rel != ".":
            z.write(folder, rel.replace(os.sep, "/") + "/")
        for name in sorted(files):
            path = os.path.join(folder, name)
            z.write(path, os.path.relpath(path, stage).replace(os.sep, "/"))
os.replace(target + ".part", target)
PY
rm -rf "$STAGE"
echo "$ZIP"
