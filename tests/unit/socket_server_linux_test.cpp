// The loopback server's rules that need Linux itself: a client of another user (root acts as uid
// 65534), a process out of descriptors, the kernel's socket diagnostics against its table. The Windows
// side has tests of its own for its owners (tests/windows/loopback_test.cpp).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/loopback.hpp"
#include "support/capture_log.hpp"
#include "support/eventually.hpp"
#include "support/tcp_client.hpp"
#include "unit/socket_server_support.hpp"

extern char** environ;

using socket_server_support::Running;
using testing_support::CaptureLog;
using testing_support::eventually;
using testing_support::exchange;
using testing_support::TcpClient;

namespace {

// Runs argv as another program; its exit status.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(SocketServer, AnotherUsersClientIsResetUnheard) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Running server;
    std::uint16_t port = server.port();
    CaptureLog log;
    // bash's /dev/tcp, as uid 65534: sends show_window, reads the reply; a reset makes cat fail.
    std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                         " && printf show_window >&3 && out=$(cat <&3) ; [ -z \"$out\" ] || exit 9; exit 0";
    int status = run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "bash", "-c", script});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(eventually([&] { return !log.err().empty(); }));
    EXPECT_EQ(server.shows, 0);
    EXPECT_TRUE(log.err().starts_with("[warn][Vellumry網連]已拒絕來自 ('127.0.0.1', ")) << log.err();
    EXPECT_NE(log.err().find("對方不是本使用者"), std::string::npos) << log.err();
    EXPECT_EQ(log.out().find("收到來自"), std::string::npos) << "nothing is read from it";
    EXPECT_EQ(exchange(port, "show_window"), "Show window success!");
    EXPECT_EQ(server.shows, 1);
}

TEST(SocketServer, OutOfDescriptorsTheServerWaitsAndServesLater) {
#ifdef VELLUMRY_UBSAN
    GTEST_SKIP() << "UBSan's checks of a type need a descriptor of their own";
#endif
    Running server;
    std::uint16_t port = server.port();
    CaptureLog log;
    // Sockets made first; once the process may open nothing more, they connect (no new descriptor for
    // that) and wait in the listen queue while every accept fails for want of a descriptor.
    int clients[3];
    for (int& c : clients) c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int highest = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(e.path().filename().string()));
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers; // every free number below the limit taken
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) fillers.push_back(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int c : clients) EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    // Out of descriptors nothing can be checked: those clients are either waited for or, when a
    // descriptor came free for the accept but none for the owner's lookup, reset unheard. Neither
    // ends the server.
    EXPECT_EQ(log.err().find("[err]"), std::string::npos) << log.err();
    for (int c : clients) {
        ::send(c, "show_window", 11, MSG_NOSIGNAL);
        char buf[64];
        timeval tv{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        std::string reply(buf, n > 0 ? static_cast<size_t>(n) : 0);
        // Served, or reset earlier (the send after the reset took the error; the receive meets the end).
        EXPECT_TRUE(reply == "Show window success!" || n == 0 || (n < 0 && errno == ECONNRESET)) << reply;
        ::close(c);
    }
    EXPECT_EQ(exchange(port, "show_window"), "Show window success!");
}

TEST(LoopbackListener, TheOwnerFromTheDiagnosticsAndFromTheTableAgree) {
    platform::LoopbackListener listener(0);
    TcpClient live(listener.port());
    TcpClient gone(listener.port());
    std::uint16_t gone_port = gone.local_port();
    gone.close(); // its end waits out the close with no process holding it
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    std::uint16_t server = htons(listener.port());
    auto by_diag = platform::tcp_socket_uid(loopback, htons(live.local_port()), loopback, server);
    auto by_table = platform::tcp_socket_uid_from_table(loopback, htons(live.local_port()), loopback, server);
    EXPECT_EQ(by_diag, std::optional<std::uint32_t>(::geteuid()));
    EXPECT_EQ(by_table, by_diag);
    EXPECT_EQ(platform::tcp_socket_uid(loopback, htons(gone_port), loopback, server), std::nullopt);
    EXPECT_EQ(platform::tcp_socket_uid_from_table(loopback, htons(gone_port), loopback, server), std::nullopt);
    // No such pair at all.
    EXPECT_EQ(platform::tcp_socket_uid(loopback, htons(1), loopback, server), std::nullopt);
    EXPECT_EQ(platform::tcp_socket_uid_from_table(loopback, htons(1), loopback, server), std::nullopt);
}
