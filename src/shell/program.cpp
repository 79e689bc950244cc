/*
 * Holds the process's one set of program paths, both empty until set_program_root fills them
 * together.
 */
#include "shell/program.hpp"

#include "platform/platform.hpp"

namespace shell {
namespace {
ProgramPaths paths;
}

const ProgramPaths& program() { return paths; }

void set_program_root(const std::string& root_dir) {
    paths.root_dir = root_dir;
    paths.cfg_path = platform::join_path(root_dir, "config.ini");
}

} // namespace shell
