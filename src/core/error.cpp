#include "core/error.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>

#include "core/log.hpp"

namespace core {
namespace {

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// backtrace_symbols gives "binary(mangled+0x12) [0x...]": show the demangled function and the binary.
std::string pretty_frame(const char* raw) {
    std::string_view s(raw);
    size_t open = s.find('(');
    size_t close = open == std::string_view::npos ? open : s.find(')', open);
    if (close == std::string_view::npos) return std::string(s);
    std::string_view binary = s.substr(0, open);
    if (size_t slash = binary.rfind('/'); slash != std::string_view::npos) binary.remove_prefix(slash + 1);
    std::string_view symbol = s.substr(open + 1, close - open - 1);
    if (size_t plus = symbol.find('+'); plus != std::string_view::npos) symbol = symbol.substr(0, plus);
    std::string frame = "  in ";
    if (symbol.empty()) {
        frame.append(binary).append(" ").append(s.substr(close + 1));
    } else {
        frame.append(demangle(std::string(symbol).c_str())).append(" (").append(binary).append(")");
    }
    return frame;
}

std::string current_exception_type() {
    if (const std::type_info* t = abi::__cxa_current_exception_type()) return demangle(t->name());
    return "unknown error";
}

} // namespace

std::vector<std::string> capture_stack(int skip) {
    void* addresses[64];
    int n = ::backtrace(addresses, 64);
    std::vector<std::string> frames;
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(addresses, n), std::free);
    if (!symbols) return frames;
    for (int i = skip + 1; i < n; ++i) frames.push_back(pretty_frame(symbols.get()[i]));
    return frames;
}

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
        if (auto e = std::current_exception()) report = traceback(e);
        else {
            report += "\n";
            for (auto& f : capture_stack(1)) report += f + "\n";
        }
        report += '\n';
        log::write_fd(log::crash_stream(), report);
        ::_exit(1);
    });
}

} // namespace core
