#pragma once
// The system's errors as the program reports them: "[Errno 111] Connection refused" on Linux, and on
// Windows "[WinError 10061] " followed by the system's own message, whose wording depends on the
// system's language (and under wine on the messages wine has), so only its number is fixed there.
#include <string>
#include <string_view>

namespace testing_support {

enum class SystemError {
    connection_refused,
    timed_out,
    address_in_use,
    missing_file,   // no file of the name (Windows: ERROR_FILE_NOT_FOUND)
    missing_folder, // no folder on the way (Windows: ERROR_PATH_NOT_FOUND; Linux tells no difference)
    access_denied,
};

// Whether `text` is, whole, the report of `error`.
inline bool is_system_error(std::string_view text, SystemError error) {
#ifdef _WIN32
    const char* number = error == SystemError::connection_refused ? "10061"
                         : error == SystemError::timed_out        ? "10060"
                         : error == SystemError::address_in_use   ? "10048"
                         : error == SystemError::missing_file     ? "2"
                         : error == SystemError::missing_folder   ? "3"
                                                                   : "5";
    std::string prefix = std::string("[WinError ") + number + "] ";
    return text.size() > prefix.size() && text.substr(0, prefix.size()) == prefix &&
           text.find('\n') == std::string_view::npos;
#else
    const char* whole = error == SystemError::connection_refused ? "[Errno 111] Connection refused"
                        : error == SystemError::timed_out        ? "[Errno 110] Connection timed out"
                        : error == SystemError::address_in_use   ? "[Errno 98] Address already in use"
                        : error == SystemError::access_denied    ? "[Errno 13] Permission denied"
                                                                  : "[Errno 2] No such file or directory";
    return text == whole;
#endif
}

// Whether `text` is `before`, the report of `error`, then `after` (a message around the system's text).
inline bool is_system_error_between(std::string_view text, std::string_view before, SystemError error,
                                    std::string_view after) {
    return text.size() >= before.size() + after.size() && text.substr(0, before.size()) == before &&
           text.substr(text.size() - after.size()) == after &&
           is_system_error(text.substr(before.size(), text.size() - before.size() - after.size()), error);
}

} // namespace testing_support
