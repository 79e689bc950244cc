#include "shell/vellumry.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "shell/program.hpp"
#include "ui/tk_dialogs.hpp"

namespace shell {

Vellumry::Vellumry(Services services) : services_(std::move(services)) {
    // 1. The root window.
    auto& slot = *services_.host_slot;
    if (!slot || !slot->root_alive()) {
        slot.reset();
        slot = ui::Host::create();
    }
    host_ = slot.get();
    dialogs_ = services_.make_dialogs ? services_.make_dialogs(*host_) : std::make_unique<ui::TkDialogs>(*host_);
    host().call({"wm", "title", window, "Vellumry工具"});
    host().call({"wm", "geometry", window, "1280x800"});
    // 2.-3. The asset and look tables.
    textures = std::make_unique<Textures>(program().root_dir);
    themes = std::make_unique<Themes>(program().root_dir);
    // 4.-5. Switches.
    debug_mode = false;
    start_background_only = false;
    no_background = false;
    args.reset();
    arguments_parser();
    // 7.-10.
    btn_list.clear();
    tool_bar.reset();
    auto_open_list.clear();
    // 12. The feature-button canvas.
    fmr = ".fmr";
    host().call({"canvas", fmr, "-borderwidth", 0, "-highlightthickness", 0, "-background",
                 themes->main_label_background_color});
    host().call({"grid", fmr, "-row", 0, "-column", 0, "-sticky", "nsew"});
    // 13.
    main();
}

Vellumry::~Vellumry() = default;

ui::Host& Vellumry::host() { return *host_; }

void Vellumry::arguments_parser() {
    ArgsOutcome outcome = parse_arguments(services_.argv);
    switch (outcome.kind) {
    case ArgsOutcome::Kind::help:
        core::log::write(core::log::Stream::out, outcome.text);
        throw core::ExitRequest{0};
    case ArgsOutcome::Kind::usage_error:
        core::log::write(core::log::Stream::err, outcome.text);
        throw core::ExitRequest{2};
    case ArgsOutcome::Kind::parsed: break;
    }
    args = outcome.args;
    if (args->background) {
        host().call({"wm", "withdraw", window});
        start_background_only = true;
    }
    if (args->no_background) no_background = true;
    if (args->debug_mode) debug_mode = true;

    std::string listed;
    for (const std::string& unknown : args->unknown) {
        std::string line = "未知的引數: " + unknown + "\n";
        core::log::out("[warn]" + line);
        listed += line;
    }
    if (!args->unknown.empty()) dialogs().info("引數讀取器", "以下引數無法被正確解析:\n" + listed);
}

void Vellumry::main() {
    host().call({"grid", "rowconfigure", window, 0, "-weight", 1, "-minsize", 750});
    host().call({"grid", "rowconfigure", window, 1, "-weight", 0, "-minsize", 50});
    host().call({"grid", "columnconfigure", window, 0, "-weight", 1, "-minsize", 1280});
    config_parser();
    initialize_all_tray();
    if (services_.before_main_loop) services_.before_main_loop(*this);
    host().main_loop();
    // An end with a status (the tray's quit, the debug console's force-close) passes the start-up
    // guard and ends the process with that status.
    if (auto status = host().exit_status()) throw core::ExitRequest{*status};
}

void Vellumry::config_parser(bool) {}

void Vellumry::initialize_all_tray() {}

} // namespace shell
