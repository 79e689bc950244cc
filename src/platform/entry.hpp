#pragma once
// The process's entry belongs to the system's side: main on Linux, wmain on Windows (a GUI-subsystem
// program built with -municode). It hands the command line, as UTF-8 words without the program's own
// name, to the program's main function, which the program defines (shell/main.cpp). The entry's
// source is compiled into the program's executable only, never into a library, so test executables
// keep their own main.
#include <string>
#include <vector>

namespace platform {

// Defined by the program: runs it and gives the process's exit status.
int program_main(const std::vector<std::string>& args);

} // namespace platform
