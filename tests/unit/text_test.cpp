/*
 * Checks the UTF-8 and text helpers of core with fixed inputs and their expected results:
 * validation, lenient decoding, counting and cutting by code points, filling of templates, and
 * trimming. The cases do not depend on each other.
 */
#include <gtest/gtest.h>

#include "core/text.hpp"

TEST(Utf8, ValidationRefusesMalformedSequences) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"書籍\u3000名稱", true},
        {"\xF0\x9F\x98\x80", true},      // outside the basic plane
        {"\xC0\xAF", false},             // overlong "/"
        {"\xE0\x80\xAF", false},         // overlong
        {"\xED\xA0\x80", false},         // surrogate
        {"\xF4\x90\x80\x80", false},     // above U+10FFFF
        {"\xE6\x9B", false},             // truncated
        {"a\x80", false},                // lone continuation
        {"\xFF", false},
    };
    for (const auto& [s, valid] : cases) EXPECT_EQ(core::is_valid_utf8(s), valid) << ::testing::PrintToString(s);
    // The result is a byte offset: two good bytes come before the bad one, hence 2.
    EXPECT_EQ(core::first_invalid_utf8("ab\xFF"), 2u);
}

TEST(Utf8, LenientDecodingReplacesBadBytes) {
    EXPECT_EQ(core::decode_utf8_lenient("ok"), "ok");
    EXPECT_EQ(core::decode_utf8_lenient("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A cut-off sequence gives one U+FFFD for each of its bytes, here two, not one for the whole.
    EXPECT_EQ(core::decode_utf8_lenient("\xE6\x9B"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, CodePointsAndTemplates) {
    EXPECT_EQ(core::count_code_points("書籍a😀"), 4u);
    EXPECT_EQ(core::first_code_points("書籍名稱很長的", 6), "書籍名稱很長");
    EXPECT_EQ(core::first_code_points("ab", 6), "ab");
    EXPECT_EQ(core::fill("資源 {} 遺失", {"/a/b"}), "資源 /a/b 遺失");
    EXPECT_EQ(core::fill("{} > {}", {"A", "B"}), "A > B");
    // Braces with something between them are plain text and use up no value, so "v" goes to the
    // later {}.
    EXPECT_EQ(core::fill("Add>{x}~{}", {"v"}), "Add>{x}~v");
    // A placeholder without a value left stays as it is.
    EXPECT_EQ(core::fill("{} {}", {"only"}), "only {}");
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceButNotTheByteOrderMark) {
    const std::pair<std::string, std::string> cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n a\n", "a"},
        {"\u3000\u00A0Add>{A}~{B}\u3000", "Add>{A}~{B}"},
        {"\uFEFF# x", "\uFEFF# x"},
        {"\u2003x\u205F", "x"},
        {"   ", ""},
        {"書", "書"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(core::trim_unicode_space(in), out) << in;
}
