#include "platform/atoms.hpp"

#include <X11/Xlib.h>

#include <vector>

namespace platform {

void ask_atoms_at_once(void* display, std::span<const char* const> names) {
    if (!display || names.empty()) return;
    // XInternAtoms asks for all of them in one round trip and leaves each answer in Xlib's table.
    std::vector<char*> asked;
    asked.reserve(names.size());
    for (const char* name : names) asked.push_back(const_cast<char*>(name)); // Xlib only reads them
    std::vector<Atom> atoms(names.size());
    XInternAtoms(static_cast<Display*>(display), asked.data(), static_cast<int>(asked.size()), False, atoms.data());
}

} // namespace platform
