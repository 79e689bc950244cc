/*
 * Tells programs from other files: a regular file passes by its extension or, failing that, by the
 * platform's own test.
 */
#include "catalogue/opening.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace catalogue {

std::string_view file_extension(std::string_view file_path) {
    size_t slash = file_path.find_last_of("\\/");
    std::string_view name = slash == std::string_view::npos ? file_path : file_path.substr(slash + 1);
    size_t dot = name.rfind('.');
    // In ".profile" the first non-dot, at 1, lies past the last dot, at 0: no extension. "a.exe"
    // gives 0 < 1.
    if (dot == std::string_view::npos || name.find_first_not_of('.') >= dot) return {};
    return name.substr(dot);
}

bool is_executable(const std::string& file_path) {
    if (file_path.empty()) return false;
    try {
        if (!platform::file_status(file_path).regular) return false;
    } catch (const core::Error&) {
        // A failed status lookup counts as "not a program", so OpenBook::execute_book goes on to
        // open_path.
        return false;
    }
    std::string extension = core::ascii_lower(file_extension(file_path));
    if (extension == ".exe" || extension == ".bat" || extension == ".cmd" || extension == ".com") return true;
    return platform::is_native_program(file_path);
}

} // namespace catalogue
