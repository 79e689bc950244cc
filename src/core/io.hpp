#pragma once
#include <string>
#include <string_view>

namespace core {

// Writes all of `bytes` to the descriptor, going on after interruptions and partial writes.
// Returns 0, or the error number of the write that failed.
int write_all(int fd, std::string_view bytes);

// The kinds of file that are not regular files.
enum class FileKind { directory, named_pipe, character_device, block_device, socket, symbolic_link, other };

// Why a file that is not a regular one is refused, naming it as `shown` (the path
// in quotes): "[Errno 21] Is a directory: 'path'" for a folder, as the system tells it, and
// "not a regular file (a named pipe): 'path'" for the kinds that have no error number of their own.
std::string not_regular_file_text(FileKind kind, std::string_view shown);

} // namespace core
