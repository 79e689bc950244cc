#pragma once
// What a descriptor of the process leads to (a terminal, a pipe, a file), comparable with what it led to
// at another time: whether a redirected standard stream was given back as it was.
#include <ostream>

#ifdef _WIN32
#include <io.h>
#include "support/windows_headers.hpp"
#else
#include <sys/stat.h>
#endif

namespace testing_support {

#ifdef _WIN32
// A handle of its own to the object the descriptor's handle leads to; two are the same stream when the
// system says their handles name one object.
class StreamIdentity {
public:
    explicit StreamIdentity(int fd) {
        HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
        if (h != INVALID_HANDLE_VALUE && h != nullptr)
            DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &handle_, 0, FALSE, DUPLICATE_SAME_ACCESS);
    }
    ~StreamIdentity() {
        if (handle_) CloseHandle(handle_);
    }
    StreamIdentity(const StreamIdentity&) = delete;
    StreamIdentity& operator=(const StreamIdentity&) = delete;
    bool operator==(const StreamIdentity& other) const {
        using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
        static const auto compare = reinterpret_cast<Compare>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CompareObjectHandles")));
        return handle_ && other.handle_ && compare && compare(handle_, other.handle_);
    }
    friend std::ostream& operator<<(std::ostream& o, const StreamIdentity& s) { return o << "handle " << s.handle_; }

private:
    HANDLE handle_ = nullptr;
};
#else
// The device and inode the descriptor leads to.
class StreamIdentity {
public:
    explicit StreamIdentity(int fd) {
        struct stat st {};
        ::fstat(fd, &st);
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    bool operator==(const StreamIdentity& other) const { return device_ == other.device_ && inode_ == other.inode_; }
    friend std::ostream& operator<<(std::ostream& o, const StreamIdentity& s) {
        return o << "device " << s.device_ << " inode " << s.inode_;
    }

private:
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
#endif

} // namespace testing_support
