/*
 * Chooses font families that are installed and builds Tk font descriptions from them. Lookups go
 * through one lower-cased set of family names per host, so case does not matter when checking
 * whether a family is installed. Both the named-font setup and the descriptions fall back through
 * the same preference lists, where earlier entries win.
 */
#include "ui/font.hpp"

#include <map>
#include <set>
#include <span>

#include "core/text.hpp"

namespace ui {
namespace {

const std::set<std::string>& installed_families(Host& host) {
    // Tk is asked once per host address; families installed later in the run are not noticed.
    static std::map<Host*, std::set<std::string>> cache;
    auto it = cache.find(&host);
    if (it == cache.end()) {
        // Filled before it enters the cache, so a call that throws leaves no empty set behind.
        std::set<std::string> families;
        for (const Obj& f : host.call({"font", "families"}).elements()) families.insert(core::ascii_lower(f.str()));
        it = cache.emplace(&host, std::move(families)).first;
    }
    return it->second;
}

// Widths are given in characters of a monospaced face: DejaVu Sans Mono's characters are about as wide as
// Cascadia Mono's. The Chinese text takes its glyphs from the CJK face the system falls back to.
const char* const monospace_preference[] = {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono",
                                            "WenQuanYi Micro Hei Mono", "Courier"};
// Liberation Sans has Arial's metrics, and near those of the 9-point face Tk's named fonts have on Windows.
const char* const proportional_preference[] = {"Liberation Sans", "Arimo", "DejaVu Sans", "WenQuanYi Micro Hei",
                                               "WenQuanYi Micro Hei Mono", "Helvetica"};

bool installed(Host& host, std::string_view family) {
    return installed_families(host).count(core::ascii_lower(family)) != 0;
}

} // namespace

std::string resolve_font_family(Host& host, std::string_view family) {
    const auto& families = installed_families(host);
    if (families.count(core::ascii_lower(family))) return std::string(family);
    // This comparison is case-sensitive, and every other missing family gets the monospaced list.
    bool proportional = family == "Arial" || family == "Helvetica";
    std::span<const char* const> preference = proportional ? std::span<const char* const>(proportional_preference)
                                                           : std::span<const char* const>(monospace_preference);
    for (const char* candidate : preference)
        if (families.count(core::ascii_lower(candidate))) return candidate;
    return "Courier";
}

void install_default_fonts(Host& host) {
    std::string family = "Segoe UI";
    if (!installed(host, family))
        for (const char* candidate : proportional_preference)
            if (installed(host, candidate)) {
                family = candidate;
                break;
            }
    // With no candidate found, `family` is still the missing "Segoe UI", and all named fonts,
    // TkFixedFont included, stay as they were.
    if (!installed(host, family)) return;
    for (const char* named : {"TkDefaultFont", "TkTextFont", "TkMenuFont", "TkHeadingFont", "TkCaptionFont",
                              "TkSmallCaptionFont", "TkIconFont", "TkTooltipFont"})
        host.call({"font", "configure", named, "-family", family, "-size", 9});
    host.call({"font", "configure", "TkFixedFont", "-family", resolve_font_family(host, "Cascadia Mono"), "-size", 9});
}

Obj font(Host& host, std::string_view family, int size, std::string_view weight) {
    std::string resolved = resolve_font_family(host, family);
    std::string w(weight);
    // An installed family comes back exactly as passed, so a difference means it was replaced. For
    // example, a missing "Segoe UI SemiBold" may become "DejaVu Sans Mono" with "bold"; a weight
    // given by the caller is kept.
    if (w.empty() && resolved != family && core::ends_with(family, "SemiBold")) w = "bold";
    std::vector<Obj> parts{Obj::text(resolved), Obj::integer(size)};
    if (!w.empty()) parts.push_back(Obj::text(w));
    // Built as a list so that a family name with spaces stays one element.
    return Obj::list(parts);
}

} // namespace ui
