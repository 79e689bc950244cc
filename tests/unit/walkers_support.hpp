#pragma once
// What the walker tests share: a sink that records what a window would be told, trees made on disk,
// and the fault hook of the file-tree seam, removed at the end of each test. The same tests run on
// Linux and, in the Windows build, under wine: paths go through the helpers below, which are the
// plain POSIX forms on Linux.
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_tree.hpp"
#include "support/temp_dir.hpp"
#include "walkers/sink.hpp"

namespace walkers_testing {

#ifdef _WIN32
inline constexpr bool windows = true;
#else
inline constexpr bool windows = false;
#endif
// The separator the system's joins put between a folder and a name.
inline constexpr char sep = windows ? '\\' : '/';
// `root` followed by the relative path `rel` ("a/b.exe") as the walkers name it: on Windows each "/" of
// `rel` becomes a backslash.
inline std::string under(const std::string& root, std::string rel) {
    if (windows) std::replace(rel.begin(), rel.end(), '/', '\\');
    return root + sep + rel;
}

// A path of UTF-8 text, and back: on Windows a std::string would be read in the system's code page.
inline std::filesystem::path upath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8(const std::u8string& text) { return std::string(text.begin(), text.end()); }
inline std::string utf8(const std::filesystem::path& p) { return utf8(p.u8string()); }

// A symbolic link at `link` whose target reads `target` (made by the Windows side's test support there).
#ifdef _WIN32
void make_link(const std::string& target, const std::filesystem::path& link);
#else
inline void make_link(const std::string& target, const std::filesystem::path& link) {
    ::symlink(target.c_str(), link.c_str());
}
#endif

// A chain of `levels` folders named `name` in the folder `top` (made if missing), made one level at a
// time so that no path longer than the system takes is given to it, with `file` holding `bytes` in the
// deepest folder (in every folder of the chain with `in_each`). Read back and removed the same way.
// On Windows through the `\\?\` form (the Windows side's test support).
#ifdef _WIN32
void make_chain(const std::filesystem::path& top, const std::string& name, int levels, const std::string& file,
                const std::string& bytes, bool in_each = false);
std::string read_chain(const std::filesystem::path& top, const std::string& name, int levels, const std::string& file);
void remove_chain(const std::filesystem::path& top);
#else
inline void make_chain(const std::filesystem::path& top, const std::string& name, int levels, const std::string& file,
                       const std::string& bytes, bool in_each = false) {
    std::filesystem::create_directories(top);
    int cur = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    auto put = [&] {
        int f = ::openat(cur, file.c_str(), O_CREAT | O_WRONLY, 0644);
        if (!bytes.empty() && ::write(f, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot write " + file);
        ::close(f);
    };
    for (int i = 0; i < levels; ++i) {
        if (::mkdirat(cur, name.c_str(), 0777) != 0) throw std::runtime_error("cannot make level " + std::to_string(i));
        if (in_each) put();
        int next = ::openat(cur, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(cur);
        cur = next;
    }
    if (!in_each) put();
    ::close(cur);
}
inline std::string read_chain(const std::filesystem::path& top, const std::string& name, int levels, const std::string& file) {
    int d = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels && d >= 0; ++i) {
        int next = ::openat(d, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(d);
        d = next;
    }
    if (d < 0) return "<missing>";
    int g = ::openat(d, file.c_str(), O_RDONLY);
    ::close(d);
    if (g < 0) return "<missing>";
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(g, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(g);
    return out;
}
inline void remove_chain(const std::filesystem::path& top) {
    std::error_code ec;
    std::filesystem::remove_all(top, ec); // std::filesystem copes; the TempDir would too
}
#endif

// Takes the write permission away (the read-only attribute on Windows).
inline void make_read_only(const std::filesystem::path& p) {
    using std::filesystem::perms;
    std::filesystem::permissions(p, perms::owner_read | perms::group_read | perms::others_read);
}

// The file's permission bits as the manifest shows them: on Windows what the read-only attribute
// gives (no other bit exists there).
inline std::string mode_text(const std::filesystem::path& p) {
    auto permissions = std::filesystem::symlink_status(p).permissions();
    if (windows)
        return (permissions & std::filesystem::perms::owner_write) != std::filesystem::perms::none ? "644" : "444";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(permissions & std::filesystem::perms::mask));
    return mode;
}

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
        std::string rel = utf8(it->path().lexically_relative(root).generic_u8string());
        auto st = it->symlink_status();
        if (std::filesystem::is_symlink(st)) {
            out[rel] = "l:" + utf8(std::filesystem::read_symlink(it->path()));
        } else if (std::filesystem::is_directory(st)) {
            out[rel] = "d";
        } else {
            out[rel] = "f:" + mode_text(it->path()) + ":" + testing_support::read_bytes(it->path());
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
