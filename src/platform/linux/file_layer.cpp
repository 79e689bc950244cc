// The file layer on Linux: regular files read through one descriptor, writes through a temporary
// renamed over the file, symbolic links followed only when they are the user's own.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/error.hpp"
#include "core/io.hpp"
#include "core/text.hpp"
#include "platform/file_names.hpp"
#include "platform/files.hpp"

namespace platform::files {
namespace {

constexpr std::string_view separators = "/";

std::string errno_text(int err, const std::string& path) {
    return core::fill("[Errno {}] {}: '{}'", {std::to_string(err), std::strerror(err), path});
}

[[noreturn]] void raise_errno(int err, const std::string& path) { throw core::Error(errno_text(err, path), "OSError"); }

core::FileKind kind_of(mode_t mode) {
    return S_ISDIR(mode)    ? core::FileKind::directory
           : S_ISFIFO(mode) ? core::FileKind::named_pipe
           : S_ISCHR(mode)  ? core::FileKind::character_device
           : S_ISBLK(mode)  ? core::FileKind::block_device
           : S_ISSOCK(mode) ? core::FileKind::socket
           : S_ISLNK(mode)  ? core::FileKind::symbolic_link
                            : core::FileKind::other;
}

[[noreturn]] void raise_not_regular(mode_t mode, const std::string& shown) {
    throw core::Error(core::not_regular_file_text(kind_of(mode), shown), "OSError");
}

std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A link that another user made is not followed: in a folder others can write to, it could lead a
// write of ours anywhere (the rule of the kernel's protected_symlinks, for every folder).
[[noreturn]] void raise_foreign_link(const std::string& path, const std::string& link, uid_t owner) {
    throw core::Error(core::fill("[Errno {}] {}: {} is a symbolic link of another user (uid {}), not followed",
                                 {std::to_string(EACCES), std::strerror(EACCES), shown_path(path, link),
                                  std::to_string(owner)}),
                      "OSError");
}

} // namespace

RegularFile::RegularFile(const std::string& path, const std::string& name, Links links) : name_(name) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT || e == ENOTDIR) throw core::MissingFileError(errno_text(e, name));
        raise_errno(e, name);
    }
    struct stat st {};
    std::string refusal;
    if (::fstat(fd, &st) != 0) {
        refusal = errno_text(errno, name);
    } else if (!S_ISREG(st.st_mode)) {
        refusal = core::not_regular_file_text(kind_of(st.st_mode), "'" + name + "'");
    }
    if (!refusal.empty()) {
        ::close(fd); // no destructor runs for a constructor that throws
        throw core::Error(refusal, "OSError");
    }
    handle_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
}

RegularFile::~RegularFile() { ::close(static_cast<int>(handle_)); }

void RegularFile::fail(int error) const { raise_errno(error, name_); }

std::string RegularFile::read_at(std::uint64_t offset, std::size_t length) const {
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        ssize_t n = ::pread(static_cast<int>(handle_), bytes.data() + got, length - got,
                            static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

std::string resolve_links(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        if (st.st_uid != ::geteuid()) raise_foreign_link(path, current, st.st_uid);
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) raise_errno(errno, path);
        target.resize(static_cast<size_t>(n));
        current = (!target.empty() && target.front() == '/') ? target : parent_of(current) + "/" + target;
    }
    raise_errno(ELOOP, path);
}

void replace(const std::string& path, const std::string& target, std::string_view bytes,
             const std::function<void()>& before_move) {
    // The rename would put a plain file in the place of whatever is there: never over a device (a
    // config.ini linked to /dev/zero), a named pipe, a socket or a folder.
    struct stat old {};
    bool had_file = ::lstat(target.c_str(), &old) == 0;
    if (had_file && !S_ISREG(old.st_mode)) raise_not_regular(old.st_mode, shown_path(path, target));
    // The rename would replace a file its owner made read-only (root's writes included).
    if (had_file && !(old.st_mode & S_IWUSR)) raise_errno(EACCES, path);

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temporary_name(target, separators, static_cast<std::uint32_t>(::getpid()));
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
        if (before_move) before_move();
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

void remove(const std::string& path, const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) raise_not_regular(st.st_mode, shown_path(path, target));
    if (::unlink(target.c_str()) != 0) raise_errno(errno, path);
}

std::vector<StaleTemporary> remove_stale_temporaries(const std::string& path,
                                                     const std::function<void()>& before_remove) {
    std::string target = resolve_links(path);
    std::string dir = parent_of(target);
    std::string prefix = temporary_prefix(target, separators);
    std::vector<std::string> names;
    // The folder stays open while its entries are examined and deleted, so every name is looked up
    // in the folder that was listed.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) raise_errno(errno, dir);
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(fd), ::closedir);
    if (!folder) {
        int err = errno;
        ::close(fd);
        raise_errno(err, dir);
    }
    while (const dirent* entry = ::readdir(folder.get()))
        if (writer_of(entry->d_name, prefix)) names.emplace_back(entry->d_name);

    std::vector<StaleTemporary> tried;
    for (const std::string& name : names) {
        std::string shown = dir + "/" + name;
        // Only a plain file can be a temporary of ours. A living writer may still rename it into
        // place; kill refuses with EPERM for a living process of another user.
        struct stat st {};
        if (::fstatat(::dirfd(folder.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::kill(static_cast<pid_t>(*writer_of(name, prefix)), 0) == 0 || errno != ESRCH) continue;
        try {
            if (before_remove) before_remove();
            if (::unlinkat(::dirfd(folder.get()), name.c_str(), 0) != 0) raise_errno(errno, shown);
        } catch (const std::exception& e) {
            tried.push_back({shown, e.what()});
            continue;
        }
        tried.push_back({shown, std::nullopt});
    }
    return tried;
}

} // namespace platform::files
