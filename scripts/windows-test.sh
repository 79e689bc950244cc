#!/bin/sh
# The Windows stage of scripts/test.sh, which runs it on its virtual screen (DISPLAY must be set):
# installs and cross-builds what the Windows build needs (scripts/windows-deps.sh), builds the program
# and its tests for 64-bit Windows with warnings as errors, makes the program's zip
# (scripts/windows-zip.sh), makes a fresh wine prefix of its own inside the build folder, unpacks the
# zip there into a folder whose name holds Chinese characters and blanks, and runs the tests under wine
# (the whole-program ones against that unpacked copy) with one wine server kept for the stage and ended
# by its prefix (as root in a network namespace of its own, as the Linux whole-program tests).
set -eu
cd "$(dirname "$0")/.."
[ -n "${DISPLAY:-}" ] || { echo "windows-test.sh: DISPLAY names no screen" >&2; exit 1; }
start=$(date +%s)
JOBS=$(nproc)
# Wine reads the environment's texts (the unpacked folder's Chinese name) in the locale's character set.
export LC_ALL=C.UTF-8
WINDOWS_PREFIX=$(sh scripts/windows-deps.sh)
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DVELLUMRY_WINDOWS_PREFIX="$WINDOWS_PREFIX" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMRY_WERROR=ON >/dev/null
cmake --build build-windows -j "$JOBS"
ZIP=$(sh scripts/windows-zip.sh build-windows)

WINE_TEST_PREFIX="$PWD/build-windows/wine"
sh scripts/wine-prefix.sh "$WINE_TEST_PREFIX"
# The zip unpacked as a user would, into %USERPROFILE%\Vellumry 工具 測試 of the prefix's user.
user=$(id -un)
[ -d "$WINE_TEST_PREFIX/drive_c/users/$user" ] || { echo "windows-test.sh: the prefix has no folder for $user" >&2; exit 1; }
program_name="Vellumry 工具 測試"
python3 -m zipfile -e "$ZIP" "$WINE_TEST_PREFIX/drive_c/users/$user/$program_name"
export VELLUMRY_WINDOWS_PROGRAM_FOLDER="C:\\users\\$user\\$program_name"
export WINEPREFIX="$WINE_TEST_PREFIX" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'WINEPREFIX="$WINE_TEST_PREFIX" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
trap 'exit 1' INT TERM
# The server, wine's own services (they start with the first program and outlive it: started here,
# they hold no test's output pipe open, which ctest would wait on to the test's time limit), wine's
# desktop, then the tests. The desktop (explorer.exe /desktop, which also shows wine's notification
# area) ends about a second after the last program that uses it, and the next window starts it again
# with the standard error of the test that made that window, which ctest then waits on: so it is
# started here, by a console that then waits on input ($2) that ends only with the tests.
keep="$WINE_TEST_PREFIX/stage-input"
rm -f "$keep" "$WINE_TEST_PREFIX/desktop-ready"
mkfifo "$keep"
run_tests='/usr/lib/wine/wineserver -p && { /usr/lib/wine/wine64 cmd.exe /c exit </dev/null >/dev/null 2>&1; true; } &&
  { (cd "$WINEPREFIX" && exec /usr/lib/wine/wine64 cmd.exe /c \
      "start /wait rundll32.exe user32.dll,GetDesktopWindow & echo ready>desktop-ready & pause" \
      <"$2" >/dev/null 2>&1) & } &&
  exec 8>"$2" &&
  for _ in $(seq 600); do [ -f "$WINEPREFIX/desktop-ready" ] && break; sleep 0.1; done &&
  exec ctest --test-dir build-windows --output-on-failure --no-tests=error -j "$1" --repeat until-pass:3'
# A test that fails is run again, up to twice, before it fails the stage. Now and then, on a loaded
# machine, wine itself fails a test the program has no part in: a test process that ends at its start
# with no output, a GDI call (CreateIconIndirect) that fails without an error code. Such a test passes
# when run again; one that fails three times fails the stage, and every failed run is named at the end
# (from ctest's log), so that nothing is passed over unseen.
# Wine's sockets are the host's, made by its server. As root the whole stage, server and all, runs in a
# network namespace of its own (its loopback brought up), so that the fixed loopback port is the
# tests' alone; the display stays reachable through its socket file in /tmp/.X11-unix.
status=0
if [ "$(id -u)" -eq 0 ]; then
  unshare -n sh -c "ip link set lo up || exit 1
$run_tests" sh "$JOBS" "$keep" || status=$?
else
  sh -c "$run_tests" sh "$JOBS" "$keep" || status=$?
fi
awk '/^[0-9]+\/[0-9]+ Test: /{name=$3} /^Test Failed/{print "Windows stage: a failed run of " name}' \
  build-windows/Testing/Temporary/LastTest.log >&2
echo "Windows stage: $(($(date +%s) - start)) s"
exit $status
