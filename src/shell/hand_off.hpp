#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/loopback.hpp"

#include "ui/dialogs.hpp"

namespace shell {

// Who owns the socket listening on 127.0.0.1 at a port (platform::loopback_listener_owner; tests put
// their own in its place).
using ListenerOwner = std::function<platform::PeerOwner(std::uint16_t port)>;

// The hand-off of a second start to the running copy: asks it over the loopback port to show its
// window and prints its reply (its control characters escaped). A refused connection is tried again
// every `retry_every` for up to `retry_for` (the running copy may hold the lock before it listens).
// Before anything is sent, the listener must belong to our own user. A network failure (refused,
// reset, timed out) or a listener of another user gets an error box.
void hand_off_to_running_copy(ui::Dialogs& dialogs, uint16_t port = 1216,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5),
                              std::chrono::milliseconds retry_for = std::chrono::seconds(5),
                              const ListenerOwner& listener_owner = platform::loopback_listener_owner,
                              std::chrono::milliseconds retry_every = std::chrono::milliseconds(100));

} // namespace shell
