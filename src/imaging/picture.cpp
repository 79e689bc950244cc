/*
 * Turns a picture file into RGBA pixels and guards the way into the scaler. Opening goes through
 * decode(), which keeps one PictureFile for the format check, the PNG chunk walk and the pixel
 * decoding, and calls decode_pixels only with a format it recognised. Scaling goes through
 * detail::resize, which checks target and source before scale() runs. Refusals raised here are
 * core::Error, with a second argument that tells the kinds apart.
 */
#include "imaging/picture.hpp"

#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "imaging/detail.hpp"

namespace imaging {
namespace detail {
namespace {

std::string quoted(const std::filesystem::path& path) {
    std::string text = "'";
    text += utf8(path);
    text += '\'';
    return text;
}

std::string too_large(const std::filesystem::path& path) {
    return "cannot read " + quoted(path) + ": " + file_too_large_text(max_picture_file_bytes);
}

} // namespace

PictureFile::PictureFile(const std::filesystem::path& path) : path_(path), file_(utf8(path), utf8(path)) {
    if (file_.size() > max_picture_file_bytes) throw core::Error(too_large(path_), "OSError");
}

std::string PictureFile::read_all() const {
    // An empty result is reported as the same too-large error the constructor raises, this time
    // for a file that grew after opening.
    std::optional<std::string> bytes = file_.read_all(max_picture_file_bytes);
    if (!bytes) throw core::Error(too_large(path_), "OSError");
    return std::move(*bytes);
}

void PictureFile::refuse(const std::string& why) const {
    throw core::Error("cannot decode " + quoted(path_) + ": " + why, "OSError");
}

namespace {

// Recognises the format by the first bytes of the file.
Format sniff(std::string_view b) {
    // The length test comes first, so a file shorter than a signature just fails to match and
    // substr never gets a start past the end.
    auto starts = [&](std::string_view magic, size_t at = 0) { return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic; };
    using namespace std::string_view_literals;
    if (starts("\x89PNG\r\n\x1a\n"sv)) return Format::png;
    if (starts("\xff\xd8\xff"sv)) return Format::jpeg;
    if (starts("GIF87a"sv) || starts("GIF89a"sv)) return Format::gif;
    if (starts("RIFF"sv) && starts("WEBP"sv, 8)) return Format::webp;
    // The sv suffix keeps the zero bytes: read as a C string, the icon signature below would be
    // empty and match any start.
    if (starts("II*\0"sv) || starts("MM\0*"sv)) return Format::tiff;
    if (starts("BM"sv) && b.size() >= 26) return Format::bmp;
    // An icon directory: reserved 0, type 1, at least one entry.
    if (starts("\0\0\1\0"sv) && b.size() >= 22 && (b[4] != 0 || b[5] != 0)) return Format::ico;
    return Format::unknown;
}

std::uint32_t big_endian32(std::string_view b) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[3]));
}

// Whether the PNG's chunks run whole up to its end chunk. Some decoders report files cut inside their
// pixel data only as a warning and hand out a partly blank picture. Reads only the chunk headers.
bool png_complete(const PictureFile& file) {
    std::uint64_t pos = 8;
    for (;;) {
        std::string head = file.read_at(pos, 8);
        if (head.size() < 8) return false;
        // Length, type and checksum take 12 bytes around the data: an IHDR of 13 data bytes at 8
        // ends at 33. In 64 bits the sum cannot wrap, and it grows each round, so the walk ends.
        std::uint64_t end = pos + 12 + big_endian32(head);
        if (end > file.size()) return false;
        if (std::string_view(head).substr(4) == "IEND") return true;
        pos = end;
    }
}

// Decodes within `bound` (see open_picture_within); an empty bound bounds nothing.
Picture decode(const std::filesystem::path& path, PictureSize bound) {
    PictureFile file(path);
    std::string head = file.read_at(0, 32);
    Format format = sniff(head);
    if (format == Format::unknown) throw core::Error("cannot identify image file " + quoted(path), "UnidentifiedImageError");
    if (format == Format::png && !png_complete(file)) file.refuse("the PNG data is cut short");
    return decode_pixels(file, format, head, bound);
}

} // namespace

Picture resize(const Picture& source, bool opaque, int width, int height) {
    if (width < 1 || height < 1)
        throw core::Error("cannot scale a picture to " + std::to_string(width) + "x" + std::to_string(height), "ValueError");
    // Picture::pixel does no bounds check, so a buffer that disagrees with width and height would
    // send the scaler outside it.
    if (source.empty() || source.rgba.size() != source.byte_size())
        throw core::Error("cannot scale an empty or malformed picture", "ValueError");
    return scale(source, opaque, width, height);
}

} // namespace detail

Picture::Picture(int w, int h) : width(w), height(h) {
    // Tested before byte_size(), whose cast to size_t would turn a negative side into a huge one.
    if (w < 0 || h < 0) throw core::Error("a picture cannot have a negative size", "ValueError");
    rgba.assign(byte_size(), 0);
}

bool Picture::opaque() const {
    for (size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255) return false;
    return true;
}

Picture open_picture(const std::filesystem::path& path) { return detail::decode(path, PictureSize{}); }

Picture open_picture_within(const std::filesystem::path& path, PictureSize bound) { return detail::decode(path, bound); }

Picture resize_picture(const Picture& source, int width, int height) {
    return detail::resize(source, source.opaque(), width, height);
}

Picture open_picture_resized(const std::filesystem::path& path, int width, int height) {
    // Decodes at full size first, so a bad target size is reported only after the file was read.
    return resize_picture(open_picture(path), width, height);
}

const std::vector<std::string>& known_picture_extensions() { return detail::decoded_extensions(); }

} // namespace imaging
