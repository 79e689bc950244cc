#pragma once
#include <string>
#include <vector>

#include "ui/host.hpp"

namespace testing_support {

// Records every `focus` call of the program (and passes it on). Whether the window manager then gives
// the window the focus is a race with tests running beside this one on the shared screen.
class FocusRequests {
public:
    explicit FocusRequests(ui::Host& h) : h_(h) {
        h.call({"rename", "focus", "::vellumry_test_focus"});
        std::string name = h.add_value_command([this](const std::vector<std::string>& args) {
            std::string joined;
            ui::Words words{"::vellumry_test_focus"};
            for (const std::string& a : args) {
                joined += (joined.empty() ? "" : " ") + a;
                words.emplace_back(a);
            }
            if (!args.empty()) asked.push_back(joined);
            return h_.str(words);
        });
        h.call({"rename", name, "::focus"});
    }
    ~FocusRequests() {
        h_.call_quietly({"rename", "::focus", ""});
        h_.call_quietly({"rename", "::vellumry_test_focus", "::focus"});
    }
    std::vector<std::string> asked;

private:
    ui::Host& h_;
};

} // namespace testing_support
