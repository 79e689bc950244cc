#pragma once
// The general picture road through libvips lives in a module of its own (vellumry-vips.so), loaded
// the first time a picture needs it: libvips brings about a hundred libraries into the process, and
// the program's own pictures (PNG and PNG-coded icons, scaled small) never need it. Shared by the
// imaging sources only.
#include <cstdint>
#include <string>

#include "imaging/detail.hpp"

namespace imaging::detail {

// What a decode may take and give.
struct DecodeLimits {
    std::uint64_t max_file_bytes = max_picture_file_bytes; // read no further into the file
    std::uint64_t max_pixels = max_picture_pixels;         // refuse a larger picture from its header
    PictureSize bound;                                     // shrink each larger axis to this; empty: none
    // A picture to shrink of up to this many pixels is decoded whole and then shrunk on every core,
    // which is several times faster; a larger one is shrunk while it streams in, which bounds memory.
    std::uint64_t decoded_whole_pixels = 5120ULL * 3200ULL; // a 5K screen's worth, 64 MB as RGBA
};

// The module's entry points. Each returns true on success, or false with the failure's text in
// `error`; nothing is thrown across the module's edge.
struct VipsModule {
    // `fd`: the open picture file, read from its start (never past limits->max_file_bytes); `bytes`:
    // its whole content where the loader needs it in memory (icons and BMP), else empty.
    bool (*decode)(int fd, int format, const std::string* bytes, const DecodeLimits* limits, Picture* out,
                   std::string* error);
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
