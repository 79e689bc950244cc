/*
 * Rewrites mixed line ends as CR LF in one pass.
 */
#include "config/lines.hpp"

namespace config {

std::string to_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            // Steps over the LF of a pair, so "a\r\nb" gets one line end, not two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += line_end;
        } else if (c == '\n') {
            out += line_end;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace config
