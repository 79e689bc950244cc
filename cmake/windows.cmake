# What the Windows build takes from the folder scripts/windows-deps.sh fills (VELLUMRY_WINDOWS_PREFIX):
# Tcl/Tk, linked statically with Tk's resources compiled into each executable that links it, and
# GoogleTest; and the JSON headers from this machine.
if(NOT VELLUMRY_WINDOWS_PREFIX)
  message(FATAL_ERROR "VELLUMRY_WINDOWS_PREFIX names the folder scripts/windows-deps.sh prints")
endif()

# mingw-w64's libstdc++ 12 has no futex: its own semaphores wait through a shared table whose wake-up can
# be lost, and std::stop_token waits on one when a stop request runs a callback on another thread (a
# thread ending its std::condition_variable_any wait on a stop token then hangs for good). The C
# library's semaphores (winpthreads) take their place in every file of the build.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)

# Straight from the prefix, never from the cache: a new prefix (other versions) replaces the old one
# in a build folder that is configured again.
set(VELLUMRY_TK_INCLUDE_DIR ${VELLUMRY_WINDOWS_PREFIX}/include)
set(VELLUMRY_TK_RESOURCES ${VELLUMRY_WINDOWS_PREFIX}/share/tk-rc)
foreach(file include/tcl.h include/tk.h lib/libtcl86.a lib/libtclstub86.a lib/libtk86.a lib/libtkstub86.a
             share/tk-rc/tk_base.rc lib/cmake/GTest/GTestConfig.cmake)
  if(NOT EXISTS ${VELLUMRY_WINDOWS_PREFIX}/${file})
    message(FATAL_ERROR "${VELLUMRY_WINDOWS_PREFIX} lacks ${file}: run scripts/windows-deps.sh")
  endif()
endforeach()
set(GTest_DIR ${VELLUMRY_WINDOWS_PREFIX}/lib/cmake/GTest CACHE PATH "GoogleTest built for Windows" FORCE)

add_library(vellumry_tk INTERFACE)
target_include_directories(vellumry_tk SYSTEM INTERFACE ${VELLUMRY_TK_INCLUDE_DIR})
target_compile_definitions(vellumry_tk INTERFACE STATIC_BUILD)
target_link_libraries(vellumry_tk INTERFACE
  ${VELLUMRY_WINDOWS_PREFIX}/lib/libtk86.a ${VELLUMRY_WINDOWS_PREFIX}/lib/libtkstub86.a
  ${VELLUMRY_WINDOWS_PREFIX}/lib/libtcl86.a ${VELLUMRY_WINDOWS_PREFIX}/lib/libtclstub86.a
  netapi32 userenv ws2_32 gdi32 comdlg32 imm32 comctl32 shell32 uuid ole32 oleaut32)
# Without its bitmaps and cursors Tk stops at start with a modal "FindResourceW() failed" box. windres
# reads the files the .rc names from the .rc's own folder.
target_sources(vellumry_tk INTERFACE ${VELLUMRY_TK_RESOURCES}/tk_base.rc)

# nlohmann/json is headers only: Debian's copy, without the rest of this machine's /usr/include.
set(VELLUMRY_HOST_JSON /usr/include/nlohmann)
if(NOT EXISTS ${VELLUMRY_HOST_JSON}/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp is missing (package nlohmann-json3-dev)")
endif()
file(COPY ${VELLUMRY_HOST_JSON} DESTINATION ${CMAKE_BINARY_DIR}/host-include)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/host-include)
