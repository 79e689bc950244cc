#include "core/log.hpp"

#include "core/io.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

namespace core::log {
namespace {

std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;

std::shared_ptr<const Sink> sink() {
    std::lock_guard lock(sink_mutex);
    return current_sink;
}

} // namespace

void write_fd(int fd, std::string_view text) {
    // A closed or broken stream: log lines are simply dropped.
    write_all(fd, text);
}

void write(Stream stream, std::string_view text) {
    if (auto s = sink()) {
        (*s)(stream, text);
        return;
    }
    write_fd(stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO, text);
}

void out(std::string_view text) {
    std::string line(text);
    line += '\n';
    write(Stream::out, line);
}

void err(std::string_view text) {
    std::string line(text);
    line += '\n';
    write(Stream::err, line);
}

void set_sink(Sink s) {
    std::lock_guard lock(sink_mutex);
    current_sink = s ? std::make_shared<const Sink>(std::move(s)) : nullptr;
}

} // namespace core::log
