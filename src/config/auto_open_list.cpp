#include "config/auto_open_list.hpp"

namespace config {

void AutoOpenList::install(List list) {
    auto fresh = std::make_shared<const List>(std::move(list));
    std::lock_guard lock(mutex_);
    list_.swap(fresh);
    // The old list is released outside the lock (when `fresh` goes), or by its last reader.
}

std::shared_ptr<const AutoOpenList::List> AutoOpenList::snapshot() const {
    std::lock_guard lock(mutex_);
    return list_;
}

AutoOpenList::List AutoOpenList::copy() const { return *snapshot(); }

} // namespace config
