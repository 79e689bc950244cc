#pragma once
// Picture fixtures (drawn by tests/fixtures/make_pictures.py) and small helpers for picture tests.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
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
// Every pixel of `p` is `colour`, exactly.
inline ::testing::AssertionResult all_pixels(const imaging::Picture& p, const Rgba& colour) {
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (rgba_at(p, x, y) != colour)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << text(rgba_at(p, x, y)) << ", not " << text(colour);
    return ::testing::AssertionSuccess();
}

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

namespace png_detail {

inline std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string chunk(const std::string& type, const std::string& data) {
    std::string body = type + data;
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// An 8-bit RGB (colour type 2) PNG around its zlib stream.
inline std::string rgb_png(int width, int height, const std::string& zlib_stream) {
    std::string ihdr = be32(static_cast<std::uint32_t>(width)) + be32(static_cast<std::uint32_t>(height)) +
                       std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", zlib_stream) + chunk("IEND", "");
}

// `raw` as raw deflate data ending on a byte boundary with no reference outside itself (a full
// flush), so that copies of it can follow each other in one stream.
inline std::string deflate_block(const std::string& raw) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, static_cast<uLong>(raw.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (status != Z_OK || z.avail_in != 0) throw std::runtime_error("deflate");
    return out;
}

} // namespace png_detail

// An opaque 8-bit RGB PNG whose rows come from `row(y)` (3 x width bytes each).
inline std::string png_of_rows(int width, int height, const std::function<std::string(int)>& row) {
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y) raw += '\0' + row(y);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string stream(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(stream.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 1) != Z_OK)
        throw std::runtime_error("compress2");
    stream.resize(size);
    return png_detail::rgb_png(width, height, stream);
}

// A real, complete PNG of one opaque colour, however large: its pixel data is one deflated run of
// rows repeated, so 30000 x 30000 pixels (2.7 GB decoded) take about 3 MB and a fraction of a second
// to make. Any decoder that is let at it decodes every row.
inline std::string flat_png(int width, int height, const Rgba& colour) {
    std::string row(1, '\0');
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) row += static_cast<char>(colour[c]);
    const int run = std::max(1, std::min(height, static_cast<int>((8u << 20) / row.size())));
    std::string run_raw;
    for (int y = 0; y < run; ++y) run_raw += row;
    const std::string run_block = png_detail::deflate_block(run_raw);
    const uLong run_adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(run_raw.data()),
                                    static_cast<uInt>(run_raw.size()));
    std::string stream("\x78\x01", 2); // deflate, 32 KiB window, no dictionary
    uLong adler = adler32(0, nullptr, 0);
    for (int y = 0; y + run <= height; y += run) {
        stream += run_block;
        adler = adler32_combine(adler, run_adler, static_cast<z_off_t>(run_raw.size()));
    }
    if (int rest = height % run) {
        std::string rest_raw = run_raw.substr(0, static_cast<size_t>(rest) * row.size());
        stream += png_detail::deflate_block(rest_raw);
        adler = adler32_combine(adler, adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(rest_raw.data()),
                                               static_cast<uInt>(rest_raw.size())),
                                static_cast<z_off_t>(rest_raw.size()));
    }
    stream += std::string("\x01\x00\x00\xff\xff", 5); // the last block: stored, empty
    stream += png_detail::be32(static_cast<std::uint32_t>(adler));
    return png_detail::rgb_png(width, height, stream);
}

} // namespace testing_support
