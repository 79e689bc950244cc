#!/bin/sh
# Installs what is missing, builds vellumry and runs it (arguments are passed on).
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLUMRY_TESTS=OFF >/dev/null
cmake --build build-release
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: starting the program on a virtual screen (Xvfb :77)." >&2
  Xvfb :77 -screen 0 1600x1000x24 -noreset >/dev/null 2>&1 &
  export DISPLAY=:77
  sleep 1
fi
exec ./build-release/vellumry "$@"
