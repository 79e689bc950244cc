// vellumry-vips.so: picture decoding and scaling through libvips. Self-contained: it uses nothing of
// the program but the Picture layout, and reports through its return values and a log callback.
#include "imaging/vips_module.hpp"

#include <unistd.h>

#include <vips/vips8>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string_view>

using imaging::Picture;
using imaging::detail::Format;
using vips::VImage;

namespace {

void (*log_line)(const char*) = nullptr;

// libvips' own warnings go to the program's log sink instead of straight to standard error.
void vips_log_handler(const char* domain, GLogLevelFlags level, const char* message, void*) {
    std::string line = "[warn]";
    line += domain ? domain : "vips";
    line += (level & G_LOG_LEVEL_CRITICAL) ? " critical: " : ": ";
    line += message ? message : "";
    if (log_line) log_line(line.c_str());
}

// Empty once libvips has started, else why it could not.
const std::string& vips_failure() {
    // A function-local static: initialised once, and other threads wait for it.
    static const std::string failure = [] {
        if (VIPS_INIT("vellumry") != 0) {
            std::string text = vips_error_buffer();
            vips_error_clear();
            return "libvips cannot start: " + (text.empty() ? std::string("unknown reason") : text);
        }
        // The operation cache would keep images alive past their owners, including views of a
        // Picture's bytes that are gone; the program's own source cache keeps what is worth keeping.
        vips_cache_set_max(0);
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                          vips_log_handler, nullptr);
        return std::string();
    }();
    return failure;
}

