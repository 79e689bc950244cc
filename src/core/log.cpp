#include "core/log.hpp"

#include "core/io.hpp"
#include "platform/system.hpp"

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

namespace core::log {
namespace {

std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;
// One write at a time through the standard streams: a pipe takes a long line in several pieces, and
// those of two threads must not mix.
std::mutex stream_mutex;
std::atomic<int> crash_fd{platform::standard_error};

std::shared_ptr<const Sink> sink() {
    std::lock_guard lock(sink_mutex);
    return current_sink;
}

// The lines of a batch, about this many bytes at a time.
constexpr size_t batch_piece = 64 * 1024;
thread_local bool batching = false;
thread_local std::string gathered;

void send(Stream stream, std::string_view text) {
    if (auto s = sink()) {
        (*s)(stream, text);
        return;
    }
    std::lock_guard lock(stream_mutex);
    write_fd(stream == Stream::out ? platform::standard_output : platform::standard_error, text);
}

void flush_gathered() {
    if (gathered.empty()) return;
    // Sent from a string of its own: the sink may itself log.
    std::string piece;
    piece.swap(gathered);
    gathered.reserve(batch_piece + 4096);
    send(Stream::out, piece);
}

} // namespace

Batch::Batch() : outermost_(!batching) {
    if (outermost_) {
        batching = true;
        gathered.reserve(batch_piece + 4096);
    }
}

Batch::~Batch() {
    if (!outermost_) return;
    batching = false;
    flush_gathered();
    std::string().swap(gathered);
}

void write_fd(int fd, std::string_view text) {
    // A closed or broken stream: log lines are simply dropped.
    write_all(fd, text);
}

void write(Stream stream, std::string_view text) {
    if (batching) {
        if (stream == Stream::out) {
            gathered += text;
            if (gathered.size() >= batch_piece) flush_gathered();
            return;
        }
        flush_gathered();
    }
    send(stream, text);
}

void out(std::string_view text) {
    if (batching) {
        gathered += text;
        gathered += '\n';
        if (gathered.size() >= batch_piece) flush_gathered();
        return;
    }
    std::string line(text);
    line += '\n';
    write(Stream::out, line);
}

void err(std::string_view text) {
    std::string line(text);
    line += '\n';
    write(Stream::err, line);
}

void set_crash_stream(int fd) { crash_fd = fd; }
int crash_stream() { return crash_fd; }

void set_sink(Sink s) {
    std::lock_guard lock(sink_mutex);
    current_sink = s ? std::make_shared<const Sink>(std::move(s)) : nullptr;
}

} // namespace core::log
