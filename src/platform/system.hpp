#pragma once
// The few system calls core makes itself: whole writes to the standard streams (and other descriptors)
// and the call stack of an error. A library below core (it uses nothing else of ours), one side per
// system like the rest of platform/.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The descriptors of the standard streams (the same numbers on both systems).
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

// Writes all of `bytes` to the descriptor (on Windows: through the file handle behind the C runtime's
// descriptor, in one WriteFile), going on after interruptions and partial writes. Returns 0, or the
// error number (errno's numbering) of the write that failed.
int write_all(int fd, std::string_view bytes);

// One frame of a call stack, as the system can tell it.
struct StackFrame {
    std::string function; // the function's mangled name, empty when the system cannot tell it
    std::string module;   // the file name of the executable or library that holds it
    std::string address;  // where in the module, when there is no function name ("[0x...]", "+0x...")
    bool parsed = true;   // false: `module` holds the system's whole text of the frame
};

// The current call stack, innermost first, skipping `skip` frames below the caller.
std::vector<StackFrame> call_stack(int skip = 0);

} // namespace platform
