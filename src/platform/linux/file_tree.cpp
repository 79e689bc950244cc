// Walking and copying folder trees on Linux: descriptors relative to their folder, getdents through
// readdir on a duplicated descriptor, copy_file_range into an O_TMPFILE (else a hidden temporary).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>

#include "platform/file_tree.hpp"

namespace platform::tree {
namespace {

// Opens, lists and creates folders and copies files and links, for the larger part by naming an
// entry inside an open Dir. Folder and stat operations return 0 or an errno value, copies a
// CopyResult. A file copy is checked, written to a temporary in the receiving folder and only then
// linked or renamed into place, so a half-written file does not appear under the final name. The
// operations first ask injected(), through which a function given to set_fault, shared by all
// threads, can make them fail.
std::atomic<bool> fault_set{false};
std::shared_mutex fault_mutex;
Fault fault_fn;

// Zero means carry on; another value is returned by the caller as if the system had refused. The
// function is tested again under the lock because set_fault may clear it after the flag was read.
// It runs with the shared lock held, so it must not call set_fault, which needs that lock for
// itself.
int injected(Op op, std::string_view path) {
    if (!fault_set.load(std::memory_order_acquire)) return 0;
    std::shared_lock lock(fault_mutex);
    return fault_fn ? fault_fn(op, path) : 0;
}

Type type_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return Type::file;
    if (S_ISDIR(mode)) return Type::folder;
    if (S_ISLNK(mode)) return Type::link;
    if (S_ISFIFO(mode)) return Type::fifo;
    if (S_ISSOCK(mode)) return Type::socket;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return Type::device;
    return Type::unknown;
}

Type type_of_dirent(unsigned char t) {
    switch (t) {
    case DT_REG: return Type::file;
    case DT_DIR: return Type::folder;
    case DT_LNK: return Type::link;
    case DT_FIFO: return Type::fifo;
    case DT_SOCK: return Type::socket;
    case DT_CHR:
    case DT_BLK: return Type::device;
    default: return Type::unknown;
    }
}

CopyResult failed(int e, const std::string& path) { return {CopyStatus::failed, e, error_text(e, path)}; }

// The descriptor of an open folder.
int fd_of(const Dir& dir) { return static_cast<int>(dir.native()); }

// Closes a descriptor when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// A hidden name for a temporary beside the destination.
std::string temporary_name() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = ".vellumry-";
    std::uint64_t v = random();
    // Twelve base-36 digits, lowest first: 37 gives "11" and then ten zeros. A clash is still
    // possible, so callers create the name exclusively and draw another on EEXIST.
    for (int i = 0; i < 12; ++i, v /= 36) name += digits[v % 36];
    return name + ".tmp";
}

// Whether the user may write `st` (the owner's write bit counts for root too) reached through `fd`
// (or `name` in `fd`).
bool writable(int dirfd, const char* name, const struct stat& st) {
    // Root passes the access check below whatever the mode, so this line is what refuses a file of
    // mode 0444 to root.
    if (!(st.st_mode & S_IWUSR)) return false;
    return ::faccessat(dirfd, name, W_OK, AT_EACCESS) == 0;
}

constexpr size_t chunk = 8u << 20; // between stop tests

// The process's umask, read once from /proc (reading it through umask() would set it for a moment,
// under other threads' feet). Unknown: every bit, so that the mode is always set afterwards.
mode_t process_umask() {
    static const mode_t mask = [] {
        mode_t m = static_cast<mode_t>(~0u);
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned value = 0;
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    m = static_cast<mode_t>(value);
                    break;
                }
            std::fclose(f);
        }
        return m;
    }();
    return mask;
}

// Gives the unnamed temporary `fd` the name `name` in `dirfd`: straight from the descriptor where the
// process may (it needs CAP_DAC_READ_SEARCH), else through its /proc name.
int link_unnamed(int fd, const std::string& proc, int dirfd, const std::string& name) {
    static std::atomic<bool> empty_path_works{true};
    if (empty_path_works.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dirfd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        // These errors can mean that the descriptor form itself is not allowed or not known;
        // others, such as EEXIST, go back to the caller in errno.
        if (errno != EPERM && errno != ENOENT && errno != EINVAL) return -1;
        empty_path_works.store(false, std::memory_order_relaxed);
    }
    // The /proc name is a symbolic link, so it must be followed to reach the file itself.
    return ::linkat(AT_FDCWD, proc.c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW);
}

