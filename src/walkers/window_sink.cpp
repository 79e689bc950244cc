/*
 * Turns a job's calls into closures that run later on the UI thread, where they change Tk widgets
 * and variables or show a box. The closures capture the host, the dialogs and the shared widget
 * names instead of the sink, so the sink may be gone before they run. Host and dialogs are held by
 * reference and must outlive the posted work. Whether the window or the application still lives is
 * tested when a closure runs, while the two marquee calls bypass the queue.
 */
#include "walkers/window_sink.hpp"

#include <cmath>
#include <cstdlib>

#include "ui/host.hpp"
#include "ui/poster.hpp"
#include "ui/window.hpp"
#include "walkers/marquee.hpp"

namespace walkers {
namespace {

ui::BoxKind box_kind(BoxKind kind) {
    switch (kind) {
    case BoxKind::warning: return ui::BoxKind::warning;
    case BoxKind::error: return ui::BoxKind::error;
    case BoxKind::info: break;
    }
    // Info leaves the switch by `break`, and a value outside the enum ends here too.
    return ui::BoxKind::info;
}

// The progress variable as a number: an animated bar writes fractions ("30.0") into it.
double number_of(const std::string& text) {
    // `strtod` leaves `end` at the start when it finds no number, so an empty text gives 0, while
    // "30.0" gives 30.
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? 0.0 : value;
}

// Whole numbers stay integers ("7", not "7.0"), as counts are.
ui::Obj whole_or_real(double value) {
    // Below 2^53, about 9.007e15, a double holds whole numbers exactly, so the cast loses nothing.
    // NaN fails the first test and infinity the second; both go on as reals, as 7.5 does.
    if (value == std::floor(value) && std::fabs(value) < 9.0e15) return ui::Obj::integer(static_cast<long long>(value));
    return ui::Obj::real(value);
}

} // namespace

WindowSink::WindowSink(ui::Host& host, ui::Dialogs& dialogs, Widgets widgets, std::shared_ptr<Marquee> marquee,
                       std::weak_ptr<const bool> window, std::weak_ptr<const bool> application)
    : poster_(host.poster()),
      host_(host),
      dialogs_(dialogs),
      widgets_(std::make_shared<const Widgets>(std::move(widgets))),
      marquee_(std::move(marquee)),
      window_(std::move(window)),
      application_(std::move(application)) {}

void WindowSink::on_window(std::function<void(ui::Host&, const Widgets&)> work) {
    poster_->post([&host = host_, widgets = widgets_, window = window_, work = std::move(work)] {
        // Tested here and not when posting, because the window may close while the work waits in
        // the queue.
        if (window.expired()) return;
        work(host, *widgets);
    });
}

void WindowSink::set_status(std::string text) {
    on_window([text = std::move(text)](ui::Host& h, const Widgets& w) {
        h.call({w.status_label, "configure", "-text", text});
    });
}

void WindowSink::bar_counting(double maximum) {
    on_window([maximum](ui::Host& h, const Widgets& w) {
        h.call({w.progress_bar, "configure", "-maximum", whole_or_real(maximum)});
        h.call({w.progress_bar, "configure", "-mode", "determinate"});
        h.call({w.progress_bar, "configure", "-variable", w.progress_var});
        h.set_variable(w.progress_var, ui::Obj::integer(0));
    });
}

void WindowSink::bar_animate(int interval_ms) {
    on_window([interval_ms](ui::Host& h, const Widgets& w) {
        h.call({w.progress_bar, "configure", "-mode", "indeterminate"});
        h.call({w.progress_bar, "start", interval_ms});
    });
}

void WindowSink::progress_add(std::function<double()> take) {
    // `take` runs once whether or not the window is still there: the job counts what is pending.
    poster_->post([&host = host_, widgets = widgets_, window = window_, take = std::move(take)] {
        double steps = take();
        if (window.expired()) return;
        // The variable is read afresh at each step, since the bar's animation may have moved it:
        // "30.0" plus 5 steps is stored as the integer 35.
        double value = number_of(host.get_variable(widgets->progress_var).str()) + steps;
        host.set_variable(widgets->progress_var, whole_or_real(value));
    });
}

void WindowSink::bar_reset() {
    on_window([](ui::Host& h, const Widgets& w) {
        // A running animation would go on moving the value after the zero below, so it is stopped
        // first.
        h.call({w.progress_bar, "stop"});
        h.call({w.progress_bar, "configure", "-mode", "determinate"});
        h.set_variable(w.progress_var, ui::Obj::integer(0));
        h.call({w.progress_bar, "configure", "-value", 0});
    });
}

void WindowSink::publish_found(std::vector<std::string> rows) {
    on_window([rows = std::move(rows)](ui::Host& h, const Widgets& w) {
        std::vector<ui::Obj> items;
        items.reserve(rows.size());
        // Each row becomes one list element whatever it contains. Set as plain text, a row "a
        // b.txt" would be split by Tcl into two.
        for (const std::string& row : rows) items.push_back(ui::Obj::text(row));
        h.set_variable(w.found_list, ui::Obj::list(items));
    });
}

void WindowSink::show_box(Box box) {
    // Owned by the main window: shown also when the job's window is gone, until the run ends.
    poster_->post([&dialogs = dialogs_, application = application_, box = std::move(box)] {
        if (application.expired()) return;
        dialogs.message(box_kind(box.kind), box.title, box.text);
    });
}

void WindowSink::focus() {
    on_window([](ui::Host& h, const Widgets& w) { ui::focus_force(h, w.window); });
}

// Called directly on the caller's thread: a posted stop would take effect only when the UI thread
// got to it.
void WindowSink::stop_marquee() { marquee_->stop(); }

void WindowSink::restart_marquee() { marquee_->start(); }

} // namespace walkers
