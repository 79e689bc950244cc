#pragma once
// Captures what the program logs, for the duration of a test.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace testing_support {

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

class CaptureLog {
public:
    CaptureLog() {
        core::log::set_sink([this](core::log::Stream s, std::string_view text) {
            std::lock_guard lock(mutex_);
            (s == core::log::Stream::out ? out_ : err_) += text;
        });
    }
    ~CaptureLog() { core::log::set_sink(nullptr); }
    std::string out() const {
        std::lock_guard lock(mutex_);
        return out_;
    }
    std::string err() const {
        std::lock_guard lock(mutex_);
        return err_;
    }
    // Standard output split into lines (without their line ends).
    std::vector<std::string> lines() const { return lines_of(out()); }

private:
    mutable std::mutex mutex_;
    std::string out_, err_;
};

} // namespace testing_support
