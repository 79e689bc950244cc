# The tests of the Windows build, run under wine (the toolchain's emulator) by scripts/test.sh's Windows
# stage. A test executable is built once every library it needs is (see VELLUMRY_POSIX_BOUND_SOURCES in
# src/CMakeLists.txt); the others are listed at configure time. Tests are listed when ctest runs them
# (PRE_TEST), inside the wine prefix the stage made, not at build time.
find_package(GTest REQUIRED)
include(GoogleTest)

# A test executable of `SOURCES` linking `LIBRARIES`, every test in it with `label`.
function(vellumry_windows_tests target label timeout)
  cmake_parse_arguments(ARG "" "FILTER" "SOURCES;LIBRARIES;PROPERTIES" ${ARGN})
  if(NOT ARG_FILTER)
    set(ARG_FILTER "*")
  endif()
  foreach(library IN LISTS ARG_LIBRARIES)
    if(NOT TARGET ${library})
      vellumry_left_out(${target} "needs ${library}")
      return()
    endif()
  endforeach()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE VELLUMRY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER "${ARG_FILTER}"
    PROPERTIES LABELS ${label} TIMEOUT ${timeout} ${ARG_PROPERTIES})
endfunction()

# Tk as this build links it (statically, resources compiled in, its script library from the prefix),
# on the test display.
vellumry_windows_tests(windows_tk_tests gui 120
  SOURCES windows/tk_start_test.cpp
  LIBRARIES vellumry_tk)
if(TARGET windows_tk_tests)
  # Tcl reads its script library from the prefix (wine shows the root folder as drive Z:).
  target_compile_definitions(windows_tk_tests PRIVATE VELLUMRY_TCL_LIBRARY="Z:${VELLUMRY_WINDOWS_PREFIX}/lib/tcl8.6")
endif()

# Unit tests of the libraries without Tk, one executable per library so that each runs as soon as its
# library builds. Test files that need POSIX support (temporary folders, environment, sockets, child
# processes) wait for Windows sides of tests/support.
vellumry_windows_tests(windows_core_tests unit 60
  SOURCES unit/text_test.cpp unit/stop_list_test.cpp
  LIBRARIES vellumry_core)
# The platform layer's file section through its shared interface, and the Windows side's own parts: the
# UTF-16 boundary, long paths, whole writes, call stacks, a writer ended in the middle of its replaces.
vellumry_windows_tests(windows_platform_tests unit 120
  SOURCES unit/platform_files_test.cpp windows/platform_windows_test.cpp
  LIBRARIES vellumry_platform)
vellumry_windows_tests(windows_config_tests unit 60
  SOURCES unit/config_text_test.cpp
  LIBRARIES vellumry_config)
# The walkers' rules test waits for the Windows side of the file tree (its path joins among it).
vellumry_windows_tests(windows_background_tests unit 60
  SOURCES unit/schedule_entry_test.cpp
  LIBRARIES vellumry_background)
vellumry_windows_tests(windows_shell_model_tests unit 60
  SOURCES unit/args_test.cpp unit/layout_test.cpp unit/guard_test.cpp
  LIBRARIES vellumry_shell_model vellumry_test_support
  # A mingw program carries no symbols its call stack could name (frames read module+offset there).
  FILTER "*-StartupGuard.OtherErrorsNameTheStageByTimeThenShowTheCallStack")
# The Windows side's processes: the single-instance lock between two processes, command lines against
# CommandLineToArgvW, the launcher (a program under a hostile path, a .txt in its handler) and the
# process runner's job, and the loopback port (listener, client, owners).
vellumry_windows_tests(windows_process_tests unit 300
  SOURCES windows/platform_process_test.cpp
  LIBRARIES vellumry_platform)
# Pictures through the Windows Imaging Component and our Lanczos3 on every core, and the source cache.
vellumry_windows_tests(windows_imaging_tests unit 120
  SOURCES windows/pictures_test.cpp unit/picture_common_test.cpp unit/lanczos3_test.cpp unit/source_cache_test.cpp
  LIBRARIES vellumry_imaging)
if(TARGET windows_imaging_tests)
  # The test pictures are made with zlib (mingw-w64's, linked statically).
  target_link_libraries(windows_imaging_tests PRIVATE z)
endif()

