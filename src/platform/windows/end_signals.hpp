#pragma once
// The Windows side of the end-signal watch, beside platform/end_signals.hpp: the class of the hidden
// top-level window that receives the session's end (tests send it the messages a log-off sends).
// The watch names what it calls back with: "WM_ENDSESSION", and the console's events by their
// constants' names ("CTRL_C_EVENT", "CTRL_BREAK_EVENT", "CTRL_CLOSE_EVENT", "CTRL_LOGOFF_EVENT",
// "CTRL_SHUTDOWN_EVENT").
namespace platform::windows {

inline constexpr wchar_t end_signal_window_class[] = L"VellumryEndSessionWindow";

} // namespace platform::windows
