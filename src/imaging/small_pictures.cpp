#include "imaging/small_pictures.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace imaging::detail {
namespace {

std::uint32_t le32(std::string_view b, size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos3(double x) { return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0; }

// The source samples and weights of each output position along one axis.
struct Taps {
    std::vector<int> first;      // first source index
    std::vector<int> count;      // number of taps
    std::vector<double> weights; // `count` weights per output, packed; `stride` apart
    int stride = 0;
};

Taps taps_for(int in_size, int out_size) {
    Taps t;
    double scale = static_cast<double>(in_size) / out_size; // source pixels per output pixel
    double filter_scale = std::max(scale, 1.0);
    double support = 3.0 * filter_scale;
    t.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
    t.first.resize(out_size);
    t.count.resize(out_size);
    t.weights.assign(static_cast<size_t>(out_size) * t.stride, 0.0);
    for (int i = 0; i < out_size; ++i) {
        double center = (i + 0.5) * scale;
        int lo = std::max(0, static_cast<int>(std::floor(center - support)));
        int hi = std::min(in_size, static_cast<int>(std::ceil(center + support)));
        hi = std::min(hi, lo + t.stride);
        double sum = 0.0;
        double* w = &t.weights[static_cast<size_t>(i) * t.stride];
        for (int j = lo; j < hi; ++j) {
            w[j - lo] = lanczos3((j + 0.5 - center) / filter_scale);
            sum += w[j - lo];
        }
        if (sum != 0.0)
            for (int j = 0; j < hi - lo; ++j) w[j] /= sum;
        t.first[i] = lo;
        t.count[i] = hi - lo;
    }
    return t;
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

} // namespace

std::optional<PictureSize> png_size(std::string_view b) {
    // Signature, then the IHDR chunk: its length, its type, width and height.
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    auto be32 = [&](size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
    };
    std::uint32_t width = be32(16), height = be32(20);
    // PNG allows at most 2^31 - 1 in either axis; libpng refuses anything above.
    if (width > 0x7fffffffu || height > 0x7fffffffu) return std::nullopt;
    return PictureSize{static_cast<int>(width), static_cast<int>(height)};
}

bool plain_png(std::string_view b) {
    // Signature, then the IHDR chunk: bit depth at offset 24.
    if (b.size() < 33 || b.substr(12, 4) != "IHDR" || static_cast<unsigned char>(b[24]) > 8) return false;
    size_t pos = 8;
    while (pos + 8 <= b.size()) {
        std::uint32_t length = static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos])) << 24 |
                               static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + 1])) << 16 |
                               static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + 2])) << 8 |
                               static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + 3]));
        std::string_view type = b.substr(pos + 4, 4);
        if (type == "gAMA" || type == "cHRM" || type == "iCCP") return false;
        if (type == "IDAT" || type == "IEND") return true;
        pos += 12 + static_cast<size_t>(length);
    }
    return false;
}

std::optional<Picture> decode_png(std::string_view bytes, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        if (error) *error = image.message;
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    Picture out(static_cast<int>(image.width), static_cast<int>(image.height));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        if (error) *error = image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

std::optional<std::string_view> largest_png_icon_entry(std::string_view ico) {
    if (ico.size() < 6) return std::nullopt;
    size_t entries = static_cast<unsigned char>(ico[4]) | static_cast<unsigned char>(ico[5]) << 8;
    if (entries == 0 || ico.size() < 6 + entries * 16) return std::nullopt;
    long best_area = -1;
    std::string_view best;
    for (size_t i = 0; i < entries; ++i) {
        size_t at = 6 + i * 16;
        // A size byte of 0 stands for 256.
        long w = static_cast<unsigned char>(ico[at]) ? static_cast<unsigned char>(ico[at]) : 256;
        long h = static_cast<unsigned char>(ico[at + 1]) ? static_cast<unsigned char>(ico[at + 1]) : 256;
        std::uint32_t size = le32(ico, at + 8), offset = le32(ico, at + 12);
        if (offset > ico.size() || size > ico.size() - offset) return std::nullopt;
        if (w * h > best_area) {
            best_area = w * h;
            best = ico.substr(offset, size);
        }
    }
    if (best.size() < 8 || best.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return std::nullopt;
    return best;
}

bool small_scale(const Picture& source, int width, int height) {
    constexpr long limit = 1024L * 1024L;
    return static_cast<long>(source.width) * source.height <= limit && static_cast<long>(width) * height <= limit;
}

Picture lanczos3_small(const Picture& source, bool opaque, int width, int height) {
    const int sw = source.width, sh = source.height;
    Taps across = taps_for(sw, width), down = taps_for(sh, height);
    std::vector<float> wx(across.weights.begin(), across.weights.end());
    std::vector<float> wy(down.weights.begin(), down.weights.end());
    // Working rows kept from call to call: fresh memory costs more here than the arithmetic.
    thread_local std::vector<float> row, mid, acc;
    row.resize(static_cast<size_t>(sw) * 4);
    mid.resize(static_cast<size_t>(width) * sh * 4);
    acc.resize(static_cast<size_t>(width) * 4);
    // Horizontal pass: sh rows of `width` pixels, from premultiplied floating-point samples, so that
    // transparent pixels lend no colour to their neighbours.
    for (int y = 0; y < sh; ++y) {
        const std::uint8_t* src = source.pixel(0, y);
        for (int x = 0; x < sw; ++x, src += 4) {
            float f = opaque ? 1.0f : src[3] / 255.0f;
            row[x * 4] = src[0] * f;
            row[x * 4 + 1] = src[1] * f;
            row[x * 4 + 2] = src[2] * f;
            row[x * 4 + 3] = opaque ? 255.0f : src[3];
        }
        float* out_row = &mid[static_cast<size_t>(y) * width * 4];
        for (int x = 0; x < width; ++x) {
            const float* w = &wx[static_cast<size_t>(x) * across.stride];
            const float* s = row.data() + static_cast<size_t>(across.first[x]) * 4;
            float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
            for (int k = 0; k < across.count[x]; ++k, s += 4) {
                a0 += s[0] * w[k];
                a1 += s[1] * w[k];
                a2 += s[2] * w[k];
                a3 += s[3] * w[k];
            }
            float* o = out_row + static_cast<size_t>(x) * 4;
            o[0] = a0, o[1] = a1, o[2] = a2, o[3] = a3;
        }
    }
    // Vertical pass, a whole row at a time, then back to 8-bit straight alpha.
    Picture out(width, height);
    for (int y = 0; y < height; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = &wy[static_cast<size_t>(y) * down.stride];
        for (int k = 0; k < down.count[y]; ++k) {
            const float* s = &mid[static_cast<size_t>(down.first[y] + k) * width * 4];
            const float wk = w[k];
            for (size_t i = 0; i < acc.size(); ++i) acc[i] += s[i] * wk;
        }
        for (int x = 0; x < width; ++x) {
            const float* a = &acc[static_cast<size_t>(x) * 4];
            std::uint8_t* px = out.pixel(x, y);
            if (opaque) {
                for (int c = 0; c < 3; ++c) px[c] = to_byte(a[c]);
                px[3] = 255;
                continue;
            }
            double alpha = std::clamp(static_cast<double>(a[3]), 0.0, 255.0);
            px[3] = to_byte(alpha);
            for (int c = 0; c < 3; ++c) px[c] = alpha > 0.0 ? to_byte(a[c] * 255.0 / alpha) : 0;
        }
    }
    // Only icon-sized work space stays between calls.
    if (mid.size() > (1u << 20)) std::vector<float>().swap(mid);
    return out;
}

} // namespace imaging::detail
