#pragma once
// Hands work from any thread to the UI thread (a zero-delay timer of the event loop). Posts are
// queued under a mutex and drained by one Tcl event, however many arrive at once; after close()
// they are dropped.
#include <deque>
#include <functional>
#include <mutex>

struct Tcl_ThreadId_;

namespace ui {

class Poster {
public:
    explicit Poster(Tcl_ThreadId_* ui_thread);
    ~Poster();
    Poster(const Poster&) = delete;
    Poster& operator=(const Poster&) = delete;

    // Thread-safe. False when the poster is closed and the work was dropped.
    bool post(std::function<void()> work);
    // Called by the host on the UI thread before the interpreter goes: later posts are dropped.
    void close();
    // Runs the queued work (on the UI thread, from the queued event).
    void drain();
    // Where a core::ExitRequest raised by posted work goes.
    std::function<void(int)> on_exit_request;

private:

    Tcl_ThreadId_* ui_thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool event_pending_ = false;
    bool closed_ = false;
};

} // namespace ui
