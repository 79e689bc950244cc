#!/bin/sh
# The Windows stage of scripts/test.sh, which runs it on its virtual screen (DISPLAY must be set):
# installs and cross-builds what the Windows build needs (scripts/windows-deps.sh), builds the program's
# libraries and tests for 64-bit Windows with warnings as errors, makes a fresh wine prefix of its own
# inside the build folder, and runs the tests there under wine with one wine server kept for the stage
# and ended by its prefix.
set -eu
cd "$(dirname "$0")/.."
[ -n "${DISPLAY:-}" ] || { echo "windows-test.sh: DISPLAY names no screen" >&2; exit 1; }
start=$(date +%s)
JOBS=$(nproc)
WINDOWS_PREFIX=$(sh scripts/windows-deps.sh)
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DVELLUMRY_WINDOWS_PREFIX="$WINDOWS_PREFIX" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMRY_WERROR=ON >/dev/null
cmake --build build-windows -j "$JOBS"

WINE_TEST_PREFIX="$PWD/build-windows/wine"
sh scripts/wine-prefix.sh "$WINE_TEST_PREFIX"
export WINEPREFIX="$WINE_TEST_PREFIX" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
HOLDER=""
trap 'WINEPREFIX="$WINE_TEST_PREFIX" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; [ -z "$HOLDER" ] || kill "$HOLDER" 2>/dev/null || true' EXIT
trap 'exit 1' INT TERM
/usr/lib/wine/wineserver -p
# Wine's own services start with the first program and outlive it: started here, they hold no test's
# output pipe open (ctest would wait on it to the test's time limit).
/usr/lib/wine/wine64 cmd.exe /c exit </dev/null >/dev/null 2>&1
# Wine's desktop (explorer.exe /desktop, which also shows wine's notification area) ends about a
# second after the last program that uses it, and the next window starts it again with the standard
# error of the test that made that window: ctest then waits on that test to its time limit. So the
# desktop is started here, by a console that then waits on input that comes only when the stage ends.
mkfifo "$WINE_TEST_PREFIX/stage-input"
sleep 2147483647 >"$WINE_TEST_PREFIX/stage-input" &
HOLDER=$!
(cd "$WINE_TEST_PREFIX" && exec /usr/lib/wine/wine64 cmd.exe /c \
  "start /wait rundll32.exe user32.dll,GetDesktopWindow & echo ready>desktop-ready & pause" \
  <stage-input >/dev/null 2>&1) &
for _ in $(seq 600); do [ -f "$WINE_TEST_PREFIX/desktop-ready" ] && break; sleep 0.1; done
ctest --test-dir build-windows --output-on-failure --no-tests=error -j "$JOBS"
echo "Windows stage: $(($(date +%s) - start)) s"
