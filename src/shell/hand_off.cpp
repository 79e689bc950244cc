#include "shell/hand_off.hpp"

#include <thread>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace shell {
namespace {

// Whatever answers on the port may send bytes that a terminal would act on (ESC sequences, NUL):
// the C0 and C1 controls and DEL are shown as \xNN, the way Python's repr of a str shows them, and
// every printable character, ASCII or not, as it is. `text` is valid UTF-8.
std::string printable(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        unsigned control = 0x100; // none
        if (byte < 0x20 || byte == 0x7F) {
            control = byte;
        } else if (byte == 0xC2 && i + 1 < text.size()) {
            // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                control = next;
                ++i;
            }
        }
        if (control == 0x100) {
            out += text[i];
            continue;
        }
        out += "\\x";
        out += hex[control >> 4];
        out += hex[control & 0xF];
    }
    return out;
}

} // namespace

void hand_off_to_running_copy(ui::Dialogs& dialogs, uint16_t port, std::chrono::milliseconds timeout,
                              std::chrono::milliseconds retry_for, const ListenerOwner& listener_owner,
                              std::chrono::milliseconds retry_every) {
    // Whoever listens on the port would get the request and could answer anything: only a listener
    // of our own user is the running copy.
    std::string place = "127.0.0.1:" + std::to_string(port);
    auto check_owner = [&]() -> std::string {
        switch (listener_owner(port)) {
        case platform::PeerOwner::ours: return {};
        case platform::PeerOwner::other: return place + " 屬於另一個使用者的程式";
        case platform::PeerOwner::unknown: break;
        }
        return "無法確認 " + place + " 屬於哪個使用者";
    };
    auto give_up_at = std::chrono::steady_clock::now() + retry_for;
    platform::Exchange reply;
    for (;;) {
        reply = platform::tcp_request("127.0.0.1", port, "show_window", 1024, timeout, check_owner);
        if (!reply.refused || std::chrono::steady_clock::now() + retry_every > give_up_at) break;
        std::this_thread::sleep_for(retry_every);
    }
    if (reply.ok) {
        core::log::out("來自Vellumry網連的回應: " + printable(core::decode_utf8_lenient(reply.reply)));
        return;
    }
    dialogs.error("錯誤",
                  core::fill("啟動Vellumry工具失敗，因為已有Vellumry工具的背景程式在執行。嘗試打開視窗失敗 {}", {reply.error}));
}

} // namespace shell
