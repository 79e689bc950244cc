#pragma once
// Captures everything the process writes to its standard output and standard error, from every
// thread and every library, in the order written: both streams go into one pipe that a reader thread
// of its own drains. The reader copies each piece on to the original standard output (never waiting
// for it: what a stalled output cannot take is counted and reported once) and hands it, made valid
// UTF-8, to a consumer. Started programs never get the pipe: the process's streams are not inherited
// while the capture lasts, and the launcher gives them the streams remembered before.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/stop_list.hpp"

namespace platform {

namespace capture {
class Streams;
}

class OutputCapture {
public:
    // Called on the reader thread with each piece of text, valid UTF-8; thread-safe, never waiting
    // long.
    using Consumer = std::function<void(std::string_view text)>;

    // Redirects standard output and standard error into the pipe and starts the reader. A line written
    // through C stdio's standard output reaches the pipe at its line end at the latest (line-buffered,
    // or unbuffered where the C runtime has no line buffering). Raises core::Error when the pipe
    // cannot be made.
    explicit OutputCapture(Consumer consumer);
    // Gives the streams back and waits for the reader.
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Gives standard output and standard error back as they were; the reader then passes on what is
    // left in the pipe and ends. Safe from any thread, once or more.
    void restore();
    // Waits for the reader until `deadline`; true when it has ended.
    bool join_until(core::StopList::Clock::time_point deadline);
    // For the stop list: stopped after every other thread, so that it drains what they wrote.
    core::StopList::Entry stop_entry();

    // Bytes the original standard output did not take so far.
    std::uint64_t dropped() const;
    // The original standard output and error, as the C runtime's descriptors (kept open while the
    // capture lives; -1 for a stream the process did not have).
    int original_stdout() const;
    int original_stderr() const;

private:
    void read_until_end();

    Consumer consumer_;
    std::unique_ptr<capture::Streams> streams_;
    std::atomic<bool> restored_{false};
    core::OwnedThread reader_;
};

} // namespace platform
