// Opening things on a Linux desktop. Files, folders and web addresses go to xdg-open; programs are
// started directly. Every child is spawned from an argv array (no shell) into a session of its own,
// with default signal handling, an empty signal mask, only the standard streams open and the program
// folder as working directory, and with the environment the process started with. A reaper thread
// owned by the launcher collects the children it started, by pid and without blocking, and logs an
// opener that ended in failure.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "platform/launcher.hpp"
#include "platform/linux/child_setup.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace platform {
namespace posix {

// Duplicates of fds 0-2 as they were at the start, close-on-exec; -1 until remembered. The same
// mutex guards the remembered environment.
std::mutex streams_mutex;
int remembered_streams[3] = {-1, -1, -1};

namespace {
// A copy of the environment as it was at the start: libraries loaded later (libvips sets VIPSHOME)
// change the process's own, which is none of the started programs' business.
struct EnvironmentCopy {
    std::vector<std::string> entries;
    std::vector<char*> pointers; // into `entries`, ending with a null pointer
};
std::optional<EnvironmentCopy> remembered_environment;
} // namespace

char* const* child_environment() {
    return remembered_environment ? remembered_environment->pointers.data() : environ;
}

} // namespace posix

namespace {

using posix::child_environment;
using posix::remembered_streams;
using posix::streams_mutex;


constexpr const char* opener_program = "xdg-open";

std::string errno_text(int e) { return "[Errno " + std::to_string(e) + "] " + std::strerror(e); }

// A path or address that holds a NUL would reach the system only up to it.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }
constexpr const char* embedded_nul = "embedded null byte";

// "exit status 4" / "signal 9" of a child that has ended; empty for a clean exit.
std::string failure_of(int status) {
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        return code == 0 ? std::string() : "結束狀態: " + std::to_string(code);
    }
    if (WIFSIGNALED(status)) return "被信號 " + std::to_string(WTERMSIG(status)) + " 終止";
    return "結束狀態不明 (" + std::to_string(status) + ")";
}

class SpawnSettings {
public:
    explicit SpawnSettings(const std::string& working_dir) {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attr_);
        // The launcher's own standard streams, then nothing above them. dup2 clears close-on-exec on
        // the target, and the duplicates themselves go with the closing of everything from 3 up.
        for (int fd = 0; fd <= 2; ++fd)
            if (remembered_streams[fd] >= 0) ::posix_spawn_file_actions_adddup2(&actions_, remembered_streams[fd], fd);
        ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        if (!working_dir.empty()) ::posix_spawn_file_actions_addchdir_np(&actions_, working_dir.c_str());

