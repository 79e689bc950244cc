#!/bin/sh
# Makes a fresh 64-bit wine prefix at $1 for running the Windows build's tests headless on a bare X
# server (no window manager): no mono or gecko installers, no wait on destroyed windows, the .txt
# association, Marlett and Tahoma, and the Chinese font with the font links wine's own text needs.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 PREFIX_FOLDER" >&2; exit 2; }
WINE=/usr/lib/wine/wine64
mkdir -p "$1"
WINEPREFIX=$(cd "$1" && pwd)
# A server still running on an old prefix here ends with it.
WINEPREFIX="$WINEPREFIX" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# No window appears while the prefix is made.
DISPLAY= $WINE wineboot --init >/dev/null 2>&1
reg() { DISPLAY= $WINE reg add "$@" /f >/dev/null 2>&1; }
# Unmanaged windows: without a window manager wine waits 2 s on every destroyed top-level otherwise,
# and draws its own captions.
reg 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N
# A program that crashes gets its call stack written to standard error and ends, instead of winedbg's
# crash dialog, which would wait on a bare screen until the test's time limit.
reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
# A fresh prefix has txtfile's open command but no .txt mapping.
reg 'HKCR\.txt' /ve /t REG_SZ /d txtfile
# Chinese in the text wine draws itself (captions, message boxes).
for face in Tahoma 'Tahoma Bold'; do
  reg 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" /t REG_MULTI_SZ \
    /d 'wqy-microhei.ttc,WenQuanYi Micro Hei'
done
fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
cp /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf \
  /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$fonts/"
# Everything written before the prefix is used.
/usr/lib/wine/wineserver -w
