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

// Why `program` cannot be put into an entry that starts it, as a text for the user; nothing when it
// can. Both systems refuse a control character or invalid UTF-8 in the path; Windows also refuses a
// double quotation mark, which the quoted path of its command line cannot hold.
std::optional<std::string> autostart_refusal(const std::string& program);

// The command the entry holds, which the system runs at log-on to start `program` with `--background`.
// On Linux the Exec value of a Desktop Entry, as GLib's launcher reads it: the path in double quotes
// with the quoting and string escapes of the Desktop Entry rules; a path with a percent sign is started
// by /bin/sh, which gets it as an argument. On Windows the Run value's data: the path in double quotes,
// then " --background". Raises core::Error when autostart_refusal gives a reason.
std::string autostart_command(const std::string& program);

// Writes the entry that starts `program` with `--background`, and returns where it went. `place` is
// where the entry goes; empty, the system's own place:
//   - Linux: a folder (empty: the user's autostart folder, $XDG_CONFIG_HOME/autostart or
//     ~/.config/autostart); the file written is returned.
//   - Windows: a key under HKEY_CURRENT_USER (empty: Software\Microsoft\Windows\CurrentVersion\Run),
//     made when missing, that gets the string value "Vellumry AutoRun"; the key's full name
//     ("HKEY_CURRENT_USER\...") is returned.
// Raises core::Error (with the system's text and the place) when it cannot be written, leaving the
// entry as it was, and when `program` cannot be put into the entry (autostart_refusal).
std::string write_autostart_entry(const std::string& program, const std::string& place = {});

// Test seam (CI runs as root, which no permission bit stops): the next entry write fails with
// `error_text` once the entry is being written, before anything of it is in place.
void fail_next_autostart_write(std::string error_text);

} // namespace platform
