#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "background/socket_server.hpp"
#include "core/error.hpp"
#include "platform/loopback.hpp"
#include "shell/hand_off.hpp"
#include "support/capture_log.hpp"
#include "support/eventually.hpp"
#include "support/fake_dialogs.hpp"
#include "support/loopback_server.hpp"
#include "support/tcp_client.hpp"

extern char** environ;

using testing_support::CaptureLog;
using testing_support::eventually;
using testing_support::exchange;
using testing_support::TcpClient;

namespace {

constexpr const char* received = "[Vellumry網連]收到來自 ('127.0.0.1', {}) 的資料 : ";

// The server on a free port with an application that only counts what it is asked to do.
struct Running {
    std::atomic<int> shows{0};
    std::atomic<int> deletes{0};
    core::StopList stops;
    std::unique_ptr<background::ServerThread> thread;

    // Runs on the server's thread for each show_window, before it is counted.
    std::function<void()> on_show;

    explicit Running(std::uint16_t port = 0, std::function<void()> on_show_given = {}) : on_show(std::move(on_show_given)) {
        background::ServerActions actions;
        actions.show_window = [this] {
            if (on_show) on_show();
            ++shows;
        };
        actions.delete_window = [this] { ++deletes; };
        thread = std::make_unique<background::ServerThread>(std::move(actions), port, stops);
    }
    std::uint16_t port() {
        eventually([&] { return thread->server().port() != 0; }, std::chrono::seconds(5));
        return thread->server().port();
    }
};

std::string line_for(std::uint16_t client_port, const std::string& text) {
    std::string line = received;
    line.replace(line.find("{}"), 2, std::to_string(client_port));
    return line + text + " \n";
}

size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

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

TEST(SocketServer, TheSecondStartGetsTheWindowAndStopEndsTheServer) {
    CaptureLog log;
    Running server;
    std::uint16_t port = server.port();
    ui::FakeDialogs dialogs;
    shell::hand_off_to_running_copy(dialogs, port);
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_EQ(server.shows, 1);

    TcpClient stop(port);
    stop.send("stop");
    EXPECT_EQ(stop.reply(), "stopped");
    EXPECT_EQ(server.deletes, 1);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "[Vellumry網連]已啟動 Socket 監聽");
    EXPECT_TRUE(lines[2].starts_with("[Vellumry網連]收到來自 ('127.0.0.1', ")) << lines[2];
    EXPECT_TRUE(lines[2].ends_with(") 的資料 : show_window ")) << lines[2];
    // The second start's own line, with the reply.
    EXPECT_EQ(lines[3], "來自Vellumry網連的回應: Show window success!");
    EXPECT_EQ(lines[4] + "\n", line_for(stop.local_port(), "stop"));
    EXPECT_EQ(lines[5], "[Vellumry網連]正在停止背景程式...");
    // The listening socket is gone with the thread: the port is no longer served.
    EXPECT_TRUE(eventually([&] { return exchange(port, "show_window") == "<refused>"; }));
    EXPECT_EQ(log.err(), "");
}

