#pragma once
// auto_open_list: the AutoOpen lines of the last parse, in file order. The parse builds a new list aside
// and installs it in one step, so a reader on another thread (the scheduler) copies either the old
// list, an empty one or the new one whole, never a list being filled.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace config {

class AutoOpenList {
public:
    using List = std::vector<std::string>;

    // Replaces the list by `list`; the list a reader took before stays as it was.
    void install(List list);
    // The current list, shared (never changed after it was installed).
    std::shared_ptr<const List> snapshot() const;
    // A copy of the current list.
    List copy() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const List> list_ = std::make_shared<const List>();
};

} // namespace config
