#pragma once
#include <chrono>
#include <cstdint>

#include "ui/dialogs.hpp"

namespace shell {

// The hand-off of a second start to the running copy: asks it over the loopback port to show its
// window and prints its reply (its control characters escaped); a network failure (refused, reset,
// timed out) gets an error box.
void hand_off_to_running_copy(ui::Dialogs& dialogs, uint16_t port = 1216,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace shell
