#include "platform/fonts.hpp"

namespace platform {

// Windows keeps its fonts' configuration in the system: there is nothing for the program to read.
FontsReadAhead::FontsReadAhead() = default;

} // namespace platform
