// Single instance on Linux: an advisory flock on a close-on-exec file. Deleting a held file succeeds
// here, so the file is only ever deleted by the process that holds the lock, at its end. A lock file
// that another user made is never used: whoever holds it could answer our second starts.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error.hpp"
#include "platform/linux/owned_files.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace {

core::Error os_error(const std::string& what, int e, const std::string& path) {
    return core::Error("[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": '" + path + "' (" + what + ")",
                       "OSError");
}

bool same_file(int fd, const std::string& path) {
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

class FlockLock final : public InstanceLock {
public:
    FlockLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~FlockLock() override {
        // Still holding the lock: nobody else can be using this file now.
        if (same_file(fd_, path_)) ::unlink(path_.c_str());
        ::close(fd_);
    }

private:
    int fd_;
    std::string path_;
};

} // namespace

LockAttempt take_instance_lock(const std::string& path) { return posix::take_instance_lock(path, ::geteuid()); }

LockAttempt posix::take_instance_lock(const std::string& path, uid_t owner) {
    // The holder deletes the file at its end; a starter that opened the old file meanwhile finds the
    // path naming another file once it has the lock, and tries again on the new one.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) throw os_error("open", errno, path);
        // Looked at through the descriptor: the file we would lock, whatever the path names by now.
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            int e = errno;
            ::close(fd);
            throw os_error("fstat", e, path);
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != owner) {
            ::close(fd);
            throw core::Error("the lock file '" + path + "' is not ours: " +
                                  (S_ISREG(st.st_mode) ? "it belongs to user " + std::to_string(st.st_uid)
                                                       : std::string("it is not a regular file")),
                              "OSError");
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK) return {LockOutcome::held_elsewhere, nullptr};
            throw os_error("flock", e, path);
        }
        if (same_file(fd, path)) return {LockOutcome::taken, std::make_unique<FlockLock>(fd, path)};
        ::close(fd);
    }
    throw core::Error("the lock file '" + path + "' keeps changing", "OSError");
}

} // namespace platform
