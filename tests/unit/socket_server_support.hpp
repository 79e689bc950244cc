#pragma once
// The loopback server on a free port for tests, with an application that only counts what it is asked
// to do, and the log line of a request.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "background/socket_server.hpp"
#include "support/eventually.hpp"

namespace socket_server_support {

constexpr const char* received = "[Vellumry網連]收到來自 ('127.0.0.1', {}) 的資料 : ";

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
        testing_support::eventually([&] { return thread->server().port() != 0; }, std::chrono::seconds(5));
        return thread->server().port();
    }
};

// The log line of a request `text` from the client at `client_port`.
inline std::string line_for(std::uint16_t client_port, const std::string& text) {
    std::string line = received;
    line.replace(line.find("{}"), 2, std::to_string(client_port));
    return line + text + " \n";
}

} // namespace socket_server_support
