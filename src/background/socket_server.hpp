#pragma once
// The loopback server: a second start of the program (or another process of the same user) asks the
// running copy over 127.0.0.1 to show its window or to stop. One request per connection; the open
// connections wait together on the server's own thread, and their requests are acted on one at a time
// in the order they came.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/stop_list.hpp"

#include "platform/loopback.hpp"

namespace background {

// What the requests do in the application. Both only post their work to the UI thread and return
// at once: a reply never waits for the window.
struct ServerActions {
    std::function<void()> show_window;
    std::function<void()> delete_window;
};

class SocketServer {
public:
    // The port of the program's loopback server: one per machine.
    static constexpr std::uint16_t default_port = 1216;
    static constexpr std::size_t max_request = 1024;

    SocketServer(ServerActions actions, std::uint16_t port);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // The server thread's body: listens, then serves connections until a "stop" request (true) or
    // until it is asked to end; false when it could not listen or was asked to end.
    bool vellumry_socket_server();

    // From any thread: ends the server. Its wait for connections and requests ends at once; a reply being
    // sent ("stopped" among them) still goes out whole.
    void request_stop();
    // The port listened on, once listening (0 before and when the listen failed).
    std::uint16_t port() const { return bound_port_.load(); }

private:
    // Serves the request waiting on `connection` (whose owner is ours); true after "stop".
    bool serve(platform::LoopbackListener& listener, platform::LoopbackListener::Connection connection,
               const std::string& peer);

    ServerActions actions_;
    std::uint16_t port_;
    std::atomic<std::uint16_t> bound_port_{0};
    std::mutex mutex_;
    platform::LoopbackListener* listener_ = nullptr; // while listening
    bool stop_requested_ = false;
};

// Starts the server on a thread of its own, registered with `stops` (stopped by shutting its sockets
// down). The returned object owns the thread; dropping it stops and joins the thread.
class ServerThread {
public:
    ServerThread(ServerActions actions, std::uint16_t port, core::StopList& stops);
    ~ServerThread();
    SocketServer& server() { return *server_; }

private:
    std::unique_ptr<SocketServer> server_;
    core::OwnedThread thread_;
    core::StopList::Registration registration_;
};

} // namespace background
