/*
 * Checks, repairs and cuts UTF-8 text byte by byte. One strict sequence decoder underlies
 * validation, lenient decoding and trimming, while counting and taking a prefix look only at
 * continuation bytes and so rely on valid input. The stream class holds back an unfinished
 * character between pieces, so feed() is called for each piece in order and finish() once at the
 * end.
 */
#include "core/text.hpp"

namespace core {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there.
size_t sequence_length(std::string_view s, size_t i, char32_t* cp = nullptr) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n = s.size() - i;
    if (c < 0x80) {
        if (cp) *cp = c;
        return 1;
    }
    auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        if (n < 2 || !cont(i + 1)) return 0;
        if (cp) *cp = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
        unsigned char c1 = b(i + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0; // overlong
        if (c == 0xED && c1 > 0x9F) return 0; // surrogate
        // For E2 82 AC the parts are 2000, 80 and 2C in hex, which join to U+20AC.
        if (cp) *cp = ((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        unsigned char c1 = b(i + 1);
        if (c == 0xF0 && c1 < 0x90) return 0; // overlong
        if (c == 0xF4 && c1 > 0x8F) return 0; // above U+10FFFF
        if (cp)
            *cp = ((c & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
        return 4;
    }
    return 0;
}

} // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

size_t decode_code_point(std::string_view s, size_t i, char32_t& cp) {
    if (i >= s.size()) return 0;
    return sequence_length(s, i, &cp);
}

size_t first_invalid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // Fast path over ASCII.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t len = sequence_length(s, i);
        if (len == 0) return i;
        i += len;
    }
    return std::string_view::npos;
}

bool is_valid_utf8(std::string_view s) { return first_invalid_utf8(s) == std::string_view::npos; }

std::string decode_utf8_lenient(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t len = sequence_length(s, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a broken one survives: E2
            // 82 41 gives two U+FFFD and then "A".
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string Utf8Stream::feed(std::string_view piece) {
    std::string data;
    data.reserve(tail_.size() + piece.size());
    data += tail_;
    data += piece;
    tail_.clear();
    // A lead byte among the last three whose sequence runs past the end waits for the next piece.
    size_t cut = data.size();
    for (size_t back = 1; back <= 3 && back <= data.size(); ++back) {
        auto c = static_cast<unsigned char>(data[data.size() - back]);
        if ((c & 0xC0) == 0x80) continue; // a continuation byte: look further back
        // The length the lead byte promises is compared with the bytes present from it on. A piece
        // ending in E2 82 finds E2 at back 2 with 3 needed, so both bytes wait; with E2 82 AC
        // nothing is held. Bytes that can't lead a sequence count as 1 and are never held back.
        size_t needed = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
        if (needed > back) cut = data.size() - back;
        break;
    }
    tail_.assign(data, cut, std::string::npos);
    data.resize(cut);
    if (is_valid_utf8(data)) return data;
    return decode_utf8_lenient(data);
}

std::string Utf8Stream::finish() {
    // The tail is a sequence cut short, so no byte of it decodes and each turns into U+FFFD.
    std::string rest = decode_utf8_lenient(tail_);
    tail_.clear();
    return rest;
}

// Every byte except a continuation byte starts a code point, so counting those is enough for valid
// text.
size_t count_code_points(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Each round steps over a lead byte and its continuation bytes, so the cut never splits a
// character. An `n` beyond the text's length returns all of it.
std::string first_code_points(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t k = 0; k < n && i < s.size(); ++k) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(s.substr(0, i));
}

// The result is a view into `s`, so it is usable only while the caller's buffer lives.
std::string_view trim_unicode_space(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp = 0;
        size_t len = sequence_length(s, begin, &cp);
        if (len == 0 || !is_white_space(cp)) break;
        begin += len;
    }
    size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t cp = 0;
        size_t len = sequence_length(s, start, &cp);
        // The sequence must fill the gap up to `end` exactly. A space followed by a stray 80 byte
        // decodes with length 1 against a gap of 2, so trimming stops there.
        if (len != end - start || !is_white_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// Bytes of multi-byte characters lie outside A to Z, so they pass unchanged and the length stays
// the same.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto arg = args.begin();
    size_t i = 0;
    while (i < pattern.size()) {
        if (arg != args.end() && pattern.compare(i, 2, "{}") == 0) {
            // Scanning goes on in the pattern only, so a "{}" inside an argument is not filled.
            // Surplus arguments are ignored.
            out.append(*arg++);
            i += 2;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test must come first: with a longer suffix the subtraction would wrap around and
    // substr would throw.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace core
