#include "ui/poster.hpp"

#include <tcl.h>

#include "ui/host.hpp"

namespace ui {
namespace {

struct PostEvent {
    Tcl_Event header; // must come first
    Poster* poster;
};

int handle_post_event(Tcl_Event* event, int flags) {
    // Served like a timer: not during an "update idletasks".
    if (!(flags & TCL_TIMER_EVENTS)) return 0;
    reinterpret_cast<PostEvent*>(event)->poster->drain();
    return 1;
}

int is_event_of(Tcl_Event* event, ClientData poster) {
    return event->proc == handle_post_event && reinterpret_cast<PostEvent*>(event)->poster == poster;
}

} // namespace

Poster::Poster(Tcl_ThreadId_* ui_thread) : ui_thread_(ui_thread) {
    // Tcl makes its mutexes on their first lock, checking for them without a lock of its own. The
    // ones a post takes (the UI thread's event queue, the notifier's) are made here, on the UI thread
    // before any other thread can post, rather than by whichever thread comes first later.
    Tcl_DeleteEvents(is_event_of, this);
    Tcl_ThreadAlert(ui_thread_);
}

Poster::~Poster() { close(); }

bool Poster::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(work));
    if (!event_pending_) {
        event_pending_ = true;
        auto* ev = reinterpret_cast<PostEvent*>(ckalloc(sizeof(PostEvent)));
        ev->header.proc = handle_post_event;
        ev->header.nextPtr = nullptr;
        ev->poster = this;
        Tcl_ThreadQueueEvent(ui_thread_, &ev->header, TCL_QUEUE_TAIL);
        Tcl_ThreadAlert(ui_thread_);
    }
    return true;
}

void Poster::drain() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        work.swap(queue_);
        event_pending_ = false;
    }
    for (auto& fn : work) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
        }
        try {
            fn();
        } catch (const core::ExitRequest& request) {
            if (on_exit_request) on_exit_request(request.status);
        } catch (...) {
            report_callback_error("posted to the UI thread", std::current_exception());
        }
    }
}

void Poster::close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        queue_.clear();
    }
    // Remove our pending event, if any, from the UI thread's queue (we run on the UI thread).
    Tcl_DeleteEvents(is_event_of, this);
}

} // namespace ui
