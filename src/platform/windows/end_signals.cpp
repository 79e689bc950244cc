// The system's requests to end on Windows. The session's end comes to top-level windows: a hidden one
// on the watch's own thread answers WM_QUERYENDSESSION and acts on WM_ENDSESSION. The console's events
// (Ctrl+C, Ctrl+Break, the console window closing, log-off, shut-down) come to the handler that
// SetConsoleCtrlHandler installs, on a thread the system makes; the handler posts each to the watch's
// window. The watch's thread calls back for each arrival.
//
// Windows ends the process as soon as some of these are answered: the session may end once every
// window has returned from WM_ENDSESSION, and a console handler that returns from a close, log-off or
// shut-down event has the process ended then and there. So those answers wait for the run's orderly
// end:
// - WM_ENDSESSION returns when the watch is destroyed, which the program does after its stop list has
//   ended every thread. Meanwhile the stop entry counts the watch's thread as done: it has nothing
//   left to do but answer.
// - The console handler never returns from those three: the process ends when the program returns
//   from main, which ends that thread with it. The system holds its console lock while a handler
//   runs, and SetConsoleCtrlHandler waits on that lock: so while such a call is held the handler stays
//   installed for the rest of the process (it drops what comes, as after the stop entry).
// Ctrl+C and Ctrl+Break are answered at once: the program ends in its own time.
#include <windows.h>

#include <condition_variable>
#include <exception>
#include <mutex>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/end_signals.hpp"
#include "platform/windows/end_signals.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/window_class.hpp"

namespace platform {
namespace {

using windows::error_text;

// A console event posted to the watch's window (wParam: the event); the watch's stop.
constexpr UINT console_event_message = WM_APP + 1;
constexpr UINT stop_message = WM_APP + 2;

// The live watch's window, for the console handler (null while none can take an event). Guarded by a
// lock that needs no destruction, as the handler may run while the process ends.
SRWLOCK watch_lock = SRWLOCK_INIT;
HWND watch_window = nullptr;
bool handler_installed = false;
// A close, log-off or shut-down event is being held: the handler stays installed.
LONG volatile holding_console_event = 0;

const char* console_event_name(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT: return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT: return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT: return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT: return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT: return "CTRL_SHUTDOWN_EVENT";
    default: return nullptr;
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    if (!console_event_name(event)) return FALSE;
    ::AcquireSRWLockShared(&watch_lock);
    if (watch_window) ::PostMessageW(watch_window, console_event_message, event, 0);
    ::ReleaseSRWLockShared(&watch_lock);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    ::InterlockedExchange(&holding_console_event, 1);
    for (;;) ::Sleep(INFINITE);
}

void publish(HWND window) {
    ::AcquireSRWLockExclusive(&watch_lock);
    watch_window = window;
    ::ReleaseSRWLockExclusive(&watch_lock);
}

void withdraw(HWND window) {
    ::AcquireSRWLockExclusive(&watch_lock);
    if (watch_window == window) watch_window = nullptr;
    ::ReleaseSRWLockExclusive(&watch_lock);
}

LRESULT CALLBACK watch_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);

const wchar_t* watch_window_class() {
    static const ATOM registered =
        windows::register_window_class(windows::end_signal_window_class, watch_window_procedure);
    return registered ? windows::end_signal_window_class : nullptr;
}

// What the watch holds; its thread's window reaches it through the window's user data.
struct Watch {
    EndSignalWatch::Callback on_signal;
    std::mutex mutex;
    std::condition_variable cv;
    HWND window = nullptr; // while the thread's window lives
    bool ready = false;
    std::string failure;
    bool stopping = false; // arrivals from now on are dropped; the thread ends
    bool holding = false;  // a WM_ENDSESSION waits for `released`
    bool released = false;
    bool finished = false; // the thread's body has returned
    core::OwnedThread thread;

    void run() {
        const wchar_t* window_class = watch_window_class();
        HWND made = window_class ? ::CreateWindowExW(WS_EX_TOOLWINDOW, window_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                                     nullptr, ::GetModuleHandleW(nullptr), static_cast<Watch*>(this))
                                 : nullptr;
        {
            std::lock_guard lock(mutex);
            if (made) {
                window = made;
            } else {
                failure = (window_class ? "CreateWindowExW: " : "RegisterClassExW: ") + error_text(::GetLastError());
            }
            ready = true;
        }
        cv.notify_all();
        if (made) {
            MSG message;
            while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
        }
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        cv.notify_all();
    }

