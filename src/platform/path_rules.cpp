// The Windows rules for forming and cutting paths, as pure functions: the Windows side's file tree
// uses them, and they are tested on every system.
#include "platform/file_tree.hpp"

namespace platform::tree {

std::string windows_join_path(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + name.size() + 1);
    out.append(folder);
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\' && folder.back() != ':') out.push_back('\\');
    out.append(name);
    return out;
}

std::string_view windows_file_name_of(std::string_view path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

} // namespace platform::tree
