#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "shell/lock_name.hpp"
#include "support/loopback_server.hpp"
#include "support/program_run.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {
std::string lock_path_of(const ProgramInstall& install) {
    return platform::join_path(platform::temp_dir(), shell::lock_file_name(install.exe()));
}
} // namespace

TEST(Start, HelpPrintsTheSwitchesAndExitsZero) {
    ProgramInstall install;
    Process p(install.exe(), {"--help"}, "/", install.dir().path());
    ASSERT_EQ(p.wait(), 0) << p.err();
    EXPECT_NE(p.out().find("Vellumry工具\u3000可用引數列表"), std::string::npos) << p.out();
    EXPECT_NE(p.out().find("--no-background  啟動時不連帶打開背景程式"), std::string::npos);
}

TEST(Start, UsageErrorExitsTwo) {
    ProgramInstall install;
    Process p(install.exe(), {"--background=yes"}, "/", install.dir().path());
    ASSERT_EQ(p.wait(), 2);
    EXPECT_NE(p.err().find("ignored explicit argument 'yes'"), std::string::npos) << p.err();
}

TEST(Start, ASecondStartHandsOverToTheRunningCopy) {
    ProgramInstall install;
    // The test plays the running copy: it holds the lock and answers on the loopback port.
    auto held = platform::take_instance_lock(lock_path_of(install));
    ASSERT_EQ(held.outcome, platform::LockOutcome::taken);
    LoopbackServer server("Show window success!", 1216);
    ASSERT_TRUE(server.ok()) << "port 1216 is busy";
    Process p(install.exe(), {"--help", "--background"}, "/", install.dir().path());
    ASSERT_EQ(p.wait(), 0) << p.err();
    EXPECT_EQ(server.request(), "show_window");
    EXPECT_EQ(p.out(), "來自Vellumry網連的回應: Show window success!\n");
    EXPECT_FALSE(fs::exists(install / "assets")) << "a second start does nothing else";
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

    Process second(install.exe(), {"--no-background"}, "/tmp", install.dir().path());
    ASSERT_TRUE(eventually([&] { return second.holds_open(lock); })) << second.err();
    EXPECT_EQ(second.cwd(), install.dir().path());
    EXPECT_TRUE(fs::is_directory(install / "assets"));
    EXPECT_TRUE(fs::exists(install / "assets/vellumry.ico"));
    EXPECT_FALSE(fs::exists("/tmp/assets/vellumry.ico"));
    second.kill(SIGTERM);
}
