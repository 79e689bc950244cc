/*
 * Pins down how configuration text is read, from raw bytes up to the list of books. The tests
 * climb in layers: line ends, command words, value splits and whole lines come first, and the last
 * test runs config::parse over texts that mix them. The mark walk and the full parse are also
 * compared with a second reading of the same bytes. The tests share only constant inputs and
 * helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/commands.hpp"
#include "config/header.hpp"
#include "config/lines.hpp"
#include "config/marks.hpp"
#include "config/parse.hpp"
#include "config/rewrites.hpp"
#include "core/text.hpp"
#include "support/reference_parse.hpp"
#include "support/temp_dir.hpp"

namespace {

// The callback receives views into the text; copying them into strings lets the result outlive
// that text.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    config::for_each_line(text, [&](std::string_view line) { out.emplace_back(line); });
    return out;
}

uint64_t fnv1a(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    // The loop variable is unsigned, so a byte above 0x7F enters the XOR as 128 to 255 and is not
    // sign-extended. The multiplication wraps modulo 2^64, as 64-bit FNV-1a requires.
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

} // namespace

TEST(ConfigLines, SplitsAtEveryLineEndWithoutATrailingEmptyLine) {
    // A line end closes the line before it and opens none by itself, so "a" and "a\n" both give
    // one line. CR LF is one end only in that order: "\r\r\n\n" is a lone CR, a CR LF and a lone
    // LF, hence three empty lines.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"\n", {""}},
        {"\r\r\n\n", {"", "", ""}},
        {"a\r", {"a"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}}, // LF then a lone CR: two line ends, not one
        {"x\u2028y\x0c", {"x\u2028y\x0c"}}, // only CR and LF end lines
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(lines_of(text), lines) << ::testing::PrintToString(text);
    EXPECT_EQ(config::to_crlf("a\nb\rc\r\nd\n\r"), "a\r\nb\r\nc\r\nd\r\n\r\n");
}

TEST(ConfigCommands, CommandWordsMatchInAnyCaseAndNothingElse) {
    using config::Command;
    const std::pair<std::string, std::optional<Command>> cases[] = {
        {"Add", Command::add},
        {"add", Command::add},
        {"ADD", Command::add},
        {"aDd", Command::add},
        {"SetBackground", Command::set_background},
        {"setbackgroundcolor", Command::set_background_color},
        {"SETTOOLBARCOLOR", Command::set_tool_bar_color},
        {"SetMainOptionsColor", Command::set_main_options_color},
        {"autoopen", Command::auto_open},
        // Letters whose capital is an ASCII letter count as that letter.
        {"\u017Fetbackground", Command::set_background},
        {"add\u017F", std::nullopt},
        {"Auto\u0131pen", std::nullopt},
        {"SetMa\u0131nOpt\u0131onsColor", Command::set_main_options_color},
        // Other letters that only look alike do not.
        {"\u0410dd", std::nullopt},
        {"Add ", std::nullopt},
        {" Add", std::nullopt},
        {"Ad", std::nullopt},
        {"AddX", std::nullopt},
        {"SetToolBar", std::nullopt},
        {"", std::nullopt},
        {"SetMainOptionsColorX", std::nullopt},
    };
    for (const auto& [word, command] : cases) EXPECT_EQ(config::find_command(word), command) << word;
    EXPECT_EQ(config::command_word(Command::set_tool_bar_color), "SetToolBarColor");
}

TEST(ConfigCommands, GreedySplitsOfValues) {
    struct Case {
        std::string value;
        std::optional<std::pair<std::string, std::string>> add;
        std::optional<std::string> braced;
    };
    // The pair split takes the last "}~{" that still has a "}" after it, and the value ends at the
    // last "}" of the text; so a tail such as " xyz" is dropped. The braced split ignores
    // separators and takes what lies between the opening brace and the last "}". Both need "{" as
    // the first character.
    const Case cases[] = {
        {"{A}~{B}", {{"A", "B"}}, "A}~{B"},
        {"{A}~{B} xyz", {{"A", "B"}}, "A}~{B"},
        {"{A}~{B}~{C}", {{"A}~{B", "C"}}, "A}~{B}~{C"},
        // The last separator has no "}" after it: the split backs up to the one before.
        {"{A}~{B}~{C", {{"A", "B"}}, "A}~{B"},
        {"{A}~{}~{", {{"A", ""}}, "A}~{"},
        {"{}~{}", {{"", ""}}, "}~{"},
        {"{A}~{B}}", {{"A", "B}"}}, "A}~{B}"},
        {"{A}}~{B}", {{"A}", "B"}}, "A}}~{B"},
        {"{A}~{", std::nullopt, "A"},
        {"{A}", std::nullopt, "A"},
        {"{}", std::nullopt, ""},
        {"{", std::nullopt, std::nullopt},
        {" {A}~{B}", std::nullopt, std::nullopt},
        {"A}~{B}", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto add = config::split_add_value(c.value);
        // Stops on a disagreement, because the block below reads c.add whenever add has a value.
        ASSERT_EQ(add.has_value(), c.add.has_value()) << c.value;
        if (add) {
            EXPECT_EQ(add->name, c.add->first) << c.value;
            EXPECT_EQ(add->book_value, c.add->second) << c.value;
        }
        EXPECT_EQ(config::split_braced_value(c.value), c.braced) << c.value;
    }
    // A long value with many separators splits in one pass (no backtracking blow-up).
    std::string many = "{";
    for (int i = 0; i < 50000; ++i) many += "x}~{";
    auto split = config::split_add_value(many);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->book_value, "x");
    // The text has 1 + 50000 * 4 = 200001 characters and ends in an unclosed separator. The name
    // lacks 8 of them: the opening "{" and the final "}~{x}~{".
    EXPECT_EQ(split->name.size(), many.size() - 8);
    // Quotation marks are removed wherever they stand, so the apostrophe inside the name goes too.
    EXPECT_EQ(config::clear_quotation_mark("\"C:\\a b\\it's.exe\""), "C:\\a b\\its.exe");
}

TEST(ConfigCommands, LinesAreReadAsTheParserReadsThem) {
    using config::LineKind;
    // A leading "#" decides before separators are counted, so a commented book line stays a
    // comment although it has one ">". Other non-empty lines need exactly one ">" to be commands,
    // and blanks beside it stay in the word and value. Whether the word is known is not settled
    // here: "Add " and the empty word both pass.
    const std::tuple<std::string, LineKind, std::string, std::string> cases[] = {
        {"", LineKind::empty, "", ""},
        {"# Add>{A}~{B}", LineKind::comment, "", ""},
        {"#", LineKind::comment, "", ""},
        {"Add{A}~{B}", LineKind::no_single_separator, "", ""},
        {"Add>{A>}~{B}", LineKind::no_single_separator, "", ""},
        {">", LineKind::command, "", ""},
        {"Add >{A}~{B}", LineKind::command, "Add ", "{A}~{B}"},
        {"Add> {A}~{B}", LineKind::command, "Add", " {A}~{B}"},
        {"\uFEFF# x", LineKind::no_single_separator, "", ""},
    };
    for (const auto& [text, kind, word, value] : cases) {
        auto line = config::read_line(text);
        EXPECT_EQ(line.kind, kind) << text;
        EXPECT_EQ(line.word, word) << text;
        EXPECT_EQ(line.value, value) << text;
    }
    EXPECT_EQ(config::book_name_of_line("aDD>{\"X\"}~{'p'}"), "X");
    EXPECT_EQ(config::book_name_of_line("Add>{X}"), std::nullopt);
    EXPECT_EQ(config::book_name_of_line("AutoOpen>{X}~{Y}"), std::nullopt);
}

TEST(ConfigCommands, OnlyTextThatSurvivesARereadIsStorable) {
    // Text is storable when its book line reads back as the same pair. Add>{A}~{B}~{C} splits at
    // the last separator into "A}~{B" and "C", so a name may hold "}~{" but a value may not. A ">"
    // would spoil the separator count, and quotation marks are stripped on reading. The explicit
    // lengths keep the NUL bytes in the strings.
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"書", "C:/a b/c.exe", true},
        {"   ", "url=", true},
        {"A}~{B", "C", true}, // a name may hold the separator
        {"A", "B}~{C", false},
        {"A>", "B", false},
        {"A", "B>", false},
        {"A\"", "B", false},
        {"A", "it's", false},
        {"A\r", "B", false},
        {"A", "B\nC", false},
        {"A\xFF", "B", false},
        {std::string("A\0", 2), "B", false},
        {"A", std::string("/bin/true\0notes.txt", 19), false},
        {std::string(1, '\0'), std::string(1, '\0'), false},
    };
    for (const auto& [name, value, storable] : cases)
        EXPECT_EQ(config::storable_book_text(name, value), storable) << name << " / " << value;
}

TEST(ConfigHeader, TemplateIsByteExact) {
    // The fixture holds the 16 header lines as the program writes them (CR LF).
    std::string fixture = testing_support::read_bytes(VELLUMRY_SOURCE_DIR "/tests/fixtures/config/header.ini");
    // Size and hash are held against literals as well as the fixture, so changing template and
    // fixture together still fails here.
    std::string disk = config::data_on_disk();
    EXPECT_EQ(disk.size(), 770u);
    EXPECT_EQ(fnv1a(disk), 0x06d073a193cbd86dull);
    EXPECT_EQ(disk.size(), fixture.size());
    EXPECT_EQ(fnv1a(disk), fnv1a(fixture));
    // config::data ends its lines with a bare LF, unlike the CR LF on disk, and is counted here in
    // code points, not bytes.
    EXPECT_EQ(core::count_code_points(config::data), 416u);
    EXPECT_EQ(lines_of(config::data).size(), 16u);
    EXPECT_TRUE(core::ends_with(config::data, "# ======================================\n"));
}

namespace {

// Where the parse's walk stops in `text`: every line end, ">", "}" and quotation mark, in order.
std::vector<size_t> marks_of(std::string_view text) {
    std::vector<size_t> out;
    config::for_each_mark(text, [&](size_t at) { out.push_back(at); });
    return out;
}

// The yardstick for marks_of, one byte at a time with ascending offsets. A new kind of mark has to
// be added here and to the marks string of the test below.
std::vector<size_t> marks_one_by_one(std::string_view text) {
    std::vector<size_t> out;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || text[i] == '\r' || text[i] == '>' || text[i] == '}' || text[i] == '"' || text[i] == '\'')
            out.push_back(i);
    return out;
}

} // namespace

TEST(ConfigMarks, EveryMarkIsFoundWhereverItFalls) {
    // Bytes that are no mark, ASCII or not: the walk compares bytes (a byte above 0x7F is no mark).
    const std::string filler = "ab~{ \t#<]\xe6\x9b\xb8\x80\xff\x7f";
    const std::string marks = "\n\r>}\"'";
    for (size_t length = 0; length <= 200; ++length) {
        std::string plain;
        // The filler has 15 bytes and 7 shares no factor with 15, so 15 places in a row use them
        // all.
        for (size_t i = 0; i < length; ++i) plain += filler[(i * 7 + length) % filler.size()];
        ASSERT_TRUE(marks_of(plain).empty()) << length;
        for (size_t at = 0; at < length; ++at) {
            // One mark at every place, and a second of another kind elsewhere.
            std::string text = plain;
            // At length 10 and place 3 this puts CR at 3, and the next line puts ">" at 8. If both
            // formulas give one place, the second mark overwrites the first, which the plain scan
            // sees too.
            text[at] = marks[(at + length) % marks.size()];
            text[(at * 5 + 3) % length] = marks[(at + length + 1) % marks.size()];
            ASSERT_EQ(marks_of(text), marks_one_by_one(text)) << "length " << length << " at " << at;
        }
        // Marks only, and bytes of every value.
        std::string dense, any;
        for (size_t i = 0; i < length; ++i) {
            // A step of 5 runs backwards through the six marks, so CR is followed directly by LF;
            // the walk must report both, although they form one line end.
            dense += marks[(i * 5 + length) % marks.size()];
            any += static_cast<char>((i * 37 + length * 11) & 0xFF);
        }
        EXPECT_EQ(marks_of(dense).size(), length);
        ASSERT_EQ(marks_of(any), marks_one_by_one(any)) << length;
    }
}

TEST(ConfigParse, ReadsEveryLineAsTheLineRulesSayWhereverItsMarksFall) {
    const std::vector<std::string> lines = {
        "Add>{Book 1}~{C:\\Program Files\\app.exe}",
        "Add>{書籍}~{url=https://example.com/a}",
        "Add>{\"Quoted\"}~{'C:\\it''s.exe'}",
        "Add>{A}~{B}~{C}",
        "Add>{D}~{E}~{F",
        "Add>{G}~{H} tail",
        "Add>{}~{x}",
        "Add>{E}~{}",
        "Add>{A>B}~{C}",
        "Add >{A}~{B}",
        "Add> {A}~{B}",
        "Add>{A}",
        "Add>{A}~{",
        "Add>}~{x}",
        "aDd>{lower}~{case}",
        "\u3000\tAdd>{Wide}~{trimmed}\u3000 ",
        "# a comment > with } marks \"'",
        "",
        "   ",
        "no separator",
        "x>y>z",
        "Foo>1",
        ">",
        "SetBackground>{\"C:/w.png\"}",
        "SetBackgroundColor>{#1}{#2} tail",
        "SetToolBarColor>}{",
        "SetMainOptionsColor>{",
        "SetMainOptionsColor>{'#fff'}",
        "AutoOpen>[A]~[FORMAT-A=Week:3Hour:9Min:30]",
        "AUTOOPEN>{\"q\"}~'x'",
        "\uFEFFAdd>{bom}~{x}",
        "Add>{a}~{b}}~{c}",
        "Add>{x}}~{y}",
        "Add>{a'}~{\"b}",
        "Add>{last}~{line}",
    };
    // Read as the line rules say, the lines give these books (the anchor for the comparison below).
    const std::vector<std::pair<std::string, std::string>> books = {
        {"Book 1", "C:\\Program Files\\app.exe"}, {"書籍", "url=https://example.com/a"}, {"Quoted", "C:\\its.exe"},
        {"A}~{B", "C"}, {"D", "E"}, {"G", "H"}, {"", "x"}, {"E", ""}, {"lower", "case"}, {"Wide", "trimmed"},
        {"a}~{b}", "c"}, {"x}", "y"}, {"a", "b"}, {"last", "line"},
    };
    const std::string ends[] = {"\n", "\r\n", "\r"};
    // The first line takes every length up to two walks' worth of bytes, so that every mark of the
    // lines after it falls at every place of the walk's blocks; the line ends are each kind, and mixed.
    for (size_t shift = 0; shift <= 130; ++shift) {
        for (size_t kind = 0; kind <= 3; ++kind) {
            for (bool last_end : {false, true}) {
                // The padding is a comment line, so the expected books and error count are the
                // same for all 131 lengths.
                std::string text = "#" + std::string(shift, 'x');
                for (size_t i = 0; i < lines.size(); ++i) {
                    // Kind 3 changes the end from line to line. With shift 0 the empty line has a
                    // CR before it and an LF after it, which join into one CR LF; that loses only
                    // an empty line, neither a book nor an error.
                    text += ends[kind < 3 ? kind : (i + shift) % 3];
                    text += lines[i];
                }
                if (last_end) text += ends[kind < 3 ? kind : shift % 3];
                SCOPED_TRACE(::testing::PrintToString(text));
                testing_support::ParseResult expected = testing_support::reference_parse(text);
                // The reference is held to the written-out books before it serves as the measure
                // for config::parse.
                ASSERT_EQ(expected.books, books);
                // Three lines have the wrong number of ">", four have an unknown word ("Add ",
                // "Foo", the empty word and the one behind a byte-order mark), and six have a
                // malformed value: 3 + 4 + 6 = 13.
                ASSERT_EQ(expected.error_lines, 13u);
                ASSERT_EQ(testing_support::result_of(config::parse(text)), expected);
            }
        }
    }
}
