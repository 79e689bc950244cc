# What the Windows build finds in the folder scripts/windows-deps.sh fills (VELLUMRY_WINDOWS_PREFIX,
# through the toolchain's find root) and in mingw-w64's own: Tcl/Tk, linked statically with Tk's
# resources compiled into each executable that links it, and the JSON headers.
if(NOT VELLUMRY_WINDOWS_PREFIX)
  message(FATAL_ERROR "VELLUMRY_WINDOWS_PREFIX names the folder scripts/windows-deps.sh prints")
endif()

find_path(VELLUMRY_TK_INCLUDE_DIR tk.h REQUIRED)
find_library(VELLUMRY_TCL_LIBRARY NAMES libtcl86.a REQUIRED)
find_library(VELLUMRY_TCLSTUB_LIBRARY NAMES libtclstub86.a REQUIRED)
find_library(VELLUMRY_TK_LIBRARY NAMES libtk86.a REQUIRED)
find_library(VELLUMRY_TKSTUB_LIBRARY NAMES libtkstub86.a REQUIRED)
set(VELLUMRY_TK_RESOURCES ${VELLUMRY_WINDOWS_PREFIX}/share/tk-rc)
if(NOT EXISTS ${VELLUMRY_TK_RESOURCES}/tk_base.rc)
  message(FATAL_ERROR "Tk's resources are missing from ${VELLUMRY_TK_RESOURCES}")
endif()

add_library(vellumry_tk INTERFACE)
target_include_directories(vellumry_tk SYSTEM INTERFACE ${VELLUMRY_TK_INCLUDE_DIR})
target_compile_definitions(vellumry_tk INTERFACE STATIC_BUILD)
target_link_libraries(vellumry_tk INTERFACE ${VELLUMRY_TK_LIBRARY} ${VELLUMRY_TKSTUB_LIBRARY} ${VELLUMRY_TCL_LIBRARY}
  ${VELLUMRY_TCLSTUB_LIBRARY} netapi32 userenv ws2_32 gdi32 comdlg32 imm32 comctl32 shell32 uuid ole32 oleaut32)
# Without its bitmaps and cursors Tk stops at start with a modal "FindResourceW() failed" box.
target_sources(vellumry_tk INTERFACE ${VELLUMRY_TK_RESOURCES}/tk_base.rc)
set_source_files_properties(${VELLUMRY_TK_RESOURCES}/tk_base.rc PROPERTIES
  COMPILE_FLAGS "--include-dir=${VELLUMRY_TK_RESOURCES}")

# nlohmann/json is headers only: Debian's copy, without the rest of this machine's /usr/include.
set(VELLUMRY_HOST_JSON /usr/include/nlohmann)
if(NOT EXISTS ${VELLUMRY_HOST_JSON}/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp is missing (package nlohmann-json3-dev)")
endif()
file(COPY ${VELLUMRY_HOST_JSON} DESTINATION ${CMAKE_BINARY_DIR}/host-include)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/host-include)