# The window tests: the whole application in-process, real Tk on the test display, fake dialogs, what
# the user sees read through Win32 (tests/support/on_screen.hpp). Left out here:
# - Linux's own: the share a Linux file manager mounted (GVfs) through Tk's own folder dialog (Windows'
#   folder dialog is the system's; `net use` has SettingsWindow.MountingRunsOffTheWindowAndReportsInABox);
#   the XDG autostart file behind the settings' start-with-the-system button (the Run value has the
#   autostart side's own tests); files in folders named "x:" and "y\", which Windows cannot hold; the
#   console's pipe looked for among /proc/self/fd; the families Linux installs for the named fonts (wine
#   shows the machine's own through fontconfig; a Windows system has others). The D-Bus tray
#   (tray_app_test.cpp) and the XDG entry as GLib starts it (autostart_entry_test.cpp) are not built here.
# - Bounds of time that wine under the stage's load does not keep: the timed box seen within its 400 ms
#   and ten ticks of a text without lines within a second (every window's boxes show and close in
#   WindowFit.EveryWindowHoldsAllItShowsAndGivesEachTextTheRoomItAsksFor).
set(VELLUMRY_WINDOWS_GUI_LEFT_OUT
  SettingsWindow.AShareOpenInTheFileManagerIsMappedFromTheRealFolderDialog
  SettingsWindow.TheStartWithTheSystemButton
  SearchWindowTest.FilesInFoldersNamedXColonAndYBackslashAreFoundAndSavedWhereTheyAre
  DebugConsole.ForceCloseEndsTheRunWithStatusOneAndGivesTheStreamsBack
  WindowFit.TkNamedFontsAreNinePointsInAFamilyOfSegoeUIsWidths
  Kit.TimedBoxClosesByItselfAndShowsWhileTheMainWindowIsHidden
  Kit.RollingTextWithoutLinesNeverFreezesTheProgram)
# Tests that need a Windows side still to come (the console's output capture; the folder walking and
# copying): left out while that side's source is missing from platform/windows/.
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/platform/windows/output_capture.cpp)
  list(APPEND VELLUMRY_WINDOWS_GUI_LEFT_OUT
    DebugConsole.MadeAtStartItShowsTheConfirmationLineFirstThenTheStartUp
    DebugConsole.LinesOfEightThreadsArriveEachInOrder
    DebugConsole.AHiddenConsoleKeepsReceivingAndOpensAgain
    DebugConsole.SavingWritesTheExactTextWithCrLfAndCancellingWritesNothing
    DebugConsole.LongLinesShowCutWithTheirMarkAndTheSaveKeepsEveryByte)
endif()
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/platform/windows/file_tree.cpp)
  list(APPEND VELLUMRY_WINDOWS_GUI_LEFT_OUT
    SearchWindowTest.ASearchPublishesWhatItFoundAndReportsTheCount
    SearchWindowTest.OneMarqueeTurnsAfterAJobThatEndedAtOnce
    SearchWindowTest.TheStopButtonStopsItsSearchWhichPublishesNothing
    SearchWindowTest.ARunningSearchIsStoppedOnlyAfterAYes
    SearchWindowTest.ASearchGoesOnAfterItsWindowClosesAndOnlyItsBoxShows
    CacheWindowTest.ACopyCopiesTheTreeAndReportsTheCount
    CacheWindowTest.ClosingTheWindowStopsItsCopyWithoutABox
    CacheWindowTest.ARunningCopyIsStoppedOnlyAfterAYesAndTheStopButtonStopsItsOwn
    WalkerWindows.TheEndOfTheRunStopsLiveJobsAndMarquees
    WalkerWindows.AStartEndsAtTheBoxDuringWhichItsWindowGoes)
endif()
list(JOIN VELLUMRY_WINDOWS_GUI_LEFT_OUT ":" VELLUMRY_WINDOWS_GUI_LEFT_OUT)
vellumry_windows_tests(windows_gui_tests gui 120
  SOURCES gui/host_test.cpp gui/photo_test.cpp gui/app_test.cpp gui/kvtk_test.cpp gui/books_test.cpp gui/window_fit_test.cpp
    gui/main_window_test.cpp gui/schedule_test.cpp gui/settings_test.cpp gui/walkers_windows_test.cpp gui/background_test.cpp
  LIBRARIES vellumry_shell vellumry_test_support
  FILTER "*-${VELLUMRY_WINDOWS_GUI_LEFT_OUT}"
  # Tcl reads its script library from the prefix (wine shows the root folder as drive Z:).
  PROPERTIES ENVIRONMENT "TCL_LIBRARY=Z:${VELLUMRY_WINDOWS_PREFIX}/lib/tcl8.6")
if(TARGET windows_gui_tests)
  target_link_libraries(windows_gui_tests PRIVATE z)
endif()
