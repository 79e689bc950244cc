// The output capture's streams on Windows. A GUI program has no console: its standard output is
// whatever it was started with (nothing, the null device, a file, a pipe). One pipe, not inherited,
// becomes the C runtime's descriptors 1 and 2 (binary, standard output unbuffered: this C runtime has
// no line buffering) and the process's standard output and error handles, so printf, the C++ streams,
// the log and whatever asks GetStdHandle all write into it. The originals are kept as descriptors of
// their own and come back at the end.
//
// The copy on to the original standard output must never wait for it, and a pipe on Windows has no
// write that gives up when it is full: a thread of its own writes the copy, taking a bounded queue;
// what does not fit is dropped. At the end the queue goes out if the output takes it within a short
// grace, else the write under way is cancelled.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "core/error.hpp"
#include "platform/capture_streams.hpp"
#include "platform/windows/wide.hpp"

namespace platform::capture {
namespace {

// What the copy may hold while the original output is slow.
constexpr std::size_t mirror_queue_bound = 1 << 20;
// How long the original output is given at the end to take what the copy still holds.
constexpr std::chrono::milliseconds mirror_grace{500};

[[noreturn]] void fail(const char* what, DWORD code) {
    throw core::Error(std::string(what) + ": " + windows::error_text(code), "OSError");
}

// The handle behind a descriptor, or nothing (the C runtime gives -1, or -2 for a stream the process
// was started without).
HANDLE handle_of(int fd) {
    intptr_t h = ::_get_osfhandle(fd);
    return h == -1 || h == -2 ? nullptr : reinterpret_cast<HANDLE>(h);
}

// The C runtime makes its descriptors' handles inheritable: ours are not (only what a start passes on
// purpose is).
void not_inherited(int fd) {
    if (HANDLE h = handle_of(fd)) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
}

// A descriptor of its own to what `fd` leads to, or -1 when `fd` leads nowhere.
int keep(int fd) {
    if (!handle_of(fd)) return -1;
    int copy = ::_dup(fd);
    if (copy >= 0) not_inherited(copy);
    return copy;
}

// Writes the copy on a thread of its own, from a bounded queue.
class Mirror {
public:
    // Takes `target`, a handle of its own.
    explicit Mirror(HANDLE target) : target_(target) {
        thread_ = ::CreateThread(nullptr, 0, &Mirror::run, this, 0, nullptr);
    }
    ~Mirror() {
        finish(std::chrono::milliseconds(0));
        ::CloseHandle(target_);
    }
    Mirror(const Mirror&) = delete;
    Mirror& operator=(const Mirror&) = delete;

    bool running() const { return thread_ != nullptr; }

    // Queues `bytes`: false when the queue has no room for them (they are not queued).
    bool push(std::string_view bytes) {
        std::lock_guard lock(mutex_);
        if (ending_ || queued_ + bytes.size() > mirror_queue_bound) return false;
        queue_.emplace_back(bytes);
        queued_ += bytes.size();
        wake_.notify_one();
        return true;
    }

    // Lets the thread write what is queued for at most `grace`, then cancels what is left and ends it.
    // The bytes that never went out.
    std::uint64_t finish(std::chrono::milliseconds grace) {
        if (!thread_) return 0;
        std::unique_lock lock(mutex_);
        ending_ = true;
        wake_.notify_one();
        bool done = idle_.wait_for(lock, grace, [&] { return queue_.empty() && !writing_; });
        if (!done) cancelled_ = true;
        lock.unlock();
        // The thread may be about to write, or in the middle of a write: cancelled until it has ended.
        while (::WaitForSingleObject(thread_, done ? INFINITE : 10) == WAIT_TIMEOUT) ::CancelSynchronousIo(thread_);
        ::CloseHandle(thread_);
        thread_ = nullptr;
        return lost_;
    }

private:
    static DWORD WINAPI run(void* self) {
        static_cast<Mirror*>(self)->loop();
        return 0;
    }

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty() || ending_; });
            if (queue_.empty() || cancelled_) break;
            std::string piece = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            lock.unlock();
            std::size_t written = write(piece);
            lock.lock();
            writing_ = false;
            queued_ -= piece.size();
            lost_ += piece.size() - written;
            idle_.notify_all();
        }
        // Cancelled: nothing more goes out.
        for (const std::string& piece : queue_) lost_ += piece.size();
        queue_.clear();
        queued_ = 0;
        idle_.notify_all();
    }

    // Writes all of `piece` unless the output fails (or the write is cancelled): how much went out.
    std::size_t write(std::string_view piece) {
        std::size_t done = 0;
        while (done < piece.size()) {
            DWORD n = 0;
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(piece.size() - done, 1 << 20));
            if (!::WriteFile(target_, piece.data() + done, chunk, &n, nullptr) || n == 0) break;
            done += n;
        }
        return done;
    }

    HANDLE target_;
    HANDLE thread_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::string> queue_;
    std::size_t queued_ = 0;
    bool ending_ = false;
    bool writing_ = false;
    bool cancelled_ = false;
    std::uint64_t lost_ = 0;
};

