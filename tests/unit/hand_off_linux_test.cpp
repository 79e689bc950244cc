// The second start's check of the listener's owner against a listener of another user (root acts as
// uid 65534), on Linux. The Windows side's own test is tests/windows/loopback_test.cpp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/loopback.hpp"
#include "shell/hand_off.hpp"
#include "support/capture_log.hpp"
#include "support/eventually.hpp"
#include "support/fake_dialogs.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves this declaration to the program; the child is given the same environment through
// it.
extern char** environ;

using testing_support::LoopbackServer;

namespace {
// The reason for the failure is appended directly to this text.
const std::string prefix = "啟動Vellumry工具失敗，因為已有Vellumry工具的背景程式在執行。嘗試打開視窗失敗 ";
}

TEST(HandOff, TheListenersOwnerIsLookedUpOnTheSystem) {
    LoopbackServer ours("Show window success!");
    ASSERT_TRUE(ours.ok());
    EXPECT_EQ(platform::loopback_listener_owner(ours.port()), platform::PeerOwner::ours);
    EXPECT_EQ(platform::loopback_listener_owner(testing_support::closed_port()), platform::PeerOwner::unknown);
    // Skips only the rest: the two lookups above need no special rights and have already run.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    // A listener of uid 65534 that would answer as the running copy does.
    testing_support::TempDir dir;
    // Port 0 lets the system pick a free one, and it is printed only after listen(), so a port
    // read from the file already accepts connections. The flush is needed because output to a file
    // is buffered while the script waits in accept().
    std::string script = "import socket\n"
                         "s = socket.socket()\n"
                         "s.bind(('127.0.0.1', 0))\n"
                         "s.listen()\n"
                         "print(s.getsockname()[1], flush=True)\n"
                         "s.settimeout(20)\n"
                         "c, _ = s.accept()\n"
                         "c.sendall(b'Show window success!')\n"
                         "c.close()\n";
    std::string out = (dir / "port").string();
    // setpriv changes the user and then executes python in the same process, so pid is the
    // listener itself.
    std::vector<std::string> args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "/usr/bin/python3", "-c", script};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // list ends with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened before setpriv drops the rights, so uid 65534 needs no access to the folder.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    ASSERT_EQ(posix_spawnp(&pid, "setpriv", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::uint16_t port = 0;
    testing_support::eventually([&] {
        std::ifstream in(out);
        int n = 0;
        // A file that is missing or still empty leaves port at 0, and the next try opens it
        // afresh.
        if (in >> n) port = static_cast<std::uint16_t>(n);
        return port != 0;
    }, std::chrono::seconds(10));
    // Also catches the wait above running out, whose result is not looked at.
    ASSERT_NE(port, 0);
    EXPECT_EQ(platform::loopback_listener_owner(port), platform::PeerOwner::other);
    testing_support::CaptureLog log;
    ui::FakeDialogs dialogs;
    // No lookup function is passed, so the answer about the owner comes from the system.
    shell::hand_off_to_running_copy(dialogs, port);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].text, prefix + "127.0.0.1:" + std::to_string(port) + " 屬於另一個使用者的程式");
    // The script sends its success text to whoever connects, so a printed reply would show up
    // here.
    EXPECT_EQ(log.out(), "");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}
