#pragma once
// The command line: three switches, taken wherever they stand and by any unique leading part of
// their names; everything else is collected as unrecognised.
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct ParsedArgs {
    bool no_background = false;
    bool background = false;
    bool debug_mode = false;
    std::vector<std::string> unknown; // in command-line order
};

struct ArgsOutcome {
    enum class Kind { parsed, help, usage_error } kind = Kind::parsed;
    ParsedArgs args;
    std::string text; // help (for stdout) or usage error (for stderr), with its line ends
};

inline constexpr std::string_view args_description = "Vellumry工具\u3000可用引數列表";

ArgsOutcome parse_arguments(const std::vector<std::string>& args, std::string_view prog = "vellumry");

} // namespace shell
