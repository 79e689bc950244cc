#pragma once
// The one way config.ini is read and written. A read takes the whole file once and checks that it is
// UTF-8; a write replaces the whole file in one step (a temporary file beside it, flushed to disk,
// renamed over it), keeping the file's mode and writing the target of a symbolic link, so a failed
// write leaves the old file as it was. Failures raise core::Error with the system's text.
#include <string>
#include <string_view>

namespace config::file {

// True when anything (a file or a folder) exists at `path`, following symbolic links.
bool exists(const std::string& path);

// The whole content. Raises when the file cannot be opened or read, or is not valid UTF-8.
std::string read(const std::string& path);

// Replaces the content with `bytes` (creates the file when it is missing).
void write(const std::string& path, std::string_view bytes);

// Deletes the file (for a symbolic link, the file it points at).
void remove(const std::string& path);

// Test seam: the next operation of the kind fails with `error_text` (root ignores permission bits, so
// tests cannot make the file system refuse by chmod). `write` fails while the temporary file is
// written, `rename` when it would replace the file.
enum class Op { read, write, rename, remove };
void fail_next(Op op, std::string error_text);
void clear_faults();

} // namespace config::file