// Copies the rest of `in` into `out`: copy_file_range, else read and write. 0 or an error number.
int copy_data(int in, int out, const std::stop_token& stop, std::int64_t size_hint) {
    bool kernel_copy = true;
    std::unique_ptr<char[]> buffer;
    constexpr size_t buffer_size = 256 * 1024;
    (void)size_hint;
    for (;;) {
        if (stop.stop_requested()) return ECANCELED;
        if (kernel_copy) {
            // Null offsets make the call use and advance the positions of both descriptors, so the
            // read and write loop below can take over exactly where it stopped.
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
            if (n > 0) continue;
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM ||
                errno == ETXTBSY) {
                kernel_copy = false;
                continue;
            }
            return errno;
        }
        if (!buffer) buffer.reset(new char[buffer_size]);
        size_t copied = 0;
        // With full reads of 256 KiB this makes 32 rounds, 8 MiB, before the stop request is
        // looked at again.
        while (copied < chunk) {
            ssize_t n = ::read(in, buffer.get(), buffer_size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return 0;
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(out, buffer.get() + done, static_cast<size_t>(n - done));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    return errno;
                }
                done += w;
            }
            copied += static_cast<size_t>(n);
        }
    }
}

} // namespace

Dir::~Dir() { close(); }

Dir& Dir::operator=(Dir&& other) noexcept {
    if (this != &other) {
        close();
        native_ = other.native_;
        other.native_ = none;
    }
    return *this;
}

