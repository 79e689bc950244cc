// The notification-area icon on a Linux desktop: its D-Bus side is the module vellumry-tray.so
// (platform/linux/tray_module.cpp), loaded beside the executable the first time an icon is shown.
#include <string>

#include "core/error.hpp"
#include "core/log.hpp"
#include "platform/platform.hpp"
#include "platform/linux/tray_module.hpp"
#include "platform/tray.hpp"

namespace platform {
namespace {

void log_from_module(const char* line) { core::log::err(line); }

detail::TrayServe tray_module() {
    // Loaded once, on first need; a failed load is tried again at the next need.
    static const detail::TrayServe serve = [] {
        const std::string name = "vellumry-tray.so";
        std::string failure;
        void* handle = load_module_beside_executable(name, &failure);
        if (!handle) throw core::Error("the tray module " + name + " cannot be loaded: " + failure, "OSError");
        auto entry = reinterpret_cast<detail::TrayServe>(module_symbol(handle, VELLUMRY_TRAY_SERVE));
        if (!entry) throw core::Error("the tray module " + name + " lacks its entry point", "OSError");
        return entry;
    }();
    return serve;
}

} // namespace

void run_tray(const TrayIcon& icon, const TrayPlace& place, const std::function<void(bool shown)>& shown,
              std::stop_token stop) {
    detail::TrayServe serve = tray_module();
    std::string error;
    if (!serve(&icon, &place, &shown, &stop, log_from_module, &error)) throw core::Error(error);
}

} // namespace platform
