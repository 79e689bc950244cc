#pragma once
// Shared by the imaging sources only; nothing outside src/imaging/ includes this header.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/path_text.hpp"
#include "imaging/picture.hpp"
#include "platform/files.hpp"

namespace imaging::detail {

// Picture formats, recognised by their first bytes.
enum class Format { unknown, png, jpeg, gif, webp, tiff, bmp, ico };

// The path as the program's text (UTF-8) for the platform layer and for errors.
inline std::string utf8(const std::filesystem::path& path) { return core::text_of(path); }

// The texts of the two limits, the same from every decoder (and from either side of the libvips
// module's edge).
inline std::string too_many_pixels_text(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) {
    return "the picture is " + std::to_string(width) + "x" + std::to_string(height) + " pixels, more than the " +
           std::to_string(max_pixels) + " pixels a picture may have";
}
inline std::string file_too_large_text(std::uint64_t max_bytes) {
    return "the file holds more than the " + std::to_string(max_bytes) + " bytes (" + std::to_string(max_bytes >> 20) +
           " MiB) a picture file may have";
}

// A picture file, opened once: every check and every read goes through this one handle, so the file
// examined is the file decoded, however its name changes meanwhile. Only a regular file of at most
// max_picture_file_bytes is taken.
class PictureFile {
public:
    explicit PictureFile(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return file_.size(); }
    std::intptr_t native_handle() const { return file_.native_handle(); }
    // Up to `length` bytes at `offset` (fewer at the end of the file).
    std::string read_at(std::uint64_t offset, std::size_t length) const { return file_.read_at(offset, length); }
    // The whole file, read in one go at its known size (and on, should it have grown, but never past
    // max_picture_file_bytes).
    std::string read_all() const;
    // Raises core::Error "cannot decode '<path>': <why>".
    [[noreturn]] void refuse(const std::string& why) const;

private:
    std::filesystem::path path_;
    platform::files::RegularFile file_;
};

// ---- one decoder per system (decode_libvips.cpp: libpng and the libvips module; decode_wic.cpp: the
// system's codecs through platform/pictures.hpp), picked by CMake ----

// Decodes the opened `file` of `format` (never unknown; `head` holds its first bytes) within `bound`
// (see open_picture_within; an empty bound bounds nothing). Refuses through file.refuse.
Picture decode_pixels(const PictureFile& file, Format format, std::string_view head, PictureSize bound);
// Lanczos3 to exactly width x height, premultiplied unless `opaque` (sizes checked already).
Picture scale(const Picture& source, bool opaque, int width, int height);
// The file extensions of the formats this system's decoder takes (known_picture_extensions).
const std::vector<std::string>& decoded_extensions();

// Scales as resize_picture does, with the alpha scan already done: `opaque` says whether every
// alpha of `source` is 255.
Picture resize(const Picture& source, bool opaque, int width, int height);

} // namespace imaging::detail
