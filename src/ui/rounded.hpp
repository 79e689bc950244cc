#pragma once
// The rounded-corner widget set, drawn on Tk canvases: a frame and a button with a picture and a
// text. Each widget is one Tk canvas, a direct child of its master, so geometry managers and
// `winfo` see it like any other widget.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/host.hpp"

namespace ui {

class Photo;

namespace widget_defaults {
inline constexpr const char* button_fg = "#ffffff";
inline constexpr const char* button_text = "#1f2933";
inline constexpr int button_width = 140;
inline constexpr int button_height = 28;
inline constexpr int button_radius = 8;
inline constexpr int frame_radius = 6;
inline constexpr const char* button_cursor = "hand2";
} // namespace widget_defaults

// A hover colour a little darker (or, for dark fills, lighter) than `color`; raises TclError for a
// colour Tk does not know.
std::string hover_color_for(Host& host, const std::string& color);

class RoundedButton {
public:
    struct Options {
        std::string text;
        std::shared_ptr<Photo> image;      // shown above the text (compound "top")
        std::string text_color = widget_defaults::button_text;
        std::string fg_color = widget_defaults::button_fg; // the button's fill
        std::string bg_color;              // behind the rounded corners; empty: the master's background
        std::string hover_color;           // empty: derived from fg_color
        Obj font;                          // empty: Tk's default
        int width = widget_defaults::button_width;   // minimum size; the content may need more
        int height = widget_defaults::button_height;
        int corner_radius = widget_defaults::button_radius;
        std::function<void()> command;     // runs on a release inside the button
        // The pointer shows a hand over the button from the start. Tk loads a cursor from the desktop's
        // theme the first time one is named (about 2 ms on Linux), so a window that must show quickly
        // can leave it out here and give it with show_hand_cursor() once the window shows.
        bool hand_cursor = true;
    };

    RoundedButton(Host& host, std::string path, Options options);
    ~RoundedButton();
    RoundedButton(const RoundedButton&) = delete;
    RoundedButton& operator=(const RoundedButton&) = delete;

    const std::string& path() const { return path_; }
    const std::string& fg_color() const { return options_.fg_color; }
    const std::string& bg_color() const { return bg_color_; }
    // Raise TclError (and change nothing) for a colour Tk does not know.
    void set_fg_color(const std::string& color);
    void set_bg_color(const std::string& color);
    // What a click does (tests).
    void invoke();
    // The pointer shows a hand over the button (for a button made without Options::hand_cursor).
    void show_hand_cursor();

private:
    void redraw();
    void on_release(int x, int y);
    void set_hover(bool inside);

    Host& host_;
    std::string path_;
    Options options_;
    std::string bg_color_;
    std::string hover_color_;
    bool hovering_ = false;
    std::vector<Binding> bindings_;
};

class RoundedFrame {
public:
    RoundedFrame(Host& host, std::string path, std::string fg_color, int corner_radius = widget_defaults::frame_radius);
    ~RoundedFrame();
    RoundedFrame(const RoundedFrame&) = delete;
    RoundedFrame& operator=(const RoundedFrame&) = delete;

    const std::string& path() const { return path_; }
    const std::string& fg_color() const { return fg_color_; }
    // Raises TclError (and changes nothing) for a colour Tk does not know.
    void set_fg_color(const std::string& color);

private:
    void redraw();

    Host& host_;
    std::string path_;
    std::string fg_color_;
    int radius_;
    Binding on_configure_;
};

// Draws (or redraws) the item tagged `tag` on `canvas` as a rounded rectangle.
void draw_rounded_rect(Host& host, const std::string& canvas, const std::string& tag, int x0, int y0, int x1, int y1,
                       int radius, const std::string& fill);

} // namespace ui
