#pragma once
// The standard boxes and dialogs that the system draws itself. On Windows Tk's message boxes and file
// and folder dialogs are the system's own, each waiting in a modal loop of the system's; on X11 Tk draws
// them as windows of its own, which end with its variables (no system box there).

namespace platform {

// Ends every box and dialog the system shows for the calling thread as their cancel would (from inside
// their own wait, on the thread that shows them): each returns "cancel" to its caller. Returns how many
// it ended.
int end_system_boxes();

} // namespace platform
