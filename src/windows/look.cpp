/*
 * Carries out the changes of look that the settings window asks for. The free functions choose a
 * colour or judge a picture path without touching any state; the Look methods then change the
 * shared look table, write or delete config.ini lines and have the canvas draw again. The colour
 * changes report only through the log and their result, while the resets and the wallpaper change
 * use dialog boxes and end by giving the focus back.
 */
#include "windows/look.hpp"

#include <algorithm>

#include "config/rewrites.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "imaging/picture.hpp"

namespace windows {
namespace {

// Shown after a successful wallpaper change: the main options keep a plain background under Tk,
// and giving them a matching colour helps them blend into the picture.
constexpr const char* wallpaper_note =
    "受到Tk的支援限制，Vellumry工具並不支援將主介面選項的背景修改成和背景相同(只在使用自訂背景圖片時會發生此問題，"
    "更改背景顏色不會發生)。因此，在使用自訂背景時可以透過修改選項的背景顏色使選項在視覺上較'融入'背景。";
constexpr const char* config_update_failed = "設定檔更新失敗，請再試一次。";

// Runs `focus` when the scope ends, however it ends.
struct FocusAtEnd {
    const std::function<void()>& focus;
    ~FocusAtEnd() {
        if (focus) focus();
    }
};

} // namespace

const std::array<NamedColor, 17>& color_table() {
    // Built once, on first use. The 17 has to match the rows: with a row fewer, the last entry
    // would have an empty name, which choose_color would match against an empty colour box.
    static const std::array<NamedColor, 17> table{{
        {"紅色", "#ff0000"},
        {"橙色", "#ff7b00"},
        {"黃色", "#ffea00"},
        {"綠色", "#09ff00"},
        {"藍色", "#001eff"},
        {"紫色", "#6f00ff"},
        {"深藍色", "#0a038a"},
        {"深綠色", "#0a6300"},
        {"暗紅色", "#630000"},
        {"水藍色", "#00a2ff"},
        {"青色", "#00ffea"},
        {"橘黃色", "#ffc800"},
        {"淡粉色", "#ff91fb"},
        {"薄荷綠", "#91ffbf"},
        {"奶白色", "#fff8cc"},
        {"白色", "#ffffff"},
        {"黑色", "#000000"},
    }};
    return table;
}

std::vector<std::string> color_list() {
    std::vector<std::string> out;
    for (const NamedColor& c : color_table()) out.emplace_back(c.name);
    return out;
}

std::vector<std::string> html_color_list() {
    std::vector<std::string> out;
    for (const NamedColor& c : color_table()) out.emplace_back(c.code);
    return out;
}

std::optional<std::string> get_hex_color(std::string_view custom_entry) {
    std::string_view trimmed = core::trim_unicode_space(custom_entry);
    if (ui::check_text_valid_hex_code(trimmed)) return std::string(trimmed);
    return std::nullopt;
}

// An entry that fails the hex check is no error, it just leaves the choice to the box: 黑色 there
// gives #000000. A name that differs at all from the table's gives nothing.
std::optional<std::string> choose_color(std::string_view custom_entry, std::string_view color_box_text) {
    if (auto custom = get_hex_color(custom_entry)) return custom;
    for (const NamedColor& c : color_table())
        if (c.name == color_box_text) return std::string(c.code);
    return std::nullopt;
}

std::string picture_extension(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Skipping the leading dots keeps a hidden name from counting as an extension: ".png" has
    // first 1 and dot 0, so the result is empty, while "a.tar.gz" gives ".gz".
    size_t first = name.find_first_not_of('.');
    if (first == std::string_view::npos) return {};
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < first) return {};
    return std::string(name.substr(dot));
}

bool known_picture_extension(std::string_view extension) {
    const auto& known = imaging::known_picture_extensions();
    return std::find(known.begin(), known.end(), extension) != known.end();
}

bool storable_look_path(std::string_view path) {
    return core::is_valid_utf8(path) && path.find_first_of("\"'>\r\n") == std::string_view::npos;
}

Look::Look(ui::Themes& themes, config::Store& config, ui::Dialogs& dialogs, LookCanvas canvas)
    : themes_(themes), config_(config), dialogs_(dialogs), canvas_(std::move(canvas)) {}

