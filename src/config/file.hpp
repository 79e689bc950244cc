#pragma once
// The one way config.ini is read and written. A read opens the file without waiting (a named pipe
// cannot hold the start up), takes it only when it is a regular file of at most max_config_bytes,
// reads it whole once through that one descriptor and checks that it is UTF-8. A write replaces the
// whole file in one step (a temporary file beside it, flushed to disk, renamed over it), keeping the
// file's mode and writing the target of a symbolic link, so a failed write leaves the old file as it
// was; it never replaces, nor does remove delete, anything that is not a regular file (a link to
// /dev/zero, a named pipe, a folder), nor replaces a file without its owner's write permission.
// A symbolic link is followed only when it belongs to the user the program runs as: reads, writes
// and removes through a link of another user fail (a link planted in a shared folder cannot lead
// them to another file). On Windows a reparse point (a symbolic link, a junction) is not followed at
// all: it is refused like any other file that is not regular. Failures raise core::Error with the
// system's text and the path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace config::file {

// The largest config.ini read: 64 MiB, room for about nine hundred thousand books at the usual 70
// bytes a line. A parse holds about three times the file in memory, so a larger file is refused
// whole rather than read without end (a link to /dev/zero, a file that keeps growing).
inline constexpr std::uint64_t max_config_bytes = 64ull * 1024 * 1024;

// True when anything (a file or a folder) exists at `path`, following symbolic links; also for a link
// that is not followed (of another user), whose read then fails.
bool exists(const std::string& path);

// The whole content. Raises when the file cannot be opened or read, is not a regular file, is larger
// than max_config_bytes (also when it grows past that while it is read), or is not valid UTF-8.
std::string read(const std::string& path);

// Replaces the content with `bytes` (creates the file when it is missing). Raises, leaving everything
// as it was, when what the path leads to exists and is not a regular file.
void write(const std::string& path, std::string_view bytes);

// Deletes the file (for a symbolic link, the file it points at). Raises when that is not a regular file.
void remove(const std::string& path);

// Deletes the temporary files that writes of the file at `cfg_path` left behind when their process
// was ended in the middle (`.config.ini.tmp-<pid>-<n>` beside the file a link leads to), whose
// writing process no longer exists. Temporaries of a living process and every other name are left
// alone. Logs an "[info]" line for each file deleted; never raises (what cannot be examined or
// deleted is logged and left). Returns how many files it deleted.
std::size_t remove_stale_temporaries(const std::string& cfg_path);

// Test seam: the next operation of the kind fails with `error_text` (root ignores permission bits, so
// tests cannot make the file system refuse by chmod). `write` fails while the temporary file is
// written, `rename` when it would replace the file, `remove` when a file would be deleted (by remove
// or remove_stale_temporaries).
enum class Op { read, write, rename, remove };
void fail_next(Op op, std::string error_text);
void clear_faults();

} // namespace config::file
