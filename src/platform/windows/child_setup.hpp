#pragma once
// What every program the process starts gets (shared by the launcher and the process runner): the
// environment as it was at the start of the process, and only the handles passed on purpose.
#include <windows.h>

#include <string>
#include <vector>

namespace platform::windows {

// The environment block for CreateProcessW (CREATE_UNICODE_ENVIRONMENT): the remembered one, else the
// process's own as it is now. Each "NAME=value" ends with a NUL, the block with another.
std::wstring child_environment_block();

// The attribute list that lets a started program inherit these handles and no other (each must be
// inheritable; duplicates and empty handles are left out). Without any handle there is no list:
// start the program without inheritance then.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles);
    ~InheritedHandles();
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    // For STARTUPINFOEXW::lpAttributeList, with EXTENDED_STARTUPINFO_PRESENT; null when there is none.
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

} // namespace platform::windows
