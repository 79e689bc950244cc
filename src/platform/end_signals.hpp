#pragma once
// The requests to end that the system sends a program (a desktop's log-out, a terminal closing, an
// administrator's kill): on Linux SIGTERM and SIGHUP; on Windows the session's end (WM_ENDSESSION)
// and the console's events (Ctrl+C, Ctrl+Break, the console closing, log-off, shut-down). While a
// watch lives they no longer end the process at once: each arrival is handed to a thread of the
// watch's own, which calls back, so the program can end in its orderly way. A signal that the program
// was started to ignore (nohup) stays ignored. The watch's thread is joined through its stop entry or
// when the watch goes. On Windows the answers that let the system end the process wait until the run
// has ended: a session's end until the watch goes, a console's close, log-off or shut-down until the
// process ends.
#include <functional>
#include <string>

#include "core/stop_list.hpp"

namespace platform {

class EndSignalWatch {
public:
    // Called on the watch's thread with the signal's name ("SIGTERM"; on Windows "WM_ENDSESSION" or the
    // console event's, "CTRL_C_EVENT"), once per arrival.
    using Callback = std::function<void(const std::string& signal)>;

    // Takes the signals over; raises core::Error when it cannot.
    explicit EndSignalWatch(Callback on_signal);
    // Gives the signals their earlier handling back and ends the thread.
    ~EndSignalWatch();
    EndSignalWatch(const EndSignalWatch&) = delete;
    EndSignalWatch& operator=(const EndSignalWatch&) = delete;

    // For the stop list: ends the thread. Signals that come after it are taken and dropped: the run
    // is ending already.
    core::StopList::Entry stop_entry();

private:
    struct State;
    State* state_;
};

} // namespace platform
