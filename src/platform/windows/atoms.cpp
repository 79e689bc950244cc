#include "platform/atoms.hpp"

namespace platform {

// Tk on Windows keeps its own table of names: there is no server to ask.
void ask_atoms_at_once(void*, std::span<const char* const>) {}

} // namespace platform
