// Files, the working folder and modules on Linux.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace {

// Answers questions about paths, changes the working folder and loads modules through direct
// system and loader calls. The queries that return a bool turn a failure into false, file_status
// and change_directory throw with the system's error text, and the module functions return null.
std::int64_t nanoseconds(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

} // namespace

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Looks at the link itself: for a link whose target is gone this is true while path_exists is
// false.
bool anything_at(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void change_directory(const std::string& path) {
    if (::chdir(path.c_str()) != 0)
        throw core::Error("cannot enter the folder '" + path + "': " + std::strerror(errno), "OSError");
}

FileStatus file_status(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int e = errno;
        std::string text = "[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": '" + path + "'";
        // ENOTDIR means that something on the way is not a folder, so nothing can exist at the
        // path either; both count as missing.
        if (e == ENOENT || e == ENOTDIR) throw core::MissingFileError(text);
        throw core::Error(text, "OSError");
    }
    FileStatus status;
    status.regular = S_ISREG(st.st_mode);
    status.device = static_cast<std::uint64_t>(st.st_dev);
    status.inode = static_cast<std::uint64_t>(st.st_ino);
    status.size = static_cast<std::int64_t>(st.st_size);
    status.modified_ns = nanoseconds(st.st_mtim);
    status.changed_ns = nanoseconds(st.st_ctim);
    return status;
}

bool is_native_program(const std::string& path) {
    // Opened without waiting (a named pipe), and examined through the one descriptor.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool program = false;
    // One execute bit of any class is enough. A script starting with #! counts as well as an ELF
    // file.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) {
        char head[4] = {};
        ssize_t n = ::pread(fd, head, sizeof head, 0);
        program = (n >= 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
                  (n >= 2 && head[0] == '#' && head[1] == '!');
    }
    ::close(fd);
    return program;
}

void* load_module_beside_executable(const std::string& file_name, std::string* error) {
    std::string path = executable_path();
    // Keeps everything through the last slash: "/opt/x/run" and "m.so" give "/opt/x/m.so".
    path = path.substr(0, path.rfind('/') + 1) + file_name;
    // RTLD_NOW makes an unresolved function fail here, with a text for the caller, rather than at
    // its first call.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module && error) *error = ::dlerror();
    return module;
}

void* module_symbol(void* module, const char* symbol) { return ::dlsym(module, symbol); }

} // namespace platform
