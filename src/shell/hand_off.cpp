#include "shell/hand_off.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace shell {

void hand_off_to_running_copy(ui::Dialogs& dialogs, uint16_t port, std::chrono::milliseconds timeout) {
    platform::Exchange reply = platform::tcp_request("127.0.0.1", port, "show_window", 1024, timeout);
    if (reply.ok) {
        core::log::out("來自Vellumry網連的回應: " + core::decode_utf8_lenient(reply.reply));
        return;
    }
    dialogs.error("錯誤",
                  core::fill("啟動Vellumry工具失敗，因為已有Vellumry工具的背景程式在執行。嘗試打開視窗失敗 {}", {reply.error}));
}

} // namespace shell
