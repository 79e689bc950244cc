// Windows: MessageBoxW and the common file and folder dialogs are dialog windows (the class "#32770")
// of the calling thread, each in its own modal loop. A dialog with a Cancel button is ended by that
// button's command, as the user's press would (a file dialog then reports a cancel to its caller); a
// message box without one (OK alone, yes and no) by EndDialog, which ends its loop the same way once the
// handler that asked has returned to it.
#include <windows.h>

#include "platform/system_boxes.hpp"

namespace platform {

int end_system_boxes() {
    int ended = 0;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM count) -> BOOL {
            wchar_t name[16] = {};
            if (!GetClassNameW(window, name, 16) || lstrcmpW(name, L"#32770") != 0) return TRUE;
            HWND cancel = GetDlgItem(window, IDCANCEL);
            bool done = cancel ? PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                              reinterpret_cast<LPARAM>(cancel)) != 0
                               : EndDialog(window, IDCANCEL) != 0;
            if (done) ++*reinterpret_cast<int*>(count);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ended));
    return ended;
}

} // namespace platform
