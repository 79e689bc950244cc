#pragma once
// config.ini as lines: the reader takes LF, CR LF and a lone CR as line ends; every line end we write
// is CR LF, on every platform, so files stay the same bytes wherever they were written.
#include <cstring>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace config {

inline constexpr std::string_view line_end = "\r\n";

// Calls fn(line) for every line of `text`, without its line end. A text that ends with a line end
// has no empty line after it; an empty text has no line at all.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* stop = lf ? lf : end;
        // Lone CRs inside the stretch up to the next LF end lines of their own.
        while (const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(stop - p)))) {
            if (cr + 1 == lf) break; // CR LF
            fn(std::string_view(p, static_cast<size_t>(cr - p)));
            p = cr + 1;
        }
        if (p >= end) break;
        if (!lf) {
            fn(std::string_view(p, static_cast<size_t>(end - p)));
            break;
        }
        const char* line_stop = (lf > p && lf[-1] == '\r') ? lf - 1 : lf;
        fn(std::string_view(p, static_cast<size_t>(line_stop - p)));
        p = lf + 1;
    }
}

// The line without the Unicode white space at its ends. Most lines begin and end with a printable
// ASCII character, which no white space starts or ends with: those are returned as they are at once.
inline std::string_view trim_line(std::string_view line) {
    auto plain = [](char c) { return c > 0x20 && c < 0x7F; };
    if (!line.empty() && plain(line.front()) && plain(line.back())) return line;
    return core::trim_unicode_space(line);
}

// The text with every line end (LF, CR LF or a lone CR) written as CR LF.
std::string to_crlf(std::string_view text);

} // namespace config