// Where the copy goes: a handle of its own to the original standard output, or nothing when there is
// none or it is the null device (which takes everything; nothing is lost there).
HANDLE mirror_target(int saved_out) {
    HANDLE original = handle_of(saved_out);
    if (!original) return nullptr;
    DWORD console_mode = 0;
    if (::GetFileType(original) == FILE_TYPE_CHAR && !::GetConsoleMode(original, &console_mode)) return nullptr;
    HANDLE own = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return own;
}

class WindowsStreams final : public Streams {
public:
    WindowsStreams() {
        old_std_out_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
        old_std_err_ = ::GetStdHandle(STD_ERROR_HANDLE);
        // Whether the process's handle was the descriptor's own (which the redirection closes).
        out_was_descriptors_ = old_std_out_ && old_std_out_ == handle_of(1);
        err_was_descriptors_ = old_std_err_ && old_std_err_ == handle_of(2);
        saved_out_ = keep(1);
        saved_err_ = keep(2);
        HANDLE write_end = nullptr;
        // Not inheritable: a started program never holds the pipe open. Room for a burst while the
        // reader is busy.
        if (!::CreatePipe(&read_, &write_end, nullptr, 1 << 20)) {
            DWORD e = ::GetLastError();
            close_kept();
            fail("cannot make the output pipe", e);
        }
        int pipe_fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
        if (pipe_fd < 0) {
            ::CloseHandle(write_end);
            close_kept();
            fail("cannot redirect the standard streams", ERROR_TOO_MANY_OPEN_FILES);
        }
        if (::_dup2(pipe_fd, 1) != 0 || ::_dup2(pipe_fd, 2) != 0) {
            ::_close(pipe_fd);
            put_back();
            close_kept();
            fail("cannot redirect the standard streams", ERROR_INVALID_HANDLE);
        }
        ::_close(pipe_fd);
        not_inherited(1);
        not_inherited(2);
        ::SetStdHandle(STD_OUTPUT_HANDLE, handle_of(1));
        ::SetStdHandle(STD_ERROR_HANDLE, handle_of(2));
        // A line written with printf goes at once (this C runtime buffers whole blocks when asked for
        // lines).
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        if (HANDLE target = mirror_target(saved_out_)) mirror_ = std::make_unique<Mirror>(target);
    }

    ~WindowsStreams() override {
        if (mirror_) dropped_ += mirror_->finish(std::chrono::milliseconds(0));
        mirror_.reset();
        close_kept();
    }

    std::size_t read(char* buffer, std::size_t size) override {
        DWORD n = 0;
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
        // Its end (every write end closed) reads as a broken pipe.
        if (!::ReadFile(read_, buffer, want, &n, nullptr)) return 0;
        return n;
    }

    void mirror(std::string_view bytes) override {
        if (!mirror_) return;
        if (!mirror_->running() || !mirror_->push(bytes)) dropped_ += bytes.size();
    }

    void end_mirror() override {
        if (mirror_) dropped_ += mirror_->finish(mirror_grace);
    }

    void restore() override { put_back(); }

private:
    // The descriptors and the process's handles as they were.
    void put_back() {
        struct Stream {
            int fd;
            int saved;
            DWORD id;
            HANDLE old_std;
            bool was_descriptors;
        };
        const Stream streams[] = {{1, saved_out_, STD_OUTPUT_HANDLE, old_std_out_, out_was_descriptors_},
                                  {2, saved_err_, STD_ERROR_HANDLE, old_std_err_, err_was_descriptors_}};
        for (const Stream& s : streams) {
            // The pipe's handle behind the descriptor goes either way.
            if (s.saved >= 0) {
                ::_dup2(s.saved, s.fd);
                not_inherited(s.fd);
            } else {
                ::_close(s.fd);
            }
            // The descriptor's own handle was closed by the redirection: its copy stands for it.
            ::SetStdHandle(s.id, s.was_descriptors && s.saved >= 0 ? handle_of(s.fd) : s.old_std);
        }
    }

    void close_kept() {
        for (int* fd : {&saved_out_, &saved_err_}) {
            if (*fd >= 0) ::_close(*fd);
            *fd = -1;
        }
        if (read_) ::CloseHandle(read_);
        read_ = nullptr;
    }

    HANDLE read_ = nullptr;
    HANDLE old_std_out_ = nullptr;
    HANDLE old_std_err_ = nullptr;
    bool out_was_descriptors_ = false;
    bool err_was_descriptors_ = false;
    std::unique_ptr<Mirror> mirror_;
};

} // namespace

std::unique_ptr<Streams> redirect_standard_streams() { return std::make_unique<WindowsStreams>(); }

} // namespace platform::capture
