#include "core/log.hpp"

#include "core/io.hpp"
#include "platform/system.hpp"

#include <atomic>
#include <cstring>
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
// Room for the gathered lines: a piece and the line that takes it past its size. A longer line goes
// out on its own.
constexpr size_t batch_room = batch_piece + 4096;
thread_local bool batching = false;
struct Gathered {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
};
thread_local Gathered gathered;

void send(Stream stream, std::string_view text) {
    if (auto s = sink()) {
        (*s)(stream, text);
        return;
    }
    std::lock_guard lock(stream_mutex);
    write_fd(stream == Stream::out ? platform::standard_output : platform::standard_error, text);
}

void flush_gathered() {
    if (gathered.size == 0) return;
    // Sent from a buffer of its own: the sink may itself log.
    Gathered piece = std::move(gathered);
    gathered.size = 0;
    gathered.bytes = std::make_unique_for_overwrite<char[]>(batch_room);
    send(Stream::out, std::string_view(piece.bytes.get(), piece.size));
}

// Adds one line made of `pieces` (`total` bytes with its line end) to the batch.
void gather(std::initializer_list<std::string_view> pieces, size_t total) {
    if (gathered.size + total > batch_room) {
        flush_gathered();
        if (total > batch_room) {
            std::string line;
            line.reserve(total);
            for (std::string_view piece : pieces) line += piece;
            line += '\n';
            send(Stream::out, line);
            return;
        }
    }
    char* at = gathered.bytes.get() + gathered.size;
    for (std::string_view piece : pieces) {
        if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    *at = '\n';
    gathered.size += total;
    if (gathered.size >= batch_piece) flush_gathered();
}

} // namespace

Batch::Batch() : outermost_(!batching) {
    if (outermost_) {
        batching = true;
        gathered.bytes = std::make_unique_for_overwrite<char[]>(batch_room);
        gathered.size = 0;
    }
}

Batch::~Batch() {
    if (!outermost_) return;
    batching = false;
    flush_gathered();
    gathered = Gathered{};
}

void write_fd(int fd, std::string_view text) {
    // A closed or broken stream: log lines are simply dropped.
    write_all(fd, text);
}

void write(Stream stream, std::string_view text) {
    if (batching) {
        if (stream == Stream::out && gathered.size + text.size() <= batch_room) {
            if (!text.empty()) std::memcpy(gathered.bytes.get() + gathered.size, text.data(), text.size());
            gathered.size += text.size();
            if (gathered.size >= batch_piece) flush_gathered();
            return;
        }
        flush_gathered();
    }
    send(stream, text);
}

char* line_room(size_t size) {
    if (!batching || size > batch_room) return nullptr;
    if (gathered.size + size > batch_room) flush_gathered();
    return gathered.bytes.get() + gathered.size;
}

void gather_line(size_t size) {
    gathered.size += size;
    if (gathered.size >= batch_piece) flush_gathered();
}

void out(std::string_view text) { out_joined({text}); }

void out_joined(std::initializer_list<std::string_view> pieces) {
    size_t total = 1;
    for (std::string_view piece : pieces) total += piece.size();
    if (batching) {
        gather(pieces, total);
        return;
    }
    std::string line;
    line.reserve(total);
    for (std::string_view piece : pieces) line += piece;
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
