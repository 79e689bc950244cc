#pragma once
// The one log sink. Every line is written whole (text and line end in one write), so lines of
// different threads never mix. The debug console can take the sink over later.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace core::log {

enum class Stream { out, err };

// Writes `text` followed by a line end to standard output.
void out(std::string_view text);
// Writes the pieces, joined, as one line (a line end after them) to standard output: a line made of
// parts costs no string of its own inside a Batch.
void out_joined(std::initializer_list<std::string_view> pieces);
// Inside a Batch on this thread: room for one line of `size` bytes, its line end included, at the end
// of the gathered lines, for the caller to fill whole and then hand in with gather_line(size). No room
// (nullptr) outside a Batch or for a line longer than a piece: write it with out() instead.
char* line_room(size_t size);
void gather_line(size_t size);
// Writes `text` followed by a line end to standard error.
void err(std::string_view text);
// Writes `text` exactly as given (no line end added).
void write(Stream stream, std::string_view text);

// Replaces where the text goes; an empty function restores the standard streams. The function is
// called on the writing thread and must be thread-safe.
using Sink = std::function<void(Stream, std::string_view)>;
void set_sink(Sink sink);

// While a Batch lives, the lines its thread writes to standard output are gathered and go to the sink
// in large pieces (the rest when it ends), so that a burst of many lines costs a few writes instead of
// one each. Other threads' lines go out at once; so does standard error, after the lines this thread
// has gathered. Batches on one thread nest: the outermost one gathers.
class Batch {
public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    bool outermost_;
};

// Where reports of a crash go (std::terminate's handler): standard error unless the debug console
// has taken it over, which sets the original standard error here (a report sent into the console's
// pipe would die with the process).
void set_crash_stream(int fd);
int crash_stream();

// Writes straight to a file descriptor, whole, retrying on interruption (used by the default sink).
void write_fd(int fd, std::string_view text);

} // namespace core::log
