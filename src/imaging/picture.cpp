#include "imaging/picture.hpp"

#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "imaging/detail.hpp"
#include "imaging/small_pictures.hpp"
#include "imaging/vips_module.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

namespace imaging {
namespace {

std::string quoted(const std::filesystem::path& path) {
    std::string text = "'";
    text += path.string();
    text += '\'';
    return text;
}

// A picture file, opened once: every check and every read goes through this one handle, so the file
// examined is the file decoded, however its name changes meanwhile. Only a regular file of at most
// max_picture_file_bytes is taken.
class File {
public:
    explicit File(const std::filesystem::path& path) : path_(path), file_(path.string(), path.string()) {
        if (file_.size() > max_picture_file_bytes) throw core::Error(too_large(), "OSError");
    }

    std::uint64_t size() const { return file_.size(); }
    std::intptr_t native_handle() const { return file_.native_handle(); }

    // Up to `length` bytes at `offset` (fewer at the end of the file).
    std::string read_at(std::uint64_t offset, std::size_t length) const { return file_.read_at(offset, length); }

    // The whole file, read in one go at its known size (and on, should it have grown, but never past
    // max_picture_file_bytes).
    std::string read_all() const {
        std::optional<std::string> bytes = file_.read_all(max_picture_file_bytes);
        if (!bytes) throw core::Error(too_large(), "OSError");
        return std::move(*bytes);
    }

private:
    std::string too_large() const {
        return "cannot read " + quoted(path_) + ": " + detail::file_too_large_text(max_picture_file_bytes);
    }

