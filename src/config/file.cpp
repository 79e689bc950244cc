#include "config/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/error.hpp"
#include "core/io.hpp"
#include "core/text.hpp"

namespace config::file {
namespace {

std::mutex faults_mutex;
std::array<std::optional<std::string>, 4> faults;

void take_fault(Op op) {
    std::optional<std::string> text;
    {
        std::lock_guard lock(faults_mutex);
        text.swap(faults[static_cast<size_t>(op)]);
    }
    if (text) throw core::Error(*text, "OSError");
}

[[noreturn]] void raise_errno(int err, const std::string& path) {
    throw core::Error(core::fill("[Errno {}] {}: '{}'", {std::to_string(err), std::strerror(err), path}), "OSError");
}

std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The path a write lands on: symbolic links are followed (the link itself stays).
std::string resolve_links(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) raise_errno(errno, path);
        target.resize(static_cast<size_t>(n));
        current = (!target.empty() && target.front() == '/') ? target : parent_of(current) + "/" + target;
    }
    raise_errno(ELOOP, path);
}

std::string temporary_name(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    auto slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return dir + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

} // namespace

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string read(const std::string& path) {
    take_fault(Op::read);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raise_errno(errno, path);
    std::string bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        // Read straight into the string's spare capacity when the size is known.
        ssize_t n;
        if (bytes.capacity() - bytes.size() >= sizeof buffer) {
            size_t old = bytes.size();
            bytes.resize(bytes.capacity());
            n = ::read(fd, bytes.data() + old, bytes.size() - old);
            bytes.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
        } else {
            n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
        }
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            raise_errno(err, path);
        }
    }
    ::close(fd);
    size_t bad = core::first_invalid_utf8(bytes);
    if (bad != std::string::npos) {
        static const char hex[] = "0123456789abcdef";
        auto b = static_cast<unsigned char>(bytes[bad]);
        std::string byte = {'0', 'x', hex[b >> 4], hex[b & 15]};
        throw core::Error(core::fill("'utf-8' codec can't decode byte {} in position {}: invalid UTF-8: '{}'",
                                     {byte, std::to_string(bad), path}),
                          "UnicodeDecodeError");
    }
    return bytes;
}

void write(const std::string& path, std::string_view bytes) {
    std::string target = resolve_links(path);
    take_fault(Op::write);
    struct stat old {};
    bool had_file = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temporary_name(target);
        // 0666 before the umask: a new file gets the mode any new file of the user gets.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) raise_errno(errno, path);
    }
    if (fd < 0) raise_errno(EEXIST, temp);
    try {
        if (had_file) {
            if (::fchmod(fd, old.st_mode & 07777) != 0) raise_errno(errno, path);
            struct stat now {};
            if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
                ::fchown(fd, old.st_uid, old.st_gid) != 0) {
                // Only root may give a file away: otherwise it keeps the writer as its owner.
            }
        }
        if (int err = core::write_all(fd, bytes)) raise_errno(err, path);
        if (::fsync(fd) != 0) raise_errno(errno, path);
        int fd_to_close = fd;
        fd = -1;
        if (::close(fd_to_close) != 0) raise_errno(errno, path);
        take_fault(Op::rename);
        if (::rename(temp.c_str(), target.c_str()) != 0) raise_errno(errno, path);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    // Make the rename itself durable.
    int dir = ::open(parent_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void remove(const std::string& path) {
    std::string target = resolve_links(path);
    take_fault(Op::remove);
    if (::unlink(target.c_str()) != 0) raise_errno(errno, path);
}

void fail_next(Op op, std::string error_text) {
    std::lock_guard lock(faults_mutex);
    faults[static_cast<size_t>(op)] = std::move(error_text);
}

void clear_faults() {
    std::lock_guard lock(faults_mutex);
    for (auto& f : faults) f.reset();
}

} // namespace config::file
