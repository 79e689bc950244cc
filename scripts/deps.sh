#!/bin/sh
# Installs the Debian packages the build, the program and the tests need (only what is missing).
set -eu
PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev pkg-config tk-dev libpng-dev libvips-dev
 nlohmann-json3-dev libgtest-dev libxcomposite-dev xvfb xauth x11-utils fonts-wqy-microhei xdg-utils python3-pil
 iproute2 tzdata libsdbus-c++-dev dbus-daemon libglib2.0-bin fonts-liberation2 fonts-dejavu-core openbox"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
