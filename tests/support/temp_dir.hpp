#pragma once
// A temporary folder removed at the end of the test.
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace testing_support {

// A path as the program's text (UTF-8): on Linux its own bytes; on Windows converted from UTF-16, where
// string() would give the system's ANSI code page.
inline std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The path named by the program's text (UTF-8): on Windows a std::filesystem::path made of a
// std::string would read it in the system's code page.
inline std::filesystem::path from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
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
    // The folder as the program's text (UTF-8).
    std::string str() const { return utf8(path_); }
    // `part` (UTF-8, one or more names) inside the folder.
    std::filesystem::path operator/(const std::string& part) const { return path_ / from_utf8(part); }

private:
    std::filesystem::path path_;
};

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}
// A path given as the program's text (UTF-8).
inline void write_bytes(const std::string& path, const std::string& bytes) { write_bytes(from_utf8(path), bytes); }
inline void write_bytes(const char* path, const std::string& bytes) { write_bytes(from_utf8(path), bytes); }

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline std::string read_bytes(const std::string& path) { return read_bytes(from_utf8(path)); }
inline std::string read_bytes(const char* path) { return read_bytes(from_utf8(path)); }

} // namespace testing_support
