/*
 * Blocking dialogs and a canvas that animates itself, made from Tk commands sent through the host.
 * Both dialogs wait in a nested event loop, so timers and other callbacks can run before the call
 * returns. The canvas does not block: one-shot timers call scroll(), which moves the text and arms
 * the next step, or at half the drawn height arms a pause and a redraw. The Tk work belongs on the
 * UI thread, and the demonstration's own thread only posts to it.
 */
#include "ui/kvtkextra.hpp"

#include <algorithm>
#include <memory>

#include "core/log.hpp"
#include "core/text.hpp"
#include "ui/font.hpp"
#include "ui/poster.hpp"
#include "ui/screen_fit.hpp"

namespace ui {
namespace {

// Where the lines begin, from the canvas's left edge.
constexpr int text_left = 10;

// The counter has no lock, so it belongs to the UI thread; the demonstration calls it in the
// posted work, not on its own thread.
int next_id() {
    static int id = 0;
    return ++id;
}

} // namespace

void kvtk_message_with_timeout(Host& host, const std::string& message, const std::string& title,
                               const std::string& type, int timeout_ms) {
    // A hidden window of its own as the box's parent: destroying it closes the box with it. It is
    // transient to no application window, so the box shows even while the main window is hidden.
    std::string parent = ".kvtk_timeout" + std::to_string(next_id());
    host.call({"toplevel", parent});
    host.call({"wm", "withdraw", parent});
    std::string timer;
    try {
        // The timer is set before the box opens because tk_messageBox returns only once the box is
        // closed.
        timer = host.str({"after", timeout_ms, Host::script({"destroy", parent})});
        if (type == "info" || type == "warning" || type == "error") {
            host.call({"tk_messageBox", "-parent", parent, "-type", "ok", "-icon", type, "-title", title, "-message",
                       message});
        } else {
            core::log::out(core::fill("[kvtk]Unknown usage. Use type 'info' or 'warning' or 'error' not {}", {type}));
        }
    } catch (const std::exception& e) {
        // The timer destroying the box's parent under it is the normal end of a box left alone.
        if (host.window_exists(parent)) core::log::out(core::fill("[kvtk]Exception: {}", {e.what()}));
    }
    // A box the user closed early leaves its timer pending. An empty id means that setting the
    // timer failed.
    if (!timer.empty()) host.call_quietly({"after", "cancel", timer});
    host.call_quietly({"destroy", parent});
}

void kvtk_input_window(Host& host, const std::string& main_window, const std::string& variable,
                       const std::string& title, const std::string& input_info, const std::string& send_info) {
    std::string dialog = child_path(main_window, "kvtk_input" + std::to_string(next_id()));
    host.call({"toplevel", dialog});
    host.call({"wm", "title", dialog, title});
    host.call({"wm", "resizable", dialog, 0, 0});
    std::string label = dialog + ".info", entry = dialog + ".entry", button = dialog + ".send";
    host.call({"label", label, "-text", input_info, "-font", font(host, "Cascadia Mono", 15, "bold")});
    host.call({"grid", label, "-row", 0, "-column", 0, "-pady", 40});
    // Tk writes each edit to the variable, so what was typed stays there even when the dialog is
    // closed without the button.
    host.call({"entry", entry, "-width", 50, "-textvariable", variable});
    host.call({"grid", entry, "-row", 1, "-column", 0, "-padx", 20, "-ipady", 3});
    std::string send = host.add_command(
        [&host, variable, entry, dialog](const std::vector<std::string>&) {
            // The entry goes with the dialog, so its text is read before the destroy.
            host.set_variable(variable, host.call({entry, "get"}));
            host.call({"destroy", dialog});
        },
        "send");
    host.call({"button", button, "-text", send_info, "-height", 1, "-width", 10, "-command", Host::script({send})});
    host.call({"grid", button, "-row", 2, "-column", 0, "-padx", 20, "-pady", 15, "-ipady", 3});
    fit_toplevel(host, dialog, 400, 200);
    // The application's other windows get no input until the dialog closes.
    host.call_quietly({"grab", "set", dialog});
    {
        // An end of the run closes the dialog, as its close control would.
        Host::ModalWait wait = host.modal_wait({"destroy", dialog});
        host.call_quietly({"tkwait", "window", dialog});
    }
    // The button can call the command until the dialog is gone, so it is removed only after the
    // wait.
    host.remove_command(send);
}

// ---- DynamicRollingText ----

DynamicRollingText& DynamicRollingText::create(Host& host, const std::string& path, std::vector<std::string> text_lines,
                                               Options options) {
    return host.keep(std::make_unique<DynamicRollingText>(host, path, std::move(text_lines), std::move(options)));
}

DynamicRollingText::DynamicRollingText(Host& host, std::string path, std::vector<std::string> text_lines,
                                       Options options)
    : Window(host, std::move(path)),
      lines(std::move(text_lines)),
      speed(options.speed),
      delay(options.delay),
      next_time_delay(options.next_time_delay),
      font(ui::font(host, options.font_family, options.font_size)),
      font_size_(options.font_size) {
    // The path parameter has been moved into the base class by now, so this->path() supplies the
    // name.
    Words canvas{"canvas", this->path(), "-width", options.width, "-height", options.height, "-highlightthickness", 0};
    if (!options.bg.empty()) {
        canvas.emplace_back("-background");
        canvas.emplace_back(options.bg);
    }
    host.call(canvas);
    create_text_items();
    arm(delay, false);
}

// Sets the timer of the next step. With redraw_first the callback puts the text back at its start
// and arms an ordinary step; otherwise it calls scroll(), which arms the one after. Either way one
// callback sets one successor.
void DynamicRollingText::arm(int ms, bool redraw_first) {
    after(ms, [this, redraw_first] {
        if (!redraw_first) {
            scroll();
            return;
        }
        create_text_items();
        arm(delay, false);
    });
}

// Draws the lines twice, one copy under the other, so that the second fills the space the first
// leaves. Three lines at size 14 are 22 pixels apart: six items at y 0 to 110 and a total_height
// of 132.
void DynamicRollingText::create_text_items() {
    host().call({path(), "delete", "all"});
    int spacing = font_size_ + 8;
    int y = 0;
    for (int copy = 0; copy < 2; ++copy)
        for (const std::string& line : lines) {
            host().call({path(), "create", "text", text_left, y, "-anchor", "nw", "-text", line, "-font", font, "-fill",
                         "black"});
            y += spacing;
        }
    total_height = y;
}

// With a widest line of 120 pixels the result is 10 + 120 + 10 = 140; without lines it is 20.
int DynamicRollingText::text_width() {
    int widest = 0;
    for (const std::string& line : lines)
        widest = std::max(widest, std::stoi(host().str({"font", "measure", font, line})));
    return text_left + widest + text_left;
}

void DynamicRollingText::scroll() {
    host().call({path(), "move", "all", 0, -speed});
    offset_y += speed;
    // At half the height the second copy stands where the first began, so a redraw can take its
    // place: for a total of 132 that is 66 pixels, or 66 steps at speed 1. The test is >= because
    // other speeds can step past the mark, as 4 does from 64 to 68.
    if (offset_y >= total_height / 2.0) {
        offset_y = 0;
        // The pause is a timer, not a sleep: the rest of the program keeps running meanwhile.
        arm(static_cast<int>(next_time_delay * 1000), true);
        return;
    }
    arm(delay, false);
}

// ---- the demonstration ----

std::jthread super_weird_dynamic_text(Host& host, const std::string& master, const std::string& text) {
    // A weak reference, so that a thread still waiting to run does not keep the poster alive.
    std::weak_ptr<Poster> poster = host.poster();
    return std::jthread([poster, &host, master, text] {
        auto p = poster.lock();
        if (!p) return;
        // The host is used only inside the posted work, which the UI thread runs. A closed poster
        // refuses the work, and no canvas is made.
        p->post([&host, master, text] {
            const char* colours[] = {"red", "#fc8403", "yellow", "green", "blue", "#0313fc", "#5203fc"};
            for (const char* colour : colours) {
                std::string path = child_path(master, "weird" + std::to_string(next_id()));
                DynamicRollingText::Options o;
                o.delay = 10;
                o.next_time_delay = 0.001;
                o.bg = colour;
                DynamicRollingText::create(host, path, {text}, o);
                host.call({"pack", path});
            }
        });
    });
}

// The base is initialised first, so value is read for what() before it is moved into value_. "Bad
// type" with "x" gives "Bad type: x", while message() stays "Bad type".
KVTKUnknownException::KVTKUnknownException(const std::string& message, std::optional<std::string> value)
    : std::runtime_error(value ? message + ": " + *value : message), message_(message), value_(std::move(value)) {}

} // namespace ui