// The text of a libvips failure, trimmed of its trailing line breaks. libvips keeps adding to one
// error buffer until it is cleared: clear it, so the next failure tells only its own story.
std::string vips_text(const vips::VError& e) {
    std::string text = e.what();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The program's descriptor of the picture file, read no further than `limit` bytes: a file that
// grows while it is read (or lies about its size) cannot make the decode read without end.
struct Reader {
    int fd = -1;
    std::uint64_t limit = 0;
    bool over_limit = false; // set when the file went on past the limit
};

gint64 read_signal(VipsSourceCustom*, void* buffer, gint64 length, void* data) {
    auto* reader = static_cast<Reader*>(data);
    off_t at = ::lseek(reader->fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    std::uint64_t position = static_cast<std::uint64_t>(at);
    if (position >= reader->limit) {
        // At the limit: the end of a file exactly that long, or a file longer than allowed.
        char probe;
        ssize_t more;
        do more = ::pread(reader->fd, &probe, 1, at);
        while (more < 0 && errno == EINTR);
        if (more == 0) return 0;
        reader->over_limit = more > 0;
        return -1;
    }
    auto wanted = static_cast<std::uint64_t>(length);
    std::size_t count = static_cast<std::size_t>(std::min(wanted, reader->limit - position));
    for (;;) {
        ssize_t n = ::read(reader->fd, buffer, count);
        if (n >= 0 || errno != EINTR) return n;
    }
}

gint64 seek_signal(VipsSourceCustom*, gint64 offset, int whence, void* data) {
    return ::lseek(static_cast<Reader*>(data)->fd, static_cast<off_t>(offset), whence);
}

// A libvips source that streams the file from its start through the program's descriptor (libvips'
// own way of reading a descriptor copies it without close-on-exec). `reader` must outlive the source
// and every image read from it.
vips::VSource source_of(Reader* reader) {
    if (::lseek(reader->fd, 0, SEEK_SET) < 0) throw vips::VError("cannot rewind the picture file");
    VipsSourceCustom* custom = vips_source_custom_new();
    g_signal_connect(custom, "read", G_CALLBACK(read_signal), reader);
    g_signal_connect(custom, "seek", G_CALLBACK(seek_signal), reader);
    return vips::VSource(VIPS_SOURCE(custom));
}

// A borrowed view of bytes for a buffer loader; `bytes` must outlive every image read from it.
struct Blob {
    explicit Blob(const std::string& bytes) : blob(vips_blob_new(nullptr, bytes.data(), bytes.size())) {}
    ~Blob() { vips_area_unref(VIPS_AREA(blob)); }
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    VipsBlob* blob;
};

vips::VOption* load_options() {
    // A truncated or damaged file is an error, not a partly grey picture.
    return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

// libvips reads icons through ImageMagick, one entry (page) at a time and the first by default:
// keep the entry with the most pixels (the first of equal ones).
VImage load_largest_icon_entry(VipsBlob* blob) {
    VImage first = VImage::magickload_buffer(blob, load_options());
    int pages = first.get_typeof("n-pages") ? first.get_int("n-pages") : 1;
    int best_page = 0;
    long long best_area = static_cast<long long>(first.width()) * first.height();
    for (int page = 1; page < pages; ++page) {
        VImage entry = VImage::magickload_buffer(blob, load_options()->set("page", page));
        long long area = static_cast<long long>(entry.width()) * entry.height();
        if (area > best_area) best_area = area, best_page = page;
    }
    return best_page == 0 ? first : VImage::magickload_buffer(blob, load_options()->set("page", best_page));
}

// Decodes through libvips' own loaders, streaming the file; ImageMagick (icons and BMP) gets the
// bytes, never the name: it would read "[0]" or "x:" in a file name as instructions.
VImage load(Format format, Reader* reader, const std::string& bytes) {
    switch (format) {
    case Format::png: return VImage::pngload_source(source_of(reader), load_options());
    case Format::jpeg: return VImage::jpegload_source(source_of(reader), load_options());
    case Format::gif: return VImage::gifload_source(source_of(reader), load_options());
    case Format::webp: return VImage::webpload_source(source_of(reader), load_options());
    case Format::tiff: return VImage::tiffload_source(source_of(reader), load_options());
    case Format::bmp:
    case Format::ico: break;
    case Format::unknown: throw vips::VError("unknown picture format");
    }
    Blob blob(bytes);
    // The image keeps its own reference to the blob; `bytes` outlives it.
    return format == Format::ico ? load_largest_icon_entry(blob.blob) : VImage::magickload_buffer(blob.blob, load_options());
}

// 8-bit samples; 16- and 32-bit integers keep their high byte.
VImage to_uchar(const VImage& image) {
    if (image.format() == VIPS_FORMAT_UCHAR) return image;
    bool integer = image.format() == VIPS_FORMAT_USHORT || image.format() == VIPS_FORMAT_SHORT ||
                   image.format() == VIPS_FORMAT_UINT || image.format() == VIPS_FORMAT_INT;
    return image.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", integer));
}

// Any decoded image as 8-bit RGBA: grey copied into the three colours, other colour spaces through
// sRGB, alpha 255 added where there is none (and then `opaque` is set).
VImage as_rgba(VImage image, bool* opaque) {
    if (image.bands() <= 2) {
        image = to_uchar(image);
        VImage grey = image.extract_band(0);
        VImage rgb = VImage::bandjoin({grey, grey, grey});
        *opaque = image.bands() == 1;
        return image.bands() == 2 ? rgb.bandjoin(image.extract_band(1)) : rgb.bandjoin_const({255});
    }
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    image = to_uchar(image);
    *opaque = image.bands() == 3;
    if (image.bands() == 3) return image.bandjoin_const({255});
    return image.bands() == 4 ? image : image.extract_band(0, VImage::option()->set("n", 4));
}

// Computes `image` (8-bit, 4 bands) straight into a picture's bytes.
void render(const VImage& image, Picture* out) {
    out->width = image.width();
    out->height = image.height();
    out->rgba.assign(out->byte_size(), 0);
    VImage target =
        VImage::new_from_memory(out->rgba.data(), out->byte_size(), out->width, out->height, 4, VIPS_FORMAT_UCHAR);
    image.write(target);
}

VImage view(const Picture& picture) {
    return VImage::new_from_memory(const_cast<std::uint8_t*>(picture.rgba.data()), picture.byte_size(), picture.width,
                                   picture.height, 4, VIPS_FORMAT_UCHAR);
}

// Lanczos3 with separate horizontal and vertical scales. Gap 0 is a true Lanczos3 over the whole
// source; libvips refuses it for extreme shrink factors, where its default gap (a box shrink first)
// takes over.
VImage lanczos3(const VImage& image, double hscale, double vscale) {
    auto options = [&] { return VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3); };
    try {
        return image.resize(hscale, options()->set("gap", 0.0));
    } catch (const vips::VError& e) {
        if (std::string_view(e.what()).find("reduce factor too large") == std::string_view::npos) throw;
        vips_error_clear();
    }
    return image.resize(hscale, options());
}

// An 8-bit RGBA image scaled to exactly width x height: Lanczos3 in floating point, premultiplied
// unless `opaque` (then alpha stays 255 and only the colour bands are scaled). With `streaming` (a
// picture shrunk while it is decoded) whole-pixel box averages come first, down to two to four
// times the size asked for, as libvips' own thumbnails do: a Lanczos3 in floating point over the
// whole source took about five times the memory and twice the time (10000x10000 to the screen). A
// flat colour stays exactly flat either way.
VImage scaled_rgba(const VImage& in, bool opaque, int width, int height, bool streaming = false) {
    // Scaled in floating point: libvips' 8-bit path sums rounded integer weights, which darkens
    // or lightens by a level or two (a flat 200 came out 198), so a flat picture would not stay flat.
    // Alpha stays 255 for an opaque picture: the colour bands are scaled alone.
    VImage work = opaque ? in.extract_band(0, VImage::option()->set("n", 3)) : in.premultiply();
    if (streaming) {
        int across = std::max(1, static_cast<int>(in.width() / (2.0 * width)));
        int down = std::max(1, static_cast<int>(in.height() / (2.0 * height)));
        if (across > 1) work = work.shrinkh(across);
        if (down > 1) work = work.shrinkv(down);
    }
    if (opaque) work = work.cast(VIPS_FORMAT_FLOAT);
    VImage scaled = lanczos3(work, static_cast<double>(width) / work.width(), static_cast<double>(height) / work.height());
    if (!opaque) scaled = scaled.unpremultiply();
    // Lanczos overshoots; round to the nearest value, then clip to 0..255.
    scaled = scaled.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
    if (opaque) scaled = scaled.bandjoin_const({255});
    // libvips rounds its output size; the caller asked for an exact one.
    if (scaled.width() != width || scaled.height() != height)
        scaled = scaled.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return scaled;
}

// Runs `work`, turning every failure into a text.
template <class F>
bool guarded(std::string* error, F&& work) {
    if (!vips_failure().empty()) {
        *error = vips_failure();
        return false;
    }
    try {
        work();
        return true;
    } catch (const vips::VError& e) {
        *error = vips_text(e);
    } catch (const std::exception& e) {
        *error = e.what();
    }
    return false;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void vellumry_vips_set_log(void (*log)(const char*)) { log_line = log; }

__attribute__((visibility("default"))) bool vellumry_vips_decode(int fd, int format, const std::string* bytes,
                                                                 const imaging::detail::DecodeLimits* limits,
                                                                 Picture* out, std::string* error) {
    Reader reader{fd, limits->max_file_bytes};
    bool done = guarded(error, [&] {
        // The loaders read only the header here; pixels are decoded as the render below pulls them.
        VImage image = load(static_cast<Format>(format), &reader, *bytes);
        auto width = static_cast<std::uint64_t>(image.width()), height = static_cast<std::uint64_t>(image.height());
        if (width * height > limits->max_pixels)
            throw std::runtime_error(imaging::detail::too_many_pixels_text(width, height, limits->max_pixels));
        bool opaque = false;
        VImage rgba = as_rgba(image, &opaque);
        int to_width = image.width(), to_height = image.height();
        if (!limits->bound.empty()) {
            to_width = std::min(to_width, limits->bound.width);
            to_height = std::min(to_height, limits->bound.height);
        }
        if (to_width == image.width() && to_height == image.height()) {
            render(rgba, out);
        } else if (width * height <= limits->decoded_whole_pixels) {
            // Decoded whole, then scaled on every core: several times faster than shrinking in the
            // stream, and what is held meanwhile stays small.
            Picture whole;
            render(rgba, &whole);
            render(scaled_rgba(view(whole), opaque, to_width, to_height), out);
        } else {
            // A larger picture is shrunk in the same pipeline: the loaders stream it in (sequential
            // access) and only a few of its rows are in memory at a time, never the whole of it.
            render(scaled_rgba(rgba, opaque, to_width, to_height, /*streaming=*/true), out);
        }
    });
    if (!done && reader.over_limit) *error = imaging::detail::file_too_large_text(limits->max_file_bytes);
    return done;
}

__attribute__((visibility("default"))) bool vellumry_vips_resize(const Picture* source, bool opaque, int width,
                                                                 int height, Picture* out, std::string* error) {
    return guarded(error, [&] { render(scaled_rgba(view(*source), opaque, width, height), out); });
}

} // extern "C"
