#include "ui/font.hpp"

#include <map>
#include <set>

#include "core/text.hpp"

namespace ui {
namespace {

const std::set<std::string>& installed_families(Host& host) {
    static std::map<Host*, std::set<std::string>> cache;
    auto it = cache.find(&host);
    if (it == cache.end()) {
        std::set<std::string> families;
        for (const Obj& f : host.call({"font", "families"}).elements()) families.insert(core::ascii_lower(f.str()));
        it = cache.emplace(&host, std::move(families)).first;
    }
    return it->second;
}

const char* const monospace_preference[] = {"WenQuanYi Micro Hei Mono", "DejaVu Sans Mono", "Liberation Mono",
                                            "Noto Sans Mono", "Courier"};
const char* const proportional_preference[] = {"Liberation Sans", "DejaVu Sans", "WenQuanYi Micro Hei",
                                               "WenQuanYi Micro Hei Mono", "Helvetica"};

} // namespace

std::string resolve_font_family(Host& host, std::string_view family) {
    const auto& families = installed_families(host);
    if (families.count(core::ascii_lower(family))) return std::string(family);
    bool proportional = family == "Arial" || family == "Helvetica";
    for (const char* candidate : proportional ? proportional_preference : monospace_preference)
        if (families.count(core::ascii_lower(candidate))) return candidate;
    return "Courier";
}

Obj font(Host& host, std::string_view family, int size, std::string_view weight) {
    std::string resolved = resolve_font_family(host, family);
    std::string w(weight);
    if (w.empty() && resolved != family && core::ends_with(family, "SemiBold")) w = "bold";
    std::vector<Obj> parts{Obj::text(resolved), Obj::integer(size)};
    if (!w.empty()) parts.push_back(Obj::text(w));
    return Obj::list(parts);
}

} // namespace ui
