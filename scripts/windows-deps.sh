#!/bin/sh
# Installs the Debian packages the Windows build needs (only what is missing) and cross-builds for
# 64-bit Windows (x86_64-w64-mingw32) what Debian does not package for it: Tcl/Tk 8.6.13 from Debian
# 12's own source packages at pinned versions, and GoogleTest from /usr/src/googletest. The result goes
# into a cache folder outside the repository keyed on those versions, so a second run takes seconds.
# Prints the folder (the prefix to give CMake as VELLUMRY_WINDOWS_PREFIX) as its only line on stdout.
#
# Tcl and Tk are linked statically: the program and each test are one .exe with nothing beside it but
# Tcl's script folders. Tk's own resources (bitmaps, cursors) go with the prefix in share/tk-rc, for
# the executables that link Tk to compile in.
set -eu
exec 3>&1 1>&2

TCL_DEB=8.6.13+dfsg-2
TK_DEB=8.6.13-2
HOST=x86_64-w64-mingw32
PACKAGES="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
 wine wine64 fonts-wine fonts-wqy-microhei libz-mingw-w64-dev googletest nlohmann-json3-dev dpkg-dev make cmake ninja-build
 python3 iproute2 util-linux"

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_updated=""
apt_update() {
  [ -n "$apt_updated" ] && return 0
  $SUDO apt-get update -qq
  apt_updated=1
}

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  apt_update
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

GTEST_DEB=$(dpkg-query -W -f='${Version}' googletest)
GCC_DEB=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix)
# The recipe's own revision: raise it when the way the prefix is built changes.
RECIPE=1
KEY="tcl-$TCL_DEB.tk-$TK_DEB.gtest-$GTEST_DEB.gcc-$GCC_DEB.r$RECIPE"
KEY=$(printf '%s' "$KEY" | tr '+:~' '___')
CACHE=${VELLUMRY_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vellumry-windows}
PREFIX="$CACHE/$KEY"
if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX" >&3
  exit 0
fi

# One build at a time per cache (another run waits, then finds the prefix made).
mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
flock 9
if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX" >&3
  exit 0
fi
echo "Cross-building Tcl/Tk and GoogleTest for $HOST into $PREFIX"
WORK=$(mktemp -d "$CACHE/.work.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
STAGE="$WORK/prefix"
JOBS=$(nproc)

# The source packages, from a deb-src entry copied from the machine's own entries when it has none.
if ! apt-get source --download-only --print-uris "tcl8.6=$TCL_DEB" >/dev/null 2>&1; then
  src_list=/etc/apt/sources.list.d/vellumry-deb-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src_list" >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' \
      | $SUDO tee /etc/apt/sources.list.d/vellumry-deb-src.list >/dev/null
  fi
  apt_updated=""
  apt_update
fi
mkdir -p "$WORK/src"
(cd "$WORK/src" && apt-get source -qq --download-only "tcl8.6=$TCL_DEB" "tk8.6=$TK_DEB")
# Debian's patches touch only the unix/ side and X11 font sizes: the upstream win/ folders are used as
# they are. apt has checked the files against the archive's signed index already.
(cd "$WORK/src" && dpkg-source -q -x --no-check --skip-patches tcl8.6_*.dsc tcl \
  && dpkg-source -q -x --no-check --skip-patches tk8.6_*.dsc tk)

# Tcl, then Tk against Tcl's build folder; both static, threaded, 64-bit.
mkdir -p "$WORK/build-tcl" "$WORK/build-tk"
(cd "$WORK/build-tcl" && "$WORK/src/tcl/win/configure" --host=$HOST --prefix="$STAGE" --enable-64bit \
  --enable-threads --disable-shared >configure.log 2>&1 && make -s -j "$JOBS" >make.log 2>&1 && make -s install >install.log 2>&1) \
  || { tail -n 40 "$WORK/build-tcl/"*.log; exit 1; }
(cd "$WORK/build-tk" && "$WORK/src/tk/win/configure" --host=$HOST --prefix="$STAGE" --enable-64bit \
  --enable-threads --disable-shared --with-tcl="$WORK/build-tcl" >configure.log 2>&1 && make -s -j "$JOBS" >make.log 2>&1 \
  && make -s install >install.log 2>&1) \
  || { tail -n 40 "$WORK/build-tk/"*.log; exit 1; }
# Tk's resources, which `make install` leaves out; and no demos.
mkdir -p "$STAGE/share/tk-rc"
cp -R "$WORK/src/tk/win/rc/." "$STAGE/share/tk-rc/"
rm -rf "$STAGE/lib/tk8.6/demos"

# GoogleTest, with a toolchain of its own (the project's needs the prefix this builds).
cat >"$WORK/gtest-toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $HOST-gcc-posix)
set(CMAKE_CXX_COMPILER $HOST-g++-posix)
set(CMAKE_RC_COMPILER $HOST-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$HOST)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF
cmake -S /usr/src/googletest -B "$WORK/build-gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WORK/gtest-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$STAGE" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF \
  >"$WORK/gtest-configure.log" || { cat "$WORK/gtest-configure.log"; exit 1; }
cmake --build "$WORK/build-gtest" -j "$JOBS" >"$WORK/gtest-build.log" || { tail -n 40 "$WORK/gtest-build.log"; exit 1; }
cmake --install "$WORK/build-gtest" >/dev/null

# Into place whole, or not at all.
rm -rf "$PREFIX"
mv "$STAGE" "$PREFIX"
touch "$PREFIX/.complete"
echo "$PREFIX" >&3
