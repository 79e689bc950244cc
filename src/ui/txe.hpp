#pragma once
// The texture table (paths of the asset files, checked at construction), the theme table (look
// values and their defaults) and the colour-code test.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ui {

struct Textures {
    // Builds the 23 paths under root_dir and checks, in order, that something exists at each; the
    // first missing one raises core::MissingFileError "資源 {} 遺失".
    explicit Textures(const std::string& root_dir);

    std::string half_life_icon;
    std::string vellumry;
    std::string vellumry_picture;
    std::string open_book_picture;
    std::string open_book_icon;
    std::string add_book_picture;
    std::string add_book_icon;
    std::string setting_icon;
    std::string refresh_icon;
    std::string import_icon;
    std::string search_picture;
    std::string search_icon;
    std::string beach_ball_icon;
    std::string transparent;
    std::string download_picture;
    std::string download_icon;
    std::string clock_picture;
    std::string clock_icon;
    std::string about_picture;
    std::string about_icon;
    std::string wrench_ico;
    std::string edit_book_icon;
    std::string edit_book_picture;

    // The asset file names in the order they are checked (the assets the program ships).
    static const std::vector<std::string_view>& file_names();
};

using ThemeValue = std::variant<std::monostate, std::string, std::vector<std::string>>;

struct Themes {
    explicit Themes(const std::string& root_dir = {});

    std::vector<std::string> window_style_list;
    std::string window_style;
    std::string button_style;
    std::vector<std::string> button_style_list;
    std::string tool_bar_color;
    std::string main_label_background_color;
    std::string main_options_background_color;
    std::optional<std::string> fmr_wallpaper_path;
    // The defaults, in their fixed order; never changed after construction.
    std::vector<std::pair<std::string, ThemeValue>> original_value;

    // The default text of a colour or path entry of original_value (empty for "no value").
    std::string original_text(std::string_view key) const;
};

// True for "#" followed by exactly 3 or 6 hexadecimal digits of either case.
bool check_text_valid_hex_code(std::string_view text);

} // namespace ui
