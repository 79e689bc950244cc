// The decoder where the system's own codecs are the road (the Windows Imaging Component, through
// platform/pictures.hpp): every format, PNG included, decodes there; pictures are shrunk to the bound
// and scaled by our own Lanczos3 on every core.
#include <algorithm>
#include <optional>

#include "imaging/detail.hpp"
#include "imaging/lanczos3.hpp"
#include "platform/pictures.hpp"

namespace imaging::detail {
namespace {

// Little- and big-endian numbers at `at`; 0 past the end.
std::uint64_t number(std::string_view b, std::size_t at, int bytes, bool big) {
    if (at > b.size() || b.size() - at < static_cast<std::size_t>(bytes)) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        auto byte = static_cast<unsigned char>(b[at + (big ? i : bytes - 1 - i)]);
        v = v << 8 | byte;
    }
    return v;
}

struct Size {
    std::uint64_t width = 0, height = 0;
};

// The size in a PNG's IHDR or a bitmap's info header (an icon entry holds either) at `at`.
std::optional<Size> png_or_dib_size(std::string_view b, std::size_t at, bool dib_height_doubled) {
    if (b.substr(std::min(at, b.size())).starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)))
        return Size{number(b, at + 16, 4, true), number(b, at + 20, 4, true)};
    const std::uint64_t header = number(b, at, 4, false);
    if (header == 12) return Size{number(b, at + 4, 2, false), number(b, at + 6, 2, false)};
    if (header < 40) return std::nullopt;
    // Widths and heights are signed (a negative height runs top down).
    auto magnitude = [](std::uint64_t v) {
        auto s = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        return static_cast<std::uint64_t>(s < 0 ? -static_cast<std::int64_t>(s) : s);
    };
    std::uint64_t height = magnitude(number(b, at + 8, 4, false));
    return Size{magnitude(number(b, at + 4, 4, false)), dib_height_doubled ? height / 2 : height};
}

// The larger of a GIF's screen and its largest frame (a decoder may hold each frame whole).
Size gif_size(std::string_view b) {
    Size largest{number(b, 6, 2, false), number(b, 8, 2, false)};
    auto colour_table = [&](std::size_t flags_at) {
        const auto flags = number(b, flags_at, 1, false);
        return (flags & 0x80) ? std::size_t{3} << ((flags & 7) + 1) : std::size_t{0};
    };
    // Data sub-blocks from `at` to the empty one ending them; where the next block starts.
    auto skip_sub_blocks = [&](std::size_t at) {
        while (at < b.size() && b[at] != 0) at += 1 + static_cast<unsigned char>(b[at]);
        return at + 1;
    };
    for (std::size_t at = 13 + colour_table(10); at < b.size();) {
        const auto block = static_cast<unsigned char>(b[at]);
        if (block == 0x21) { // an extension: its label, then sub-blocks
            at = skip_sub_blocks(at + 2);
        } else if (block == 0x2c) { // a frame: its descriptor, colour table, code size, sub-blocks
            const Size frame{number(b, at + 5, 2, false), number(b, at + 7, 2, false)};
            if (frame.width * frame.height > largest.width * largest.height) largest = frame;
            at = skip_sub_blocks(at + 10 + colour_table(at + 9) + 1);
        } else {
            break; // the trailer, or something no decoder reads further
        }
    }
    return largest;
}

// The largest size the file's headers declare, read before the decoder sees a byte: whatever a
// decoder does first (some decode the whole picture as they open it), a picture of too many pixels
// is refused from its header. Nothing where the headers tell no size; the decoder then reads it.
std::optional<Size> declared_size(std::string_view b, Format format) {
    switch (format) {
    case Format::png: return png_or_dib_size(b, 0, false);
    case Format::bmp: return png_or_dib_size(b, 14, false);
    case Format::gif: return gif_size(b);
    case Format::ico: {
        // Every entry, by the header of its own data (its directory bytes stop at 256).
        const std::uint64_t entries = number(b, 4, 2, false);
        Size largest;
        for (std::uint64_t i = 0; i < entries && 6 + (i + 1) * 16 <= b.size(); ++i) {
            const std::uint64_t offset = number(b, 6 + i * 16 + 12, 4, false);
            if (offset < 6 + entries * 16) continue; // inside the directory: no entry's data
            std::optional<Size> entry = png_or_dib_size(b, offset, true);
            if (entry && entry->width * entry->height > largest.width * largest.height) largest = *entry;
        }
        return largest;
    }
    case Format::jpeg:
        // The frame header (SOF0 to SOF15 but DHT, JPG and DAC), found by walking the segments.
        for (std::size_t at = 2; at + 4 <= b.size();) {
            if (static_cast<unsigned char>(b[at]) != 0xff) return std::nullopt;
            const unsigned marker = static_cast<unsigned char>(b[at + 1]);
            if (marker == 0xff) {
                ++at; // fill byte
                continue;
            }
            if (marker == 0xda || marker == 0xd9) return std::nullopt; // scan data before any frame header
            if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
                return Size{number(b, at + 7, 2, true), number(b, at + 5, 2, true)};
            at += 2 + number(b, at + 2, 2, true);
        }
        return std::nullopt;
    case Format::tiff:
    case Format::webp:
    case Format::unknown: break;
    }
    return std::nullopt;
}

} // namespace

Picture decode_pixels(const PictureFile& file, Format format, std::string_view, PictureSize bound) {
    const std::string bytes = file.read_all();
    if (std::optional<Size> size = declared_size(bytes, format); size && size->width * size->height > max_picture_pixels)
        file.refuse(too_many_pixels_text(size->width, size->height, max_picture_pixels));
    platform::pictures::Decoded decoded;
    std::string error;
    switch (platform::pictures::decode(bytes, max_picture_pixels, &decoded, &error)) {
    case platform::pictures::Outcome::decoded: break;
    case platform::pictures::Outcome::too_many_pixels:
        file.refuse(too_many_pixels_text(static_cast<std::uint64_t>(decoded.width),
                                         static_cast<std::uint64_t>(decoded.height), max_picture_pixels));
    case platform::pictures::Outcome::failed: file.refuse(error);
    }
    Picture picture;
    picture.width = decoded.width;
    picture.height = decoded.height;
    picture.rgba = std::move(decoded.rgba);
    if (bound.empty() || (picture.width <= bound.width && picture.height <= bound.height)) return picture;
    return lanczos3_on_every_core(picture, picture.opaque(), std::min(picture.width, bound.width),
                                  std::min(picture.height, bound.height));
}

Picture scale(const Picture& source, bool opaque, int width, int height) {
    return lanczos3_on_every_core(source, opaque, width, height);
}

const std::vector<std::string>& decoded_extensions() {
    // The formats the Windows Imaging Component decodes on every Windows (WebP needs an extension
    // that is not always there).
    static const std::vector<std::string> extensions = {".png", ".jpg", ".jpeg", ".gif", ".bmp",
                                                        ".ico", ".tif", ".tiff"};
    return extensions;
}

} // namespace imaging::detail
