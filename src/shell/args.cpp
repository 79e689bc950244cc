/*
 * Sorts the command line in one pass from left to right into switches that are set and arguments
 * that are kept as unrecognised. Long names are resolved by a lookup that accepts shortened forms,
 * and one table supplies both the names and the help lines. The first request for help or misuse
 * of a switch ends the pass at once, with the text to print in the outcome; unrecognised arguments
 * never end it.
 */
#include "shell/args.hpp"

#include <array>

#include "core/text.hpp"

namespace shell {
namespace {

enum class Switch { help, no_background, background, debug_mode };

struct SwitchInfo {
    Switch id;
    std::string_view name;
    std::string_view help;
};

// find_long picks these entries by index and usage() spells the names out, so a new switch has to
// be added in both places too.
constexpr std::array<SwitchInfo, 3> flags{{
    {Switch::no_background, "--no-background", "啟動時不連帶打開背景程式"},
    {Switch::background, "--background", "啟動時不繪製圖型界面僅打開背景程式"},
    {Switch::debug_mode, "--debug-mode", "以DebUG模式啟動"},
}};

std::string usage(std::string_view prog) {
    return "usage: " + std::string(prog) + " [-h] [--no-background] [--background] [--debug-mode]\n";
}

std::string help(std::string_view prog) {
    std::string out = usage(prog) + "\n" + std::string(args_description) + "\n\noptions:\n";
    out += "  -h, --help       show this help message and exit\n";
    for (const auto& f : flags) {
        std::string line = "  " + std::string(f.name);
        // Pads to the column where the -h line's text begins: "  --no-background" has 17
        // characters and gets 2 spaces. A name longer than 17 characters would be cut.
        line.resize(19, ' ');
        out += line + std::string(f.help) + "\n";
    }
    return out;
}

ArgsOutcome usage_error(std::string_view prog, std::string_view option, std::string_view explicit_value) {
    ArgsOutcome o;
    o.kind = ArgsOutcome::Kind::usage_error;
    o.text = usage(prog) + std::string(prog) + ": error: argument " + std::string(option) +
             ": ignored explicit argument '" + std::string(explicit_value) + "'\n";
    return o;
}

// The long switch that `name` names exactly or as its only leading part, if any.
const SwitchInfo* find_long(std::string_view name) {
    static constexpr SwitchInfo help_switch{Switch::help, "--help", ""};
    std::array<const SwitchInfo*, 4> all{&help_switch, &flags[0], &flags[1], &flags[2]};
    // An exact name wins before shortened ones are counted, so a name that also begins another one
    // would still be found.
    for (auto* s : all)
        if (s->name == name) return s;
    const SwitchInfo* found = nullptr;
    int matches = 0;
    for (auto* s : all)
        if (name.size() > 2 && core::starts_with(s->name, name)) {
            found = s;
            ++matches;
        }
    // "--b" fits only --background and is taken; a beginning shared by two names would give null,
    // and the argument would count as unrecognised.
    return matches == 1 ? found : nullptr;
}

} // namespace

ArgsOutcome parse_arguments(const std::vector<std::string>& args, std::string_view prog) {
    ArgsOutcome outcome;
    bool options_ended = false;
    for (const std::string& arg : args) {
        if (options_ended || arg == "--") {
            // The "--" itself is also kept in `unknown`, and so is everything after it, even "-h".
            options_ended = true;
            outcome.args.unknown.push_back(arg);
            continue;
        }
        if (arg.size() >= 2 && arg[0] == '-' && arg[1] == 'h') {
            if (arg == "-h") {
                outcome.kind = ArgsOutcome::Kind::help;
                outcome.text = help(prog);
                return outcome;
            }
            // Text glued to -h is an error that quotes it without one leading "=": both "-hx" and
            // "-h=x" report 'x'.
            std::string_view rest = std::string_view(arg).substr(2);
            if (!rest.empty() && rest[0] == '=') rest.remove_prefix(1);
            return usage_error(prog, "-h/--help", rest);
        }
        if (core::starts_with(arg, "--")) {
            std::string_view name = arg, value;
            bool has_value = false;
            // Only the first "=" splits, so "--background=1=2" has the value "1=2".
            if (auto eq = arg.find('='); eq != std::string::npos) {
                name = std::string_view(arg).substr(0, eq);
                value = std::string_view(arg).substr(eq + 1);
                has_value = true;
            }
            if (const SwitchInfo* s = find_long(name)) {
                // No switch takes a value, so even the empty one in "--background=" is an error.
                // The message gives the full name, also when a shortened one was typed.
                if (has_value) return usage_error(prog, s->id == Switch::help ? "-h/--help" : s->name, value);
                switch (s->id) {
                case Switch::help:
                    outcome.kind = ArgsOutcome::Kind::help;
                    outcome.text = help(prog);
                    return outcome;
                case Switch::no_background: outcome.args.no_background = true; break;
                case Switch::background: outcome.args.background = true; break;
                case Switch::debug_mode: outcome.args.debug_mode = true; break;
                }
                continue;
            }
        }
        outcome.args.unknown.push_back(arg);
    }
    return outcome;
}

} // namespace shell
