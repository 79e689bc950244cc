#pragma once
// The program's small kit of Tk additions: a message box that closes by itself, a one-line input
// dialog, and a canvas whose lines scroll upward without end.
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ui/host.hpp"
#include "ui/window.hpp"

namespace ui {

// Shows an "info", "warning" or "error" box that closes by itself after `timeout_ms` (or when the
// user closes it) and returns then. Any other kind shows nothing and logs a usage line. Only a
// failure to make its hidden parent window reaches the caller.
void kvtk_message_with_timeout(Host& host, const std::string& message, const std::string& title,
                               const std::string& type = "info", int timeout_ms = 2500);

// A modal 400x200 dialog with one entry. `variable` (a global Tcl variable) carries the text in and
// out; returns when the dialog is destroyed, by its button or by the window's close control.
void kvtk_input_window(Host& host, const std::string& main_window, const std::string& variable,
                       const std::string& title, const std::string& input_info, const std::string& send_info);

// A canvas whose lines scroll upward without end. It lives as long as its canvas: create() makes one
// that the host keeps until the canvas is destroyed.
class DynamicRollingText : public Window {
public:
    struct Options {
        int width = 300;
        int height = 100;
        int speed = 1;             // pixels per step
        int delay = 30;            // milliseconds between steps
        std::string font_family = "Arial";
        int font_size = 14;        // also sets the line spacing (size + 8)
        double next_time_delay = 0.1; // seconds of pause at each wrap
        std::string bg;            // empty: Tk's default canvas background
    };

    static DynamicRollingText& create(Host& host, const std::string& path, std::vector<std::string> text_lines,
                                      Options options);
    DynamicRollingText(Host& host, std::string path, std::vector<std::string> text_lines, Options options);

    // Draws the block again from the start.
    void create_text_items();
    // One step.
    void scroll();
    // The width its text takes from the canvas's left edge: the widest line and its margin.
    int text_width();

    std::vector<std::string> lines;
    int speed;
    int delay;
    double next_time_delay;
    Obj font;
    int offset_y = 0;
    int total_height = 0;

private:
    void arm(int ms, bool redraw_first);

    int font_size_;
};

// A demonstration: seven coloured scrolling canvases stacked in `master`, made on the UI thread at
// the request of a short-lived thread. The thread is the caller's: it is joined when the returned
// object goes.
[[nodiscard]] std::jthread super_weird_dynamic_text(Host& host, const std::string& master, const std::string& text);

class KVTKUnknownException : public std::runtime_error {
public:
    explicit KVTKUnknownException(const std::string& message = "Kvtk exception.",
                                  std::optional<std::string> value = std::nullopt);
    const std::string& message() const { return message_; }
    const std::optional<std::string>& value() const { return value_; }

private:
    std::string message_;
    std::optional<std::string> value_;
};

} // namespace ui
