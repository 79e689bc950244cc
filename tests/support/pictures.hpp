#pragma once
// Picture fixtures (drawn by tests/fixtures/make_pictures.py) and small helpers for picture tests.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "imaging/picture.hpp"

namespace testing_support {

using Rgba = std::array<int, 4>;

inline std::filesystem::path picture_fixture(const std::string& name) {
    return std::filesystem::path(VELLUMRY_SOURCE_DIR) / "tests" / "fixtures" / "pictures" / name;
}

inline Rgba rgba_at(const imaging::Picture& p, int x, int y) {
    const std::uint8_t* px = p.pixel(x, y);
    return {px[0], px[1], px[2], px[3]};
}

// True when every channel is within `tolerance` of the expected value.
inline bool near(const Rgba& got, const Rgba& want, int tolerance) {
    for (size_t i = 0; i < 4; ++i)
        if (std::abs(got[i] - want[i]) > tolerance) return false;
    return true;
}

inline std::string text(const Rgba& c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ", " +
           std::to_string(c[3]) + ")";
}

// A picture of one colour.
inline imaging::Picture uniform(int width, int height, const Rgba& colour) {
    imaging::Picture p(width, height);
    for (size_t i = 0; i < p.rgba.size(); ++i) p.rgba[i] = static_cast<std::uint8_t>(colour[i % 4]);
    return p;
}

// The left `split` columns one colour, the rest another.
inline imaging::Picture halves(int width, int height, int split, const Rgba& left, const Rgba& right) {
    imaging::Picture p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgba& c = x < split ? left : right;
            for (size_t i = 0; i < 4; ++i) p.pixel(x, y)[i] = static_cast<std::uint8_t>(c[i]);
        }
    return p;
}

} // namespace testing_support
