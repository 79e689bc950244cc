// Whole writes and call stacks on Linux (below core: nothing of ours but the header).
#include "platform/system.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace platform {
namespace {

// backtrace_symbols gives "binary(mangled+0x12) [0x...]".
StackFrame parse_frame(const char* raw) {
    std::string_view s(raw);
    size_t open = s.find('(');
    // A missing "(" hands its npos on to close, so the single test below covers both a missing "("
    // and a missing ")".
    size_t close = open == std::string_view::npos ? open : s.find(')', open);
    StackFrame frame;
    if (close == std::string_view::npos) {
        frame.module = std::string(s);
        frame.parsed = false;
        return frame;
    }
    std::string_view binary = s.substr(0, open);
    if (size_t slash = binary.rfind('/'); slash != std::string_view::npos) binary.remove_prefix(slash + 1);
    std::string_view symbol = s.substr(open + 1, close - open - 1);
    // "main+0x12" becomes "main", while a frame given as "app(+0x12)" ends up with an empty
    // function name.
    if (size_t plus = symbol.find('+'); plus != std::string_view::npos) symbol = symbol.substr(0, plus);
    frame.function = std::string(symbol);
    frame.module = std::string(binary);
    frame.address = std::string(s.substr(close + 1));
    return frame;
}

} // namespace

int write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // An interrupted write has written nothing, so p and left still hold and the same
            // bytes are tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take only part of the bytes; the next round goes on with the rest.
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

std::vector<StackFrame> call_stack(int skip) {
    void* addresses[64];
    int n = ::backtrace(addresses, 64);
    std::vector<StackFrame> frames;
    // The strings lie in the same allocation as the array, so freeing the array is enough.
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(addresses, n), std::free);
    if (!symbols) return frames;
    // Entry 0 is call_stack itself, so skip 0 starts at its caller.
    for (int i = skip + 1; i < n; ++i) frames.push_back(parse_frame(symbols.get()[i]));
    return frames;
}

} // namespace platform
