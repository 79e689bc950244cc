#pragma once
// The general picture road through libvips lives in a module of its own (vellumry-vips.so), loaded
// the first time a picture needs it: libvips brings about a hundred libraries into the process, and
// the program's own pictures (PNG and PNG-coded icons, scaled small) never need it. Shared by the
// imaging sources only.
#include <string>

#include "imaging/picture.hpp"

namespace imaging::detail {

// Picture formats, recognised by their first bytes.
enum class Format { unknown, png, jpeg, gif, webp, tiff, bmp, ico };

// The module's entry points. Each returns true on success, or false with the failure's text in
// `error`; nothing is thrown across the module's edge.
struct VipsModule {
    // `fd`: the open picture file, read from its start; `bytes`: its whole content where the loader
    // needs it in memory (icons and BMP), else empty.
    bool (*decode)(int fd, int format, const std::string* bytes, Picture* out, std::string* error);
    // Lanczos3 to exactly width x height, premultiplied unless `opaque`.
    bool (*resize)(const Picture* source, bool opaque, int width, int height, Picture* out, std::string* error);
};

// The loaded module (loaded once; raises core::Error when it cannot be found or loaded).
const VipsModule& vips_module();

} // namespace imaging::detail

// The names under which the module exports its entry points, and its start-up hook.
#define VELLUMRY_VIPS_DECODE "vellumry_vips_decode"
#define VELLUMRY_VIPS_RESIZE "vellumry_vips_resize"
#define VELLUMRY_VIPS_SET_LOG "vellumry_vips_set_log"
