#pragma once
// Pictures as plain values: decoding picture files into 8-bit RGBA and Lanczos3 scaling. No Tk here
// and no libvips in this header (it is included widely); ui/photo.hpp turns a Picture into a Tk photo.
// The functions may be called from any thread; libvips starts on first use, once per process, and
// spreads each decode and scale over its own worker threads.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/path_text.hpp"

namespace imaging {

// The largest picture file read: 256 MiB. A wallpaper of 8K (7680x4320) as an uncompressed TIFF or BMP
// is about 130 MB; a larger file is refused rather than read without end (a link to /dev/zero, a
// file that keeps growing).
inline constexpr std::uint64_t max_picture_file_bytes = 256ull * 1024 * 1024;

// The most pixels a picture may have: 100 million (10000 x 10000). Pictures are decoded on the UI
// thread while the window waits: the largest picture taken, shrunk to the screen while it streams
// in, takes about two seconds here, so the user gets a picture or the reason why within seconds.
// The size is read from the file's header first, so a larger picture is refused at once, before any
// pixel is decoded or any memory taken for it.
inline constexpr std::uint64_t max_picture_pixels = 100'000'000;

// A width and a height in pixels.
struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
    // True for the size of no picture (used for "no bound").
    bool empty() const { return width <= 0 || height <= 0; }
};

// An RGBA picture: rows top to bottom, pixels left to right, four bytes per pixel (R, G, B, A),
// no padding between rows.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    Picture() = default;
    // A picture of the given size with every pixel (0, 0, 0, 0).
    Picture(int width, int height);

    bool empty() const { return width <= 0 || height <= 0; }
    std::size_t byte_size() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4; }
    // The four bytes of pixel (x, y); no bounds check.
    const std::uint8_t* pixel(int x, int y) const { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
    std::uint8_t* pixel(int x, int y) { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
    // True when every pixel has alpha 255.
    bool opaque() const;
};

// Decodes a picture file into RGBA. The format is recognised by the file's content, not its name:
// PNG, JPEG, GIF (first frame), WebP, TIFF (first page), BMP and ICO (the largest entry). Grey,
// grey + alpha, palette and 16-bit pictures all end as 8-bit RGBA; a picture without alpha gets
// alpha 255.
// Only a regular file is opened (without waiting, so a named pipe cannot hold the caller) and read,
// at most max_picture_file_bytes of it; a picture of more than max_picture_pixels is refused from its
// header.
// A missing file raises core::MissingFileError; a file that cannot be read or decoded, or that is
// refused, raises core::Error naming the file.
Picture open_picture(const std::filesystem::path& path);

// open_picture, with each axis larger than `bound` shrunk to the bound's while the file is decoded
// (Lanczos3, premultiplied where there is alpha; the aspect ratio is not kept), so that no more than
// a bound-sized picture is ever held. A picture no larger than `bound` in either axis gives exactly
// what open_picture gives; an empty bound bounds nothing.
Picture open_picture_within(const std::filesystem::path& path, PictureSize bound);

// Scales to exactly width x height (the aspect ratio is not kept) with a Lanczos3 filter; pixels
// with partial alpha are scaled premultiplied, so transparent pixels lend no colour to their
// neighbours. A width or height below 1, or an empty source, raises core::Error.
Picture resize_picture(const Picture& source, int width, int height);

// open_picture followed by resize_picture.
Picture open_picture_resized(const std::filesystem::path& path, int width, int height);

// The overloads that take a path as UTF-8 text (the program's own form of every path) go through this.
using core::path_of;
inline Picture open_picture(const std::string& path) { return open_picture(path_of(path)); }
inline Picture open_picture_within(const std::string& path, PictureSize bound) {
    return open_picture_within(path_of(path), bound);
}
inline Picture open_picture_resized(const std::string& path, int width, int height) {
    return open_picture_resized(path_of(path), width, height);
}

// The file extensions of the formats open_picture decodes, lower case with their dot (".png", ...).
// Each of them is proven by a test fixture; a format is added here only together with its fixture.
const std::vector<std::string>& known_picture_extensions();

} // namespace imaging
