#pragma once
// Our own Lanczos3 scaler, the same on every system: the quick road for small pictures, and on systems
// without the libvips module the road for every picture, spread over every core. Shared by the imaging
// sources only.
#include "imaging/picture.hpp"

namespace imaging::detail {

// Whether the quick scaler takes this job (small source and target).
bool small_scale(const Picture& source, int width, int height);
// Lanczos3 over the whole source with separate horizontal and vertical scales, in floating point,
// premultiplied unless `opaque`; rounded to the nearest value and clipped. On the calling thread.
Picture lanczos3_small(const Picture& source, bool opaque, int width, int height);
// The same pixels as lanczos3_small, the rows shared out among as many threads as the process has
// processors (one thread for a job small_scale takes), and the work space kept to bands of rows, so a
// large picture never needs its whole intermediate in memory at once.
Picture lanczos3_on_every_core(const Picture& source, bool opaque, int width, int height);

} // namespace imaging::detail
