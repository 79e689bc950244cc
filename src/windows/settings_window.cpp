/*
 * Builds the settings window from a table of widgets and ties each button to its action. The
 * constructor makes the toplevel and the colour variable, then the small shared lambdas, then
 * walks cells twice: once to create the widgets with the handlers that commands picks by name,
 * once to place them in the grid. Handlers read their input at the press and pass it to Look,
 * SettingsActions, the dialogs or the launcher. They run after the constructor has returned, so
 * they hold only what outlives it.
 */
#include "windows/settings_window.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "ui/photo.hpp"
#include "ui/screen_fit.hpp"

namespace windows {
namespace {

// One widget of the layout: what it is, its cell and its grid options.
struct Cell {
    // Serves both as the widget's name for widget() and as the key that commands looks up, so a
    // renamed button needs its branch renamed too.
    const char* name;
    // A wide_button gets no -height and takes it from its text, here two lines; a plain button is
    // fixed at two.
    enum Kind { button, wide_button, label, separator, entry, combobox } kind;
    const char* text;
    int row, column;
    int padx, pady;
    // Read for separators alone, which in turn ignore pady; the other kinds fill one cell.
    int rowspan = 1;
};

// In the order they are made, which is the order of keyboard traversal.
const Cell cells[] = {
    {"btn", Cell::button, "重置設定檔", 1, 1, 10, 8},
    {"btn_update_settings", Cell::button, "更新設定檔", 3, 1, 10, 8},
    {"btn2", Cell::button, "更換背景圖片", 1, 3, 3, 8},
    {"btn3", Cell::button, "重置背景", 1, 4, 3, 8},
    {"btn4", Cell::button, "更改按鍵條顏色", 4, 3, 3, 8},
    {"btn5", Cell::button, "更改背景顏色", 4, 4, 3, 8},
    {"btn6", Cell::button, "重置按鍵條顏色", 5, 3, 3, 8},
    {"btn7", Cell::wide_button, "將排程加入\n系統啟動項", 1, 6, 10, 8},
    {"btn8", Cell::button, "重啟排程", 2, 6, 10, 8},
    {"btn9", Cell::button, "打開工具根目錄", 3, 6, 10, 8},
    {"btn10", Cell::button, "編輯設定檔", 2, 1, 10, 8},
    {"btn_change_main_window_btn_color", Cell::button, "更改主選項顏色", 5, 4, 3, 8},
    {"btn_open_debug_window_btn", Cell::button, "打開除錯視窗", 4, 6, 10, 8},
    {"btn_mount_network_disk", Cell::button, "掛載網路硬碟", 5, 6, 10, 8},
    {"label_config_info", Cell::label, "設定檔", 0, 1, 10, 4},
    {"separator", Cell::separator, "", 0, 2, 5, 0, 6},
    {"label_theme_info", Cell::label, "主題", 0, 3, 3, 4},
    {"label_color_box_info", Cell::label, "可用顏色列表", 2, 3, 10, 4},
    {"label_hex_color_input_box_info", Cell::label, "自訂十六進位色碼\n(順位高於可用顏色列表)", 3, 3, 10, 4},
    {"separator2", Cell::separator, "", 0, 5, 5, 0, 6},
    {"label_global_info", Cell::label, "全域設定", 0, 6, 10, 4},
    {"hex_color_input_box", Cell::entry, "", 3, 4, 3, 8},
    {"color_box", Cell::combobox, "", 2, 4, 3, 8},
};

} // namespace

// Asked only while debug mode is off. It says that the command-line switch gives the fuller mode,
// since background mode cannot be had from here.
const char* const SettingsWindow::debug_question =
    "在設定啟動除錯視窗是備用方案，推薦在開啟Vellumry工具時傳入參數--debug-mode以獲得更完整的Debug模式(具體來說是背景模式只"
    "能在啟動工具時加入開啟Debug視窗，如是在設定啟動這項功能將不可用)，您確定要開啟除錯(視窗)模式嗎?";

// The host keeps the window; the caller gets a reference that is good only while the window object
// exists. Each call makes a new window.
SettingsWindow& SettingsWindow::open(const ui::Context& context, SettingsActions& actions) {
    return context.host.keep(std::make_unique<SettingsWindow>(context, actions));
}

SettingsWindow::SettingsWindow(const ui::Context& context, SettingsActions& actions)
    : ui::Window(context.host, ui::Window::new_path(".settings")) {
    ui::Host& host = this->host();
    host.call({"toplevel", settings});
    host.call({"wm", "title", settings, "設定"});
    // The window manager keeps its own copy of the icon's pixels.
    host.call({"wm", "iconphoto", settings, context.pictures.photo(context.textures.vellumry)->name()});
    host.call({"wm", "resizable", settings, 0, 0});

    host.call({"frame", settings_layout});
    host.call({"pack", settings_layout, "-side", "top", "-fill", "x"});
    for (int row = 0; row <= 3; ++row) host.call({"grid", "rowconfigure", settings_layout, row, "-weight", 1});
    // Made before the lambdas below, which copy its name, and before the entry that is bound to
    // it.
    custom_hex_color_var = variable("custom_hex_color_var", ui::Obj::text(""));

    // What the handlers use: values that outlive the window (a box may let the window end while a
    // handler waits), never the window object itself.
    ui::Dialogs& dialogs = context.dialogs;
    platform::Launcher& launcher = context.launcher;
    const std::string window = settings;
    const std::string entry_var = custom_hex_color_var;
    const std::string box = color_box();
    auto focus = [&host, window] { ui::focus_force(host, window); };
    // The custom code and the colour box's text, read when a colour button is pressed.
    auto colour_inputs = [&host, entry_var, box] {
        // The variable follows the entry through -textvariable, while the combobox has none and is
        // asked for its text.
        return std::pair{host.get_variable(entry_var).str(), host.str({box, "get"})};
    };
    auto open_path = [&launcher](const std::string& target) {
        platform::LaunchResult r = launcher.open_path(target);
        if (!r.ok) core::log::out(core::fill("[err]無法打開 {} {}", {target, r.error}));
    };
    Look& look = actions.look;
    SettingsActions* a = &actions;
    // Captures by reference, which works only because it is called during the constructor. The
    // functions it returns must copy their strings and lambdas, or they would refer to locals that
    // are gone. An unlisted name yields an empty function, so a new button in cells needs a branch
    // here.
    auto commands = [&](std::string_view name) -> std::function<void()> {
        if (name == "btn") return [a, window] { a->clean_config(window); };
        if (name == "btn_update_settings")
            return [a, &dialogs] {
                if (a->config.config_updater()) dialogs.info("資訊", "更新成功!");
                else dialogs.error("錯誤", "更新設定檔失敗。");
            };
        if (name == "btn2") return [&look, focus] { look.change_wallpaper(focus); };
        if (name == "btn3") return [&look, focus] { look.reset_wallpaper(focus); };
        if (name == "btn4")
            return [&look, colour_inputs] {
                auto [entry, text] = colour_inputs();
                look.set_tool_bar_color(entry, text);
            };
        if (name == "btn5")
            return [&look, colour_inputs] {
                auto [entry, text] = colour_inputs();
                look.change_wallpaper_color(entry, text);
            };
        if (name == "btn6") return [&look, focus] { look.reset_tool_bar_color(focus); };
        if (name == "btn7") return [a, window] { a->add_vellumry_to_background_program(window); };
        if (name == "btn8")
            return [a, &dialogs] {
                a->reset_schedule_thread();
                dialogs.info("資訊", "排程已重新啟動!");
            };
        if (name == "btn9") return [open_path, a] { open_path(a->root_dir); };
        if (name == "btn10") return [open_path] { open_path("config.ini"); };
        if (name == "btn_change_main_window_btn_color")
            return [&look, colour_inputs] {
                auto [entry, text] = colour_inputs();
                look.change_all_main_options_color(entry, text);
            };
        if (name == "btn_open_debug_window_btn")
            return [a, &dialogs] {
                // With debug mode already on, the question and the making are skipped and the
                // console is just opened; answering no leaves everything as it was.
                if (!a->debug_mode()) {
                    if (!dialogs.ask_yes_no("資訊", debug_question)) return;
                    a->make_debug_window();
                }
                a->open_debug_window();
            };
        if (name == "btn_mount_network_disk")
            return [a, &dialogs] {
                dialogs.timed_message("請選擇一個網路硬碟", "資訊", ui::BoxKind::info, 1200);
                std::string path = dialogs.choose_directory();
                // An empty path means no folder to map, so no request is made.
                if (path.empty()) return;
                a->mount_network_drive(path);
            };
        return {};
    };

    std::vector<ui::Obj> names;
    // The list comes from the same table that choose_color searches, so a picked name matches
    // exactly. The box also takes typed text, and a name not in the table changes nothing unless a
    // valid custom code is given.
    for (const std::string& name : color_list()) names.push_back(ui::Obj::text(name));
    for (const Cell& cell : cells) {
        std::string w = widget(cell.name);
        switch (cell.kind) {
        case Cell::button:
        case Cell::wide_button: {
            ui::Words make{"button", w, "-text", cell.text, "-width", 13, "-command", command(commands(cell.name))};
            if (cell.kind == Cell::button) {
                make.emplace_back("-height");
                make.emplace_back(2);
            }
            host.call(make);
            break;
        }
        case Cell::label: host.call({"label", w, "-text", cell.text}); break;
        case Cell::separator: host.call({"frame", w, "-width", 3, "-background", "#999999"}); break;
        case Cell::entry: host.call({"entry", w, "-width", 18, "-textvariable", custom_hex_color_var}); break;
        case Cell::combobox: host.call({"ttk::combobox", w, "-width", 15, "-values", ui::Obj::list(names)}); break;
        }
    }
    for (const Cell& cell : cells) {
        ui::Words grid{"grid", widget(cell.name), "-row", cell.row, "-column", cell.column, "-padx", cell.padx};
        // A separator spans rows 0 to 5, and "ns" stretches the bare frame over them; without it
        // the strip would keep its own small height and not divide the columns.
        if (cell.kind == Cell::separator) {
            grid.insert(grid.end(), {"-rowspan", cell.rowspan, "-sticky", "ns"});
        } else {
            grid.insert(grid.end(), {"-pady", cell.pady});
        }
        host.call(grid);
    }
    // The window takes what its content asks for where that is more, within the screen.
    ui::fit_toplevel(host, settings, 560, 300);
}

} // namespace windows
