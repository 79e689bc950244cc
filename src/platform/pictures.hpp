#pragma once
// Picture files decoded by the system's own codecs: on Windows the Windows Imaging Component. The Linux
// side decodes in the imaging library itself (libpng, and libvips in its module), so this is built on
// Windows only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pictures {

// 8-bit RGBA, straight alpha, rows top to bottom with no padding; alpha 255 where the file has none.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

enum class Outcome {
    decoded,
    too_many_pixels, // refused from the header: `width` and `height` hold its size, no pixel was decoded
    failed,          // the reason is in `error`
};

// Decodes the picture file whose whole content is `bytes`, recognised by its content: the first frame,
// or for an icon the frame with the most pixels (the first of equal ones). The size is read from the
// header first, and a picture of more than `max_pixels` is refused before any pixel is decoded. May be
// called from any thread.
Outcome decode(std::string_view bytes, std::uint64_t max_pixels, Decoded* out, std::string* error);

} // namespace platform::pictures
