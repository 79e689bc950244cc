/*
 * Reads PNG and icon data held in memory. png_size and plain_png look only at chunk headers and
 * IHDR fields, decode_png lets libpng produce the pixels, and largest_png_icon_entry returns a
 * view of an embedded PNG that can be given to the other three. Input too short for its headers
 * gives an empty result or false.
 */
#include "imaging/small_pictures.hpp"

#include <png.h>

#include <cstring>

namespace imaging::detail {
namespace {

std::uint32_t le32(std::string_view b, size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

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
    // Offsets 16 and 20 follow 8 bytes of signature, 4 of length and 4 of type.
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
        // PNG places the colour chunks tested above before the pixel data, so nothing after the
        // first IDAT can change the answer.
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
    // libpng converts grey, palette and 16-bit input to this layout, and a row stride of 0 below
    // means packed rows, as Picture holds them.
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
    // With the whole directory inside the data, the le32 reads below, up to 16 bytes into an
    // entry, stay in range.
    if (entries == 0 || ico.size() < 6 + entries * 16) return std::nullopt;
    long best_area = -1;
    std::string_view best;
    for (size_t i = 0; i < entries; ++i) {
        size_t at = 6 + i * 16;
        // A size byte of 0 stands for 256.
        long w = static_cast<unsigned char>(ico[at]) ? static_cast<unsigned char>(ico[at]) : 256;
        long h = static_cast<unsigned char>(ico[at + 1]) ? static_cast<unsigned char>(ico[at + 1]) : 256;
        std::uint32_t size = le32(ico, at + 8), offset = le32(ico, at + 12);
        // Subtracting avoids a 32-bit wrap: offset 0xfffffff0 plus size 0x20 would come to 0x10.
        // One entry out of range rejects the whole icon.
        if (offset > ico.size() || size > ico.size() - offset) return std::nullopt;
        // Strictly greater, so the first of equally large entries wins.
        if (w * h > best_area) {
            best_area = w * h;
            best = ico.substr(offset, size);
        }
    }
    // Only the largest entry counts: if it is not a PNG, a smaller PNG entry is not used instead.
    // The view points into ico's bytes and is valid only as long as they are.
    if (best.size() < 8 || best.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return std::nullopt;
    return best;
}

} // namespace imaging::detail
