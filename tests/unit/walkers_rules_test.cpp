// The quick search's name rules, the settings lines and the texts of a job's end: tables, no threads.
#include <gtest/gtest.h>

#include "walkers/search_rules.hpp"
#include "walkers/texts.hpp"

using namespace walkers;

// The last dot starts the extension, unless nothing but dots stands before it. So "..x.y" splits
// at its third dot into "..x" and ".y", while ".exe" and "..." stay whole as bases. The extension
// keeps its dot, which leaves "a." with the extension ".".
TEST(WalkerRules, SplitsNamesIntoBaseAndExtension) {
    struct Row {
        const char* name;
        const char* base;
        const char* extension;
    } rows[] = {
        {"archive.tar.gz", "archive.tar", ".gz"}, {"README", "README", ""},     {".hidden", ".hidden", ""},
        {".exe", ".exe", ""},                     {"..x.y", "..x", ".y"},       {"setup.x64.exe", "setup.x64", ".exe"},
        {"a.", "a", "."},                         {"...", "...", ""},           {"遊戲.EXE", "遊戲", ".EXE"},
    };
    for (const auto& r : rows) {
        NameParts parts = split_name(r.name);
        EXPECT_EQ(parts.base, r.base) << r.name;
        EXPECT_EQ(parts.extension, r.extension) << r.name;
    }
}

