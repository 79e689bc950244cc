#include "catalogue/opening.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.hpp"

namespace catalogue {
namespace {

bool native_program(const std::string& path, const struct stat& st) {
    if (!(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[4] = {};
    ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    return (n >= 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
           (n >= 2 && head[0] == '#' && head[1] == '!');
}

} // namespace

std::string_view file_extension(std::string_view file_path) {
    size_t slash = file_path.find_last_of("\\/");
    std::string_view name = slash == std::string_view::npos ? file_path : file_path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find_first_not_of('.') >= dot) return {};
    return name.substr(dot);
}

bool is_executable(const std::string& file_path) {
    struct stat st {};
    if (file_path.empty() || ::stat(file_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::string extension = core::ascii_lower(file_extension(file_path));
    if (extension == ".exe" || extension == ".bat" || extension == ".cmd" || extension == ".com") return true;
    return native_program(file_path, st);
}

} // namespace catalogue
