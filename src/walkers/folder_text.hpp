#pragma once
// What the walker windows make of a chosen folder's text: its short display form, and whether it
// names a folder on a network share, where the quick search does not go.
#include <string>
#include <string_view>

namespace walkers {

// The folder itself when it has at most 30 characters (code points), else its first 27 followed by
// "...". Bytes that are not UTF-8 show as U+FFFD.
std::string display_form(std::string_view folder);

// The drive part of a path by the Windows rules: "D:" for "D:/Games"; "//server/share" (either slash)
// for a path on a share; empty for any other path.
std::string drive_part(std::string_view path);

// A folder on a network share: a drive part that does not end in ":" (a share named by its server),
// or a share that the desktop mounted through GVfs (/run/user/<uid>/gvfs/smb-share:...). A mapped
// drive letter, or a network file system mounted as a local folder, is not one.
bool on_network_share(std::string_view path);

} // namespace walkers
