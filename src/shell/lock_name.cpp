#include "shell/lock_name.hpp"

namespace shell {

std::string lock_file_name(std::string_view exe_path) {
    std::string path(exe_path);
    // Drop the extension of the last path element; dots that only lead the element are no extension.
    size_t element = path.find_last_of("/\\");
    element = element == std::string::npos ? 0 : element + 1;
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot >= element && path.find_first_not_of('.', element) < dot)
        path.erase(dot);

    std::string out;
    out.reserve(path.size() + 6);
    for (char c : path) {
        if (c == '/' || c == '\\') out += '-';
        else if (c != ':') out += c;
    }
    return out + "-.lock";
}

} // namespace shell
