#pragma once
// The application object. Its constructor builds the main window and everything that lives for the
// whole run, reads the command line and runs the event loop: it returns when the run has ended.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/args.hpp"
#include "shell/txe.hpp"
#include "ui/dialogs.hpp"
#include "ui/host.hpp"

namespace shell {

class Vellumry {
public:
    struct Services {
        // Command-line arguments without the program path.
        std::vector<std::string> argv;
        // Where the Tk host lives; it outlives the application object so that the start-up guard
        // can still show its boxes. An empty slot (or one whose root window is gone) gets a new host.
        std::unique_ptr<ui::Host>* host_slot = nullptr;
        // The dialogs for this run (Tk boxes unless a test answers them).
        std::function<std::unique_ptr<ui::Dialogs>(ui::Host&)> make_dialogs;
        // Runs right before the event loop (tests drive the application from here).
        std::function<void(Vellumry&)> before_main_loop;
    };

    explicit Vellumry(Services services);
    ~Vellumry();
    Vellumry(const Vellumry&) = delete;
    Vellumry& operator=(const Vellumry&) = delete;

    // ---- attributes ----
    ui::Host& host();
    ui::Dialogs& dialogs() { return *dialogs_; }
    const std::string window = "."; // the root window
    std::unique_ptr<Textures> textures;
    std::unique_ptr<Themes> themes;
    bool debug_mode = false;
    bool start_background_only = false;
    bool no_background = false;
    std::optional<ParsedArgs> args;
    std::vector<std::string> btn_list;
    std::optional<std::string> tool_bar;
    std::vector<std::string> auto_open_list;
    std::string fmr;

    // ---- methods ----
    void arguments_parser();
    void main();
    void config_parser(bool no_alert = false);
    void initialize_all_tray();

private:
    Services services_;
    ui::Host* host_ = nullptr;
    std::unique_ptr<ui::Dialogs> dialogs_;
};

} // namespace shell
