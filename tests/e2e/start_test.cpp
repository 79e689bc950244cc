/*
 * Starts the built program from the command line and checks its exit status, the text on each
 * stream, the lock and the files in the install folder. A test sets its scene first, for example
 * by taking the lock itself, removing DISPLAY or planting files, then runs the program and reads
 * the result. Runs that reach the main layout do not end by themselves here and are ended with a
 * signal.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "shell/lock_name.hpp"
#include "support/loopback_server.hpp"
#include "support/program_run.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {
// Has to come out at the path the program itself uses for its executable. With another path the
// tests would hold a lock the program does not look at, and it would run as a first start.
std::string lock_path_of(const ProgramInstall& install) {
    return platform::join_path(platform::temp_dir(), shell::lock_file_name(install.exe()));
}
} // namespace

// The test's own environment, and the same without a display: help and usage errors need none.
const EnvChanges with_and_without_display[] = {{}, {{"DISPLAY", std::nullopt}}};

TEST(Start, HelpPrintsTheSwitchesAndExitsZero) {
    for (const auto& env : with_and_without_display) {
        SCOPED_TRACE(env.empty() ? "with the display" : "without a display");
        ProgramInstall install;
        Process p(install.exe(), {"--help"}, "/", install.dir().path(), env);
        ASSERT_EQ(p.wait(), 0) << p.err();
        EXPECT_NE(p.out().find("Vellumry工具\u3000可用引數列表"), std::string::npos) << p.out();
        EXPECT_NE(p.out().find("--no-background  啟動時不連帶打開背景程式"), std::string::npos);
        EXPECT_EQ(p.err(), "");
    }
}

TEST(Start, UsageErrorExitsTwo) {
    for (const auto& env : with_and_without_display) {
        SCOPED_TRACE(env.empty() ? "with the display" : "without a display");
        ProgramInstall install;
        Process p(install.exe(), {"--background=yes"}, "/", install.dir().path(), env);
        ASSERT_EQ(p.wait(), 2);
        EXPECT_NE(p.err().find("ignored explicit argument 'yes'"), std::string::npos) << p.err();
        EXPECT_EQ(p.out(), "");
    }
}

TEST(Start, ASecondStartHandsOverToTheRunningCopy) {
    ProgramInstall install;
    // The test plays the running copy: it holds the lock and answers on the loopback port.
    auto held = platform::take_instance_lock(lock_path_of(install));
    ASSERT_EQ(held.outcome, platform::LockOutcome::taken);
    LoopbackServer server("Show window success!", 1216);
    ASSERT_TRUE(server.ok()) << "port 1216 is busy";
    // Although --help is given, the only output is the running copy's reply, so the lock is tried
    // before the switches are acted on.
    Process p(install.exe(), {"--help", "--background"}, "/", install.dir().path());
    ASSERT_EQ(p.wait(), 0) << p.err();
    EXPECT_EQ(server.request(), "show_window");
    EXPECT_EQ(p.out(), "來自Vellumry網連的回應: Show window success!\n");
    EXPECT_FALSE(fs::exists(install / "assets")) << "a second start does nothing else";
}

TEST(Start, ASecondStartWithoutADisplayTellsTheNetworkErrorOnStandardError) {
    ProgramInstall install;
    // The lock is held, but nothing answers on the port: the hand-off's error box cannot be shown.
    auto held = platform::take_instance_lock(lock_path_of(install));
    ASSERT_EQ(held.outcome, platform::LockOutcome::taken);
    // Connection refused needs port 1216 to have no listener at all. The status is 0 even though
    // no window could be opened, so the text on standard error is what tells the failure.
    Process p(install.exe(), {}, "/", install.dir().path(), {{"DISPLAY", std::nullopt}});
    ASSERT_EQ(p.wait(), 0) << p.err();
    EXPECT_EQ(p.err(), "錯誤: 啟動Vellumry工具失敗，因為已有Vellumry工具的背景程式在執行。嘗試打開視窗失敗 "
                       "[Errno 111] Connection refused\n");
    EXPECT_EQ(p.out(), "");
}

TEST(Start, AFirstStartWithoutADisplayTellsWhyOnStandardErrorAndFails) {
    ProgramInstall install;
    Process p(install.exe(), {"--no-background"}, "/", install.dir().path(), {{"DISPLAY", std::nullopt}});
    ASSERT_EQ(p.wait(), 1) << p.err();
    // rfind with position 0 can match only at the start of the text, so this checks how the
    // message begins and leaves the cause after it open.
    EXPECT_EQ(p.err().rfind("錯誤: 無法啟動工具主函數。 Tk cannot start: ", 0), 0u) << p.err();
    EXPECT_NE(p.err().find("\nTraceback: "), std::string::npos) << p.err();
}

TEST(Start, TemporariesOfInterruptedWritesGoAtTheNextStart) {
    ProgramInstall install;
    // The pid of a process that has ended, and this test's own (alive).
    pid_t gone = ::fork();
    // _exit ends the child at once, without running the exit handlers or flushing the buffers it
    // inherited from the test process. The parent then reaps it with waitpid, as until then the
    // pid would still exist as a zombie.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // The pid is part of the name: with 4321 as the ended process the file is
    // .config.ini.tmp-4321-0, which has to go, while the file with the test's own pid has to stay
    // because that process still runs.
    const fs::path stale = install / (".config.ini.tmp-" + std::to_string(gone) + "-0");
    const fs::path live = install / (".config.ini.tmp-" + std::to_string(::getpid()) + "-0");
    write_bytes(stale, "half a config.ini");
    write_bytes(live, "being written");
    Process p(install.exe(), {"--no-background"}, "/", install.dir().path());
    // This output line marks that the start has got past the clean-up; checking sooner could find
    // the stale file still there.
    ASSERT_TRUE(eventually([&] { return p.out().find("[info]主版面加載中...") != std::string::npos; })) << p.err();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    p.kill(SIGTERM);
}

// Without a display the failure is told on standard error alone (the box is in windows_test); the
// help needs no run-time folder.
TEST(Start, ALockFolderOpenToOtherUsersStopsTheStart) {
    ProgramInstall install;
    TempDir tmp;
    const fs::path folder = tmp / ("vellumry-" + std::to_string(::geteuid()));
    // The chmod after this sets the mode exactly, whereas the mode from create_directory is cut
    // down by the umask and might not be open to others. The same 0777 reappears in the expected
    // message.
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    const EnvChanges env{{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp.str()}, {"DISPLAY", std::nullopt}};
    Process p(install.exe(), {}, "/", install.dir().path(), env);
    ASSERT_EQ(p.wait(), 1) << p.out();
    EXPECT_EQ(p.err().rfind("Traceback", 0), 0u) << p.err();
    EXPECT_NE(p.err().find("the folder '" + folder.string() + "' cannot hold the program's lock: other users have "
                           "access to it (mode 0777)"),
              std::string::npos)
        << p.err();
    EXPECT_EQ(p.err().find("錯誤"), std::string::npos) << "no box told on standard error: " << p.err();
    EXPECT_EQ(p.out(), "");
    EXPECT_FALSE(fs::exists(install / "assets")) << "a refused start does nothing else";

    Process help(install.exe(), {"--help"}, "/", install.dir().path(), env);
    ASSERT_EQ(help.wait(), 0) << help.err();
    EXPECT_NE(help.out().find("Vellumry工具\u3000可用引數列表"), std::string::npos) << help.out();
    EXPECT_EQ(help.err(), "");
}

TEST(Start, AKilledCopyDoesNotBlockTheNextStartWhichUsesItsOwnFolder) {
    ProgramInstall install;
    const fs::path lock = lock_path_of(install);
    Process first(install.exe(), {"--no-background"}, "/", install.dir().path());
    ASSERT_TRUE(eventually([&] { return first.holds_open(lock); })) << first.err();
    // Killed once its assets are unpacked (a copy killed while unpacking leaves them half made).
    ASSERT_TRUE(eventually([&] { return first.out().find("[info]主版面加載中...") != std::string::npos; })) << first.out();
    first.kill(SIGKILL);
    ASSERT_TRUE(fs::exists(lock)) << "the killed copy leaves its lock file behind";

    // Started from /tmp, so the working folder and the assets checked below show that the program
    // goes to its own folder and not the one it was started from.
    Process second(install.exe(), {"--no-background"}, "/tmp", install.dir().path());
    ASSERT_TRUE(eventually([&] { return second.holds_open(lock); })) << second.err();
    EXPECT_EQ(second.cwd(), install.dir().path());
    EXPECT_TRUE(fs::is_directory(install / "assets"));
    EXPECT_TRUE(fs::exists(install / "assets/vellumry.ico"));
    EXPECT_FALSE(fs::exists("/tmp/assets/vellumry.ico"));
    second.kill(SIGTERM);
}