        sigset_t all, none;
        ::sigfillset(&all);
        ::sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attr_, &all);
        ::posix_spawnattr_setsigmask(&attr_, &none);
        ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnSettings() {
        ::posix_spawnattr_destroy(&attr_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

class LinuxLauncher final : public Launcher {
public:
    explicit LinuxLauncher(std::string program_dir)
        : dir_(std::move(program_dir)), reaper_([this](std::stop_token stop) { reap(stop); }) {}

    ~LinuxLauncher() override {
        reaper_.request_stop();
        reaper_.join();
        // Whatever has ended by now is collected; the rest goes on without us.
        std::vector<std::string> reports;
        {
            std::lock_guard lock(mutex_);
            reports = collect_ended();
        }
        for (const auto& line : reports) core::log::out(line);
    }

    LaunchResult open_path(const std::string& path) override {
        if (path.empty()) return LaunchResult::failure(errno_text(ENOENT));
        if (holds_nul(path)) return LaunchResult::failure(embedded_nul);
        std::string absolute = join_path(dir_, path);
        struct stat st {};
        if (::stat(absolute.c_str(), &st) != 0) return LaunchResult::failure(errno_text(errno));
        return start_opener(absolute);
    }

    // An opener that cannot start is the caller's to report; one that ends in failure is logged here.
    LaunchResult open_url(const std::string& url) override {
        if (holds_nul(url)) return LaunchResult::failure(embedded_nul);
        return start_opener(with_default_scheme(url));
    }

    LaunchResult start_program(const std::string& path) override {
        if (path.empty()) return LaunchResult::failure(errno_text(ENOENT));
        if (holds_nul(path)) return LaunchResult::failure(embedded_nul);
        std::string absolute = join_path(dir_, path);
        int e = spawn(absolute, false, {absolute}, false);
        return e == 0 ? LaunchResult::success() : LaunchResult::failure(errno_text(e));
    }

private:
    struct Child {
        pid_t pid;
        bool reported;      // an opener, whose failure is logged
        std::string target; // what the opener was given
    };

    LaunchResult start_opener(const std::string& target) {
        int e = spawn(opener_program, true, {opener_program, target}, /*reported=*/true);
        // A missing opener would otherwise read as a missing file.
        return e == 0 ? LaunchResult::success()
                      : LaunchResult::failure(errno_text(e) + ": '" + std::string(opener_program) + "'");
    }

    // Starts `file` (looked up in PATH when `search`) and hands it to the reaper; 0 or the error number.
    int spawn(const std::string& file, bool search, const std::vector<std::string>& args, bool reported) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        pid_t pid = -1;
        int e;
        {
            // Held across the spawn so the remembered streams stay open until the child has them.
            std::lock_guard streams(streams_mutex);
            SpawnSettings settings(dir_);
            char* const* env = child_environment();
            e = search ? ::posix_spawnp(&pid, file.c_str(), settings.actions(), settings.attr(), argv.data(), env)
                       : ::posix_spawn(&pid, file.c_str(), settings.actions(), settings.attr(), argv.data(), env);
        }
        if (e != 0) return e;
        {
            std::lock_guard lock(mutex_);
            children_.push_back({pid, reported, reported ? args.back() : std::string()});
            added_ = true;
        }
        wake_.notify_all();
        return 0;
    }

    // Collects every listed child that has ended (mutex_ held); the log lines go out afterwards.
    std::vector<std::string> collect_ended() {
        std::vector<std::string> reports;
        std::erase_if(children_, [&](const Child& child) {
            int status = 0;
            pid_t r = ::waitpid(child.pid, &status, WNOHANG);
            if (r == 0 || (r < 0 && errno == EINTR)) return false;
            if (r == child.pid && child.reported) {
                std::string failure = failure_of(status);
                if (!failure.empty())
                    reports.push_back("[err] " + std::string(opener_program) + ">無法開啟 '" + child.target + "' (" +
                                      failure + ")");
            }
            return true; // ended, or not ours to wait for any more (ECHILD)
        });
        return reports;
    }

    // Polls the children it knows, quickly after a start and more slowly for long-running ones.
    void reap(std::stop_token stop) {
        using namespace std::chrono_literals;
        constexpr auto first = 20ms, longest = 1000ms;
        auto interval = first;
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            if (children_.empty()) {
                wake_.wait(lock, stop, [&] { return added_; });
            } else {
                wake_.wait_for(lock, stop, interval, [&] { return added_; });
            }
            if (stop.stop_requested()) break;
            if (added_) {
                added_ = false;
                interval = first;
            } else {
                interval = std::min<std::chrono::milliseconds>(interval * 2, longest);
            }
            std::vector<std::string> reports = collect_ended();
            if (reports.empty()) continue;
            lock.unlock();
            for (const auto& line : reports) core::log::out(line);
            lock.lock();
        }
    }

    std::string dir_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::vector<Child> children_;
    bool added_ = false;
    std::jthread reaper_; // last: starts once everything it uses exists
};

} // namespace

std::unique_ptr<Launcher> make_launcher(std::string program_dir) {
    return std::make_unique<LinuxLauncher>(std::move(program_dir));
}

void remember_standard_streams() {
    std::lock_guard lock(streams_mutex);
    for (int fd = 0; fd <= 2; ++fd) {
        if (remembered_streams[fd] >= 0) ::close(remembered_streams[fd]);
        // -1 for a stream that is not open: children then get the process's fd as it is at the time.
        remembered_streams[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
}

void remember_environment() {
    posix::EnvironmentCopy copy;
    for (char** entry = environ; entry && *entry; ++entry) copy.entries.emplace_back(*entry);
    for (auto& entry : copy.entries) copy.pointers.push_back(entry.data());
    copy.pointers.push_back(nullptr);
    std::lock_guard lock(streams_mutex);
    posix::remembered_environment = std::move(copy);
}

} // namespace platform
