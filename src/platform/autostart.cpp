// The start-with-system entry's test seam, shared by both systems' sides.
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/autostart.hpp"

namespace platform {
namespace {

std::mutex fault_mutex;
std::optional<std::string> next_fault;

} // namespace

void fail_next_autostart_write(std::string error_text) {
    std::lock_guard lock(fault_mutex);
    next_fault = std::move(error_text);
}

std::optional<std::string> take_autostart_fault() {
    std::lock_guard lock(fault_mutex);
    std::optional<std::string> fault;
    fault.swap(next_fault);
    return fault;
}

} // namespace platform
