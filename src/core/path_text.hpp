#pragma once
// Paths and the program's text (UTF-8), in both directions. A std::string made into a
// std::filesystem::path directly is read in the ANSI code page on Windows, and string() gives that code
// page back: names outside it would be spoilt. On Linux both are the path's own bytes.
#include <filesystem>
#include <string>
#include <string_view>

namespace core {

// The path that UTF-8 text names.
inline std::filesystem::path path_of(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The path as UTF-8 text (for the platform layer, errors and files).
inline std::string text_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace core
