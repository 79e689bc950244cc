// The decoder where the libvips module is the general road: PNG pictures and PNG-coded icons that
// need no shrinking through libpng, everything else through the module, loaded on first need.
#include <optional>

#include "core/error.hpp"
#include "core/log.hpp"
#include "imaging/detail.hpp"
#include "imaging/lanczos3.hpp"
#include "imaging/small_pictures.hpp"
#include "imaging/vips_module.hpp"
#include "platform/platform.hpp"

namespace imaging::detail {

Picture decode_pixels(const PictureFile& file, Format format, std::string_view head, PictureSize bound) {
    // The size the header declares, checked before any pixel is decoded.
    auto fits = [&](std::string_view png) {
        std::optional<PictureSize> size = png_size(png);
        if (!size) return false; // the decoder tells what is wrong
        auto pixels = static_cast<std::uint64_t>(size->width) * static_cast<std::uint64_t>(size->height);
        if (pixels > max_picture_pixels) file.refuse(too_many_pixels_text(size->width, size->height, max_picture_pixels));
        return bound.empty() || (size->width <= bound.width && size->height <= bound.height);
    };
    // Declared before the images: what they read from must outlive them.
    std::string bytes;
    // PNG pictures and PNG-coded icons (the program's own) need neither libvips nor ImageMagick, as
    // long as they need no shrinking: libpng decodes the whole picture at once.
    if ((format == Format::png && fits(head)) || format == Format::ico) {
        bytes = file.read_all();
        std::optional<std::string_view> png = format == Format::png ? std::optional<std::string_view>(bytes)
                                                                    : largest_png_icon_entry(bytes);
        if (png && fits(*png) && plain_png(*png)) {
            std::string error;
            if (auto picture = decode_png(*png, &error)) return std::move(*picture);
            file.refuse(error);
        }
    }
    // Icons and BMP are read from memory by the general road; the other formats stream from the file.
    if (format != Format::ico && format != Format::bmp) std::string().swap(bytes);
    if ((format == Format::ico || format == Format::bmp) && bytes.empty()) bytes = file.read_all();
    DecodeLimits limits;
    limits.bound = bound;
    Picture out;
    std::string error;
    if (!vips_module().decode(static_cast<int>(file.native_handle()), static_cast<int>(format), &bytes, &limits, &out, &error))
        file.refuse(error);
    return out;
}

Picture scale(const Picture& source, bool opaque, int width, int height) {
    if (small_scale(source, width, height)) return lanczos3_small(source, opaque, width, height);
    Picture out;
    std::string error;
    if (!vips_module().resize(&source, opaque, width, height, &out, &error))
        throw core::Error("cannot scale a picture to " + std::to_string(width) + "x" + std::to_string(height) + ": " +
                              error,
                          "OSError");
    return out;
}

const std::vector<std::string>& decoded_extensions() {
    static const std::vector<std::string> extensions = {".png", ".jpg",  ".jpeg", ".gif", ".bmp",
                                                        ".ico", ".tif", ".tiff", ".webp"};
    return extensions;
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

} // namespace imaging::detail
