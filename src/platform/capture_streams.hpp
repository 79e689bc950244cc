#pragma once
// The system's side of OutputCapture (output_capture.hpp): the standard streams redirected into one
// pipe, the originals kept, and the copy on to the original standard output. The reading, the text and
// the end are shared (output_capture.cpp); each system implements this. Only platform/ includes it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace platform::capture {

class Streams {
public:
    virtual ~Streams() = default;

    // Reads the next bytes from the pipe into `buffer`, waiting for them: how many, 0 once every
    // writer has gone.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
    // Passes `bytes` on to the original standard output without waiting for it; what it does not take
    // is added to dropped().
    virtual void mirror(std::string_view bytes) = 0;
    // After the last piece: what the copy still holds goes out if the original output takes it at
    // once, else it is dropped. Called on the reader thread.
    virtual void end_mirror() = 0;
    // Gives the standard streams back as they were (called once).
    virtual void restore() = 0;

    std::uint64_t dropped() const { return dropped_.load(); }
    int original_stdout() const { return saved_out_; }
    int original_stderr() const { return saved_err_; }

protected:
    std::atomic<std::uint64_t> dropped_{0};
    // Descriptors of the C runtime to the original streams, -1 for none.
    int saved_out_ = -1;
    int saved_err_ = -1;
};

// Both standard streams into a new pipe, the originals kept (C stdio's buffers flushed before).
// Raises core::Error when that cannot be done; the streams are then as they were.
std::unique_ptr<Streams> redirect_standard_streams();

} // namespace platform::capture