    std::filesystem::path path_;
    platform::files::RegularFile file_;
};

using detail::Format;

// Recognises the format by the first bytes of the file.
Format sniff(std::string_view b) {
    auto starts = [&](std::string_view magic, size_t at = 0) { return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic; };
    using namespace std::string_view_literals;
    if (starts("\x89PNG\r\n\x1a\n"sv)) return Format::png;
    if (starts("\xff\xd8\xff"sv)) return Format::jpeg;
    if (starts("GIF87a"sv) || starts("GIF89a"sv)) return Format::gif;
    if (starts("RIFF"sv) && starts("WEBP"sv, 8)) return Format::webp;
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

// Whether the PNG's chunks run whole up to its end chunk. libpng reports some files cut inside their
// pixel data only as a warning, and libvips then hands out a partly blank picture. Reads only the
// chunk headers.
bool png_complete(const File& file) {
    std::uint64_t pos = 8;
    for (;;) {
        std::string head = file.read_at(pos, 8);
        if (head.size() < 8) return false;
        std::uint64_t end = pos + 12 + big_endian32(head);
        if (end > file.size()) return false;
        if (std::string_view(head).substr(4) == "IEND") return true;
        pos = end;
    }
}

} // namespace

Picture::Picture(int w, int h) : width(w), height(h) {
    if (w < 0 || h < 0) throw core::Error("a picture cannot have a negative size", "ValueError");
    rgba.assign(byte_size(), 0);
}

bool Picture::opaque() const {
    for (size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255) return false;
    return true;
}

namespace {

// Decodes within `bound` (see open_picture_within); an empty bound bounds nothing.
Picture decode(const std::filesystem::path& path, PictureSize bound) {
    File file(path);
    std::string head = file.read_at(0, 32);
    Format format = sniff(head);
    if (format == Format::unknown) throw core::Error("cannot identify image file " + quoted(path), "UnidentifiedImageError");
    if (format == Format::png && !png_complete(file))
        throw core::Error("cannot decode " + quoted(path) + ": the PNG data is cut short", "OSError");
    auto refuse = [&](const std::string& why) { throw core::Error("cannot decode " + quoted(path) + ": " + why, "OSError"); };
    // The size the header declares, checked before any pixel is decoded.
    auto fits = [&](std::string_view png) {
        std::optional<PictureSize> size = detail::png_size(png);
        if (!size) return false; // the decoder tells what is wrong
        auto pixels = static_cast<std::uint64_t>(size->width) * static_cast<std::uint64_t>(size->height);
        if (pixels > max_picture_pixels) refuse(detail::too_many_pixels_text(size->width, size->height, max_picture_pixels));
        return bound.empty() || (size->width <= bound.width && size->height <= bound.height);
    };
    // Declared before the images: what they read from must outlive them.
    std::string bytes;
    // PNG pictures and PNG-coded icons (the program's own) need neither libvips nor ImageMagick, as
    // long as they need no shrinking: libpng decodes the whole picture at once.
    if ((format == Format::png && fits(head)) || format == Format::ico) {
        bytes = file.read_all();
        std::optional<std::string_view> png = format == Format::png ? std::optional<std::string_view>(bytes)
                                                                    : detail::largest_png_icon_entry(bytes);
        if (png && fits(*png) && detail::plain_png(*png)) {
            std::string error;
            if (auto picture = detail::decode_png(*png, &error)) return std::move(*picture);
            refuse(error);
        }
    }
    // Icons and BMP are read from memory by the general road; the other formats stream from the file.
    if (format != Format::ico && format != Format::bmp) std::string().swap(bytes);
    if ((format == Format::ico || format == Format::bmp) && bytes.empty()) bytes = file.read_all();
    detail::DecodeLimits limits;
    limits.bound = bound;
    Picture out;
    std::string error;
    if (!detail::vips_module().decode(static_cast<int>(file.native_handle()), static_cast<int>(format), &bytes, &limits, &out, &error))
        refuse(error);
    return out;
}

} // namespace

Picture open_picture(const std::filesystem::path& path) { return decode(path, PictureSize{}); }

Picture open_picture_within(const std::filesystem::path& path, PictureSize bound) { return decode(path, bound); }

namespace detail {

Picture resize(const Picture& source, bool opaque, int width, int height) {
    if (width < 1 || height < 1)
        throw core::Error("cannot scale a picture to " + std::to_string(width) + "x" + std::to_string(height), "ValueError");
    if (source.empty() || source.rgba.size() != source.byte_size())
        throw core::Error("cannot scale an empty or malformed picture", "ValueError");
    if (small_scale(source, width, height)) return lanczos3_small(source, opaque, width, height);
    Picture out;
    std::string error;
    if (!vips_module().resize(&source, opaque, width, height, &out, &error))
        throw core::Error("cannot scale a picture to " + std::to_string(width) + "x" + std::to_string(height) + ": " +
                              error,
                          "OSError");
    return out;
}

static void log_from_module(const char* line) { core::log::err(line); }

const VipsModule& vips_module() {
    // Loaded once, on first need; a failed load is tried again at the next need.
    static const VipsModule module = [] {
        const std::string name = "vellumry-vips.so";
        std::string failure;
        void* handle = platform::load_module_beside_executable(name, &failure);
        if (!handle) throw core::Error("the picture module " + name + " cannot be loaded: " + failure, "OSError");
        VipsModule m{};
        m.decode = reinterpret_cast<decltype(m.decode)>(platform::module_symbol(handle, VELLUMRY_VIPS_DECODE));
        m.resize = reinterpret_cast<decltype(m.resize)>(platform::module_symbol(handle, VELLUMRY_VIPS_RESIZE));
        auto set_log =
            reinterpret_cast<void (*)(void (*)(const char*))>(platform::module_symbol(handle, VELLUMRY_VIPS_SET_LOG));
        if (!m.decode || !m.resize || !set_log)
            throw core::Error("the picture module " + name + " lacks the picture entry points", "OSError");
        set_log(log_from_module);
        return m;
    }();
    return module;
}

} // namespace detail

Picture resize_picture(const Picture& source, int width, int height) {
    return detail::resize(source, source.opaque(), width, height);
}

Picture open_picture_resized(const std::filesystem::path& path, int width, int height) {
    return resize_picture(open_picture(path), width, height);
}

const std::vector<std::string>& known_picture_extensions() {
    static const std::vector<std::string> extensions = {".png", ".jpg",  ".jpeg", ".gif", ".bmp",
                                                        ".ico", ".tif", ".tiff", ".webp"};
    return extensions;
}

} // namespace imaging
