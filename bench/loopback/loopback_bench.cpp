// The loopback server against a bare accept-receive-close loop on the same kind of socket: 1,000
// connections of garbage served one at a time, then "show_window" must still be answered. The
// server checks each peer's owner, sets its time-outs, receives, decodes and logs a line; the peer
// does only the socket calls. The log sink counts lines instead of printing them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "background/socket_server.hpp"
#include "core/log.hpp"
#include "support/tcp_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double connections_per_second(std::uint16_t port, int count) {
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        testing_support::TcpClient c(port);
        c.send("garbage " + std::to_string(i));
        c.shut_write();
        c.reply(); // served: the server has closed it
    }
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// The peer: accepts, receives once, closes; nothing else.
class BareServer {
public:
    BareServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, SOMAXCONN);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            char buf[1024];
            for (;;) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                ::recv(c, buf, sizeof buf, 0);
                ::close(c);
            }
        });
    }
    ~BareServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_;
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    std::atomic<long> lines{0};
    core::log::set_sink([&](core::log::Stream, std::string_view) { ++lines; });

    double bare;
    {
        BareServer peer;
        connections_per_second(peer.port(), 100); // warm-up
        bare = connections_per_second(peer.port(), count);
    }
    core::StopList stops;
    std::atomic<int> shows{0};
    background::ServerThread server({[&] { ++shows; }, [] {}}, 0, stops);
    while (server.server().port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::uint16_t port = server.server().port();
    connections_per_second(port, 100);
    double ours = connections_per_second(port, count);
    std::string reply = testing_support::exchange(port, "show_window");
    stops.stop_all(std::chrono::seconds(1));
    core::log::set_sink(nullptr);

    std::printf("%d connections of garbage, one at a time\n", count);
    std::printf("bare accept/recv/close (peer): %9.0f connections/s\n", bare);
    std::printf("vellumry_socket_server:        %9.0f connections/s   peer / ours %.2fx (goal >= 1000/s)\n", ours,
                bare / ours);
    std::printf("then show_window: %s (%ld log lines)\n", reply == "Show window success!" ? "answered" : reply.c_str(),
                lines.load());
    return reply == "Show window success!" && ours >= 1000 ? 0 : 1;
}
