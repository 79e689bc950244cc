/*
 * Checks how a colour press, a wallpaper choice and a reset reach the lines of config.ini, the
 * themes values in memory and the canvas. The helpers for colours, lines, extensions and paths are
 * tested as tables, without a file. The operation tests build a LookFixture, which starts the file
 * with a header, then drive windows::Look and compare the file's text, the values, the dialog
 * boxes and the recorded canvas calls. A write fault has to be armed after the test's own setup
 * writes, or the setup would meet it.
 */
#include <gtest/gtest.h>

#include "config/file.hpp"
#include "config/rewrites.hpp"
#include "support/capture_log.hpp"
#include "support/config_fixture.hpp"
#include "support/this_system.hpp"
#include "windows/look.hpp"

using testing_support::ConfigFixture;

namespace {

// The line ending belongs to the header. An appended line brings its own "\r\n" in front, so the
// first append leaves an empty line after the header, and the file then ends without a line
// ending.
const std::string header_line = "###Vellumry工具專用設定檔###\r\n";

// The look operations on a config.ini of their own, with a canvas that records what it is asked.
struct LookFixture : ConfigFixture {
    // Declared ahead of look, since members are built in this order and look's canvas callbacks
    // reach these through the captured this.
    std::vector<std::string> canvas_calls;
    std::optional<std::string> decode_error;
    int focus_calls = 0;
    std::function<void()> focus = [this] { ++focus_calls; };
    windows::Look look{themes, config, dialogs, [this] {
                           windows::LookCanvas c;
                           c.redraw = [this] { canvas_calls.push_back("redraw"); };
                           // Writes the default values itself, so the memory checks after
                           // reset_wallpaper can be met by this one call. The tool bar's colour is
                           // left out, as that reset must keep it.
                           c.restore_fmr_themes = [this] {
                               canvas_calls.push_back("restore");
                               themes.main_label_background_color = "#ffffff";
                               themes.fmr_wallpaper_path.reset();
                               themes.main_options_background_color = "#ffffff";
                           };
                           c.load_wallpaper = [this](const std::string& p) {
                               canvas_calls.push_back("load " + p);
                               return decode_error;
                           };
                           c.apply_custom_wallpaper = [this] {
                               canvas_calls.push_back("apply");
                               return true;
                           };
                           return c;
                       }()};
    LookFixture() { write(header_line); }
};

} // namespace

TEST(LookColors, TheTableOfNamedColours) {
    // The two lists are paired by position: the fourth name, 綠色, goes with the fourth code,
    // #09ff00. A colour added to one needs the same place in the other.
    std::vector<std::string> names = windows::color_list(), codes = windows::html_color_list();
    ASSERT_EQ(names.size(), 17u);
    EXPECT_EQ(names, (std::vector<std::string>{"紅色", "橙色", "黃色", "綠色", "藍色", "紫色", "深藍色", "深綠色", "暗紅色",
                                               "水藍色", "青色", "橘黃色", "淡粉色", "薄荷綠", "奶白色", "白色", "黑色"}));
    EXPECT_EQ(codes, (std::vector<std::string>{"#ff0000", "#ff7b00", "#ffea00", "#09ff00", "#001eff", "#6f00ff",
                                               "#0a038a", "#0a6300", "#630000", "#00a2ff", "#00ffea", "#ffc800",
                                               "#ff91fb", "#91ffbf", "#fff8cc", "#ffffff", "#000000"}));
}