void Dir::close() {
    if (native_ >= 0) ::close(fd_of(*this));
    native_ = none;
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + name.size() + 1);
    out.append(folder);
    // Both "a" and "a/" joined with "b" give "a/b"; an empty folder gives "b", not "/b".
    if (!folder.empty() && folder.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string_view file_name_of(std::string_view path) {
    size_t cut = path.rfind('/');
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string error_text(int error, const std::string& path) {
    std::string text = "[Errno " + std::to_string(error) + "] " + std::strerror(error);
    if (!path.empty()) text += ": '" + path + "'";
    return text;
}

int open_dir(const std::string& path, Dir& out) {
    if (int e = injected(Op::open_dir, path)) return e;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    out = Dir(fd);
    return 0;
}

// Without follow, a link in the last place is refused instead of leading the walk out of the tree.
// The path only goes to the fault function; the opening uses parent and name.
int open_dir_at(const Dir& parent, const std::string& name, bool follow, Dir& out, const std::string& path) {
    if (int e = injected(Op::open_dir, path)) return e;
    int fd = ::openat(fd_of(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return errno;
    out = Dir(fd);
    return 0;
}

// The duplicate shares its reading position with the original, hence the rewind before the first
// entry, and one Dir must not be listed by two threads at once. After a read error out keeps the
// entries found so far.
int list_dir(const Dir& dir, std::vector<Entry>& out, const std::string& path) {
    out.clear();
    if (int e = injected(Op::list_dir, path)) return e;
    // readdir owns (and closes) its descriptor: give it a duplicate of ours.
    int fd = ::fcntl(fd_of(dir), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int e = errno;
        ::close(fd);
        return e;
    }
    ::rewinddir(d);
    int e = 0;
    for (;;) {
        // readdir returns null at the end and on an error alike; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        struct dirent* ent = ::readdir(d);
        if (!ent) {
            e = errno;
            break;
        }
        const char* n = ent->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        out.push_back({n, type_of_dirent(ent->d_type)});
    }
    ::closedir(d);
    return e;
}

// Without follow, a link is described itself and not its target. On failure out is left as it was,
// and the fault function receives the bare name here, not a path.
int stat_at(const Dir& parent, const std::string& name, bool follow, Info& out) {
    if (int e = injected(Op::stat, name)) return e;
    struct stat st {};
    if (::fstatat(fd_of(parent), name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return errno;
    out.type = type_of_mode(st.st_mode);
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    out.mode = static_cast<std::uint32_t>(st.st_mode);
    out.size = static_cast<std::int64_t>(st.st_size);
    return 0;
}

int make_dir_at(const Dir& parent, const std::string& name, const std::string& path) {
    if (int e = injected(Op::make_dir, path)) return e;
    struct stat st {};
    // Looked up before the permission test, so an existing name is reported as EEXIST even in a
    // read-only folder; a dangling link counts as existing.
    if (::fstatat(fd_of(parent), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    // Root would create it anyway: a folder is refused where a file would be.
    if (::fstat(fd_of(parent), &st) != 0) return errno;
    if (!writable(fd_of(parent), ".", st)) return EACCES;
    if (::mkdirat(fd_of(parent), name.c_str(), 0777) != 0) return errno;
    return 0;
}

// Creates missing parents first by calling itself: "a/b/c" asks for "a/b", which asks for "a". An
// existing folder is success, and parents already made stay if a later step fails.
int make_dirs(const std::string& path) {
    if (int e = injected(Op::make_dir, path)) return e;
    if (path.empty()) return ENOENT;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
    // Trailing slashes are skipped before the parent is cut off: "a/b//" has its last other
    // character at 2 and the slash before it at 1, so the parent is "a".
    size_t cut = path.find_last_not_of('/');
    cut = cut == std::string::npos ? std::string::npos : path.rfind('/', cut);
    if (cut != std::string::npos && cut > 0) {
        if (int e = make_dirs(path.substr(0, cut)); e != 0) return e;
    }
    {
        std::string above = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
        if (::stat(above.c_str(), &st) != 0) return errno;
        if (!writable(AT_FDCWD, above.c_str(), st)) return EACCES;
    }
    // Another process may create the folder between the test and this call; EEXIST is therefore
    // let through and the stat below decides whether it is a folder.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : EEXIST;
}

// Examines source and destination, fills a temporary, then puts it in place. A link at the
// destination is replaced itself, not written through.
CopyResult copy_file_at(const Dir& src_parent, const std::string& src_name, bool follow_links, const Dir& dst_parent,
                        const std::string& dst_name, const std::stop_token& stop, const std::string& src_path,
                        const std::string& dst_path) {
    if (int e = injected(Op::open_file, src_path)) return failed(e, src_path);
    // O_NONBLOCK keeps the opening of a named pipe from waiting for a writer. The type is then
    // judged on the open descriptor, so the file tested is the file read.
    Fd in(::openat(fd_of(src_parent), src_name.c_str(),
                   O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW)));
    if (in.fd < 0) return failed(errno, src_path);
    struct stat src {};
    if (::fstat(in.fd, &src) != 0) return failed(errno, src_path);
    if (S_ISDIR(src.st_mode)) return failed(EISDIR, src_path);
    if (!S_ISREG(src.st_mode)) return {CopyStatus::special, 0, {}};
    // The source entry itself (a link where links are followed), to tell a copy onto itself.
    struct stat src_entry = src;
    if (follow_links && ::fstatat(fd_of(src_parent), src_name.c_str(), &src_entry, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(errno, src_path);

    // The folder that receives the file, and the name in it: an existing folder at the destination
    // (not a link to one) receives the file under its own name.
    int dirfd = fd_of(dst_parent);
    std::string name = dst_name;
    std::string shown = dst_path;
    Fd inner;
    struct stat there {};
    bool exists = ::fstatat(dirfd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(there.st_mode)) {
        inner.fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (inner.fd < 0) return failed(errno, dst_path);
        dirfd = inner.fd;
        name = src_name;
        shown = dst_path + "/" + src_name;
        exists = ::fstatat(dirfd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && S_ISDIR(there.st_mode)) return failed(EISDIR, shown);
    }
    // Device and inode identify a file, so a hard link under another name counts as the same file
    // too.
    if (exists && ((there.st_dev == src.st_dev && there.st_ino == src.st_ino) ||
                   (there.st_dev == src_entry.st_dev && there.st_ino == src_entry.st_ino)))
        return {CopyStatus::failed, 0, "'" + src_path + "' and '" + shown + "' are the same file"};
    // A rename asks for write permission on the folder, not on the file it replaces, so a
    // read-only file would be lost without this test.
    if (exists && S_ISREG(there.st_mode) && !writable(dirfd, name.c_str(), there)) return failed(EACCES, shown);
    struct stat folder {};
    if (::fstat(dirfd, &folder) != 0) return failed(errno, shown);
    if (!writable(dirfd, ".", folder)) return failed(EACCES, shown);

    // The data into a temporary of this folder; only a complete copy goes into place.
    if (int e = injected(Op::create_temp, shown)) return failed(e, shown);
    mode_t mode = src.st_mode & 0777;
    std::string temp;
    // An unnamed file vanishes with its descriptor, even if the process dies. An empty temp marks
    // this case for discard and for the placing below.
    Fd out(::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (out.fd < 0) {
        for (int tries = 0; tries < 16 && out.fd < 0; ++tries) {
            temp = temporary_name();
            out.fd = ::openat(dirfd, temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
            if (out.fd < 0 && errno != EEXIST) break;
        }
        if (out.fd < 0) return failed(errno, shown);
    }
    auto discard = [&] {
        if (!temp.empty()) ::unlinkat(dirfd, temp.c_str(), 0);
    };
    int e = injected(Op::write_data, shown);
    if (e == 0) e = copy_data(in.fd, out.fd, stop, src.st_size);
    // The umask may have taken bits off the mode asked for at creation.
    if (e == 0 && (mode & ~process_umask()) != mode && ::fchmod(out.fd, mode) != 0) e = errno;
    if (e != 0) {
        discard();
        if (e == ECANCELED) return {CopyStatus::stopped, 0, {}};
        return failed(e, shown);
    }
    if (int f = injected(Op::place, shown)) {
        discard();
        return failed(f, shown);
    }
    if (temp.empty()) {
        // An unnamed temporary: give it its name, straight when nothing is there, else a hidden name
        // first and then over what is there.
        std::string proc = "/proc/self/fd/" + std::to_string(out.fd);
        // linkat does not replace an existing name. If something appeared there since the lookup,
        // EEXIST leads on to the hidden name and the rename.
        if (!exists && link_unnamed(out.fd, proc, dirfd, name) == 0) return {};
        if (!exists && errno != EEXIST) return failed(errno, shown);
        for (int tries = 0; tries < 16; ++tries) {
            temp = temporary_name();
            if (link_unnamed(out.fd, proc, dirfd, temp) == 0) break;
            int le = errno;
            temp.clear();
            if (le != EEXIST) return failed(le, shown);
        }
        if (temp.empty()) return failed(EEXIST, shown);
    }
    // Both names are in one folder, so the rename puts the file there in one step: others see the
    // old entry or the complete new one.
    if (::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) {
        int re = errno;
        discard();
        return failed(re, shown);
    }
    return {};
}

// Copies the link's text unchanged, so a relative target is then read from the destination's
// folder. Unlike in copy_file_at, an existing folder at the destination is an error, not a
// receiver.
CopyResult copy_link_at(const Dir& src_parent, const std::string& src_name, const Dir& dst_parent,
                        const std::string& dst_name, const std::string& src_path, const std::string& dst_path) {
    if (int e = injected(Op::read_link, src_path)) return failed(e, src_path);
    std::string target(4096, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(fd_of(src_parent), src_name.c_str(), target.data(), target.size());
        if (n < 0) return failed(errno, src_path);
        // readlinkat cuts a long text without saying so: a completely filled buffer may hold a cut
        // one, so it is doubled, 4096 to 8192, and read again.
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    struct stat there {};
    bool exists = ::fstatat(fd_of(dst_parent), dst_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(there.st_mode)) return failed(EISDIR, dst_path);
    struct stat src {};
    if (::fstatat(fd_of(src_parent), src_name.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno, src_path);
    if (exists && there.st_dev == src.st_dev && there.st_ino == src.st_ino)
        return {CopyStatus::failed, 0, "'" + src_path + "' and '" + dst_path + "' are the same file"};
    struct stat folder {};
    if (::fstat(fd_of(dst_parent), &folder) != 0) return failed(errno, dst_path);
    if (!writable(fd_of(dst_parent), ".", folder)) return failed(EACCES, dst_path);
    if (int e = injected(Op::place, dst_path)) return failed(e, dst_path);
    if (!exists) {
        if (::symlinkat(target.c_str(), fd_of(dst_parent), dst_name.c_str()) == 0) return {};
        // symlinkat does not replace an existing name, so an occupied one goes on to a hidden link
        // that is renamed over it.
        if (errno != EEXIST) return failed(errno, dst_path);
    }
    std::string temp;
    for (int tries = 0; tries < 16; ++tries) {
        temp = temporary_name();
        if (::symlinkat(target.c_str(), fd_of(dst_parent), temp.c_str()) == 0) break;
        int e = errno;
        temp.clear();
        if (e != EEXIST) return failed(e, dst_path);
    }
    if (temp.empty()) return failed(EEXIST, dst_path);
    if (::renameat(fd_of(dst_parent), temp.c_str(), fd_of(dst_parent), dst_name.c_str()) != 0) {
        int e = errno;
        ::unlinkat(fd_of(dst_parent), temp.c_str(), 0);
        return failed(e, dst_path);
    }
    return {};
}

// Waits until running fault functions have returned, then swaps. An empty function turns injection
// off. The flag is stored last, so a thread that sees it set finds the function in place.
void set_fault(Fault fault) {
    std::unique_lock lock(fault_mutex);
    fault_fn = std::move(fault);
    fault_set.store(static_cast<bool>(fault_fn), std::memory_order_release);
}

} // namespace platform::tree
