#pragma once
// What every program the process starts gets (shared by the launcher and the process runner): the
// environment as it was at the start of the process.
#include <string>

namespace platform::windows {

// The environment block for CreateProcessW (CREATE_UNICODE_ENVIRONMENT): the remembered one, else the
// process's own as it is now. Each "NAME=value" ends with a NUL, the block with another.
std::wstring child_environment_block();

} // namespace platform::windows
