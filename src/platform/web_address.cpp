// Web addresses as the user types them: "www.example.com" means https://www.example.com. On Linux
// a bare host handed to the desktop's opener would be taken as a file name.
#include "platform/launcher.hpp"

namespace platform {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_scheme_char(char c) { return is_ascii_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

// Whether `url` begins with "scheme:" (a letter, then letters, digits, "+", "-", "."), not counting
// "host:port" where only digits follow the colon up to the path, query or fragment.
bool has_scheme(std::string_view url) {
    if (url.empty() || !is_ascii_alpha(url[0])) return false;
    size_t colon = 1;
    while (colon < url.size() && is_scheme_char(url[colon])) ++colon;
    if (colon >= url.size() || url[colon] != ':') return false;
    size_t end = colon + 1;
    while (end < url.size() && is_digit(url[end])) ++end;
    bool port = end > colon + 1 && (end == url.size() || url[end] == '/' || url[end] == '?' || url[end] == '#');
    return !port;
}

} // namespace

std::string with_default_scheme(std::string_view url) {
    if (url.empty() || has_scheme(url)) return std::string(url);
    return "https://" + std::string(url);
}

} // namespace platform