TEST(WalkerRules, FormsFullPathsAndFileNames) {
    // On Linux only "/" separates: a folder named x: or y\ takes a "/" like any other. By the Windows
    // rules a backslash joins, after neither separator nor a drive's colon; the Windows side joins so.
    struct Row {
        // Each row holds both expected results: joined is what join_path must give off Windows,
        // and windows_joined is what the Windows rules must give on every build.
        const char* folder;
        const char* name;
        const char* joined;
        const char* windows_joined;
    } rows[] = {
        {"/a/b", "c.exe", "/a/b/c.exe", "/a/b\\c.exe"},
        {"/a/b/", "c.exe", "/a/b/c.exe", "/a/b/c.exe"},
        {"/", "c.exe", "/c.exe", "/c.exe"},
        {"/t/x:", "c.exe", "/t/x:/c.exe", "/t/x:c.exe"},
        {"/t/y\\", "c.exe", "/t/y\\/c.exe", "/t/y\\c.exe"},
        {"D:", "c.exe", "D:/c.exe", "D:c.exe"},
        {"D:\\x\\", "c.exe", "D:\\x\\/c.exe", "D:\\x\\c.exe"},
        {"C:/Games", "c.exe", "C:/Games/c.exe", "C:/Games\\c.exe"},
        {"\\\\server\\share", "c.exe", "\\\\server\\share/c.exe", "\\\\server\\share\\c.exe"},
    };
#ifdef _WIN32
    // Chooses the column that the build's own join_path and file_name_of are held to.
    constexpr bool windows = true;
#else
    constexpr bool windows = false;
#endif
    for (const auto& r : rows) {
        EXPECT_EQ(join_path(r.folder, r.name), windows ? r.windows_joined : r.joined) << r.folder;
        // The Windows rules are called by name here, so a Linux run also notices a change that
        // breaks them.
        EXPECT_EQ(platform::tree::windows_join_path(r.folder, r.name), r.windows_joined) << r.folder;
    }
    // The file name begins after the last separator, and the rules differ in what separates.
    // "/t/y\/a\b.exe" has its last slash before "a\b.exe", which is the whole name on Linux, while
    // the Windows rules cut again at the backslash and give "b.exe".
    struct Name {
        const char* path;
        const char* name;
        const char* windows_name;
    } names[] = {
        {"C:/a/game.exe", "game.exe", "game.exe"},
        {"C:\\a\\game.exe", "C:\\a\\game.exe", "game.exe"},
        {"/t/y\\/a\\b.exe", "a\\b.exe", "b.exe"},
        {"game.exe", "game.exe", "game.exe"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(file_name_of(n.path), windows ? n.windows_name : n.name) << n.path;
        EXPECT_EQ(platform::tree::windows_file_name_of(n.path), n.windows_name) << n.path;
    }
}

// The result is the number of entries that match, not a yes or no: "set" and "setup" both begin
// "setup.exe", which makes 2. A file refused for its extension gives 0 however many entries fit
// its name.
TEST(WalkerRules, MatchTable) {
    struct Row {
        const char* why;
        std::vector<std::string> entries;
        FilterDict filter;
        const char* file;
        // Entries such as "*.exe" count only when this is true. Prefix entries count in both
        // cases.
        bool in_subfolder;
        int found;
    };
    FilterDict none;
    // The fields are filled by position: whole base must equal the entry, file must be executable,
    // compare from the end, custom extension. Reordering them in the type would change the meaning
    // of these rows without a compile error.
    FilterDict exe{false, true, false, ""};
    FilterDict exact{true, false, false, ""};
    // Equality is tried first and the suffix is the fallback: "mysetup" is not "setup" but ends
    // with it, so the entry still counts once.
    FilterDict exact_end{true, false, true, ""};
    FilterDict end{false, false, true, ""};
    FilterDict txt{false, false, false, ".txt"};
    // A file's extension includes its dot, so "txt" never equals the ".txt" of readme.txt and the
    // row expects 0.
    FilterDict txt_no_dot{false, false, false, "txt"};
    Row rows[] = {
        {"two prefixes", {"set", "setup"}, none, "setup.exe", true, 2},
        {"one prefix", {"set", "setup"}, none, "settings.exe", true, 1},
        {"exact once", {"setup"}, exact, "setup.exe", true, 1},
        {"exact falls back to prefix", {"setup"}, exact, "setup_x64.exe", true, 1},
        {"exact then suffix", {"setup"}, exact_end, "mysetup.exe", true, 1},
        {"suffix", {"er"}, end, "installer.exe", true, 1},
        {"suffix is not prefix", {"inst"}, end, "installer.exe", true, 0},
        {"exe is case-sensitive", {"Setup"}, exe, "Setup.EXE", true, 0},
        {"exe needs an extension", {"setup"}, exe, "setup", true, 0},
        {"exe passes", {"setup"}, exe, "setup.exe", false, 1},
        {"custom extension", {"read"}, txt, "readme.txt", true, 1},
        {"custom extension refuses", {"read"}, txt, "readme.md", true, 0},
        {"custom extension without its dot", {"read"}, txt_no_dot, "readme.txt", true, 0},
        {"pattern in a subfolder", {"*.exe"}, none, "game.exe", true, 1},
        {"pattern not in the chosen folder", {"*.exe"}, none, "game.exe", false, 0},
        {"star alone: no extension", {"*"}, none, "Makefile", true, 1},
        {"star alone: an extension", {"*"}, none, "a.txt", true, 0},
        {"exact on the base of a double extension", {"archive.tar"}, exact, "archive.tar.gz", true, 1},
        {"two prefixes but not executable", {"se", "set"}, exe, "setup.msi", true, 0},
        {"case-sensitive prefix", {"setup"}, none, "Setup.exe", true, 0},
        {"blanks are not trimmed", {" setup"}, none, "setup.exe", true, 0},
        {"empty list", {}, none, "setup.exe", true, 0},
        {"empty entry matches every name", {""}, none, "x.exe", true, 1},
        {"hidden file base", {".hid"}, none, ".hidden", true, 1},
        {"pattern and prefix both", {"*.exe", "g"}, none, "game.exe", true, 2},
    };
    // The row's description is printed on a failure, as the file name alone would not tell rows
    // apart: "setup.exe" appears in several.
    for (const auto& r : rows)
        EXPECT_EQ(match_count(r.file, r.entries, r.filter, r.in_subfolder), r.found) << r.why;
}

// The entries are written as a bracketed list in single quotes. A quote or a backslash inside an
// entry gets a backslash before it, so it's becomes 'it\'s', while double quotes and Chinese
// characters stay as they are. The order of the five lines is part of the expectation.
TEST(WalkerRules, SettingsLinesTable) {
    struct Row {
        std::vector<std::string> entries;
        bool executable;
        FilterDict filter;
        std::vector<std::string> lines;
    } rows[] = {
        {{}, true, {false, true, false, ""},
         {"Filter List : []", "File must be executable : True", "Compare from end to start : False",
          "Must same as filter: False", "Custom ext: "}},
        {{"setup", "遊戲"}, false, {true, false, true, ".mp4"},
         {"Filter List : ['setup', '遊戲']", "File must be executable : False", "Compare from end to start : True",
          "Must same as filter: True", "Custom ext: .mp4"}},
        {{"it's", "a\\b", "\"q\""}, true, {false, true, false, "txt"},
         {"Filter List : ['it\\'s', 'a\\\\b', '\"q\"']", "File must be executable : True",
          "Compare from end to start : False", "Must same as filter: False", "Custom ext: txt"}},
    };
    for (const auto& r : rows) EXPECT_EQ(settings_lines(r.entries, r.executable, r.filter), r.lines);
}

// Fractions are cut off, not rounded: 3725.9 is one hour, leaving 125 seconds, which is 2 minutes
// and 5 seconds, and 59.999 stays at 59. Hours have at least two digits and do not roll over into
// days, so 360000 seconds give 100 hours.
TEST(WalkerRules, ElapsedTable) {
    struct Row {
        double seconds;
        const char* text;
    } rows[] = {
        {3725.9, "01小時:02分:05秒"}, {0.4, "00小時:00分:00秒"},    {125.6, "00小時:02分:05秒"},
        {59.999, "00小時:00分:59秒"}, {360000, "100小時:00分:00秒"}, {3600, "01小時:00分:00秒"},
    };
    for (const auto& r : rows) EXPECT_EQ(elapsed_text(r.seconds), r.text) << r.seconds;
}

TEST(WalkerRules, EndBoxes) {
    EXPECT_EQ(search_result_box(3725.9, 42),
              (Box{BoxKind::info, "資訊", "搜索成功! \n總共耗時 01小時:02分:05秒\n共搜索 42 個檔案。"}));
    // The last argument is the number of failed copies. Zero gives the plain information box; any
    // failure, as in the next case, turns it into a warning that names the number, while the total
    // of 12 stays as passed.
    EXPECT_EQ(copy_result_box(125.6, 12, 0),
              (Box{BoxKind::info, "資訊", "緩存成功! \n總共耗時 00小時:02分:05秒\n共緩存 12 個檔案。"}));
    EXPECT_EQ(copy_result_box(1.0, 12, 3),
              (Box{BoxKind::warning, "警告",
                   "緩存完成，但 3 個檔案複製失敗! \n總共耗時 00小時:00分:01秒\n共緩存 12 個檔案。"}));
    EXPECT_EQ(unlistable_box("/x", "[Errno 2] No such file or directory: '/x'"),
              (Box{BoxKind::error, "錯誤", "無法讀取指定的路徑!\n/x\n錯誤: [Errno 2] No such file or directory: '/x'"}));
}
