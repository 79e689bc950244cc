#pragma once
// Errors of the program: every error we raise carries the call stack of the place that raised it, so
// that unhandled errors and the start-up guard can show where they came from.
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace core {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string kind = "Error");
    const std::string& kind() const noexcept { return kind_; }
    // Frames of the call stack at the point of construction, innermost first, already symbolised.
    const std::vector<std::string>& frames() const noexcept { return frames_; }

private:
    std::string kind_;
    std::vector<std::string> frames_;
};

// A file the program needs is missing (an asset file, for instance).
class MissingFileError : public Error {
public:
    explicit MissingFileError(const std::string& message) : Error(message, "FileNotFoundError") {}
};

// A request to end the process with a status. Deliberately not a std::exception, so that handlers
// that catch errors let it pass untouched.
struct ExitRequest {
    int status = 0;
};

// "Kind: message" of the error held by the pointer (the kind of a foreign exception is its type name).
std::string describe(const std::exception_ptr& error);
// The message alone.
std::string message_of(const std::exception_ptr& error);
// A multi-line report of the calls that led to the error, ending with its kind and message.
std::string traceback(const std::exception_ptr& error);

// The current call stack, symbolised, skipping `skip` innermost frames.
std::vector<std::string> capture_stack(int skip = 0);

// Makes std::terminate write a report to standard error and end the process with status 1.
void install_terminate_handler();

} // namespace core
