// Windows: the per-user Run key. Each time the user logs on, the system runs the command of every
// string value under HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run; the program's
// value is "Vellumry AutoRun". A registry value is replaced in one step: the old data stays whole until
// the new data is in place.
#include <windows.h>

#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/autostart.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

using windows::error_text;
using windows::to_wide;

constexpr wchar_t run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t value_name[] = L"Vellumry AutoRun";

std::mutex fault_mutex;
std::optional<std::string> next_fault;

std::optional<std::string> take_fault() {
    std::lock_guard lock(fault_mutex);
    std::optional<std::string> fault;
    fault.swap(next_fault);
    return fault;
}

class Key {
public:
    explicit Key(HKEY key) : key_(key) {}
    ~Key() { ::RegCloseKey(key_); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

} // namespace

std::string program_in(const std::string& root_dir) { return join_path(root_dir, "vellumry.exe"); }

std::optional<std::string> autostart_refusal(const std::string& program) {
    if (!core::is_valid_utf8(program)) return "程式的路徑不是有效的 UTF-8 文字";
    for (char c : program) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "程式的路徑含有控制字元";
    }
    // The program's word of a command line is read up to the next quotation mark, with no escapes.
    if (program.find('"') != std::string::npos) return "程式的路徑含有雙引號";
    return std::nullopt;
}

std::string autostart_command(const std::string& program) {
    if (std::optional<std::string> refusal = autostart_refusal(program)) throw core::Error(*refusal, "ValueError");
    return "\"" + program + "\" --background";
}

std::string write_autostart_entry(const std::string& program, const std::string& place) {
    const std::wstring data = to_wide(autostart_command(program));
    const std::wstring key_path = place.empty() ? std::wstring(run_key) : to_wide(place);
    const std::string key_name = "HKEY_CURRENT_USER\\" + windows::from_wide(key_path);
    auto fail = [&](const std::string& text) -> void { throw core::Error(text + ": '" + key_name + "'", "OSError"); };

    HKEY opened = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_SET_VALUE, nullptr, &opened, nullptr);
    if (status != ERROR_SUCCESS) fail(error_text(static_cast<unsigned long>(status)));
    Key key(opened);
    if (std::optional<std::string> fault = take_fault()) fail(*fault);
    status = ::RegSetValueExW(key.get(), value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) fail(error_text(static_cast<unsigned long>(status)));
    // Written through to the hive before the user is told it is done.
    ::RegFlushKey(key.get());
    return key_name;
}

void fail_next_autostart_write(std::string error_text) {
    std::lock_guard lock(fault_mutex);
    next_fault = std::move(error_text);
}

} // namespace platform
