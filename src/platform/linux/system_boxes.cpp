// X11: Tk draws its boxes and dialogs itself; the system shows none.
#include "platform/system_boxes.hpp"

namespace platform {

int end_system_boxes() { return 0; }

} // namespace platform
