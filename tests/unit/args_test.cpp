/*
 * Runs parse_arguments over tables of argument lists and compares the outcome with the expected
 * kind, switch flags and leftover words. Two more tests pin the exact help text and one usage
 * error, both read from the outcome's text. The lists hold no program name, so their first element
 * already counts as an argument.
 */
#include <gtest/gtest.h>

#include "shell/args.hpp"

using shell::ArgsOutcome;
using shell::parse_arguments;

namespace {

// The flags and the unknown list are compared only when kind is parsed; in help and usage_error
// rows they are fillers.
struct ArgsCase {
    std::vector<std::string> argv;
    ArgsOutcome::Kind kind;
    bool no_background, background, debug_mode;
    std::vector<std::string> unknown;
};

} // namespace

TEST(Arguments, SwitchesPrefixesAndUnknownsInOrder) {
    using K = ArgsOutcome::Kind;
    // A shortened switch counts when it fits one name: "--b" sets background, "--no" sets
    // no_background and "--he" asks for help. An attached value is an error on a known switch,
    // while "--bogus=1" just lands in unknown.
    const std::vector<ArgsCase> cases = {
        {{}, K::parsed, false, false, false, {}},
        {{"--no-background", "--background", "--debug-mode"}, K::parsed, true, true, true, {}},
        {{"x", "--b", "y", "--deb"}, K::parsed, false, true, true, {"x", "y"}},
        {{"--no"}, K::parsed, true, false, false, {}},
        {{"--n", "--d"}, K::parsed, true, false, true, {}},
        // Not switches: single dash, three dashes, a longer name, a lone dash, a number.
        {{"-x", "---b", "--backgroundx", "-", "-1"}, K::parsed, false, false, false, {"-x", "---b", "--backgroundx", "-", "-1"}},
        // After "--" nothing is a switch any more.
        {{"a", "--", "--background", "b"}, K::parsed, false, false, false, {"a", "--", "--background", "b"}},
        {{"--bogus=1", "--debug-mode"}, K::parsed, false, false, true, {"--bogus=1"}},
        {{"--background", "--background"}, K::parsed, false, true, false, {}},
        {{"-h"}, K::help, false, false, false, {}},
        {{"--background", "--help"}, K::help, false, false, false, {}},
        {{"--he"}, K::help, false, false, false, {}},
        {{"--background=1"}, K::usage_error, false, false, false, {}},
        {{"--back=yes"}, K::usage_error, false, false, false, {}},
        {{"-hx"}, K::usage_error, false, false, false, {}},
        {{"--help=1"}, K::usage_error, false, false, false, {}},
    };
    for (const auto& c : cases) {
        std::string label = "argv:";
        for (auto& a : c.argv) label += " [" + a + "]";
        SCOPED_TRACE(label);
        ArgsOutcome o = parse_arguments(c.argv);
        // ASSERT_EQ leaves the test at the first wrong kind, so later rows do not run; the trace
        // label tells which list failed.
        ASSERT_EQ(o.kind, c.kind);
        if (c.kind != K::parsed) continue;
        EXPECT_EQ(o.args.no_background, c.no_background);
        EXPECT_EQ(o.args.background, c.background);
        EXPECT_EQ(o.args.debug_mode, c.debug_mode);
        EXPECT_EQ(o.args.unknown, c.unknown);
    }
}

TEST(Arguments, HelpTextListsTheSwitchesUnderTheDescription) {
    ArgsOutcome o = parse_arguments({"--help"});
    EXPECT_EQ(o.text,
              "usage: vellumry [-h] [--no-background] [--background] [--debug-mode]\n"
              "\n"
              "Vellumry工具\u3000可用引數列表\n"
              "\n"
              "options:\n"
              "  -h, --help       show this help message and exit\n"
              "  --no-background  啟動時不連帶打開背景程式\n"
              "  --background     啟動時不繪製圖型界面僅打開背景程式\n"
              "  --debug-mode     以DebUG模式啟動\n");
}

TEST(Arguments, AttachedValueIsAUsageErrorNamingTheSwitch) {
    // The shortened "--deb" must appear in the message under its full name, --debug-mode.
    ArgsOutcome o = parse_arguments({"--deb=on"});
    EXPECT_EQ(o.text,
              "usage: vellumry [-h] [--no-background] [--background] [--debug-mode]\n"
              "vellumry: error: argument --debug-mode: ignored explicit argument 'on'\n");
}