// The entry is trimmed and wins when it is "#" with three or six hex digits, its case kept;
// otherwise the box counts, if it holds a whole name from the table. " #0f0 " gives "#0f0", while
// "#abcd" has four digits and leaves it to the box. With neither, the answer is nullopt.
TEST(LookColors, TheColourOfAPress) {
    struct Row {
        const char* entry;
        const char* box;
        std::optional<std::string> color;
    } rows[] = {
        {" #0f0 ", "", "#0f0"},
        {"#ABCDEF", "", "#ABCDEF"},
        {"#abcd", "", std::nullopt},
        {"abc", "", std::nullopt},
        {"#ggg", "", std::nullopt},
        {"", "綠色", "#09ff00"},
        {"", "綠", std::nullopt},      // typed, not a whole name
        {"#123456", "紅色", "#123456"}, // the custom code comes first
        {"#abcd", "紅色", "#ff0000"},   // an invalid code leaves it to the box
        {"[exec x]", "", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(windows::choose_color(row.entry, row.box), row.color) << "'" << row.entry << "' '" << row.box << "'";
}

TEST(LookColors, TheLineOfALookValue) {
    // The value goes between the quotes as it is, blanks and non-ASCII characters included, and
    // the line carries no line ending of its own.
    EXPECT_EQ(config::look_line(config::Command::set_tool_bar_color, "#ff0000"), "SetToolBarColor>{\"#ff0000\"}");
    EXPECT_EQ(config::look_line(config::Command::set_background, "/p/my pic 圖.png"),
              "SetBackground>{\"/p/my pic 圖.png\"}");
}

// The extension runs from the last dot of the last path part, so "/p/x.tar.png" gives ".png" and
// the dot in "/p/d.v2/file" does not count. Dots that lead the name do not start one: "/p/..png"
// has none, "/p/.x.jpeg" has ".jpeg". Known extensions are matched with their case, so ".PNG" is
// refused.
TEST(LookWallpaper, ExtensionsAndPathsConfigIniCanKeep) {
    struct Row {
        const char* path;
        const char* extension;
        bool known;
    } rows[] = {
        {"", "", false},
        {"/p/a.png", ".png", true},
        {"/p/a.PNG", ".PNG", false},
        {"/p/.hidden", "", false},
        {"/p/..png", "", false},
        {"/p/.x.jpeg", ".jpeg", true},
        {"/p/d.v2/file", "", false},
        {"/p/x.tar.png", ".png", true},
        {"/p/scan.tiff", ".tiff", true},
        // WebP is known where the system's decoder takes it: libvips does; the Windows Imaging Component
        // only with a codec that not every Windows has.
        {"/p/my pic 圖.webp", ".webp", !testing_support::on_windows},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(windows::picture_extension(row.path), row.extension) << row.path;
        EXPECT_EQ(windows::known_picture_extension(windows::picture_extension(row.path)), row.known) << row.path;
    }
    // The byte \xff cannot occur in UTF-8, so the last path is not valid text. The others each
    // hold a quote, a ">" or a line break.
    for (const char* bad : {"/p/O'Brien.png", "/p/a\"b.png", "/p/a>b.png", "/p/a\nb.png", "/p/a\rb.png", "/p/\xff.png"})
        EXPECT_FALSE(windows::storable_look_path(bad)) << bad;
    EXPECT_TRUE(windows::storable_look_path("/p/my pic 圖.png"));
}

TEST(LookOperations, EachColourPressAppendsItsLineSetsTheValueAndRedraws) {
    LookFixture f;
    testing_support::CaptureLog log;
    EXPECT_TRUE(f.look.set_tool_bar_color("", "紅色"));
    EXPECT_TRUE(f.look.change_wallpaper_color(" #0f0 ", ""));
    EXPECT_TRUE(f.look.change_all_main_options_color("#ABCDEF", "白色"));
    EXPECT_EQ(f.read(), header_line + "\r\nSetToolBarColor>{\"#ff0000\"}\r\nSetBackgroundColor>{\"#0f0\"}\r\n"
                                      "SetMainOptionsColor>{\"#ABCDEF\"}");
    EXPECT_EQ(f.themes.tool_bar_color, "#ff0000");
    EXPECT_EQ(f.themes.main_label_background_color, "#0f0");
    EXPECT_EQ(f.themes.main_options_background_color, "#ABCDEF");
    EXPECT_EQ(f.canvas_calls, (std::vector<std::string>{"redraw", "redraw", "redraw"}));
    EXPECT_TRUE(f.dialogs.calls.empty());
    EXPECT_EQ(f.focus_calls, 0);
    EXPECT_EQ(log.out(), "");
}

TEST(LookOperations, NoColourChangesNothing) {
    LookFixture f;
    testing_support::CaptureLog log;
    EXPECT_FALSE(f.look.set_tool_bar_color("#abcd", ""));
    EXPECT_FALSE(f.look.change_wallpaper_color("", "綠"));
    EXPECT_FALSE(f.look.change_all_main_options_color("[exec x]", "nothing"));
    EXPECT_EQ(f.read(), header_line);
    EXPECT_EQ(f.themes.tool_bar_color, "#ffb60a");
    EXPECT_EQ(f.themes.main_label_background_color, "#ffffff");
    EXPECT_EQ(f.themes.main_options_background_color, "#ffffff");
    EXPECT_TRUE(f.canvas_calls.empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>(3, "[warn]沒有有效的顏色代碼或名稱，未變更顏色"));
}

TEST(LookOperations, AFailedAppendEndsThePress) {
    LookFixture f;
    testing_support::CaptureLog log;
    // The fault is used up by one write, so it is armed again before the second press.
    config::file::fail_next(config::file::Op::write, "disk full");
    EXPECT_FALSE(f.look.change_all_main_options_color("", "黑色"));
    EXPECT_EQ(f.themes.main_options_background_color, "#ffffff") << "its value comes after the line";
    config::file::fail_next(config::file::Op::write, "disk full");
    // The two operations work in a different order. This one sets the value first, so a failed
    // append leaves the new colour in memory; change_all_main_options_color appends first, so its
    // value is still the old one. Neither gets as far as the redraw.
    EXPECT_FALSE(f.look.set_tool_bar_color("", "黑色"));
    EXPECT_EQ(f.themes.tool_bar_color, "#000000") << "its value comes before the line";
    EXPECT_TRUE(f.canvas_calls.empty());
    EXPECT_TRUE(f.dialogs.calls.empty());
    EXPECT_EQ(f.read(), header_line);
    EXPECT_NE(log.err().find("[err]無法寫入設定檔: "), std::string::npos) << log.err();
}

TEST(LookOperations, TheResetsDeleteEveryLineOfTheirKind) {
    // Two of the kinds occur twice, so a reset has to remove repeated lines too. The Add line
    // belongs to no look kind and must survive both resets.
    const std::string lines = "SetToolBarColor>{\"#ff0000\"}\r\nSetBackground>{\"/p/a.png\"}\r\nAdd>{A}~{a}\r\n"
                              "SetBackgroundColor>{\"#0f0\"}\r\nSetMainOptionsColor>{\"#fff\"}\r\n"
                              "SetToolBarColor>{\"#000\"}\r\nSetBackground>{\"/p/b.png\"}\r\n";
    LookFixture f;
    f.write(header_line + lines);
    f.themes.tool_bar_color = "#000";
    // Covers three kinds in one call: SetBackground, SetBackgroundColor and SetMainOptionsColor.
    // The tool bar lines wait for reset_tool_bar_color.
    f.look.reset_wallpaper(f.focus);
    EXPECT_EQ(f.read(), header_line + "SetToolBarColor>{\"#ff0000\"}\r\nAdd>{A}~{a}\r\nSetToolBarColor>{\"#000\"}\r\n");
    EXPECT_EQ(f.themes.tool_bar_color, "#000") << "the tool bar keeps its colour";
    f.look.reset_tool_bar_color(f.focus);
    EXPECT_EQ(f.read(), header_line + "Add>{A}~{a}\r\n");
    EXPECT_EQ(f.themes.tool_bar_color, "#ffb60a");
    EXPECT_EQ(f.canvas_calls, (std::vector<std::string>{"restore", "redraw"}));
    EXPECT_EQ(f.boxes(), (std::vector<std::string>{"info|資訊|背景重置成功!", "info|資訊|按鍵條顏色重置成功!"}));
    EXPECT_EQ(f.focus_calls, 2);
}

TEST(LookOperations, AResetWhoseDeleteFailsSaysSoAndStillResets) {
    const std::string lines = "SetBackground>{\"/p/a.png\"}\r\nSetBackgroundColor>{\"#0f0\"}\r\n"
                              "SetMainOptionsColor>{\"#fff\"}\r\nSetToolBarColor>{\"#000\"}\r\n";
    // The ">" is part of the prefix: without it "SetBackground" would also match a
    // SetBackgroundColor line, and both the fault and the check of the file could hit the wrong
    // kind.
    const char* prefixes[] = {"SetBackground>", "SetBackgroundColor>", "SetMainOptionsColor>", "SetToolBarColor>"};
    for (const char* failing : prefixes) {
        LookFixture f;
        f.write(header_line + lines);
        f.themes.fmr_wallpaper_path = "/p/a.png";
        f.themes.tool_bar_color = "#000";
        // The failing delete's write is refused: the fault is armed when that delete logs its line.
        core::log::set_sink([failing](core::log::Stream, std::string_view text) {
            // A deleted line is logged after the file is read and before it is written, so a fault
            // armed here hits the write that follows. For SetMainOptionsColor> that is the third
            // message of the reset, still ahead of its one write.
            if (text.find(std::string("已從設定檔案刪除: ") + failing) != std::string_view::npos)
                config::file::fail_next(config::file::Op::write, "disk full");
        });
        if (std::string(failing) == "SetToolBarColor>") f.look.reset_tool_bar_color(f.focus);
        else f.look.reset_wallpaper(f.focus);
        // Taken off before the next round, so that nothing logged later runs this lambda and arms
        // another fault.
        core::log::set_sink(nullptr);
        EXPECT_EQ(f.boxes(), std::vector<std::string>{"error|錯誤|設定檔更新失敗，請再試一次。"}) << failing;
        EXPECT_EQ(f.focus_calls, 1);
        // Memory is reset all the same; the failing kind's line stays in the file.
        if (std::string(failing) == "SetToolBarColor>") {
            EXPECT_EQ(f.themes.tool_bar_color, "#ffb60a");
            EXPECT_EQ(f.canvas_calls, std::vector<std::string>{"redraw"});
        } else {
            EXPECT_FALSE(f.themes.fmr_wallpaper_path);
            EXPECT_EQ(f.canvas_calls, std::vector<std::string>{"restore"});
        }
        EXPECT_NE(f.read().find(failing), std::string::npos) << failing;
    }
}

// The look reset rewrites config.ini once for its three kinds of line: all of them go, or none. Each
// kind logs its deleted lines, and a failure, as a delete of its own would.
TEST(LookOperations, TheLookResetIsOneRewriteThatReportsEachKindAsItsOwnDeleteWould) {
    // The SetBackgroundColor line has blanks before it and a tab after it and still goes, while
    // the lower-case "setbackground" stays: the match ignores outer blanks but not case.
    const std::string lines = "SetBackground>{\"/p/a.png\"}\r\nSetToolBarColor>{\"#000\"}\r\n"
                              "SetMainOptionsColor>{\"#fff\"}\r\n  SetBackgroundColor>{\"#0f0\"}\t\r\n"
                              "setbackground>{\"/p/kept.png\"}\r\nSetBackground>{\"/p/b.png\"}\r\n";
    // Grouped by kind, not by place in the file: b.png is on the file's last line but is logged
    // second, next to a.png. The logged text is trimmed.
    const std::vector<std::string> deleted = {
        "[info]已從設定檔案刪除: SetBackground>{\"/p/a.png\"}",
        "[info]已從設定檔案刪除: SetBackground>{\"/p/b.png\"}",
        "[info]已從設定檔案刪除: SetBackgroundColor>{\"#0f0\"}",
        "[info]已從設定檔案刪除: SetMainOptionsColor>{\"#fff\"}",
    };
    auto failed = [](const std::string& error) { return std::vector<std::string>(3, "[info]修改設定檔失敗。 " + error); };
    auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        std::string name;
        std::optional<config::file::Op> fault;
        std::vector<std::string> log;
        bool rewritten;
    };
    // A failed read leaves no lines to name, so just the three failures are logged, one for each
    // kind. The write and the rename come after the deletes are logged, hence the deleted lines
    // first and the failures behind them.
    const Case cases[] = {
        {"rewritten", std::nullopt, deleted, true},
        {"the read fails", config::file::Op::read, failed("disk gone"), false},
        {"the write fails", config::file::Op::write, joined(deleted, failed("disk gone")), false},
        {"the rename fails", config::file::Op::rename, joined(deleted, failed("disk gone")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LookFixture f;
        f.write(header_line + lines);
        f.themes.fmr_wallpaper_path = "/p/b.png";
        f.themes.main_options_background_color = "#fff";
        if (c.fault) config::file::fail_next(*c.fault, "disk gone");
        testing_support::CaptureLog log;
        f.look.reset_wallpaper(f.focus);
        EXPECT_EQ(log.lines(), c.log);
        // A failed delete logs at info and leaves the error stream empty, unlike a failed append.
        EXPECT_EQ(log.err(), "");
        // One rewrite: a write that fails leaves every kind's lines, not only the first kind's.
        EXPECT_EQ(f.read(), c.rewritten ? header_line + "SetToolBarColor>{\"#000\"}\r\nsetbackground>{\"/p/kept.png\"}\r\n"
                                        : header_line + lines);
        EXPECT_EQ(f.boxes(), std::vector<std::string>{c.rewritten ? "info|資訊|背景重置成功!"
                                                                  : "error|錯誤|設定檔更新失敗，請再試一次。"});
        // Memory and the window take the default look either way.
        EXPECT_EQ(f.canvas_calls, std::vector<std::string>{"restore"});
        EXPECT_FALSE(f.themes.fmr_wallpaper_path);
        EXPECT_EQ(f.themes.main_options_background_color, "#ffffff");
        EXPECT_EQ(f.focus_calls, 1);
    }
}

// The checks run in a fixed order: extension, then whether config.ini can keep the path, then
// decoding. The first that fails gives the one error box and ends the operation, with the file and
// the wallpaper value untouched.
TEST(LookOperations, AWallpaperIsCheckedDecodedThenKept) {
    struct Row {
        std::string chosen;
        std::string error; // empty: accepted
        bool decode_fails = false;
    } rows[] = {
        {"", "不支援的圖片格式: "},
        {"/p/a.PNG", "不支援的圖片格式: .PNG"},
        {"/p/.hidden", "不支援的圖片格式: "},
        {"/p/d.v2/file", "不支援的圖片格式: "},
        {"/p/O'Brien.png", "設定檔無法保存這個路徑: /p/O'Brien.png"},
        {"/p/a\"b.png", "設定檔無法保存這個路徑: /p/a\"b.png"},
        {"/p/a>b.png", "設定檔無法保存這個路徑: /p/a>b.png"},
        {"/p/a\nb.png", "設定檔無法保存這個路徑: /p/a\nb.png"},
        {"/p/bad.png", "無法讀取圖片: not a picture", true},
        {"/p/x.tar.png", ""},
        {"/p/my pic 圖.png", ""},
    };
    for (const Row& row : rows) {
        LookFixture f;
        // An empty choice is not treated apart: it has no extension, so it gets the format error
        // with nothing after the colon.
        f.dialogs.open_files = {row.chosen};
        if (row.decode_fails) f.decode_error = "not a picture";
        f.look.change_wallpaper(f.focus);
        EXPECT_EQ(f.focus_calls, 1) << row.chosen;
        if (!row.error.empty()) {
            EXPECT_EQ(f.boxes(), (std::vector<std::string>{"open_file||", "error|錯誤|" + row.error})) << row.chosen;
            EXPECT_FALSE(f.themes.fmr_wallpaper_path) << row.chosen;
            EXPECT_EQ(f.read(), header_line) << row.chosen;
            std::vector<std::string> expected_canvas;
            // Decoding is the one refusal that reaches the canvas; the others come before
            // load_wallpaper.
            if (row.decode_fails) expected_canvas.push_back("load " + row.chosen);
            EXPECT_EQ(f.canvas_calls, expected_canvas) << row.chosen;
            continue;
        }
        EXPECT_EQ(f.themes.fmr_wallpaper_path, row.chosen);
        EXPECT_EQ(f.read(), header_line + "\r\nSetBackground>{\"" + row.chosen + "\"}");
        EXPECT_EQ(f.canvas_calls, (std::vector<std::string>{"load " + row.chosen, "apply"}));
        // Asserted, not just expected, because calls[1] and calls[2] are indexed below; calls[0]
        // is the open_file call.
        ASSERT_EQ(f.dialogs.calls.size(), 3u);
        EXPECT_EQ(f.dialogs.calls[1].kind + f.dialogs.calls[1].text, "info背景圖片更換成功!");
        EXPECT_EQ(f.dialogs.calls[2].kind, "warning");
        EXPECT_EQ(f.dialogs.calls[2].title, "資訊");
        EXPECT_EQ(f.dialogs.calls[2].text,
                  "受到Tk的支援限制，Vellumry工具並不支援將主介面選項的背景修改成和背景相同(只在使用自訂背景圖片時會發生"
                  "此問題，更改背景顏色不會發生)。因此，在使用自訂背景時可以透過修改選項的背景顏色使選項在視覺上較'融入'"
                  "背景。");
        // Read back by the parser unchanged.
        f.themes.fmr_wallpaper_path.reset();
        // The value was cleared just before, so an equal path can only have come from the line in
        // the file.
        f.reader.config_parser(true);
        EXPECT_EQ(f.themes.fmr_wallpaper_path, row.chosen);
    }
}
