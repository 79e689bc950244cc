// What both systems share of the output capture: the reader thread, the text it hands on, the end.
#include "platform/output_capture.hpp"

#include <cstdio>
#include <iostream>
#include <string>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/capture_streams.hpp"
#include "platform/system.hpp"

namespace platform {
namespace {

std::unique_ptr<capture::Streams> redirect_after_flushing() {
    // What C stdio and the C++ streams still hold goes where it was meant to go.
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    return capture::redirect_standard_streams();
}

} // namespace

OutputCapture::OutputCapture(Consumer consumer)
    : consumer_(std::move(consumer)), streams_(redirect_after_flushing()) {
    // A crash report sent into the pipe would die with the process and its reader.
    core::log::set_crash_stream(streams_->original_stderr());
    reader_ = core::OwnedThread([this](std::stop_token) { read_until_end(); });
}

OutputCapture::~OutputCapture() {
    restore();
    reader_.join();
    if (std::uint64_t lost = streams_->dropped())
        core::log::err("[warn]標準輸出未能接收 " + std::to_string(lost) + " 位元組的輸出");
}

void OutputCapture::restore() {
    if (restored_.exchange(true)) return;
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    // The last write ends of the pipe go: the reader meets its end once it has read what is left.
    streams_->restore();
    core::log::set_crash_stream(standard_error);
}

bool OutputCapture::join_until(core::StopList::Clock::time_point deadline) { return reader_.join_until(deadline); }

core::StopList::Entry OutputCapture::stop_entry() {
    core::StopList::Entry entry;
    entry.name = "console reader";
    entry.request = [this] { restore(); };
    entry.join = [this](core::StopList::Clock::time_point deadline) { return join_until(deadline); };
    entry.last = true;
    return entry;
}

std::uint64_t OutputCapture::dropped() const { return streams_->dropped(); }
int OutputCapture::original_stdout() const { return streams_->original_stdout(); }
int OutputCapture::original_stderr() const { return streams_->original_stderr(); }

void OutputCapture::read_until_end() {
    core::Utf8Stream text;
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        std::size_t n = streams_->read(buffer.data(), buffer.size());
        if (n == 0) break;
        std::string_view piece(buffer.data(), n);
        streams_->mirror(piece);
        std::string valid = text.feed(piece);
        if (!valid.empty()) consumer_(valid);
    }
    std::string rest = text.finish();
    if (!rest.empty()) consumer_(rest);
    streams_->end_mirror();
}

} // namespace platform
