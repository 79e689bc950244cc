/*
 * Records where an error was raised and turns a caught error into readable text. An Error takes
 * its call stack while it is being constructed, since the stack is unwound by the time a handler
 * reports it. The reporting functions rethrow the held exception to learn its type, so the pointer
 * they get must not be null. The terminate handler uses the same report as its last output.
 */
#include "core/error.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>

#include "core/log.hpp"
#include "platform/system.hpp"

namespace core {
namespace {

std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A name it
    // cannot decode, such as the plain C name "main", is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// "  in function (binary)", or the binary and the address where the system names no function.
std::string pretty_frame(const platform::StackFrame& f) {
    if (!f.parsed) return f.module;
    std::string frame = "  in ";
    if (f.function.empty()) {
        frame.append(f.module).append(" ").append(f.address);
    } else {
        frame.append(demangle(f.function.c_str())).append(" (").append(f.module).append(")");
    }
    return frame;
}

// Gives an answer only while an exception is being handled, so it must be called from inside a
// catch block, as describe does.
std::string current_exception_type() {
    if (const std::type_info* t = abi::__cxa_current_exception_type()) return demangle(t->name());
    return "unknown error";
}

} // namespace

std::vector<std::string> capture_stack(int skip) {
    std::vector<std::string> frames;
    // One more frame: this function's own.
    for (const platform::StackFrame& f : platform::call_stack(skip + 1)) frames.push_back(pretty_frame(f));
    return frames;
}

// The 1 leaves this constructor's own frame out of the stack.
Error::Error(const std::string& message, std::string kind)
    : std::runtime_error(message), kind_(std::move(kind)), frames_(capture_stack(1)) {}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.kind() + ": " + e.what();
    } catch (const std::exception& e) {
        return current_exception_type() + ": " + e.what();
    } catch (const ExitRequest& r) {
        return "ExitRequest: " + std::to_string(r.status);
    } catch (...) {
        return current_exception_type();
    }
}

std::string message_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        // Such an exception has no what(), so the full description stands in: an ExitRequest with
        // status 2 gives "ExitRequest: 2".
        return describe(error);
    }
}

std::string traceback(const std::exception_ptr& error) {
    std::string out = "Traceback (most recent call last):\n";
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        // Outermost call first, as such reports read.
        for (auto it = e.frames().rbegin(); it != e.frames().rend(); ++it) out += *it + "\n";
    } catch (...) {
        out += "  (no call stack recorded for this kind of error)\n";
    }
    return out + describe(error);
}

void install_terminate_handler() {
    std::set_terminate([] {
        std::string report = "terminate called";
        // There is no current exception when std::terminate was called for another reason, such as
        // destroying a joinable thread; the stack at this point is reported instead.
        if (auto e = std::current_exception()) report = traceback(e);
        else {
            report += "\n";
            for (auto& f : capture_stack(1)) report += f + "\n";
        }
        report += '\n';
        // Writes straight to the descriptor, past the log's sink and any open batch.
        log::write_fd(log::crash_stream(), report);
        // A terminate handler may not return. _Exit ends the process without running destructors
        // or atexit functions.
        std::_Exit(1);
    });
}

} // namespace core
