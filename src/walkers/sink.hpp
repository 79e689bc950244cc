#pragma once
// How a walker job reaches its window: a small sink that the window side implements by posting each
// call to the UI thread (ui::Poster::post) and that tests implement by recording. The job calls it on
// its own thread (progress also from pool threads), in the order the widgets must change; the window
// side keeps that order. The sink holds its window weakly: once the window is gone the widget changes
// are dropped, but the result box (owned by the main window) still shows. The job holds its sink
// until the job goes, which may be on any thread: a sink's destructor must not touch Tk.
#include <functional>
#include <string>
#include <vector>

namespace walkers {

enum class BoxKind { info, warning, error };

// A message box without owner window (the main window owns it).
struct Box {
    BoxKind kind = BoxKind::info;
    std::string title;
    std::string text;
    bool operator==(const Box&) const = default;
};

class JobSink {
public:
    virtual ~JobSink() = default;

    // The status label's text ("計算數量中...", "正在搜索中...", "緩存中...").
    virtual void set_status(std::string text) = 0;

    // Counting mode: the bar's `maximum` becomes `maximum`, its mode "determinate", its variable the
    // window's progress variable, and the progress variable 0 (in this order).
    virtual void bar_counting(double maximum) = 0;
    // Not counting: the bar's mode becomes "indeterminate" and its animation starts (`start(interval_ms)`).
    virtual void bar_animate(int interval_ms) = 0;
    // One coalesced progress step: on the UI thread, the progress variable is read as a double (an
    // animated bar writes "30.0" into it) and set to that value plus what `take()` returns. `take` is
    // called exactly once, on the UI thread, when the step runs (also when the window is gone, so the
    // job's count of pending steps stays right); it is cheap and thread-safe.
    virtual void progress_add(std::function<double()> take) = 0;
    // The clean-up's resets, in this order: the animation stops (`stop()`), the mode becomes
    // "determinate", the progress variable 0, the bar's `value` 0.
    virtual void bar_reset() = 0;

    // The search's publication: the rows of the found-books list (`found_list`) become `rows`, one row
    // per element, duplicates kept (set the list variable with ui::Obj::list, never as a script).
    virtual void publish_found(std::vector<std::string> rows) = 0;

    // A result or error box. Shown even when the job's window is gone.
    virtual void show_box(Box box) = 0;
    // The window takes the keyboard focus by force (dropped when the window is gone).
    virtual void focus() = 0;

    // Stops the window's status marquee. Takes effect at once, on the calling thread: no marquee write
    // that reaches the UI thread after this call returns may change the status label (a token per
    // marquee start, tested by the posted write).
    virtual void stop_marquee() = 0;
    // Restarts the window's status marquee (a new token); does nothing once the window is gone.
    virtual void restart_marquee() = 0;
};

} // namespace walkers
