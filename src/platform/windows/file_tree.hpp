#pragma once
// What the Windows side of the file tree adds to platform/file_tree.hpp, for its own tests: the error
// numbers of Win32 errors. Only platform/windows/ and its tests include this header.
#include "platform/file_tree.hpp"

namespace platform::tree {

// The C runtime's error number of a Win32 error, as the file tree's calls return it: ENOENT for a file
// or path not found, EACCES for access denied and sharing violations, and so on. An error without a
// counterpart keeps its code, and error_text names it as "[WinError n] <the system's text>".
int errno_of_win32(unsigned long code);

} // namespace platform::tree
