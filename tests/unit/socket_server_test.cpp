// The loopback server through its clients: the second start's request, every other request, peers
// that send nothing or are gone, the order of requests, the end. Run on Linux and under wine.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "background/socket_server.hpp"
#include "core/error.hpp"
#include "platform/loopback.hpp"
#include "shell/hand_off.hpp"
#include "support/capture_log.hpp"
#include "support/eventually.hpp"
#include "support/fake_dialogs.hpp"
#include "support/loopback_server.hpp"
#include "support/open_connections.hpp"
#include "support/system_errors.hpp"
#include "support/tcp_client.hpp"
#include "unit/socket_server_support.hpp"

using socket_server_support::line_for;
using socket_server_support::Running;
using testing_support::CaptureLog;
using testing_support::eventually;
using testing_support::exchange;
using testing_support::is_system_error;
using testing_support::SystemError;
using testing_support::TcpClient;

namespace {

// The rest of the line of `text` that begins with `start`, if one does.
std::optional<std::string> rest_of_line(const std::string& text, const std::string& start) {
    size_t at = text.find(start);
    if (at == std::string::npos) return std::nullopt;
    at += start.size();
    size_t end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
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
    EXPECT_TRUE(first_idle.still_open());
    EXPECT_TRUE(second_idle.still_open());
    EXPECT_EQ(log.err(), "");
    // Each is dropped after its time-out, with a line of its own.
    EXPECT_EQ(first_idle.reply(), "");
    EXPECT_EQ(second_idle.reply(), "");
    for (TcpClient* idle : {&first_idle, &second_idle}) {
        std::optional<std::string> why =
            rest_of_line(log.err(), "[err][Vellumry網連]與 ('127.0.0.1', " + std::to_string(idle->local_port()) + ") 的連線失敗 ");
        EXPECT_TRUE(why && is_system_error(*why, SystemError::timed_out)) << log.err();
    }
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
    size_t baseline = testing_support::open_connections(port);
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
    EXPECT_TRUE(eventually([&] { return testing_support::open_connections(port) <= baseline; }))
        << testing_support::open_connections(port) << " > " << baseline;
    EXPECT_EQ(exchange(port, "show_window"), "Show window success!");
}

TEST(SocketServer, APortTakenAtStartIsReportedAndTheServerEnds) {
    testing_support::LoopbackServer holder("", 0, true);
    ASSERT_TRUE(holder.ok());
    CaptureLog log;
    background::SocketServer server({[] {}, [] {}}, holder.port());
    EXPECT_FALSE(server.vellumry_socket_server());
    EXPECT_EQ(log.out(), "");
    std::string start = "[err][Vellumry網連]無法監聽 127.0.0.1:" + std::to_string(holder.port()) + " ";
    ASSERT_TRUE(log.err().starts_with(start) && log.err().ends_with("\n")) << log.err();
    EXPECT_TRUE(is_system_error(log.err().substr(start.size(), log.err().size() - start.size() - 1),
                                SystemError::address_in_use))
        << log.err();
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
    testing_support::BrokenPipeSignalAtDefault would_end_the_process;
    platform::LoopbackListener listener(0);
    TcpClient client(listener.port());
    platform::LoopbackListener::Event event;
    ASSERT_TRUE(listener.next(event));
    EXPECT_EQ(event.kind, platform::LoopbackListener::Event::Kind::connected);
    EXPECT_EQ(event.peer.host, "127.0.0.1");
    EXPECT_EQ(event.peer.port, client.local_port());
    EXPECT_EQ(listener.peer_owner(event.connection), platform::PeerOwner::ours);
    client.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_THROW(
        {
            for (int i = 0; i < 3; ++i) listener.send(event.connection, "Show window success!");
        },
        core::Error);
}

