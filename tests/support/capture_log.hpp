#pragma once
// Captures what the program logs, for the duration of a test.
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace testing_support {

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
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::string text = out();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            result.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return result;
    }

private:
    mutable std::mutex mutex_;
    std::string out_, err_;
};

} // namespace testing_support
