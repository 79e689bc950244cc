// Running a program to its end on Linux: posix_spawnp from an argv array into a process group of its
// own, standard input on /dev/null, standard output and standard error each into a pipe when asked
// (else the streams the process had at its start, never the debug console's), the environment of the
// start with LC_ALL=C.UTF-8 so that its output reads the same in every locale. The caller's thread
// waits, polling the child; at the time-out or a stop request the whole group is killed and reaped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/child_setup.hpp"
#include "platform/process_runner.hpp"

namespace platform {
namespace {

constexpr size_t max_output = 1 << 20;

std::string errno_text(int e) { return "[Errno " + std::to_string(e) + "] " + std::strerror(e); }

int status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class LinuxProcessRunner final : public ProcessRunner {
public:
    RunResult run(const RunRequest& request, std::stop_token stop) override {
        RunResult result;
        if (request.argv.empty()) {
            result.error = errno_text(EINVAL);
            return result;
        }
        int pipe_fds[2] = {-1, -1}, err_fds[2] = {-1, -1};
        if ((request.capture_stdout && ::pipe2(pipe_fds, O_CLOEXEC) != 0) ||
            (request.capture_stderr && ::pipe2(err_fds, O_CLOEXEC) != 0)) {
            result.error = errno_text(errno);
            for (int fd : {pipe_fds[0], pipe_fds[1], err_fds[0], err_fds[1]})
                if (fd >= 0) ::close(fd);
            return result;
        }
        Fd out_read(pipe_fds[0]), out_write(pipe_fds[1]);
        Fd err_read(err_fds[0]), err_write(err_fds[1]);

        std::vector<char*> argv;
        for (const std::string& word : request.argv) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);

        pid_t pid = -1;
        int e;
        {
            std::lock_guard streams(posix::streams_mutex);
            std::vector<std::string> env_texts;
            for (char* const* entry = posix::child_environment(); entry && *entry; ++entry)
                if (std::strncmp(*entry, "LC_ALL=", 7) != 0) env_texts.emplace_back(*entry);
            env_texts.emplace_back("LC_ALL=C.UTF-8");
            std::vector<char*> env;
            for (std::string& text : env_texts) env.push_back(text.data());
            env.push_back(nullptr);

            posix_spawn_file_actions_t actions;
            posix_spawnattr_t attr;
            ::posix_spawn_file_actions_init(&actions);
            ::posix_spawnattr_init(&attr);
            ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            if (out_write.get() >= 0) ::posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
            else if (posix::remembered_streams[1] >= 0)
                ::posix_spawn_file_actions_adddup2(&actions, posix::remembered_streams[1], 1);
            if (err_write.get() >= 0) ::posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
            else if (posix::remembered_streams[2] >= 0)
                ::posix_spawn_file_actions_adddup2(&actions, posix::remembered_streams[2], 2);
            ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
            sigset_t all, none;
            ::sigfillset(&all);
            ::sigemptyset(&none);
            ::posix_spawnattr_setsigdefault(&attr, &all);
            ::posix_spawnattr_setsigmask(&attr, &none);
            ::posix_spawnattr_setpgroup(&attr, 0);
            ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
            e = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env.data());
            ::posix_spawnattr_destroy(&attr);
            ::posix_spawn_file_actions_destroy(&actions);
        }
        out_write.reset();
        err_write.reset();
        if (e != 0) {
            result.error = errno_text(e);
            return result;
        }

        auto deadline = std::chrono::steady_clock::now() + request.timeout;
        int wait_status = 0;
        bool ended = false;
        // Reads what is there of the captured streams, waiting up to `wait_ms` for something; true
        // when something was kept.
        auto read_some = [&](int wait_ms) {
            struct Stream {
                Fd& fd;
                std::string& kept;
                size_t bound;
            };
            Stream streams[] = {{out_read, result.output, max_output}, {err_read, result.errors, max_kept_errors}};
            pollfd p[2];
            Stream* polled[2];
            nfds_t count = 0;
            for (Stream& stream : streams)
                if (stream.fd.get() >= 0) {
                    p[count] = {stream.fd.get(), POLLIN, 0};
                    polled[count++] = &stream;
                }
            if (count == 0) {
                if (wait_ms > 0) ::poll(nullptr, 0, wait_ms);
                return false;
            }
            if (::poll(p, count, wait_ms) <= 0) return false;
            bool got = false;
            for (nfds_t i = 0; i < count; ++i) {
                if (!p[i].revents) continue;
                char buffer[4096];
                ssize_t n = ::read(polled[i]->fd.get(), buffer, sizeof buffer);
                if (n > 0) {
                    // Past its bound a stream is read and dropped, and no longer counts as read.
                    std::string& kept = polled[i]->kept;
                    if (kept.size() < polled[i]->bound) {
                        kept.append(buffer, std::min(static_cast<size_t>(n), polled[i]->bound - kept.size()));
                        got = true;
                    }
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    polled[i]->fd.reset(); // the stream's end (or a broken pipe): from here on only the wait
                }
            }
            return got;
        };
        while (!ended) {
            pid_t r = ::waitpid(pid, &wait_status, WNOHANG);
            if (r == pid) {
                ended = true;
                break;
            }
            bool timed_out = std::chrono::steady_clock::now() >= deadline;
            if (timed_out || stop.stop_requested()) {
                ::kill(-pid, SIGKILL);
                while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
                }
                result.end = timed_out ? RunResult::End::timed_out : RunResult::End::stopped;
                result.status = status_of(wait_status);
                return result;
            }
            read_some(20);
        }
        // What the program left in the pipe; a child of it that still holds the pipe does not keep
        // us waiting.
        for (Fd* fd : {&out_read, &err_read})
            if (fd->get() >= 0) ::fcntl(fd->get(), F_SETFL, O_NONBLOCK);
        while ((out_read.get() >= 0 || err_read.get() >= 0) && read_some(0)) {
        }
        result.end = WIFSIGNALED(wait_status) ? RunResult::End::signalled : RunResult::End::exited;
        result.status = status_of(wait_status);
        return result;
    }
};

} // namespace

std::unique_ptr<ProcessRunner> make_process_runner() { return std::make_unique<LinuxProcessRunner>(); }

} // namespace platform
