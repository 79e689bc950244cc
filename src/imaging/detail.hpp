#pragma once
// Shared by the imaging sources only; nothing outside src/imaging/ includes this header.
#include "imaging/picture.hpp"

namespace imaging::detail {

// Scales as resize_picture does, with the alpha scan already done: `opaque` says whether every
// alpha of `source` is 255.
Picture resize(const Picture& source, bool opaque, int width, int height);

} // namespace imaging::detail
