/*
 * Runs the built program as real processes and checks how a background copy is met by a second
 * start, asked to stop and brought to its end. A ProgramInstall gives the executable and its
 * folder, a Desktop gives the session bus, and the copy's captured output tells when it listens.
 * Port 1216 and the lock are shared between starts, so a stop request is sent only after the copy
 * listens, and the copy has to end before a new one can listen.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "platform/platform.hpp"
#include "shell/lock_name.hpp"

#include "support/eventually.hpp"
#include "support/loopback_server.hpp"
#include "support/program_run.hpp"
#include "support/tcp_client.hpp"
#include "support/tray_bus.hpp"

using namespace testing_support;

namespace {

// Waits until the copy listens on the fixed port.
bool listening(const Process& p) {
    // Searches the captured output with the line break included, so a half-written line does not
    // count. Only the output is looked at, so a copy that ended early is noticed when the twenty
    // seconds are over.
    return eventually([&] { return p.out().find("[Vellumry網連]已啟動 Socket 監聽\n") != std::string::npos; },
                      std::chrono::seconds(20));
}

// A desktop session of the test's own: a session bus with a notification area, so the copies show
// their tray icons without a word on standard error.
struct Desktop {
    PrivateBus bus;
    // Members are built in the order they are declared and destroyed in reverse, so the bus has
    // its address before the watcher asks for it and outlives the watcher.
    FakeWatcher watcher{bus.address()};
    EnvChanges env() const { return {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}; }
};

} // namespace

TEST(Background, ASecondStartShowsTheWindowAndStopEndsTheCopyTwentyTimes) {
    ProgramInstall install;
    Desktop desktop;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The same install is started again each round, so a lock or a port left behind by one
        // round would fail the next.
        Process copy(install.exe(), {"--background"}, "/", install.dir().path(), desktop.env());
        ASSERT_TRUE(listening(copy)) << copy.out() << copy.err();
        Process second(install.exe(), {}, "/", install.dir().path(), desktop.env());
        ASSERT_EQ(second.wait(), 0) << second.err();
        EXPECT_EQ(second.out(), "來自Vellumry網連的回應: Show window success!\n");
        EXPECT_EQ(second.err(), "");
        std::string reply = exchange(1216, "stop");
        // The clock starts once the reply is in, so it measures the copy's ending and not the
        // exchange. A wait that runs out gives an empty optional, which is not equal to 0, so a
        // copy still running fails at the ASSERT_EQ.
        auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(reply, "stopped");
        std::optional<int> status = copy.wait(std::chrono::seconds(1));
        auto took = std::chrono::steady_clock::now() - asked;
        ASSERT_EQ(status, 0) << copy.err();
        EXPECT_LT(took, std::chrono::seconds(1));
        EXPECT_NE(copy.out().find("[Vellumry網連]正在停止背景程式...\n"), std::string::npos);
        EXPECT_EQ(copy.err(), "");
    }
}

TEST(Background, TwoStartsAtTheSameMomentHandOff) {
    ProgramInstall install;
    Desktop desktop;
    const std::string handed = "來自Vellumry網連的回應: Show window success!\n";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto a = std::make_unique<Process>(install.exe(), std::vector<std::string>{"--background"}, "/",
                                           install.dir().path(), desktop.env());
        auto b = std::make_unique<Process>(install.exe(), std::vector<std::string>{"--background"}, "/",
                                           install.dir().path(), desktop.env());
        // One of them finds the other's lock, and hands off once that one listens.
        std::unique_ptr<Process>* second = nullptr;
        ASSERT_TRUE(eventually([&] {
            // A zero wait only asks whether the process has ended. The condition is on the
            // optional and not on the status in it, so an end with status 0 counts as true: if
            // only b has ended, second points to b and copy below is a.
            if (a->wait(std::chrono::milliseconds(0))) second = &a;
            else if (b->wait(std::chrono::milliseconds(0))) second = &b;
            return second != nullptr;
        }, std::chrono::seconds(20)));
        Process& copy = second == &a ? *b : *a;
        EXPECT_EQ((*second)->wait(), 0);
        EXPECT_EQ((*second)->out(), handed) << (*second)->err();
        EXPECT_EQ((*second)->err(), "");
        ASSERT_TRUE(listening(copy)) << copy.out() << copy.err();
        EXPECT_EQ(exchange(1216, "stop"), "stopped");
        ASSERT_EQ(copy.wait(std::chrono::seconds(5)), 0) << copy.err();
    }
}

TEST(Background, ASecondStartBehindTwoIdlePeersHandsOff) {
    ProgramInstall install;
    Desktop desktop;
    Process copy(install.exe(), {"--background"}, "/", install.dir().path(), desktop.env());
    ASSERT_TRUE(listening(copy)) << copy.out() << copy.err();
    // Both connections are made before the second start and send nothing. They stay in scope to
    // the end of the test, so the show request and the stop request have to be answered with two
    // silent peers ahead of them.
    TcpClient first_idle(1216), second_idle(1216);
    ASSERT_TRUE(first_idle.connected() && second_idle.connected());
    Process second(install.exe(), {}, "/", install.dir().path(), desktop.env());
    ASSERT_EQ(second.wait(), 0) << second.err();
    EXPECT_EQ(second.out(), "來自Vellumry網連的回應: Show window success!\n");
    EXPECT_EQ(second.err(), "");
    EXPECT_EQ(exchange(1216, "stop"), "stopped");
    ASSERT_EQ(copy.wait(std::chrono::seconds(5)), 0) << copy.err();
}

TEST(Background, WithTheConsoleTheOutputStillReachesTheTerminalAndStopEndsTheCopy) {
    ProgramInstall install;
    Desktop desktop;
    Process copy(install.exe(), {"--background", "--debug-mode"}, "/", install.dir().path(), desktop.env());
    ASSERT_TRUE(listening(copy)) << copy.out() << copy.err();
    EXPECT_EQ(exchange(1216, "stop"), "stopped");
    ASSERT_EQ(copy.wait(std::chrono::seconds(1)), 0) << copy.err();
    // Drained to the end into the real standard output.
    EXPECT_NE(copy.out().find("[Vellumry網連]正在停止背景程式...\n"), std::string::npos) << copy.out();
    // Every thread (tray, scheduler, server, console reader) answered its stop: none missed the end's
    // budget (that is reported on standard error).
    EXPECT_EQ(copy.err(), "");
}

TEST(Background, APortTakenAtStartIsReportedAndTheProgramRunsOn) {
    ProgramInstall install;
    LoopbackServer holder("", 1216, /*silent=*/true);
    ASSERT_TRUE(holder.ok()) << "port 1216 is busy";
    Desktop desktop;
    Process copy(install.exe(), {"--background"}, "/", install.dir().path(), desktop.env());
    ASSERT_TRUE(eventually([&] { return !copy.err().empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(copy.err(), "[err][Vellumry網連]無法監聽 127.0.0.1:1216 [Errno 98] Address already in use\n");
    EXPECT_FALSE(copy.wait(std::chrono::milliseconds(300))) << "the program runs on";
    // The stop request is no way out here, because the test's own server holds port 1216, so the
    // copy has to be killed.
    copy.kill();
}

// A desktop's log-out sends SIGTERM or SIGHUP: the copy ends as after 退出, with status 0, the console's
// last lines reach the terminal through its pipe, the lock file goes, and the next start takes the lock
// itself instead of handing off.
TEST(Background, SigtermAndSighupEndTheCopyInOrderAndFreeTheLock) {
    ProgramInstall install;
    Desktop desktop;
    // Worked out in the test's process, which gives the copy's path too because desktop.env()
    // changes the bus address and leaves the temporary folder alone.
    const std::string lock = platform::join_path(platform::temp_dir(), shell::lock_file_name(install.exe()));
    for (int signal : {SIGTERM, SIGHUP}) {
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGHUP";
        SCOPED_TRACE(name);
        Process copy(install.exe(), {"--background", "--debug-mode"}, "/", install.dir().path(), desktop.env());
        ASSERT_TRUE(listening(copy)) << copy.out() << copy.err();
        // Seen here first, since the file's absence after the signal proves its removal only if it
        // was there before.
        ASSERT_TRUE(std::filesystem::exists(lock));
        ::kill(copy.pid(), signal);
        ASSERT_EQ(copy.wait(std::chrono::seconds(10)), 0) << copy.err();
        EXPECT_NE(copy.out().find("[info]收到結束訊號 " + name + "，正在結束程式...\n"), std::string::npos) << copy.out();
        EXPECT_EQ(copy.err(), "");
        EXPECT_FALSE(std::filesystem::exists(lock));

        Process next(install.exe(), {"--background"}, "/", install.dir().path(), desktop.env());
        ASSERT_TRUE(listening(next)) << next.out() << next.err();
        EXPECT_EQ(next.out().find("來自Vellumry網連的回應"), std::string::npos) << next.out();
        EXPECT_EQ(exchange(1216, "stop"), "stopped");
        ASSERT_EQ(next.wait(std::chrono::seconds(10)), 0) << next.err();
        EXPECT_EQ(next.err(), "");
    }
}
