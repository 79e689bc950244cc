#pragma once
// The quick road for the program's own small pictures (icons and button pictures, PNG and PNG-coded
// icon entries) where the libvips module is the general road: decoded with libpng (and scaled by our
// own Lanczos3, imaging/lanczos3.hpp), so the start of the program needs neither libvips nor
// ImageMagick. Shared by the imaging sources only.
#include <optional>
#include <string>
#include <string_view>

#include "imaging/picture.hpp"

namespace imaging::detail {

// The width and height in the PNG's header (its IHDR chunk, which comes first); nothing when the
// bytes do not begin with one.
std::optional<PictureSize> png_size(std::string_view bytes);

// Whether libpng alone gives the same pixels as the general road: at most 8 bits a sample and no
// gamma, chromaticity or colour profile to apply.
bool plain_png(std::string_view bytes);
// Decodes PNG bytes into RGBA; nothing when libpng refuses them.
std::optional<Picture> decode_png(std::string_view bytes, std::string* error);

// The bytes of the largest entry of an icon file (most pixels, the first of equal ones) when that
// entry is PNG-coded; nothing for a bitmap entry or a malformed directory.
std::optional<std::string_view> largest_png_icon_entry(std::string_view ico);

} // namespace imaging::detail
