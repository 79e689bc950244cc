// SIGTERM and SIGHUP through a pipe: the handler only writes the signal's number into it (a write is
// safe in a signal handler), and the watch's thread reads it and calls back outside the handler.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/error.hpp"
#include "platform/end_signals.hpp"

namespace platform {
namespace {

constexpr int watched[] = {SIGTERM, SIGHUP};

// The pipe's writing end for the handler; -1 while no watch lives.
std::atomic<int> signal_pipe{-1};

// Runs in the middle of whatever code the signal interrupted, so errno is put back for that code.
// The pipe does not block: when it is full the write fails and this arrival is dropped, rather
// than the handler hanging.
extern "C" void on_end_signal(int signal) {
    int saved = errno;
    int fd = signal_pipe.load(std::memory_order_relaxed);
    if (fd >= 0) {
        unsigned char number = static_cast<unsigned char>(signal);
        [[maybe_unused]] ssize_t n = ::write(fd, &number, 1);
    }
    errno = saved;
}

std::string signal_name(int signal) {
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
    }
}

// Takes errno first, before building the text can change it.
[[noreturn]] void fail(const char* what) {
    int e = errno;
    throw core::Error(std::string(what) + ": [Errno " + std::to_string(e) + "] " + std::strerror(e), "OSError");
}

} // namespace

// Lives on the heap because the thread and the stop entry's functions hold pointers to it.
struct EndSignalWatch::State {
    Callback on_signal;
    int read_fd = -1;
    int write_fd = -1;
    int wake_fd = -1;
    struct sigaction before[std::size(watched)]{};
    core::OwnedThread thread;

    // Waits for arrivals or the wake-up. The wake-up is tested first, so numbers still in the pipe
    // at that moment are never called back.
    void run() {
        for (;;) {
            pollfd fds[2] = {{read_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            unsigned char numbers[16];
            ssize_t n = ::read(read_fd, numbers, sizeof numbers);
            for (ssize_t i = 0; i < n; ++i) on_signal(signal_name(numbers[i]));
        }
    }

    // The count in wake_fd is never read back, so the descriptor stays readable: a wake before the
    // thread reaches poll still counts, and a second one changes nothing.
    void wake() const {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
    }
};

EndSignalWatch::EndSignalWatch(Callback on_signal) : state_(new State) {
    State& s = *state_;
    s.on_signal = std::move(on_signal);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        delete state_;
        fail("cannot make the signal pipe");
    }
    s.read_fd = ends[0];
    s.write_fd = ends[1];
    s.wake_fd = ::eventfd(0, EFD_CLOEXEC);
    if (s.wake_fd < 0) {
        // The closes may change errno, which fail reads.
        int e = errno;
        ::close(s.read_fd);
        ::close(s.write_fd);
        delete state_;
        errno = e;
        fail("cannot make the signal watch's wake-up");
    }
    // Set before the handlers are installed, so the first signal already finds the pipe; it waits
    // there until the thread runs. There is one such slot for the process, so watches must not
    // overlap.
    signal_pipe.store(s.write_fd);
    struct sigaction action{};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(watched); ++i) {
        ::sigaction(watched[i], &action, &s.before[i]);
        // A signal the program was started to ignore (nohup) stays ignored.
        if (s.before[i].sa_handler == SIG_IGN) ::sigaction(watched[i], &s.before[i], nullptr);
    }
    s.thread = core::OwnedThread([&s](std::stop_token) { s.run(); });
}

// The order matters: the thread is joined before its descriptors close, and the earlier handlers
// return before the slot is cleared and the pipe closed. Signals arriving between the join and the
// restoring go into the pipe unread.
EndSignalWatch::~EndSignalWatch() {
    State& s = *state_;
    s.wake();
    s.thread.join();
    for (size_t i = 0; i < std::size(watched); ++i) ::sigaction(watched[i], &s.before[i], nullptr);
    signal_pipe.store(-1);
    ::close(s.read_fd);
    ::close(s.write_fd);
    ::close(s.wake_fd);
    delete state_;
}

// The first function only wakes the thread; the second waits for it up to the deadline. Both use
// the watch's state, so the entry must not be run after the watch is gone.
core::StopList::Entry EndSignalWatch::stop_entry() {
    State* s = state_;
    return {"end signals", [s] { s->wake(); },
            [s](core::StopList::Clock::time_point deadline) { return s->thread.join_until(deadline); }};
}

} // namespace platform