    void arrived(const char* name) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
        }
        // Nothing thrown crosses the system's frames.
        try {
            on_signal(name);
        } catch (...) {
            core::log::err(core::fill("[err]結束訊號 {} 的處理失敗: {}", {name, core::describe(std::current_exception())}));
        }
    }

    // Holds the answer to WM_ENDSESSION until the watch goes.
    void hold() {
        std::unique_lock lock(mutex);
        holding = true;
        cv.notify_all();
        cv.wait(lock, [this] { return released; });
        holding = false;
    }

    LRESULT handle(HWND self, UINT message, WPARAM w, LPARAM l) {
        switch (message) {
        case WM_QUERYENDSESSION: return TRUE;
        case WM_ENDSESSION:
            if (w) {
                arrived("WM_ENDSESSION");
                hold();
            }
            return 0;
        case console_event_message:
            if (const char* name = console_event_name(static_cast<DWORD>(w))) arrived(name);
            return 0;
        case stop_message:
            withdraw(self);
            {
                std::lock_guard lock(mutex);
                window = nullptr;
            }
            ::DestroyWindow(self);
            return 0;
        case WM_DESTROY: ::PostQuitMessage(0); return 0;
        default: return ::DefWindowProcW(self, message, w, l);
        }
    }

    // Asks the thread to end (a held WM_ENDSESSION is answered only once `released`).
    void request_stop() {
        std::lock_guard lock(mutex);
        stopping = true;
        if (window) ::PostMessageW(window, stop_message, 0, 0);
    }

    // Whether the thread has done its work by `deadline`: ended (and joined), or only holding the
    // session's end until the watch goes.
    bool done_by(core::StopList::Clock::time_point deadline) {
        {
            std::unique_lock lock(mutex);
            cv.wait_until(lock, deadline, [this] { return finished || holding; });
            if (!finished) return holding;
        }
        return thread.join_until(deadline);
    }
};

LRESULT CALLBACK watch_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE)
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    auto* state = reinterpret_cast<Watch*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!state) return ::DefWindowProcW(window, message, w, l);
    return state->handle(window, message, w, l);
}

} // namespace

struct EndSignalWatch::State : Watch {};

EndSignalWatch::EndSignalWatch(Callback on_signal) : state_(new State) {
    State& s = *state_;
    s.on_signal = std::move(on_signal);
    s.thread = core::OwnedThread([&s](std::stop_token) { s.run(); });
    std::string failure;
    HWND window = nullptr;
    {
        std::unique_lock lock(s.mutex);
        s.cv.wait(lock, [&s] { return s.ready; });
        failure = s.failure;
        window = s.window;
    }
    bool installed = false;
    if (failure.empty()) {
        publish(window);
        ::AcquireSRWLockExclusive(&watch_lock);
        if (!handler_installed) handler_installed = ::SetConsoleCtrlHandler(on_console_event, TRUE) != FALSE;
        installed = handler_installed;
        ::ReleaseSRWLockExclusive(&watch_lock);
        if (!installed) failure = "SetConsoleCtrlHandler: " + error_text(::GetLastError());
    }
    if (!failure.empty()) {
        withdraw(window);
        s.request_stop();
        s.thread.join();
        delete state_;
        throw core::Error("無法接收系統的結束要求: " + failure);
    }
}

EndSignalWatch::~EndSignalWatch() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.released = true;
    }
    s.cv.notify_all();
    s.request_stop();
    s.thread.join();
    // The console's events get their earlier handling back, unless one is being held (see above).
    // An event that comes while this runs is waited for (a close, log-off or shut-down until the
    // system ends the process, which it then does anyway: the run has ended).
    ::AcquireSRWLockExclusive(&watch_lock);
    if (handler_installed && !::InterlockedCompareExchange(&holding_console_event, 0, 0)) {
        ::ReleaseSRWLockExclusive(&watch_lock);
        ::SetConsoleCtrlHandler(on_console_event, FALSE);
        ::AcquireSRWLockExclusive(&watch_lock);
        handler_installed = false;
    }
    ::ReleaseSRWLockExclusive(&watch_lock);
    delete state_;
}

core::StopList::Entry EndSignalWatch::stop_entry() {
    State* s = state_;
    return {"end signals", [s] { s->request_stop(); },
            [s](core::StopList::Clock::time_point deadline) { return s->done_by(deadline); }};
}

} // namespace platform
