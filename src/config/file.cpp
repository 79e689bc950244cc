#include "config/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/io.hpp"
#include "core/log.hpp"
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

// `path`, and where its links lead when that is another path.
std::string shown_path(const std::string& path, const std::string& target) {
    std::string text = "'" + path + "'";
    if (target != path) text += " -> '" + target + "'";
    return text;
}

[[noreturn]] void raise_not_regular(mode_t mode, const std::string& shown) {
    throw core::Error(core::not_regular_file_text(mode, shown), "OSError");
}

[[noreturn]] void raise_too_large(const std::string& path) {
    throw core::Error(core::fill("file too large: '{}' holds more than the {} bytes ({} MiB) a config.ini may have",
                                 {path, std::to_string(max_config_bytes), std::to_string(max_config_bytes >> 20)}),
                      "OSError");
}

// Closes the descriptor at the end of its scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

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

// The path a read or write lands on: symbolic links are followed (the link itself stays) as long as
// each belongs to the user the program runs as.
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

std::string base_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary file of a write beside `target`: ".{name}.tmp-{pid}-{n}".
std::string temporary_prefix(const std::string& target) {
    std::string prefix = ".";
    prefix += base_of(target);
    prefix += ".tmp-";
    return prefix;
}

std::string temporary_name(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    auto slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    return dir + temporary_prefix(target) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// A number as temporary_name writes it: decimal digits, no sign, no leading zero, within `max`.
std::optional<unsigned long> plain_number(std::string_view digits, unsigned long max) {
    if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    unsigned long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

// The writer's process id when `name` is exactly a temporary name of the given prefix.
std::optional<pid_t> writer_of(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto pid = plain_number(rest.substr(0, dash), INT_MAX);
    if (!pid || *pid == 0 || !plain_number(rest.substr(dash + 1), UINT_MAX)) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

} // namespace

bool exists(const std::string& path) {
    std::string target;
    try {
        target = resolve_links(path);
    } catch (const core::Error&) {
        // A link that is not followed is there all the same: reading it tells why it cannot be used,
        // and nothing is created where it leads.
        return true;
    }
    struct stat st {};
    return ::stat(target.c_str(), &st) == 0;
}

std::string read(const std::string& path) {
    take_fault(Op::read);
    std::string target = resolve_links(path);
    // Without waiting: opening a named pipe would otherwise wait for a writer that never comes. A link
    // put in the place of the file since it was examined is not followed.
    Descriptor file{::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)};
    if (file.fd < 0) raise_errno(errno, path);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) raise_errno(errno, path);
    if (!S_ISREG(st.st_mode)) raise_not_regular(st.st_mode, "'" + path + "'");
    if (static_cast<std::uint64_t>(st.st_size) > max_config_bytes) raise_too_large(path);
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        // One byte past the bound tells a file that grew while it was read.
        const size_t room = static_cast<size_t>(max_config_bytes) + 1 - bytes.size();
        // Read straight into the string's spare capacity when the size is known.
        ssize_t n;
        if (bytes.capacity() - bytes.size() >= sizeof buffer) {
            size_t old = bytes.size();
            bytes.resize(old + std::min(bytes.capacity() - old, room));
            n = ::read(file.fd, bytes.data() + old, bytes.size() - old);
            bytes.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
        } else {
            n = ::read(file.fd, buffer, std::min(sizeof buffer, room));
            if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
        }
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            raise_errno(errno, path);
        }
        if (bytes.size() > max_config_bytes) raise_too_large(path);
    }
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
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) raise_not_regular(st.st_mode, shown_path(path, target));
    if (::unlink(target.c_str()) != 0) raise_errno(errno, path);
}

std::size_t remove_stale_temporaries(const std::string& cfg_path) {
    std::string dir, prefix;
    std::vector<std::string> names;
    // The folder stays open while its entries are examined and deleted, so every name is looked up
    // in the folder that was listed.
    std::unique_ptr<DIR, int (*)(DIR*)> folder(nullptr, ::closedir);
    try {
        std::string target = resolve_links(cfg_path);
        dir = parent_of(target);
        prefix = temporary_prefix(target);
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) raise_errno(errno, dir);
        folder.reset(::fdopendir(fd));
        if (!folder) {
            int err = errno;
            ::close(fd);
            raise_errno(err, dir);
        }
        while (const dirent* entry = ::readdir(folder.get()))
            if (writer_of(entry->d_name, prefix)) names.emplace_back(entry->d_name);
    } catch (const std::exception& e) {
        core::log::out(core::fill("[err]檢查設定檔暫存檔失敗。 {}", {e.what()}));
        return 0;
    }

    std::size_t removed = 0;
    for (const std::string& name : names) {
        std::string shown = dir + "/" + name;
        // Only a plain file can be a temporary of ours. A living writer may still rename it into
        // place; kill refuses with EPERM for a living process of another user.
        struct stat st {};
        if (::fstatat(::dirfd(folder.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::kill(*writer_of(name, prefix), 0) == 0 || errno != ESRCH) continue;
        try {
            take_fault(Op::remove);
            if (::unlinkat(::dirfd(folder.get()), name.c_str(), 0) != 0) raise_errno(errno, shown);
        } catch (const std::exception& e) {
            core::log::out(core::fill("[err]刪除中斷寫入留下的暫存檔失敗。 {}", {e.what()}));
            continue;
        }
        core::log::out(core::fill("[info]已刪除中斷寫入留下的暫存檔: {}", {shown}));
        ++removed;
    }
    return removed;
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
