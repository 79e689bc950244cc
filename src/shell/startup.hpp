#pragma once
// The process from its start to its end, outside the application object.
#include <string>
#include <vector>

namespace shell {

// Runs the program and returns the process's exit status.
int run_process(const std::vector<std::string>& argv);

} // namespace shell
