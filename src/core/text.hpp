#pragma once
// Small text helpers on UTF-8 strings: validation, lenient decoding, code-point counting, trimming of
// Unicode white space and the "{}" templates of the program's messages.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace core {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);
// Offset of the first byte that breaks UTF-8, or npos when the text is valid.
size_t first_invalid_utf8(std::string_view s);
// Decodes leniently: every byte that does not start a valid sequence becomes U+FFFD.
std::string decode_utf8_lenient(std::string_view s);

// Makes valid UTF-8 of a byte stream that arrives in pieces: a character cut at the end of a piece
// waits for the rest, and every byte that does not begin a valid sequence becomes U+FFFD.
class Utf8Stream {
public:
    // The valid text of `piece` and what was carried over, up to a character cut at its end.
    std::string feed(std::string_view piece);
    // What is still carried over at the end of the stream (each byte of it as U+FFFD).
    std::string finish();

private:
    std::string tail_;
};

// Number of Unicode code points of a valid UTF-8 text.
size_t count_code_points(std::string_view s);
// The first `n` code points of a valid UTF-8 text.
std::string first_code_points(std::string_view s, size_t n);

// The code point of the valid UTF-8 sequence at s[i] in `cp` and its length in bytes; 0 when no valid
// sequence starts there.
size_t decode_code_point(std::string_view s, size_t i, char32_t& cp);
// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes the characters with the Unicode White_Space property at both ends.
std::string_view trim_unicode_space(std::string_view s);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// Fills the successive "{}" of `pattern` with the arguments, in order. Extra "{}" stay as they are.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

} // namespace core
