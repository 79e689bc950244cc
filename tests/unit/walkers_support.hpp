#pragma once
// What the walker tests share: a sink that records what a window would be told, trees made on disk,
// and the fault hook of the file-tree seam, removed at the end of each test.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file_tree.hpp"
#include "support/temp_dir.hpp"
#include "walkers/sink.hpp"

namespace walkers_testing {

// Runs each progress step at once, as a UI thread that keeps up would, and records every other call.
class RecordingSink : public walkers::JobSink {
public:
    void set_status(std::string text) override { record("status:" + text); }
    void bar_counting(double maximum) override {
        std::lock_guard lock(mutex_);
        events_.push_back("counting:" + std::to_string(static_cast<long long>(maximum)));
        progress_ = 0;
    }
    void bar_animate(int interval_ms) override { record("animate:" + std::to_string(interval_ms)); }
    void progress_add(std::function<double()> take) override {
        std::lock_guard lock(mutex_);
        progress_ += take();
        ++steps_;
    }
    void bar_reset() override {
        std::lock_guard lock(mutex_);
        progress_before_reset_ = progress_;
        progress_ = 0;
        events_.push_back("reset");
    }
    void publish_found(std::vector<std::string> rows) override {
        std::lock_guard lock(mutex_);
        published_.push_back(std::move(rows));
        events_.push_back("publish");
    }
    void show_box(walkers::Box box) override {
        std::lock_guard lock(mutex_);
        boxes_.push_back(box);
        events_.push_back("box");
    }
    void focus() override { record("focus"); }
    void stop_marquee() override { record("stop_marquee"); }
    void restart_marquee() override { record("restart_marquee"); }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<walkers::Box> boxes() const {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    std::vector<std::vector<std::string>> published() const {
        std::lock_guard lock(mutex_);
        return published_;
    }
    double progress() const {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    double progress_before_reset() const {
        std::lock_guard lock(mutex_);
        return progress_before_reset_;
    }
    long steps() const {
        std::lock_guard lock(mutex_);
        return steps_;
    }

private:
    void record(std::string e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<walkers::Box> boxes_;
    std::vector<std::vector<std::string>> published_;
    double progress_ = 0;
    double progress_before_reset_ = -1;
    long steps_ = 0;
};

// Removes the fault hook when the test ends.
struct FaultScope {
    explicit FaultScope(platform::tree::Fault f) { platform::tree::set_fault(std::move(f)); }
    ~FaultScope() { platform::tree::set_fault(nullptr); }
};

inline void make_file(const std::filesystem::path& p, const std::string& bytes = "x") {
    std::filesystem::create_directories(p.parent_path());
    testing_support::write_bytes(p, bytes);
}

// Every file and folder under `root`: relative path -> "d", "l:target" or "f:<mode>:<content>".
inline std::map<std::string, std::string> manifest(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
         ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        auto st = it->symlink_status();
        if (std::filesystem::is_symlink(st)) {
            out[rel] = "l:" + std::filesystem::read_symlink(it->path()).string();
        } else if (std::filesystem::is_directory(st)) {
            out[rel] = "d";
        } else {
            struct stat s {};
            ::lstat(it->path().c_str(), &s);
            char mode[8];
            std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(s.st_mode & 07777));
            out[rel] = std::string("f:") + mode + ":" + testing_support::read_bytes(it->path());
        }
    }
    return out;
}

inline std::multiset<std::string> as_multiset(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

inline long count_lines(const std::vector<std::string>& lines, const std::string& text) {
    return std::count(lines.begin(), lines.end(), text);
}

inline long count_prefixed(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

} // namespace walkers_testing
