#pragma once
// The notification-area icon's D-Bus side lives in a module of its own (vellumry-tray.so), loaded by
// the icon's thread when it starts: sdbus-c++ and libsystemd bring eight libraries into the process,
// which every start would otherwise load before `main`, the window's start among them, with or
// without an icon. Shared by the tray's loader (tray.cpp) and the module (tray_module.cpp) only.
#include <functional>
#include <stop_token>
#include <string>

#include "platform/tray.hpp"

namespace platform::detail {

// The module's entry point: serves `icon` as run_tray says, until `stop` is requested. Lines for
// standard error go to `log`. Returns true when the icon's service ended as it may (a stop, or no
// session bus), or false with the failure's text in `error`; nothing is thrown across the module's edge.
using TrayServe = bool (*)(const TrayIcon* icon, const TrayPlace* place, const std::function<void(bool)>* shown,
                           std::stop_token* stop, void (*log)(const char*), std::string* error);

} // namespace platform::detail

// The name under which the module exports its entry point.
#define VELLUMRY_TRAY_SERVE "vellumry_tray_serve"
