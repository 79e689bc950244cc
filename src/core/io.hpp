#pragma once
#include <string_view>

namespace core {

// Writes all of `bytes` to the descriptor, going on after interruptions and partial writes.
// Returns 0, or the error number of the write that failed.
int write_all(int fd, std::string_view bytes);

} // namespace core