TEST(SocketServer, AnythingElseGetsNoReplyOneLineAndTheServerGoesOn) {
    struct Case {
        const char* name;
        std::string request;
        std::string logged; // the request text as the log line shows it
    };
    std::string cut = std::string(1022, 'a') + "\xE4\xB8\xAD"; // 中 cut by the 1024-byte limit
    const Case cases[] = {
        {"garbage", "garbage", "garbage"},
        {"invalid byte", "\xFF", "\xEF\xBF\xBD"},
        {"character cut at 1024", cut, std::string(1022, 'a') + "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"1500 bytes", std::string(1500, 'x'), std::string(1024, 'x')},
        {"upper case", "SHOW_WINDOW", "SHOW_WINDOW"},
        {"line end after", "show_window\n", "show_window\n"},
        {"blank before", " stop", " stop"},
        {"empty", "", ""},
    };
    Running server;
    std::uint16_t port = server.port();
    for (const Case& c : cases) {
        CaptureLog log;
        TcpClient client(port);
        ASSERT_TRUE(client.connected());
        client.send(c.request);
        client.shut_write();
        std::string reply = client.reply();
        EXPECT_TRUE(reply == "" || reply == "<reset>") << c.name << ": " << reply;
        EXPECT_TRUE(eventually([&] { return !log.out().empty(); })) << c.name;
        EXPECT_EQ(log.out(), line_for(client.local_port(), c.logged)) << c.name;
        EXPECT_EQ(server.shows, 0) << c.name;
        EXPECT_EQ(server.deletes, 0) << c.name;
    }
    // Two pieces: judged on what the one receive gives, the first piece.
    {
        CaptureLog log;
        TcpClient client(port);
        client.send("show_");
        EXPECT_TRUE(eventually([&] { return !log.out().empty(); }));
        client.send("window");
        std::string reply = client.reply();
        EXPECT_TRUE(reply == "" || reply == "<reset>") << reply;
        EXPECT_EQ(log.out(), line_for(client.local_port(), "show_"));
    }
    EXPECT_EQ(exchange(port, "show_window"), "Show window success!");
    EXPECT_EQ(server.shows, 1);
}

TEST(SocketServer, APeerThatShutItsSendingSideIsServed) {
    Running server;
    std::uint16_t port = server.port();
    CaptureLog log;
    {
        // Nothing sent: the empty request.
        TcpClient client(port);
        client.shut_write();
        EXPECT_EQ(client.reply(), "");
        EXPECT_EQ(log.out(), line_for(client.local_port(), ""));
    }
    // "stop" sent and the sending side shut at once: that end waits with its owner until we close.
    TcpClient client(port);
    client.send("stop");
    client.shut_write();
    EXPECT_EQ(client.reply(), "stopped");
    EXPECT_EQ(server.deletes, 1);
}

TEST(SocketServer, APeerWhoseSocketIsGoneTellsNoOwnerAndIsReset) {
    // A client that sent and closed before the server took it: its end is a closed socket that no
    // process holds, which shows no owner, so it is not served. The server is held in an earlier
    // request meanwhile.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    Running server(0, [&] {
        held = true;
        released.wait();
    });
    std::uint16_t port = server.port();
    CaptureLog log;
    {
        TcpClient busy(port);
        busy.send("show_window");
        ASSERT_TRUE(eventually([&] { return held.load(); }));
        TcpClient gone(port);
        gone.send("stop");
        gone.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release.set_value();
        EXPECT_EQ(busy.reply(), "Show window success!");
    }
    EXPECT_TRUE(eventually([&] { return log.err().find("無法確認對方的使用者") != std::string::npos; })) << log.err();
    EXPECT_TRUE(log.err().starts_with("[warn][Vellumry網連]已拒絕來自 ('127.0.0.1', ")) << log.err();
    EXPECT_EQ(server.deletes, 0);
    EXPECT_EQ(exchange(port, "show_window"), "Show window success!");
}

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

