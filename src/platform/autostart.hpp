#pragma once
// The start-with-system entry: the system starts the program with `--background` each time the user
// logs on. Written whole each time; never read or removed. On Linux an XDG autostart entry, on Windows
// the per-user Run value.
#include <optional>
#include <string>

namespace platform {

// The program's executable in `root_dir` (on Linux "vellumry", on Windows "vellumry.exe"), whatever the
// running file is called.
std::string program_in(const std::string& root_dir);

// Why `program` cannot be put into an entry that starts it (a control character or invalid UTF-8 in
// its path), as a text for the user; nothing when it can.
std::optional<std::string> autostart_refusal(const std::string& program);

// Writes the entry that starts `program` with `--background`; `folder` is where the entry goes (empty:
// the user's autostart folder, $XDG_CONFIG_HOME/autostart or ~/.config/autostart). Returns the file
// written. Raises core::Error (with the system's text and the path) when it cannot be written, leaving
// the entry as it was, and when `program` cannot be put into the entry (a control character or
// invalid UTF-8 in it).
std::string write_autostart_entry(const std::string& program, const std::string& folder = {});

// The Exec value of a Desktop Entry that runs `program` with `--background`, as GLib's launcher reads
// it: the path in double quotes with the quoting and string escapes of the Desktop Entry rules; a
// path with a percent sign is started by /bin/sh, which gets it as an argument. Raises core::Error
// when autostart_refusal gives a reason.
std::string desktop_exec_value(const std::string& program);

// Test seam (CI runs as root, which no permission bit stops): the next entry write fails with
// `error_text` once its temporary file is being written.
void fail_next_autostart_write(std::string error_text);

} // namespace platform
