#pragma once
// What every program the process starts inherits (shared by the launcher and the process runner):
// the standard streams and the environment as they were at the start of the process.
#include <mutex>

namespace platform::posix {

// Guards the two below; held across a spawn so the remembered streams stay open until the child has
// them.
extern std::mutex streams_mutex;
// Duplicates of fds 0-2 as they were at the start, close-on-exec; -1 when not remembered.
extern int remembered_streams[3];
// The environment for a child (streams_mutex held): the remembered one, else the process's own.
char* const* child_environment();

} // namespace platform::posix