// Whether the server still holds the client's connection open (nothing to read, no end yet).
bool still_open(TcpClient& client) {
    char byte;
    ssize_t n = ::recv(client.fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

TEST(SocketServer, IdlePeersHoldUpNoOneAndAreClosedAfterTheTimeOut) {
    Running server;
    std::uint16_t port = server.port();
    CaptureLog log;
    TcpClient first_idle(port), second_idle(port);
    ASSERT_TRUE(first_idle.connected() && second_idle.connected());
    // A second start, by the client's own code, while both wait.
    ui::FakeDialogs dialogs;
    shell::hand_off_to_running_copy(dialogs, port);
    EXPECT_TRUE(dialogs.calls.empty()) << (dialogs.calls.empty() ? "" : dialogs.calls[0].text);
    EXPECT_EQ(server.shows, 1);
    EXPECT_TRUE(still_open(first_idle));
    EXPECT_TRUE(still_open(second_idle));
    EXPECT_EQ(log.err(), "");
    // Each is dropped after its time-out, with a line of its own.
    EXPECT_EQ(first_idle.reply(), "");
    EXPECT_EQ(second_idle.reply(), "");
    for (TcpClient* idle : {&first_idle, &second_idle})
        EXPECT_NE(log.err().find("[err][Vellumry網連]與 ('127.0.0.1', " + std::to_string(idle->local_port()) +
                                 ") 的連線失敗 [Errno 110] Connection timed out\n"),
                  std::string::npos)
            << log.err();
    EXPECT_EQ(exchange(port, "show_window"), "Show window success!");
}

TEST(SocketServer, RequestsAreActedOnOneAtATimeInTheOrderTheyCame) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> inside{0}, most_inside{0}, calls{0};
    Running server(0, [&] {
        int now = ++inside;
        most_inside = std::max(most_inside.load(), now);
        if (++calls == 1) released.wait(); // the first holds the server while the others come
        --inside;
    });
    std::uint16_t port = server.port();
    CaptureLog log;
    TcpClient holder(port);
    holder.send("show_window");
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
    std::vector<std::unique_ptr<TcpClient>> later;
    for (const char* request : {"show_window", "garbage", "show_window", "stop"}) {
        later.push_back(std::make_unique<TcpClient>(port));
        later.back()->send(request);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    release.set_value();
    EXPECT_EQ(holder.reply(), "Show window success!");
    EXPECT_EQ(later[0]->reply(), "Show window success!");
    EXPECT_EQ(later[2]->reply(), "Show window success!");
    EXPECT_EQ(later[3]->reply(), "stopped");
    EXPECT_EQ(most_inside.load(), 1);
    std::vector<std::string> expected = {line_for(holder.local_port(), "show_window")};
    const char* requests[] = {"show_window", "garbage", "show_window", "stop"};
    for (size_t i = 0; i < later.size(); ++i) {
        expected.push_back(line_for(later[i]->local_port(), requests[i]));
        if (i == 3) expected.push_back("[Vellumry網連]正在停止背景程式...\n");
    }
    std::vector<std::string> seen;
    for (const std::string& line : log.lines())
        if (line.find("收到來自") != std::string::npos || line.find("正在停止") != std::string::npos) seen.push_back(line + "\n");
    EXPECT_EQ(seen, expected);
}

TEST(SocketServer, AFloodOfConnectionsLeavesNoDescriptorBehind) {
    Running server;
    std::uint16_t port = server.port();
    size_t baseline = open_descriptors();
    {
        CaptureLog log;
        std::vector<std::unique_ptr<TcpClient>> kept;
        for (int i = 0; i < 300; ++i) {
            auto c = std::make_unique<TcpClient>(port);
            c->send("garbage " + std::to_string(i));
            // Some are left open; the rest go at once.
            if (i % 3 == 0) kept.push_back(std::move(c));
        }
        EXPECT_EQ(exchange(port, "show_window"), "Show window success!");
    }
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= baseline; })) << open_descriptors() << " > " << baseline;
    EXPECT_EQ(exchange(port, "show_window"), "Show window success!");
}

TEST(SocketServer, APortTakenAtStartIsReportedAndTheServerEnds) {
    testing_support::LoopbackServer holder("", 0, true);
    ASSERT_TRUE(holder.ok());
    CaptureLog log;
    background::SocketServer server({[] {}, [] {}}, holder.port());
    EXPECT_FALSE(server.vellumry_socket_server());
    EXPECT_EQ(log.out(), "");
    std::string expected = "[err][Vellumry網連]無法監聽 127.0.0.1:" + std::to_string(holder.port()) +
                           " [Errno 98] Address already in use\n";
    EXPECT_EQ(log.err(), expected);
}

TEST(SocketServer, AStopRequestEndsAWaitingServerAtOnce) {
    for (bool with_idle_peer : {false, true}) {
        Running server;
        std::uint16_t port = server.port();
        std::unique_ptr<TcpClient> idle;
        if (with_idle_peer) {
            idle = std::make_unique<TcpClient>(port);
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // in its receive by now
        }
        // Joined within the stop list's one-second budget: a server that waited out its idle peer's
        // three seconds would be reported late.
        EXPECT_TRUE(server.stops.stop_all(std::chrono::seconds(1)).empty());
        EXPECT_EQ(exchange(port, "show_window"), "<refused>");
    }
}

TEST(LoopbackListener, ASendToAGonePeerFailsWithoutSignal) {
    ::signal(SIGPIPE, SIG_DFL); // the default would end the process
    platform::LoopbackListener listener(0);
    TcpClient client(listener.port());
    platform::LoopbackListener::Event event;
    ASSERT_TRUE(listener.next(event));
    EXPECT_EQ(event.kind, platform::LoopbackListener::Event::Kind::connected);
    EXPECT_EQ(event.peer.host, "127.0.0.1");
    EXPECT_EQ(event.peer.port, client.local_port());
    EXPECT_EQ(listener.peer_owner(event.connection), platform::PeerOwner::ours);
    linger reset{1, 0};
    ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    client.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_THROW(
        {
            for (int i = 0; i < 3; ++i) listener.send(event.connection, "Show window success!");
        },
        core::Error);
    ::signal(SIGPIPE, SIG_IGN);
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
