#pragma once
// The listening side of the loopback port: one TCP socket on 127.0.0.1 and the one connection it
// serves at a time. Every descriptor is close-on-exec; sends never raise SIGPIPE.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Who owns the other end of a loopback connection, as far as the system tells.
enum class PeerOwner { ours, other, unknown };

struct LoopbackPeer {
    std::string host; // "127.0.0.1"
    std::uint16_t port = 0;
};

class LoopbackListener {
public:
    // How long a receive or a send may wait for an idle peer.
    static constexpr std::chrono::seconds peer_timeout{3};

    // Binds 127.0.0.1:port (0: any free port) and listens with the system's default backlog. Raises
    // core::Error with the system's text ("[Errno 98] Address already in use") when it cannot.
    explicit LoopbackListener(std::uint16_t port);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // The port listened on.
    std::uint16_t port() const { return port_; }

    // Waits for the next connection, which becomes the current one. Interrupted waits and connections
    // aborted before they were taken are retried; while the process is out of descriptors it waits
    // about 100 ms between tries. False once shut down. Raises core::Error on any other failure (the
    // listener stays usable).
    bool accept(LoopbackPeer& peer);
    // The owner of the current connection's other end: ours when it runs as our effective user.
    PeerOwner peer_owner() const;
    // Receives once, at most `max_bytes`, waiting at most peer_timeout. An empty text when the peer
    // has closed its sending side (or the listener was shut down). Raises core::Error on failure.
    std::string receive(std::size_t max_bytes);
    // Sends all of `bytes`, waiting at most peer_timeout. Raises core::Error on failure.
    void send(std::string_view bytes);
    // Closes the current connection; with `reset` the peer gets a reset instead of an orderly end.
    void close_connection(bool reset = false);

    // From any thread: ends a waiting accept and the current connection's receive; a send under way
    // is not cut. Later accepts return false.
    void shutdown();
    bool shut_down() const;

private:
    int listen_fd_ = -1;
    int conn_fd_ = -1;
    std::uint16_t port_ = 0;
    std::uint32_t local_ip_ = 0; // network order
    std::uint32_t peer_ip_ = 0;  // network order
    std::uint16_t peer_port_ = 0;
    mutable std::mutex mutex_; // guards conn_fd_'s life against shutdown() and shut_down_
    bool shut_down_ = false;
};

// The user id owning the TCP/IPv4 socket whose own address is `from` and whose other end is `to`
// (addresses and ports in network byte order), looked up by that exact pair. Only a socket that a
// process still holds tells its owner (one closed by its process shows none): nothing otherwise.
std::optional<std::uint32_t> tcp_socket_uid(std::uint32_t from_ip, std::uint16_t from_port, std::uint32_t to_ip,
                                            std::uint16_t to_port);
// The same from the system's socket table (/proc/net/tcp on Linux), where the kernel's socket
// diagnostics cannot be asked.
std::optional<std::uint32_t> tcp_socket_uid_from_table(std::uint32_t from_ip, std::uint16_t from_port,
                                                       std::uint32_t to_ip, std::uint16_t to_port);

} // namespace platform
