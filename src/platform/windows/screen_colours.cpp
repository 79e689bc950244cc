#include "platform/screen_colours.hpp"

namespace platform {

// Tk on Windows makes its colours itself: there is no server to spare the questions.
void answer_screen_colours_locally() {}

long screen_colours_answered_locally() { return 0; }

} // namespace platform
