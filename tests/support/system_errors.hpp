#pragma once
// The system's errors as the program reports them: "[Errno 111] Connection refused" on Linux, and on
// Windows "[WinError 10061] " followed by the system's own message, whose wording depends on the
// system's language (and under wine on the messages wine has), so only its number is fixed there.
#include <string>
#include <string_view>

namespace testing_support {

enum class SystemError { connection_refused, timed_out, address_in_use };

// Whether `text` is, whole, the report of `error`.
inline bool is_system_error(std::string_view text, SystemError error) {
#ifdef _WIN32
    const char* number = error == SystemError::connection_refused ? "10061"
                         : error == SystemError::timed_out        ? "10060"
                                                                   : "10048";
    std::string prefix = std::string("[WinError ") + number + "] ";
    return text.size() > prefix.size() && text.substr(0, prefix.size()) == prefix &&
           text.find('\n') == std::string_view::npos;
#else
    const char* whole = error == SystemError::connection_refused ? "[Errno 111] Connection refused"
                        : error == SystemError::timed_out        ? "[Errno 110] Connection timed out"
                                                                  : "[Errno 98] Address already in use";
    return text == whole;
#endif
}

} // namespace testing_support
