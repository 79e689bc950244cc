#include "background/socket_server.hpp"

#include <thread>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/loopback.hpp"

namespace background {
namespace {

constexpr const char* tag = "[Vellumry網連]";

// The peer as a pair in parentheses: ('127.0.0.1', 50000).
std::string peer_text(const platform::LoopbackPeer& peer) {
    return "('" + peer.host + "', " + std::to_string(peer.port) + ")";
}

} // namespace

SocketServer::SocketServer(ServerActions actions, std::uint16_t port) : actions_(std::move(actions)), port_(port) {}

SocketServer::~SocketServer() = default;

void SocketServer::request_stop() {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
    if (listener_) listener_->shutdown();
}

bool SocketServer::vellumry_socket_server() {
    std::unique_ptr<platform::LoopbackListener> listener;
    try {
        listener = std::make_unique<platform::LoopbackListener>(port_);
    } catch (const std::exception& e) {
        core::log::err(core::fill("[err]{}無法監聽 127.0.0.1:{} {}", {tag, std::to_string(port_), e.what()}));
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (stop_requested_) return false;
        listener_ = listener.get();
    }
    // The start line comes before the port is known outside, so that whoever waits for the port
    // sees the line already written.
    core::log::out(core::fill("\n{}已啟動 Socket 監聽", {tag}));
    bound_port_ = listener->port();
    // Connections wait together: an idle one never holds up the next. Their requests are acted on
    // one at a time, in the order they came.
    using Kind = platform::LoopbackListener::Event::Kind;
    bool stopped = false;
    while (!stopped) {
        platform::LoopbackListener::Event event;
        try {
            if (!listener->next(event)) break;
        } catch (const std::exception& e) {
            core::log::err(core::fill("[err]{}接受連線失敗 {}", {tag, e.what()}));
            // Whatever it was may last: a short pause keeps a failing accept from filling the log.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        std::string peer = peer_text(event.peer);
        if (event.kind == Kind::connected) {
            // Only our own user may show the window or stop the program: anyone else is reset
            // unheard, before it can send anything.
            platform::PeerOwner owner = listener->peer_owner(event.connection);
            if (owner == platform::PeerOwner::ours) continue;
            listener->close_connection(event.connection, /*reset=*/true);
            core::log::err(core::fill("[warn]{}已拒絕來自 {} 的連線: {}",
                                      {tag, peer, owner == platform::PeerOwner::other ? "對方不是本使用者" : "無法確認對方的使用者"}));
            continue;
        }
        // One bad connection (idle too long, reset, gone) is its own end, not the server's.
        auto failed = [&](const std::string& why) { core::log::err(core::fill("[err]{}與 {} 的連線失敗 {}", {tag, peer, why})); };
        if (event.kind == Kind::idle) {
            failed(event.error);
        } else {
            try {
                stopped = serve(*listener, event.connection, peer);
            } catch (const std::exception& e) {
                failed(e.what());
            }
        }
        listener->close_connection(event.connection);
    }
    {
        std::lock_guard lock(mutex_);
        listener_ = nullptr;
    }
    return stopped;
}

bool SocketServer::serve(platform::LoopbackListener& listener, platform::LoopbackListener::Connection connection,
                         const std::string& peer) {
    std::string bytes = listener.receive(connection, max_request);
    {
        std::lock_guard lock(mutex_);
        if (stop_requested_) return false;
    }
    // Bytes that are not UTF-8 (a character cut at the limit among them) are no command; the log
    // shows them with U+FFFD.
    bool valid = core::is_valid_utf8(bytes);
    std::string text = valid ? bytes : core::decode_utf8_lenient(bytes);
    core::log::out(core::fill("{}收到來自 {} 的資料 : {} ", {tag, peer, text}));
    if (!valid) return false;
    if (text == "show_window") {
        actions_.show_window();
        listener.send(connection, "Show window success!");
        return false;
    }
    if (text == "stop") {
        core::log::out(core::fill("{}正在停止背景程式...", {tag}));
        actions_.delete_window();
        listener.send(connection, "stopped");
        return true;
    }
    return false;
}

ServerThread::ServerThread(ServerActions actions, std::uint16_t port, core::StopList& stops)
    : server_(std::make_unique<SocketServer>(std::move(actions), port)) {
    SocketServer* server = server_.get();
    thread_ = core::OwnedThread([server](std::stop_token) { server->vellumry_socket_server(); });
    core::StopList::Entry entry = thread_.stop_entry("loopback server");
    entry.request = [server, request = std::move(entry.request)] {
        server->request_stop();
        request();
    };
    registration_ = stops.add(std::move(entry));
}

ServerThread::~ServerThread() {
    registration_.reset();
    server_->request_stop();
    thread_.join();
}

} // namespace background
