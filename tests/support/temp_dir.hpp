#pragma once
// A temporary folder removed at the end of the test.
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

// The program's texts, paths among them, are UTF-8. std::filesystem reads a narrow string in the
// system's code page on Windows: paths go through these two to keep every character.
inline std::filesystem::path path_of(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8_of(const std::filesystem::path& p) {
    std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

// Whether `text` holds the system's error for the file `path` in a folder that does not exist, as the
// program reports it: "[Errno 2] No such file or directory: 'path'" on Linux; on Windows
// "[WinError 3] <the system's text, in its language>: 'path'".
inline bool reports_missing_folder(const std::string& text, const std::string& path) {
#ifdef _WIN32
    size_t at = text.find("[WinError 3] ");
    return at != std::string::npos && text.find(": '" + path + "'", at) != std::string::npos;
#else
    return text.find("No such file or directory: '" + path + "'") != std::string::npos;
#endif
}

class TempDir {
public:
    // A new folder of a random name, made in one step (never one that was there) and kept to its owner.
    TempDir() {
        std::random_device seed;
        std::mt19937_64 random(seed());
        const auto base = std::filesystem::temp_directory_path();
        for (int tries = 0; tries < 100; ++tries) {
            auto candidate = base / ("vellumry-test-" + std::to_string(random() % 1000000000000ULL));
            if (std::filesystem::create_directory(candidate)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
                path_ = candidate;
                return;
            }
        }
        throw std::runtime_error("no temporary folder could be made");
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return utf8_of(path_); }
    std::filesystem::path operator/(const std::filesystem::path& part) const { return path_ / part; }

private:
    std::filesystem::path path_;
};

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}
// A path given as the program's text (UTF-8).
inline void write_bytes(const std::string& utf8_path, const std::string& bytes) { write_bytes(path_of(utf8_path), bytes); }
inline void write_bytes(const char* utf8_path, const std::string& bytes) { write_bytes(path_of(utf8_path), bytes); }

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline std::string read_bytes(const std::string& utf8_path) { return read_bytes(path_of(utf8_path)); }
inline std::string read_bytes(const char* utf8_path) { return read_bytes(path_of(utf8_path)); }

} // namespace testing_support
