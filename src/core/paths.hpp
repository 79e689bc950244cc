#pragma once
// Paths are text in the program, UTF-8 like every other text. std::filesystem::path reads a narrow
// string in the C runtime's own way on Windows (byte by byte in mingw's, not as UTF-8), so a path held
// as text becomes a std::filesystem::path, and back, only through these two.
#include <filesystem>
#include <string>
#include <string_view>

namespace core {

inline std::filesystem::path to_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace core
