/*
 * Checks three pieces of the ui code: a Textures built over a folder resolves its asset paths or
 * throws with the first absent file named, two Themes hold separate data, and a text is accepted
 * or refused as a hex colour code. The asset tests fill a temporary folder with make_assets, take
 * files away and read the exception's text through missing_message.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/error.hpp"
#include "ui/txe.hpp"
#include "support/temp_dir.hpp"
#include "support/this_system.hpp"

namespace fs = std::filesystem;
using testing_support::joined;

namespace {
// Takes the names from the class's own table, so the folder stays complete when the table changes.
// One byte of content will do, since the tests depend on the files being there and not on what
// they hold.
void make_assets(const fs::path& root) {
    fs::create_directories(root / "assets");
    for (auto name : ui::Textures::file_names()) testing_support::write_bytes(root / "assets" / std::string(name), "x");
}

// An empty result means the constructor did not throw, which is how a caller checks that nothing
// is missing. Another type of exception is not caught here and fails the test.
std::string missing_message(const fs::path& root) {
    try {
        ui::Textures t(root.string());
    } catch (const core::MissingFileError& e) {
        return e.what();
    }
    return "";
}
} // namespace

TEST(Textures, AllPresentGivesAbsolutePathsInTheAssetsFolder) {
    testing_support::TempDir dir;
    make_assets(dir.path());
    ui::Textures t(dir.str());
    // The first three are the folder joined with one part "assets/<file>", whose slash stays on every
    // system; the others are the folder, "assets" and the file joined by the platform.
    EXPECT_EQ(t.vellumry, joined(dir.str(), "assets/vellumry.ico"));
    EXPECT_EQ(t.edit_book_picture, joined(joined(dir.str(), "assets"), "edit_book.png"));
    // Pins the size of the table: adding or removing an asset means changing this number too.
    EXPECT_EQ(ui::Textures::file_names().size(), 23u);
}

TEST(Textures, TheFirstMissingFileInTableOrderIsNamed) {
    testing_support::TempDir dir;
    make_assets(dir.path());
    const std::string assets = joined(dir.str(), "assets");
    fs::remove(dir / "assets/transparent.png");
    EXPECT_EQ(missing_message(dir.path()), "資源 " + joined(assets, "transparent.png") + " 遺失");

    fs::remove(dir / "assets/open_book.png"); // comes before transparent.png
    EXPECT_EQ(missing_message(dir.path()), "資源 " + joined(assets, "open_book.png") + " 遺失");

    // The first of the table shows its one-part form.
    fs::remove(dir / "assets/half_life.ico");
    EXPECT_EQ(missing_message(dir.path()), "資源 " + joined(dir.str(), "assets/half_life.ico") + " 遺失");
    // Put back so that the two names still absent are the ones the folders below stand in for.
    testing_support::write_bytes(dir / "assets/half_life.ico", "x");

    // A folder of the file's name passes the check.
    fs::create_directory(dir / "assets/open_book.png");
    fs::create_directory(dir / "assets/transparent.png");
    EXPECT_EQ(missing_message(dir.path()), "");
}

TEST(Themes, DefaultsAndIndependentCopies) {
    ui::Themes a, b;
    EXPECT_EQ(a.tool_bar_color, "#ffb60a");
    EXPECT_EQ(a.main_label_background_color, "#ffffff");
    EXPECT_EQ(a.main_options_background_color, a.main_label_background_color);
    EXPECT_FALSE(a.fmr_wallpaper_path.has_value());
    EXPECT_EQ(a.original_text("tool_bar_color"), "#ffb60a");
    EXPECT_EQ(a.original_text("main_options_background_color"), "#ffffff");
    ASSERT_EQ(a.original_value.size(), 8u);
    // Pins the order of the saved values as well as their number, since they are reached by index
    // here.
    EXPECT_EQ(a.original_value[3].first, "button_style_list");
    // Changes the list held by a; b must still have its own two entries, which would be three if
    // both shared one list.
    std::get<std::vector<std::string>>(a.original_value[0].second).push_back("x");
    EXPECT_EQ(std::get<std::vector<std::string>>(b.original_value[0].second).size(), 2u);
}

TEST(HexCode, OnlyHashAndThreeOrSixHexDigits) {
    // The lengths on both sides of the valid ones are refused: 2, 4, 5 and 7 digits. The last row
    // has three full-width letters, which look like "fff" but are not ASCII.
    const std::pair<const char*, bool> cases[] = {
        {"#fff", true},  {"#ffb60a", true}, {"#FFF", true},     {"#FfB60A", true}, {"#09a", true},
        {"", false},     {"fff", false},    {"ffb60a", false},  {"#ff", false},    {"#ffff", false},
        {"#fffff", false}, {"#fffffff", false}, {"#ffg", false}, {"#FFG", false},  {" #fff", false},
        {"#fff ", false}, {"#", false},     {"##ff", false},    {"#ｆｆｆ", false},
    };
    for (auto [text, valid] : cases) EXPECT_EQ(ui::check_text_valid_hex_code(text), valid) << "[" << text << "]";
}
