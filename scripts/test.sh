#!/bin/sh
# Installs what is missing, builds everything warning-free and runs every test: the unit, window (gui)
# and whole-program (e2e) tests on a virtual screen, the unit and window tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, the config.ini
# parser fuzzed, and the Windows build (mingw-w64) with its tests under wine.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
JOBS=$(nproc)

# A virtual screen of our own for the window tests, on the first display number that nothing else
# holds: no lock or socket file, and the server could take it (another network namespace or chroot
# may hold its abstract socket).
display=""
for n in 91 92 93 94 95 96 97 98 99; do
  [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ] || continue
  ! xdpyinfo -display ":$n" >/dev/null 2>&1 || continue
  Xvfb ":$n" -screen 0 1600x1000x24 -noreset -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 50); do
    kill -0 $XVFB_PID 2>/dev/null || break
    xdpyinfo -display ":$n" >/dev/null 2>&1 && { display=":$n"; break; }
    sleep 0.1
  done
  [ -n "$display" ] && break
  kill $XVFB_PID 2>/dev/null || true
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
trap 'kill $XVFB_PID 2>/dev/null || true' EXIT INT TERM
export DISPLAY="$display"

echo "== g++ build (warnings are errors) and all tests"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
  -DVELLUMRY_WERROR=ON >/dev/null
cmake --build build-test -j "$JOBS"
# The whole-program tests use the fixed loopback port, which anything else on the machine may hold.
# As root they run in a network namespace of their own (its loopback brought up); the display stays
# reachable there through its socket file in /tmp/.X11-unix. Labels are patterns: match them whole.
if [ "$(id -u)" -eq 0 ]; then
  ctest --test-dir build-test --output-on-failure --no-tests=error -j "$JOBS" -LE '^e2e$'
  unshare -n sh -c 'ip link set lo up && exec ctest --test-dir build-test --output-on-failure --no-tests=error -j "$1" -L "$2"' \
    sh "$JOBS" '^e2e$'
else
  ctest --test-dir build-test --output-on-failure -j "$JOBS"
fi

echo "== clang build with AddressSanitizer + UndefinedBehaviorSanitizer: unit and window tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DVELLUMRY_WERROR=ON -DVELLUMRY_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$JOBS"
# Tk and fontconfig keep caches for the life of the process: leaks are checked in the unit tests only.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j "$JOBS" -L unit
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j "$JOBS" -L gui

echo "== clang build with ThreadSanitizer: threaded tests"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DVELLUMRY_WERROR=ON -DVELLUMRY_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$JOBS"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L threads

echo "== clang libFuzzer build: the config.ini parser, fuzzed for a bounded time"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DVELLUMRY_WERROR=ON -DVELLUMRY_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$JOBS" --target config_parser_fuzz
# New inputs go to a scratch folder; the committed seeds in tests/fuzz/corpus are only read.
FUZZ_CORPUS=$(mktemp -d)
build-fuzz/tests/fuzz/config_parser_fuzz -max_total_time=60 -max_len=4096 -artifact_prefix=build-fuzz/ \
  "$FUZZ_CORPUS" tests/fuzz/corpus
rm -rf "$FUZZ_CORPUS"

echo "== mingw-w64 build for Windows (warnings are errors) and its tests under wine"
sh scripts/windows-test.sh

echo "== all tests passed"
