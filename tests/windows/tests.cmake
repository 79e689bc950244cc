# The tests of the Windows build, run under wine (the toolchain's emulator) by scripts/test.sh's Windows
# stage. Tests are listed when ctest runs them (PRE_TEST), inside the wine prefix the stage made, not at
# build time.
find_package(GTest REQUIRED)
include(GoogleTest)

# A test executable of `SOURCES` linking `LIBRARIES`, every test in it with `label` (and, with
# RESOURCE_LOCK, run while no other test holding that lock runs; with PROPERTIES, those test properties).
function(vellumry_windows_tests target label timeout)
  cmake_parse_arguments(ARG "" "FILTER;RESOURCE_LOCK" "SOURCES;LIBRARIES;PROPERTIES" ${ARGN})
  if(NOT ARG_FILTER)
    set(ARG_FILTER "*")
  endif()
  set(extra_properties)
  if(ARG_RESOURCE_LOCK)
    set(extra_properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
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
    PROPERTIES LABELS ${label} TIMEOUT ${timeout} ${extra_properties} ${ARG_PROPERTIES})
endfunction()

# Gives the tests of `target` whose names match `pattern` the resource lock `lock`. The tests are known
# only once ctest has listed them (PRE_TEST), so the properties go into a file ctest reads after that.
# Write a literal dot in `pattern` as [.].
function(vellumry_lock_listed_tests target pattern lock)
  set(locks ${CMAKE_CURRENT_BINARY_DIR}/${target}_locks.cmake)
  file(WRITE ${locks} "foreach(test IN LISTS ${target}_TESTS)
  if(test MATCHES \"${pattern}\")
    set_tests_properties(\${test} PROPERTIES RESOURCE_LOCK ${lock})
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${locks})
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
# library builds: every test file of shared code, with the Windows form of the rows whose form differs
# there (tests/support/this_system.hpp). Rows that cannot exist on Windows are left out where they stand
# (a named pipe or a socket in a folder, a symbolic link, a POSIX mode, an execute bit), and the few
# whole tests that cannot are filtered here with their reason. The Linux sides' own test files (lock,
# launcher, network drive, autostart, end signals, output capture, tray, the libvips pictures) stay Linux.
vellumry_windows_tests(windows_core_tests unit 60
  SOURCES unit/text_test.cpp unit/stop_list_test.cpp unit/log_test.cpp
  LIBRARIES vellumry_core)
# The platform layer's file section through its shared interface, and the Windows side's own parts: the
# UTF-16 boundary, long paths, whole writes, call stacks, a writer ended in the middle of its replaces;
# the web address's default scheme.
vellumry_windows_tests(windows_platform_tests unit 120
  SOURCES unit/platform_files_test.cpp unit/web_address_test.cpp windows/platform_windows_test.cpp
  LIBRARIES vellumry_platform)
# config.ini's text, and its file: stale temporaries of ended writers.
vellumry_windows_tests(windows_config_tests unit 60
  SOURCES unit/config_text_test.cpp unit/config_file_test.cpp
  LIBRARIES vellumry_config)
# The texture table's paths and the look tables.
vellumry_windows_tests(windows_ui_model_tests unit 60
  SOURCES unit/txe_test.cpp
  LIBRARIES vellumry_ui_model)
# What counts as a program to start.
vellumry_windows_tests(windows_catalogue_tests unit 60
  SOURCES unit/opening_test.cpp
  LIBRARIES vellumry_catalogue)
# Schedules: the entries, the rewriters and their file step, the due decision, the loop on a fake clock
# and its threads.
vellumry_windows_tests(windows_background_tests unit 60
  SOURCES unit/schedule_entry_test.cpp unit/schedule_rewrite_test.cpp unit/scheduler_test.cpp
    unit/scheduler_threads_test.cpp
  LIBRARIES vellumry_background
  # Windows' C library knows summer time in a zone it is given (TZ) only by the rules of the United
  # States, and under wine not at all once the system's own zone has been read in the process: the
  # changes to and from summer time are tested on Linux (the other loop tests read a zone of a fixed
  # offset here).
  FILTER "*-SchedulerLoop.ASkippedHourNeverFiresAndARepeatedHourFiresOnce")
# The look operations of the settings window (the library vellumry_windows), on a real config.ini.
vellumry_windows_tests(windows_settings_tests unit 60
  SOURCES unit/look_test.cpp
  LIBRARIES vellumry_windows vellumry_shell_model vellumry_test_support)
# The application's parts without Tk, and config.ini read and written as the application wires it: the
# parse with its boxes, the writers, the catalogue, the schedule list, the assets, the lock's name.
vellumry_windows_tests(windows_shell_model_tests unit 60
  SOURCES unit/args_test.cpp unit/layout_test.cpp unit/guard_test.cpp unit/lock_name_test.cpp unit/assets_test.cpp
    unit/config_parser_test.cpp unit/config_writers_test.cpp unit/catalogue_test.cpp unit/auto_open_list_test.cpp
  LIBRARIES vellumry_shell_model vellumry_test_support
  # A mingw program carries no symbols its call stack could name (frames read module+offset there).
  # Windows follows no symbolic link (a reparse point in config.ini's place is refused as what is not a
  # regular file; wine makes none a test could place there), has no owner of a link to give it, and no
  # POSIX mode to keep.
  FILTER "*-StartupGuard.OtherErrorsNameTheStageByTimeThenShowTheCallStack:ConfigWriters.WritesKeepTheModeAndFollowASymbolicLink:ConfigWriters.ALinkOfAnotherUserIsNeverFollowed")
# The Windows side's processes: the single-instance lock between two processes, command lines against
# CommandLineToArgvW, the launcher (a program under a hostile path, a .txt in its handler) and the
# process runner's job.
vellumry_windows_tests(windows_process_tests unit 300
  SOURCES windows/platform_process_test.cpp
  LIBRARIES vellumry_platform)
# The loopback port: the server and the second start's hand-off through their clients (the same tests
# as on Linux), and the Windows side's own: the listener and client on Winsock and whose a socket is
# (another user is played by the host's nobody under wine, as root).
vellumry_windows_tests(windows_loopback_tests unit 180
  SOURCES windows/loopback_test.cpp unit/socket_server_test.cpp unit/hand_off_test.cpp
  LIBRARIES vellumry_background vellumry_shell_model vellumry_test_support)
# The debug console's capture of the standard streams: every way of writing (Tcl's among them, so Tk
# on the test display), started programs, a redirected or stalled standard output.
vellumry_windows_tests(windows_capture_tests gui 180
  SOURCES windows/output_capture_test.cpp
  LIBRARIES vellumry_ui vellumry_platform)
if(TARGET windows_capture_tests)
  target_compile_definitions(windows_capture_tests PRIVATE VELLUMRY_TCL_LIBRARY="Z:${VELLUMRY_WINDOWS_PREFIX}/lib/tcl8.6")
endif()
# Pictures through the Windows Imaging Component and our Lanczos3 on every core, and the source cache.
vellumry_windows_tests(windows_imaging_tests unit 120
  SOURCES windows/pictures_test.cpp unit/picture_common_test.cpp unit/lanczos3_test.cpp unit/source_cache_test.cpp
    unit/picture_batch_test.cpp
  LIBRARIES vellumry_imaging)
if(TARGET windows_imaging_tests)
  # The test pictures are made with zlib (mingw-w64's, linked statically).
  target_link_libraries(windows_imaging_tests PRIVATE z)
endif()

# Tk windows through the program's Tk host: the dark title bar asked of the frame the user sees around
# a window, and the work area windows are fitted into.
vellumry_windows_tests(windows_tk_window_tests gui 120
  SOURCES windows/tk_window_test.cpp
  LIBRARIES vellumry_ui)
if(TARGET windows_tk_window_tests)
  target_compile_definitions(windows_tk_window_tests PRIVATE VELLUMRY_TCL_LIBRARY="Z:${VELLUMRY_WINDOWS_PREFIX}/lib/tcl8.6")
  # Two work-area tests fill the work area with a window, and put one past its bottom-right corner:
  # over wine's notification area, which the tray tests keep in that corner, out of the way of every
  # other test's windows, to read its icons. They hold the "wine_tray" lock.
  vellumry_lock_listed_tests(windows_tk_window_tests
    "^WorkArea[.](IsTheScreenLessWhatTheDesktopKeepsAtItsEdges|EveryWindowsFrameLiesInsideItWhereverTheBarsAre)$" wine_tray)
endif()

# The Windows side's entries in the system: the Run value (read back, split as a command line, started,
# and read by the system's reg) and `net use` (its command line through the runner, the system's drive
# letters, its failure without a network, in the box's text).
vellumry_windows_tests(windows_entry_tests unit 120
  SOURCES windows/autostart_net_drive_test.cpp
  LIBRARIES vellumry_windows)

# Folder walking and copying: the walkers' own tests, as on Linux but for the cases Windows cannot hold
# (whole tests filtered here, rows of a table left out in the test, each with its reason), and the
# Windows side's own: trees deeper than MAX_PATH, links, identities, read-only files, stops, errors.
vellumry_windows_tests(windows_walker_tests unit 300
  SOURCES unit/walkers_rules_test.cpp unit/walkers_search_test.cpp unit/walkers_copy_test.cpp
    windows/file_tree_test.cpp windows/tree_support.cpp
  LIBRARIES vellumry_walkers vellumry_walkers_windows
  # Folders named x: and y\ cannot exist on Windows. The search's slowed lookups are lookups of links
  # to files, which wine shows as the files themselves (no lookup is made). The wide and skewed trees
  # (5,000 folders) take minutes to make and walk under wine: 117 s for the search, 210 s for the copy.
  FILTER "*-WalkerSearch.FoldersNamedLikeDrivesAndBackslashesAreJoinedWithASlash:WalkerCopy.FoldersNamedLikeDrivesAndBackslashesAreJoinedWithASlash:WalkerSearch.StepsHeldLongInsideAFolderAreHandedOnBeforeItEnds:WalkerJobs.WideAndSkewedTreesOnATwoThreadPool:WalkerJobs.CopiesWideAndSkewedTreesOnATwoThreadPool")

# The whole program as the zip gives it to users, unpacked by scripts/windows-test.sh into a folder
# whose name holds Chinese characters and blanks (VELLUMRY_WINDOWS_PROGRAM_FOLDER): its windows, files,
# second start, schedule, tray icon, executable headers and resources. They share the fixed loopback
# port (and the program's single-instance lock) and run in the stage's network namespace; they read
# wine's one notification area, which tests that show tray icons take with the lock wine_tray.
if(TARGET vellumry)
  vellumry_windows_tests(windows_program_tests e2e 240
    SOURCES windows/program_test.cpp
    LIBRARIES vellumry_shell_model)
endif()
if(TARGET windows_program_tests)
  # Two locks: a list does not pass through gtest_discover_tests' PROPERTIES, so they are set on the
  # tests it lists, in a file ctest reads after the list.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows_program_tests_locks.cmake
    "set_tests_properties(\${windows_program_tests_TESTS} PROPERTIES RESOURCE_LOCK \"port1216;wine_tray\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/windows_program_tests_locks.cmake)
  target_link_libraries(windows_program_tests PRIVATE ws2_32 ole32)
  # The repository's own assets and manifest, to compare with what the program carries (wine shows the
  # root folder as drive Z:).
  string(REPLACE "/" "\\\\" source_folder "Z:${CMAKE_SOURCE_DIR}")
  target_compile_definitions(windows_program_tests PRIVATE VELLUMRY_SOURCE_FOLDER="${source_folder}")
endif()

# The tray icon in wine's own notification area (on the test display): its picture, its menu, a
# taskbar that starts late or answers late, every Shell_NotifyIconW call; and the program's tray
# thread with its menu. A test here may stand a taskbar of its own in front of wine's, which takes
# every icon of the desktop while it lives: tests that show an icon in wine's notification area hold
# the "wine_tray" lock. They move the notification area to the screen's bottom-right corner to read its
# icons: at the top left, where wine opens it, the windows of the tests running beside would hide them.
vellumry_windows_tests(windows_tray_tests gui 180
  SOURCES windows/tray_test.cpp
  LIBRARIES vellumry_tray
  RESOURCE_LOCK wine_tray)
# The system's requests to end: the session's end sent to the watch's window, a real Ctrl+C in a
# console of a child's own, the other console events as the system raises them.
vellumry_windows_tests(windows_end_signals_tests gui 180
  SOURCES windows/end_signals_test.cpp
  LIBRARIES vellumry_platform)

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
  # The runs with the background service show the program's icon in wine's one notification area,
  # which the tray tests read and stand taskbars of their own in front of: they hold the "wine_tray"
  # lock.
  vellumry_lock_listed_tests(windows_gui_tests
    "^(Application[.]BuildsTheRootWindowAndReturnsWhenTheLoopEnds|BackgroundService[.](TheServerShowsTheWindowAndStopEndsTheRun|EndingTheRunWhileARealBoxIsOpenClosesTheBoxFirst)|ScheduleWindowTest[.](ClosingRestartsTheScheduler|TheRunningSchedulerOpensADueBook|ABookDueInThisMinuteOpensOnceThoughTheSchedulerRestarts))$"
    wine_tray)
endif()
