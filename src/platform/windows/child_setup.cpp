// The handles a started program inherits.
#include "platform/windows/child_setup.hpp"

#include <algorithm>

namespace platform::windows {

InheritedHandles::InheritedHandles(std::vector<HANDLE> handles) {
    for (HANDLE h : handles)
        if (h && h != INVALID_HANDLE_VALUE && std::find(handles_.begin(), handles_.end(), h) == handles_.end())
            handles_.push_back(h);
    if (handles_.empty()) return;
    // This first call is expected to fail: with no buffer it only reports the bytes that a list of
    // one attribute needs.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    // The list keeps a pointer into `handles_`, not a copy, so that vector must stay unchanged
    // while the list is in use.
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
        ::DeleteProcThreadAttributeList(list);
        return;
    }
    // Set only once the list is complete, so the destructor never deletes one that failed halfway.
    list_ = list;
}

InheritedHandles::~InheritedHandles() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
}

} // namespace platform::windows
