#!/bin/sh
# The Windows stage of scripts/test.sh, which runs it on its virtual screen (DISPLAY must be set):
# installs and cross-builds what the Windows build needs (scripts/windows-deps.sh), builds the program's
# libraries and tests for 64-bit Windows with warnings as errors, makes a fresh wine prefix of its own
# inside the build folder, and runs the tests there under wine with one wine server kept for the stage
# and ended by its prefix (as root in a network namespace of its own, as the Linux whole-program tests).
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
trap 'WINEPREFIX="$WINE_TEST_PREFIX" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
trap 'exit 1' INT TERM
# The server, wine's own services (they start with the first program and outlive it: started here,
# they hold no test's output pipe open, which ctest would wait on to the test's time limit), then the
# tests.
run_tests='/usr/lib/wine/wineserver -p && { /usr/lib/wine/wine64 cmd.exe /c exit </dev/null >/dev/null 2>&1; true; } &&
  exec ctest --test-dir build-windows --output-on-failure --no-tests=error -j "$1"'
# Wine's sockets are the host's, made by its server. As root the whole stage, server and all, runs in a
# network namespace of its own (its loopback brought up), so that the fixed loopback port is the
# tests' alone; the display stays reachable through its socket file in /tmp/.X11-unix.
if [ "$(id -u)" -eq 0 ]; then
  unshare -n sh -c "ip link set lo up && $run_tests" sh "$JOBS"
else
  sh -c "$run_tests" sh "$JOBS"
fi
echo "Windows stage: $(($(date +%s) - start)) s"
