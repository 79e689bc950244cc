#pragma once
// The look of the main window as the settings change it: the table of named colours, how the colour
// of a press is chosen (a valid custom code first, else the exact name in the colour box), which
// wallpaper files are taken, and the look operations themselves (the value in the look table, the
// config.ini line, the redraw, the resets). No Tk: the canvas is reached through LookCanvas, boxes
// through ui::Dialogs, and the window that takes the focus back is a callback.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/commands.hpp"
#include "config/store.hpp"
#include "ui/dialogs.hpp"
#include "ui/txe.hpp"

namespace windows {

struct NamedColor {
    std::string_view name;
    std::string_view code;
};
// The 17 named colours of the colour box, in their order.
const std::array<NamedColor, 17>& color_table();
// The names alone (`color_list`) and the codes alone (`html_color_list`), in the same order.
std::vector<std::string> color_list();
std::vector<std::string> html_color_list();

// The trimmed custom code when check_text_valid_hex_code takes it.
std::optional<std::string> get_hex_color(std::string_view custom_entry);
// The colour of a press: the valid custom code, else the code of the name that equals the colour box's
// text, else nothing.
std::optional<std::string> choose_color(std::string_view custom_entry, std::string_view color_box_text);

// The extension of the path's last component from its last dot on (dot included, case kept); empty
// when the name has no dot after its leading dots.
std::string picture_extension(std::string_view path);
// Whether the extension is one the picture decoder knows, compared exactly (".PNG" is not ".png").
bool known_picture_extension(std::string_view extension);
// Whether config.ini can keep the path in a look line and give it back unchanged: valid UTF-8 without
// a quotation mark, an apostrophe, ">", CR or LF.
bool storable_look_path(std::string_view path);

// What the look operations need of the main window's canvas.
struct LookCanvas {
    // The canvas's forced redraw (wallpaper, colours, tool bar, layout).
    std::function<void()> redraw;
    // Puts the default background, wallpaper and button colours back and repaints.
    std::function<void()> restore_fmr_themes;
    // Decodes the picture and scales it for the canvas, kept for the next drawing; the decoder's text
    // when it cannot.
    std::function<std::optional<std::string>(const std::string& path)> load_wallpaper;
    // Draws the wallpaper of the look table.
    std::function<bool()> apply_custom_wallpaper;
};

// The look operations of the settings window. One for the run, shared by every settings window
// (a window may end during a box; this does not).
class Look {
public:
    Look(ui::Themes& themes, config::Store& config, ui::Dialogs& dialogs, LookCanvas canvas);

    // The colour operations: no box, no focus. False when nothing changed (no colour, or the line could
    // not be written).
    bool set_tool_bar_color(std::string_view custom_entry, std::string_view color_box_text);
    bool change_wallpaper_color(std::string_view custom_entry, std::string_view color_box_text);
    bool change_all_main_options_color(std::string_view custom_entry, std::string_view color_box_text);
    // The resets and the wallpaper change end with `focus` (the settings window takes the focus back).
    void reset_tool_bar_color(const std::function<void()>& focus);
    void change_wallpaper(const std::function<void()>& focus);
    void reset_wallpaper(const std::function<void()>& focus);

private:
    std::optional<std::string> color_of(std::string_view custom_entry, std::string_view color_box_text);
    // Appends the look line; a failure is reported on standard error and gives false.
    bool append(config::Command command, const std::string& value);

    ui::Themes& themes_;
    config::Store& config_;
    ui::Dialogs& dialogs_;
    LookCanvas canvas_;
};

} // namespace windows
