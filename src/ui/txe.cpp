/*
 * Supplies the paths of the asset files, the default look values and a test for colour codes. One
 * static table links each Textures field to its file name; the constructor fills the fields from
 * it and then checks the files, and file_names() lists the same rows in the same order. Themes
 * holds the current values next to a keyed list of defaults, which original_text() searches.
 */
#include "ui/txe.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace ui {
namespace {

// The pointer to member lets a loop assign and read fields without naming them. `file` views a
// string literal, so it stays valid for the whole run.
struct TextureEntry {
    std::string Textures::*field;
    std::string_view file;
    // When true, join_path gets "assets/half_life.ico" as a single part; when false, "assets" and
    // the file name are joined in two calls, which leaves the separator between them to join_path.
    bool slash_form; // joined as one "assets/<file>" part
};

// Row order sets both the order of the checks and that of file_names(). A new Textures field needs
// a row here, or it stays empty and unchecked.
const std::vector<TextureEntry>& texture_table() {
    static const std::vector<TextureEntry> table{
        {&Textures::half_life_icon, "half_life.ico", true},
        {&Textures::vellumry, "vellumry.ico", true},
        {&Textures::vellumry_picture, "vellumry.png", true},
        {&Textures::open_book_picture, "open_book.png", false},
        {&Textures::open_book_icon, "open_book.ico", false},
        {&Textures::add_book_picture, "add_book.png", false},
        {&Textures::add_book_icon, "add_book.ico", false},
        {&Textures::setting_icon, "settings_icon.png", false},
        {&Textures::refresh_icon, "refresh.png", false},
        {&Textures::import_icon, "download2.png", false},
        {&Textures::search_picture, "search_icon.png", false},
        {&Textures::search_icon, "search_icon.ico", false},
        {&Textures::beach_ball_icon, "beach_ball.png", false},
        {&Textures::transparent, "transparent.png", false},
        {&Textures::download_picture, "download.png", false},
        {&Textures::download_icon, "download.ico", false},
        {&Textures::clock_picture, "clock.png", false},
        {&Textures::clock_icon, "clock.ico", false},
        {&Textures::about_picture, "about.png", false},
        {&Textures::about_icon, "about.ico", false},
        {&Textures::wrench_ico, "wrench.ico", false},
        {&Textures::edit_book_icon, "edit_book.ico", false},
        {&Textures::edit_book_picture, "edit_book.png", false},
    };
    return table;
}

} // namespace

Textures::Textures(const std::string& root_dir) {
    const auto& table = texture_table();
    for (const auto& e : table) {
        this->*e.field = e.slash_form ? platform::join_path(root_dir, "assets/" + std::string(e.file))
                                      : platform::join_path(platform::join_path(root_dir, "assets"), std::string(e.file));
    }
    // A second pass, after all paths are set. Throwing here means the constructor never completes,
    // so a caller cannot hold a Textures with a file that was missing at this check.
    for (const auto& e : table) {
        const std::string& path = this->*e.field;
        if (!platform::path_exists(path)) throw core::MissingFileError(core::fill("資源 {} 遺失", {path}));
    }
}

const std::vector<std::string_view>& Textures::file_names() {
    // Built once, on the first call; the returned reference stays valid afterwards.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        for (const auto& e : texture_table()) v.push_back(e.file);
        return v;
    }();
    return names;
}

// main_options_background_color copies main_label_background_color, which works because the latter
// is declared earlier and members are initialised in declaration order. The absent wallpaper is
// nullopt in the field and monostate in original_value.
Themes::Themes(const std::string&)
    : window_style_list{"light", "dark"},
      window_style("light"),
      button_style("default"),
      button_style_list{"default", "dark", "light", "original blue"},
      tool_bar_color("#ffb60a"),
      main_label_background_color("#ffffff"),
      main_options_background_color(main_label_background_color),
      fmr_wallpaper_path(std::nullopt),
      original_value{
          {"window_style_list", std::vector<std::string>{"light", "dark"}},
          {"window_style", std::string("light")},
          {"button_style", std::string("default")},
          {"button_style_list", std::vector<std::string>{"default", "dark", "original blue"}},
          {"tool_bar_color", std::string("#ffb60a")},
          {"main_label_background_color", std::string("#ffffff")},
          {"main_options_background_color", std::string("#ffffff")},
          {"fmr_wallpaper_path", std::monostate{}},
      } {}

// Searches in list order and returns a copy: "tool_bar_color" gives "#ffb60a".
std::string Themes::original_text(std::string_view key) const {
    for (const auto& [k, v] : original_value)
        if (k == key)
            if (auto* s = std::get_if<std::string>(&v)) return *s;
    // Reached for an unknown key, a list such as "window_style_list" and an entry without a value;
    // the caller cannot tell these apart.
    return {};
}

bool check_text_valid_hex_code(std::string_view text) {
    if (text.empty() || text[0] != '#') return false;
    // The sizes include the "#": "#fff" has 4 characters and passes, "#ffff" has 5 and fails.
    if (text.size() != 4 && text.size() != 7) return false;
    for (char c : text.substr(1)) {
        // Explicit ranges do not depend on the locale and also work for bytes that are negative as
        // char.
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

} // namespace ui
