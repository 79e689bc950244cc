#pragma once
// The settings window "設定": config.ini (reset, edit, rewrite), the look (wallpaper, colours, resets)
// and the global settings (start with the system, restart the scheduler, the program folder, the debug
// console, a network drive). Each opening builds a window of its own, kept until the user closes it;
// the opener returns at once.
#include <functional>
#include <string>

#include "config/store.hpp"
#include "ui/context.hpp"
#include "ui/window.hpp"
#include "windows/look.hpp"

namespace windows {

// What the settings window's buttons call, made by the application.
struct SettingsActions {
    Look& look;
    config::Store& config;
    // The program's folder ("打開工具根目錄").
    std::string root_dir;
    // Deletes config.ini and writes the header again, with its box; then the focus goes to the window.
    std::function<void(const std::string& window)> clean_config;
    // Writes the start-with-the-system entry, with its box; then the focus goes to the window.
    std::function<void(const std::string& window)> add_vellumry_to_background_program;
    // Restarts the scheduler (two empty arguments of the tray's signature).
    std::function<void()> reset_schedule_thread;
    // Whether the debug console exists (or was asked for at the start).
    std::function<bool()> debug_mode;
    // Turns the debug mode on and makes the console, which captures the output from then on.
    std::function<void()> make_debug_window;
    // Shows the console.
    std::function<void()> open_debug_window;
    // Maps the folder to a drive letter; the result comes in a box.
    std::function<void(const std::string& path)> mount_network_drive;
};

class SettingsWindow : public ui::Window {
public:
    static SettingsWindow& open(const ui::Context& context, SettingsActions& actions);
    SettingsWindow(const ui::Context& context, SettingsActions& actions);

    const std::string settings = path();
    const std::string settings_layout = settings + ".settings_layout";
    std::string custom_hex_color_var;
    // The widgets, by their names inside settings_layout.
    std::string widget(std::string_view name) const { return settings_layout + "." + std::string(name); }
    std::string color_box() const { return widget("color_box"); }
    std::string hex_color_input_box() const { return widget("hex_color_input_box"); }

    // The question of "打開除錯視窗" when no console exists.
    static const char* const debug_question;
};

} // namespace windows