std::optional<std::string> Look::color_of(std::string_view custom_entry, std::string_view color_box_text) {
    std::optional<std::string> color = choose_color(custom_entry, color_box_text);
    if (!color) core::log::out("[warn]沒有有效的顏色代碼或名稱，未變更顏色");
    return color;
}

// Turns an exception from the store into false, so that a failed write does not reach the button's
// handler.
bool Look::append(config::Command command, const std::string& value) {
    try {
        config_.write_new_line_to_config(config::look_line(command, value));
        return true;
    } catch (const std::exception& e) {
        core::log::err(core::fill("[err]無法寫入設定檔: {}", {e.what()}));
        return false;
    }
}

bool Look::set_tool_bar_color(std::string_view custom_entry, std::string_view color_box_text) {
    auto color = color_of(custom_entry, color_box_text);
    if (!color) return false;
    themes_.tool_bar_color = *color;
    if (!append(config::Command::set_tool_bar_color, *color)) return false;
    canvas_.redraw();
    return true;
}

bool Look::change_wallpaper_color(std::string_view custom_entry, std::string_view color_box_text) {
    auto color = color_of(custom_entry, color_box_text);
    if (!color) return false;
    themes_.main_label_background_color = *color;
    if (!append(config::Command::set_background_color, *color)) return false;
    canvas_.redraw();
    return true;
}

bool Look::change_all_main_options_color(std::string_view custom_entry, std::string_view color_box_text) {
    auto color = color_of(custom_entry, color_box_text);
    if (!color) return false;
    // The line is written before the table changes: when append fails, the old colour stays in the
    // table and nothing is redrawn.
    if (!append(config::Command::set_main_options_color, *color)) return false;
    themes_.main_options_background_color = *color;
    canvas_.redraw();
    return true;
}

void Look::reset_tool_bar_color(const std::function<void()>& focus) {
    // Declared first and so destroyed last: the focus moves only after the closing box has
    // returned.
    FocusAtEnd at_end{focus};
    bool deleted = config_.delete_match_line_in_config("SetToolBarColor>");
    themes_.tool_bar_color = themes_.original_text("tool_bar_color");
    canvas_.redraw();
    if (deleted) dialogs_.info("資訊", "按鍵條顏色重置成功!");
    else dialogs_.error("錯誤", config_update_failed);
}

void Look::change_wallpaper(const std::function<void()>& focus) {
    FocusAtEnd at_end{focus};
    std::string path = dialogs_.open_file();
    // The name and the path are checked before the costlier decoding, and each refusal returns
    // with the table and config.ini untouched.
    std::string extension = picture_extension(path);
    if (!known_picture_extension(extension)) {
        dialogs_.error("錯誤", core::fill("不支援的圖片格式: {}", {extension}));
        return;
    }
    if (!storable_look_path(path)) {
        // The path may have failed the UTF-8 test just above, so it is decoded leniently for the
        // box.
        dialogs_.error("錯誤", "設定檔無法保存這個路徑: " + core::decode_utf8_lenient(path));
        return;
    }
    // Decoded (and scaled for the canvas) before anything is kept: a file that is no picture changes
    // nothing.
    if (std::optional<std::string> error = canvas_.load_wallpaper(path)) {
        dialogs_.error("錯誤", "無法讀取圖片: " + *error);
        return;
    }
    themes_.fmr_wallpaper_path = path;
    if (!append(config::Command::set_background, path)) return;
    canvas_.apply_custom_wallpaper();
    dialogs_.info("資訊", "背景圖片更換成功!");
    dialogs_.warning("資訊", wallpaper_note);
}

// Undoes change_wallpaper, change_wallpaper_color and change_all_main_options_color together; the
// tool bar's line stays, since reset_tool_bar_color handles it.
void Look::reset_wallpaper(const std::function<void()>& focus) {
    FocusAtEnd at_end{focus};
    // The three kinds of line in one rewrite: each kind logs its lines, and its failure, as a delete
    // of its own would.
    bool deleted =
        config_.delete_match_lines_in_config({"SetBackground>", "SetBackgroundColor>", "SetMainOptionsColor>"});
    canvas_.restore_fmr_themes();
    if (deleted) dialogs_.info("資訊", "背景重置成功!");
    else dialogs_.error("錯誤", config_update_failed);
}

} // namespace windows
