#include "imaging/picture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vips/vips8>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "imaging/detail.hpp"
#include "imaging/small_pictures.hpp"

namespace imaging {
namespace {

using vips::VImage;

// libvips' own warnings go to our log sink instead of straight to standard error.
void vips_log_handler(const char* domain, GLogLevelFlags level, const char* message, void*) {
    std::string line = "[warn]";
    line += domain ? domain : "vips";
    line += (level & G_LOG_LEVEL_CRITICAL) ? " critical: " : ": ";
    line += message ? message : "";
    core::log::err(line);
}

void ensure_vips() {
    // A function-local static: initialised once, and other threads wait for it.
    static const std::string failure = [] {
        if (VIPS_INIT("vellumry") != 0) {
            std::string text = vips_error_buffer();
            vips_error_clear();
            return text.empty() ? std::string("unknown reason") : text;
        }
        // The operation cache would keep images alive past their owners, including views of a
        // Picture's bytes that are gone; our own source cache keeps what is worth keeping.
        vips_cache_set_max(0);
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                          vips_log_handler, nullptr);
        return std::string();
    }();
    if (!failure.empty()) throw core::Error("libvips cannot start: " + failure, "OSError");
}

std::string quoted(const std::filesystem::path& path) {
    std::string text = "'";
    text += path.string();
    text += '\'';
    return text;
}

// The text of a libvips failure, trimmed of its trailing line breaks. libvips keeps adding to one
// error buffer until it is cleared: clear it, so the next failure tells only its own story.
std::string vips_text(const vips::VError& e) {
    std::string text = e.what();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string errno_text(int e, const std::filesystem::path& path) {
    return "[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": " + quoted(path);
}

// A picture file, opened once (close-on-exec): every check and every read goes through this one
// descriptor, so the file examined is the file decoded, however its name changes meanwhile.
class File {
public:
    explicit File(const std::filesystem::path& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            int e = errno;
            if (e == ENOENT || e == ENOTDIR) throw core::MissingFileError(errno_text(e, path));
            throw core::Error(errno_text(e, path), "OSError");
        }
        struct stat st {};
        int e = ::fstat(fd_, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        if (e != 0) {
            ::close(fd_); // no destructor runs for a constructor that throws
            fail(e);
        }
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~File() { ::close(fd_); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    std::uint64_t size() const { return size_; }

    // Up to `length` bytes at `offset` (fewer at the end of the file); the read position stays.
    std::string read_at(std::uint64_t offset, std::size_t length) const {
        std::string bytes(length, '\0');
        std::size_t got = 0;
        while (got < length) {
            ssize_t n = ::pread(fd_, bytes.data() + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(errno);
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

    // The whole file, read in one go at its known size (and on, should it have grown).
    std::string read_all() const {
        std::string bytes = read_at(0, static_cast<std::size_t>(size_));
        for (std::string more; !(more = read_at(bytes.size(), 1 << 16)).empty();) bytes += more;
        return bytes;
    }

    // A libvips source that streams the file from its start through our descriptor. The File must
    // outlive the source and every image read from it.
    vips::VSource source() {
        if (::lseek(fd_, 0, SEEK_SET) < 0) fail(errno);
        VipsSourceCustom* custom = vips_source_custom_new();
        g_signal_connect(custom, "read", G_CALLBACK(read_signal), &fd_);
        g_signal_connect(custom, "seek", G_CALLBACK(seek_signal), &fd_);
        return vips::VSource(VIPS_SOURCE(custom));
    }

private:
    [[noreturn]] void fail(int e) const { throw core::Error(errno_text(e, path_), "OSError"); }

    static gint64 read_signal(VipsSourceCustom*, void* buffer, gint64 length, void* fd) {
        for (;;) {
            ssize_t n = ::read(*static_cast<int*>(fd), buffer, static_cast<std::size_t>(length));
            if (n >= 0 || errno != EINTR) return n;
        }
    }
    static gint64 seek_signal(VipsSourceCustom*, gint64 offset, int whence, void* fd) {
        return ::lseek(*static_cast<int*>(fd), static_cast<off_t>(offset), whence);
    }

    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

enum class Format { unknown, png, jpeg, gif, webp, tiff, bmp, ico };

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
VImage load(Format format, File& file, std::string& bytes) {
    switch (format) {
    case Format::png: return VImage::pngload_source(file.source(), load_options());
    case Format::jpeg: return VImage::jpegload_source(file.source(), load_options());
    case Format::gif: return VImage::gifload_source(file.source(), load_options());
    case Format::webp: return VImage::webpload_source(file.source(), load_options());
    case Format::tiff: return VImage::tiffload_source(file.source(), load_options());
    case Format::bmp:
    case Format::ico: break;
    case Format::unknown: throw core::Error("unknown picture format", "UnidentifiedImageError");
    }
    if (bytes.empty()) bytes = file.read_all();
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
// sRGB, alpha 255 added where there is none.
VImage as_rgba(VImage image) {
    if (image.bands() <= 2) {
        image = to_uchar(image);
        VImage grey = image.extract_band(0);
        VImage rgb = VImage::bandjoin({grey, grey, grey});
        return image.bands() == 2 ? rgb.bandjoin(image.extract_band(1)) : rgb.bandjoin_const({255});
    }
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    image = to_uchar(image);
    if (image.bands() == 3) return image.bandjoin_const({255});
    return image.bands() == 4 ? image : image.extract_band(0, VImage::option()->set("n", 4));
}

// Computes `image` (8-bit, 4 bands) straight into a picture's bytes.
Picture render(const VImage& image) {
    Picture out(image.width(), image.height());
    VImage target = VImage::new_from_memory(out.rgba.data(), out.byte_size(), out.width, out.height, 4, VIPS_FORMAT_UCHAR);
    image.write(target);
    return out;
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

Picture open_picture(const std::filesystem::path& path) {
    File file(path);
    Format format = sniff(file.read_at(0, 32));
    if (format == Format::unknown) throw core::Error("cannot identify image file " + quoted(path), "UnidentifiedImageError");
    if (format == Format::png && !png_complete(file))
        throw core::Error("cannot decode " + quoted(path) + ": the PNG data is cut short", "OSError");
    // Declared before the images: what they read from must outlive them.
    std::string bytes;
    // PNG pictures and PNG-coded icons (the program's own) need neither libvips nor ImageMagick.
    if (format == Format::png || format == Format::ico) {
        bytes = file.read_all();
        std::optional<std::string_view> png = format == Format::png ? std::optional<std::string_view>(bytes)
                                                                    : detail::largest_png_icon_entry(bytes);
        if (png && detail::plain_png(*png)) {
            std::string error;
            if (auto picture = detail::decode_png(*png, &error)) return std::move(*picture);
            throw core::Error("cannot decode " + quoted(path) + ": " + error, "OSError");
        }
    }
    ensure_vips();
    try {
        return render(as_rgba(load(format, file, bytes)));
    } catch (const vips::VError& e) {
        throw core::Error("cannot decode " + quoted(path) + ": " + vips_text(e), "OSError");
    }
}

namespace detail {

Picture resize(const Picture& source, bool opaque, int width, int height) {
    if (width < 1 || height < 1)
        throw core::Error("cannot scale a picture to " + std::to_string(width) + "x" + std::to_string(height), "ValueError");
    if (source.empty() || source.rgba.size() != source.byte_size())
        throw core::Error("cannot scale an empty or malformed picture", "ValueError");
    if (small_scale(source, width, height)) return lanczos3_small(source, opaque, width, height);
    ensure_vips();
    try {
        double hscale = static_cast<double>(width) / source.width;
        double vscale = static_cast<double>(height) / source.height;
        VImage in = view(source);
        // Scaled in floating point: libvips' 8-bit path sums rounded integer weights, which darkens
        // or lightens by a level or two (a flat 200 came out 198), so a flat picture would not stay flat.
        VImage out;
        if (opaque) {
            // Alpha stays 255: scale the colour bands alone.
            out = lanczos3(in.extract_band(0, VImage::option()->set("n", 3)).cast(VIPS_FORMAT_FLOAT), hscale, vscale);
        } else {
            out = lanczos3(in.premultiply(), hscale, vscale).unpremultiply();
        }
        // Lanczos overshoots; round to the nearest value, then clip to 0..255.
        out = out.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
        if (opaque) out = out.bandjoin_const({255});
        // libvips rounds its output size; the caller asked for an exact one.
        if (out.width() != width || out.height() != height)
            out = out.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
        return render(out);
    } catch (const vips::VError& e) {
        throw core::Error("cannot scale a picture to " + std::to_string(width) + "x" + std::to_string(height) + ": " +
                              vips_text(e),
                          "OSError");
    }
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
