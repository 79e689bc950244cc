#pragma once
// The checks that keep the single-instance lock the user's own on Linux. Without XDG_RUNTIME_DIR the
// lock lives in the shared temporary folder, where another user could otherwise create (and hold) a
// file of the predictable name first and turn every start into a hand-off to that user's listener.
// Each function takes the owner it expects, so that tests, which run as root, can play another user.
#include <sys/types.h>

#include <string>

#include "platform/platform.hpp"

namespace platform::posix {

// "<parent>/vellumry-<owner>": made with mode 0700 when missing, then accepted only when lstat finds
// a real directory (no symbolic link) owned by `owner` with no permission bits for group or others.
// Raises core::Error otherwise.
std::string own_folder(const std::string& parent, uid_t owner);

// take_instance_lock, refusing (core::Error) a lock file that is not a regular file owned by `owner`.
LockAttempt take_instance_lock(const std::string& path, uid_t owner);

} // namespace platform::posix
