# Cross-building for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads compilers), tests run
# under wine. VELLUMRY_WINDOWS_PREFIX names the folder scripts/windows-deps.sh prints (Tcl/Tk and
# GoogleTest built for Windows):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#     -DVELLUMRY_WINDOWS_PREFIX="$(sh scripts/windows-deps.sh)"
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELLUMRY_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VELLUMRY_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELLUMRY_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${VELLUMRY_MINGW_HOST}-windres)

# The prefix reaches the compiler checks' own projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELLUMRY_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${VELLUMRY_MINGW_HOST} ${VELLUMRY_WINDOWS_PREFIX})
# Libraries, headers and packages only from the Windows folders; programs from this machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable stands alone: no libstdc++, libgcc or winpthread DLL beside it. The program's own
# executable adds -municode (its entry point is wmain); GoogleTest's main is a plain main.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Windows executables run here under wine (its 64-bit loader; Debian puts no wine64 on PATH).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
