#include "platform/fonts.hpp"

#include <fontconfig/fontconfig.h>

namespace platform {

// FcInit loads the configuration and the font cache into fontconfig's current configuration, which
// Xft (and with it Tk) takes from then on; fontconfig makes it once even when threads race for it.
FontsReadAhead::FontsReadAhead() : thread_([] { FcInit(); }) {}

} // namespace platform
