#pragma once
// The listening side of the loopback port: one TCP socket on 127.0.0.1 and the connections it holds
// open, watched together so that a peer that sends nothing never holds up the next. Every descriptor
// is close-on-exec; sends never raise SIGPIPE.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Who owns the other end of a loopback connection, as far as the system tells.
enum class PeerOwner { ours, other, unknown };

struct LoopbackPeer {
    std::string host; // "127.0.0.1"
    std::uint16_t port = 0;
};

class LoopbackListener {
public:
    // How long a peer may stay idle after it connected, and how long a send may wait for it.
    static constexpr std::chrono::seconds peer_timeout{3};

    // Binds 127.0.0.1:port (0: any free port) and listens with the system's default backlog. Raises
    // core::Error with the system's text ("[Errno 98] Address already in use") when it cannot.
    explicit LoopbackListener(std::uint16_t port);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // The port listened on.
    std::uint16_t port() const { return port_; }

    // One of the open connections, by a number that stays its own while it is open.
    using Connection = int;
    struct Event {
        enum class Kind {
            connected, // a new connection was taken and is open now
            readable,  // an open connection has bytes (or its end, or an error) to receive
            idle,      // an open connection sent nothing within peer_timeout of its arrival
        } kind = Kind::connected;
        Connection connection = -1;
        LoopbackPeer peer;
        std::string error; // idle: the system's text of a timed-out wait ("[Errno 110] ...")
    };
    // Waits for the next event over the listening socket and every open connection. Readable
    // connections come first, oldest first; then a new connection; then one gone idle. The caller
    // ends each readable or idle connection (close_connection) before asking again. Interrupted waits
    // and connections aborted before they were taken are retried; while the process is out of
    // descriptors no connection is taken for about 100 ms at a time. False once shut down. Raises
    // core::Error when taking a connection fails otherwise (the listener stays usable).
    bool next(Event& event);
    // The owner of the connection's other end: ours when it runs as our effective user.
    PeerOwner peer_owner(Connection connection) const;
    // Receives once, at most `max_bytes`. An empty text when the peer has closed its sending side.
    // Raises core::Error on failure.
    std::string receive(Connection connection, std::size_t max_bytes);
    // Sends all of `bytes`, waiting at most peer_timeout. Raises core::Error on failure.
    void send(Connection connection, std::string_view bytes);
    // Closes the connection; with `reset` the peer gets a reset instead of an orderly end.
    void close_connection(Connection connection, bool reset = false);

    // From any thread: ends a waiting next(); a send under way is not cut. Later calls of next()
    // return false.
    void shutdown();
    bool shut_down() const { return shut_down_.load(); }

private:
    struct Open {
        int fd = -1;
        LoopbackPeer peer;
        std::uint32_t local_ip = 0; // network order
        std::uint32_t peer_ip = 0;  // network order
        std::uint16_t peer_port = 0;
        std::chrono::steady_clock::time_point idle_at;
    };
    const Open* find(Connection connection) const;
    // Takes one waiting connection into open_; false when there was none to take.
    bool take_connection(Event& event);

    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<Open> open_; // in the order they came; only the serving thread touches it
    std::chrono::steady_clock::time_point accept_paused_until_{};
    std::atomic<bool> shut_down_{false};
};

// The owner of the socket listening on 127.0.0.1:port (or on every address at that port), looked up
// the way a connection's peer is: ours, another user's, or unknown when no listener tells its owner.
PeerOwner loopback_listener_owner(std::uint16_t port);

// The user id owning the TCP/IPv4 socket whose own address is `from` and whose other end is `to`
// (addresses and ports in network byte order), looked up by that exact pair. Only a socket that a
// process still holds tells its owner (one closed by its process shows none): nothing otherwise.
std::optional<std::uint32_t> tcp_socket_uid(std::uint32_t from_ip, std::uint16_t from_port, std::uint32_t to_ip,
                                            std::uint16_t to_port);
// The same from the system's socket table (/proc/net/tcp on Linux), where the kernel's socket
// diagnostics cannot be asked. Windows has no user ids: there both give the host's user id of the
// socket under wine (from the host's table) and nothing on Windows itself.
std::optional<std::uint32_t> tcp_socket_uid_from_table(std::uint32_t from_ip, std::uint16_t from_port,
                                                       std::uint32_t to_ip, std::uint16_t to_port);

} // namespace platform
