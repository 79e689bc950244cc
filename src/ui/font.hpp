#pragma once
// Fonts by the family the program names; when that family is not installed, the first installed
// family of a short preference list takes its place (monospace first), never Tk's proportional default.
#include <string>
#include <string_view>

#include "ui/host.hpp"

namespace ui {

// Gives Tk's named fonts (TkDefaultFont and its kin) the sizes they have on Windows at 96 dpi, 9
// points, in Segoe UI or the installed family nearest its widths; TkFixedFont in the monospaced family.
// The screen's own scaling from points to pixels stays.
void install_default_fonts(Host& host);
// A Tk font description {family size ?bold?} for the named family and size. A "SemiBold" family
// that is missing falls back to a bold face.
Obj font(Host& host, std::string_view family, int size, std::string_view weight = {});
// The installed family used for `family`.
std::string resolve_font_family(Host& host, std::string_view family);

} // namespace ui
