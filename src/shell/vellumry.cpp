#include "shell/vellumry.hpp"

#include <cstdlib>
#include <optional>
#include <span>

#include "background/rewrite.hpp"
#include "background/schedule_window.hpp"
#include "background/socket_server.hpp"
#include "background/tray.hpp"
#include "catalogue/catalogue.hpp"
#include "catalogue/edit_book.hpp"
#include "catalogue/open_book.hpp"
#include "config/store.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "imaging/picture_batch.hpp"
#include "platform/autostart.hpp"
#include "platform/end_signals.hpp"
#include "platform/title_bar.hpp"
#include "shell/function_manager.hpp"
#include "shell/program.hpp"
#include "shell/tool_bar.hpp"
#include "ui/font.hpp"
#include "ui/photo.hpp"
#include "ui/pictures.hpp"
#include "ui/poster.hpp"
#include "ui/rounded.hpp"
#include "ui/screen_fit.hpp"
#include "ui/tk_dialogs.hpp"
#include "ui/window.hpp"
#include "walkers/cache_window.hpp"
#include "walkers/holder.hpp"
#include "walkers/search_window.hpp"
#include "windows/about_window.hpp"
#include "windows/look.hpp"
#include "windows/network_drive.hpp"
#include "windows/settings_window.hpp"
#include "windows/debug_window.hpp"

namespace shell {
namespace {

// The home page the browser button opens (a bare host: the launcher adds the scheme).
constexpr const char* browser_home = "www.google.com";

// A background thread that takes this long to end after its stop request is named in the output.
constexpr long long slow_stop_ms = 200;

// A picture of the main window and the size it shows at.
struct MainPicture {
    std::string ui::Textures::*file;
    int width;
    int height;
};
// The feature buttons' pictures, in the buttons' order.
constexpr MainPicture feature_pictures[] = {
    {&ui::Textures::open_book_picture, 100, 100}, {&ui::Textures::edit_book_picture, 100, 100},
    {&ui::Textures::search_picture, 100, 100},    {&ui::Textures::beach_ball_icon, 95, 95},
    {&ui::Textures::download_picture, 95, 95},    {&ui::Textures::clock_picture, 100, 100},
};
// The tool bar's pictures, in the order its buttons are added.
constexpr MainPicture tool_pictures[] = {
    {&ui::Textures::about_picture, 32, 32},
    {&ui::Textures::setting_icon, 32, 32},
    {&ui::Textures::refresh_icon, 32, 32},
};

// Every picture the main window shows, the window's icon first, to decode on a thread of their own.
std::unique_ptr<imaging::PictureBatch> main_window_pictures(const ui::Textures& textures) {
    std::vector<imaging::PictureBatch::Request> requests{{textures.vellumry}};
    for (const auto& table : {std::span<const MainPicture>(feature_pictures), std::span<const MainPicture>(tool_pictures)})
        for (const MainPicture& p : table) requests.push_back({textures.*p.file, p.width, p.height});
    return std::make_unique<imaging::PictureBatch>(std::move(requests));
}

} // namespace

Vellumry::Vellumry(Services services) : services_(std::move(services)) {
    // The asset table: a missing asset ends the construction here.
    textures_ = std::make_unique<ui::Textures>(program().root_dir);
    // The root window, with what every window of the run is built on. Once Tk has started, the main
    // window's pictures are decoded on a thread of their own while the rest is set up. What the screen
    // has room for is asked before that thread starts: the X server's answers come later while it runs.
    std::unique_ptr<imaging::PictureBatch> ahead;
    std::optional<platform::ScreenArea> room;
    auto& slot = *services_.host_slot;
    if (!slot || !slot->root_alive()) {
        slot.reset();
        slot = ui::Host::create("vellumry", [&](ui::Host& h) {
            room = ui::room_for(h, window);
            ahead = main_window_pictures(*textures_);
        });
    }
    host_ = slot.get();
    dialogs_ = services_.make_dialogs ? services_.make_dialogs(*host_) : std::make_unique<ui::TkDialogs>(*host_);
    launcher_ = services_.make_launcher ? services_.make_launcher() : platform::make_launcher(program().root_dir);
    host().call({"wm", "title", window, "Vellumry工具"});
    // The first size: what the screen has room for, frame included.
    start_room_ = room ? *room : ui::room_for(host(), window);
    host().call({"wm", "geometry", window,
                 std::to_string(std::min(start_room_.width, 1280)) + "x" +
                     std::to_string(std::min(start_room_.height, 800))});
    // The look table.
    themes_ = std::make_unique<ui::Themes>(program().root_dir);
    pictures_ = std::make_unique<ui::Pictures>(host(), std::move(ahead));
    context_ = std::make_unique<ui::Context>(ui::Context{host(), dialogs(), launcher(), *pictures_, *textures_, *themes_});
    // From here on the system's requests to end take the orderly way out (on the UI thread).
    end_signals_ = std::make_unique<platform::EndSignalWatch>([this](const std::string& signal) {
        core::log::out(core::fill("[info]收到結束訊號 {}，正在結束程式...", {signal}));
        quit_vellumry();
    });
    end_signals_stop_ = stop_list_.add(end_signals_->stop_entry());
    arguments_parser();
    if (debug_mode_) create_debug_window();
    // config.ini's writers and reader, and the catalogue with its hidden window.
    config_ = std::make_unique<config::Store>(program().cfg_path);
    catalogue_ = std::make_unique<catalogue::Catalogue>(program().cfg_path, [this] { config_->create_config(); });
    reader_ = std::make_unique<ConfigReader>(*config_, *catalogue_, *themes_, auto_open_list_, dialogs(),
                                             [this](const std::string& text) { return ui::message_box_fits(host(), text); });
    // The hidden open-book window is not part of the main window: it is built from the event loop once
    // the main window shows (with --background, whose window never shows, once the loop runs), or at
    // its first use if that comes earlier.
    auto build_open_book = [this] { after_drawn([this] { build_deferred_open_book(); }); };
    if (start_background_only_)
        build_open_book();
    else
        open_book_build_ = host().on_event_once(window, "<Map>", build_open_book);
    // The scheduler (started by initialize_all_tray): its openings go to the UI thread. One object for
    // the whole run, so every generation a restart makes shares its record of what fired.
    background::SchedulerHooks scheduler_hooks = background::real_hooks([this](std::vector<std::string> books) {
        on_ui_thread([this, books = std::move(books)] { open_scheduled_books(books); }, /*always_post=*/true);
    });
    if (services_.adjust_scheduler_hooks) services_.adjust_scheduler_hooks(scheduler_hooks);
    schedule_threads_ = std::make_unique<background::ScheduleThreads>(
        [this] { return auto_open_list_.snapshot(); }, std::move(scheduler_hooks), stop_list_);
    // The walker pool and the job holders, on the stop list for the end of the run.
    walkers_ = std::make_unique<walkers::Walkers>(stop_list_);
    // The feature-button canvas.
    fmr_ = std::make_unique<FunctionManager>(context(), window, btn_list_, tool_bar_);
    host().call({"grid", fmr_->path, "-row", 0, "-column", 0, "-sticky", "nsew"});
    // The settings' look operations and what the settings' buttons call.
    windows::LookCanvas canvas;
    canvas.redraw = [this] { fmr_->resize_function_manager(true); };
    canvas.restore_fmr_themes = [this] { restore_fmr_themes(); };
    canvas.load_wallpaper = [this](const std::string& path) { return fmr_->load_wallpaper(path); };
    canvas.apply_custom_wallpaper = [this] { return fmr_->apply_custom_wallpaper(); };
    look_ = std::make_unique<windows::Look>(*themes_, *config_, dialogs(), std::move(canvas));
    settings_actions_.reset(new windows::SettingsActions{
        .look = *look_,
        .config = *config_,
        .root_dir = program().root_dir,
        .clean_config = [this](const std::string& target) { clean_config(target); },
        .add_vellumry_to_background_program = [this](const std::string& target) {
            add_vellumry_to_background_program(target);
        },
        .reset_schedule_thread = [this] { reset_schedule_thread(); },
        .debug_mode = [this] { return debug_mode_; },
        .make_debug_window = [this] { create_debug_window(); },
        .open_debug_window = [this] { open_debug_window(); },
        .mount_network_drive = [this](const std::string& path) { mount_network_drive(path); },
    });
    main();
}

Vellumry::~Vellumry() {
    stop_background_threads(1);
    schedule_threads_.reset();
    *alive_ = false;
    server_.reset();
    // The network-drive thread has been joined by now (or the process has ended).
    net_drive_registration_.reset();
    net_drive_worker_.reset();
    // Widgets first: their commands refer to the tables and pictures below.
    btn_list_.clear();
    tool_bar_.reset();
    fmr_.reset();
    open_book_.reset();
    debug_window_.reset();
}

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
    args_ = outcome.args;
    if (args_->background) {
        host().call({"wm", "withdraw", window});
        start_background_only_ = true;
    }
    if (args_->no_background) no_background_ = true;
    if (args_->debug_mode) debug_mode_ = true;

    std::string listed;
    for (const std::string& unknown : args_->unknown) {
        std::string line = "未知的引數: " + unknown + "\n";
        core::log::out("[warn]" + line);
        listed += line;
    }
    if (!args_->unknown.empty()) dialogs().info("引數讀取器", "以下引數無法被正確解析:\n" + listed);
}

void Vellumry::main() {
    core::log::out("[info]正在設定icon中...");
    set_window_icon();
    // The canvas keeps its minimum size where the screen has room for it; on a smaller screen the
    // window, tool bar and frame included, stays within the work area and the feature buttons wrap.
    // The room is the one the first size came from, asked moments before.
    const platform::ScreenArea& area = start_room_;
    host().call({"grid", "rowconfigure", window, 0, "-weight", 1, "-minsize", std::clamp(area.height - 50, 0, 750)});
    host().call({"grid", "rowconfigure", window, 1, "-weight", 0, "-minsize", 50});
    host().call({"grid", "columnconfigure", window, 0, "-weight", 1, "-minsize", std::min(area.width, 1280)});
    arm_dark_title_bar();
    // The feature buttons, each with its picture.
    core::log::out("[info]主版面加載中...");
    struct Feature {
        const char* text;
        int font_size;
        std::function<void()> command;
    };
    const Feature features[] = {
        {"OpenBook", 18, [this] { OpenBook().open_book_main_window(); }},
        {"管理書籍", 15, [this] { edit_book(); }},
        {"快速搜索", 15, [this] { dez_search_book(); }},
        {"打開瀏覽器", 15, [this] { open_browser(); }},
        {"緩存書籍檔案", 15, [this] { cache_book(); }},
        {"排程", 15, [this] { schedule_window(); }},
    };
    static_assert(std::size(features) == std::size(feature_pictures));
    std::vector<std::shared_ptr<ui::Photo>> pictures;
    for (const MainPicture& p : feature_pictures) pictures.push_back(resize_picture_ctk(*textures_.*p.file, p.width, p.height));
    btn_list_.clear();
    for (size_t i = 0; i < std::size(features); ++i) {
        ui::RoundedButton::Options o;
        o.text = features[i].text;
        o.image = pictures[i];
        o.text_color = "black";
        o.fg_color = themes_->main_options_background_color;
        o.bg_color = themes_->main_label_background_color;
        o.font = ui::font(host(), "Cascadia Mono SemiBold", features[i].font_size);
        o.corner_radius = 14;
        o.command = features[i].command;
        o.hand_cursor = false; // given once the window shows
        btn_list_.push_back(std::make_unique<ui::RoundedButton>(host(), fmr_->path + ".feature" + std::to_string(i), o));
        host().call({"grid", btn_list_.back()->path(), "-row", 0, "-column", static_cast<int>(i), "-padx", 30, "-pady", 10});
    }
    pictures_kept_.insert(pictures_kept_.end(), pictures.begin(), pictures.end());
    // The tool bar and its buttons.
    tool_bar_ = std::make_unique<ToolBar>(host(), window, program().root_dir);
    host().call({"grid", tool_bar_->path(), "-row", 1, "-column", 0, "-sticky", "nsew"});
    struct Tool {
        int width, height;
        const char* side;
        std::function<void()> command;
    };
    const Tool tools[] = {
        {70, 40, "right", [this] { about_window(); }},
        {70, 35, "left", [this] { settings_window(); }},
        {70, 35, "left", [this] { refresh_config(window); }},
    };
    static_assert(std::size(tools) == std::size(tool_pictures));
    for (size_t i = 0; i < std::size(tools); ++i) {
        const Tool& t = tools[i];
        const MainPicture& p = tool_pictures[i];
        ui::RoundedButton::Options o;
        o.image = resize_picture_ctk(*textures_.*p.file, p.width, p.height);
        pictures_kept_.push_back(o.image);
        o.width = t.width;
        o.height = t.height;
        o.command = t.command;
        o.hand_cursor = false;
        tool_bar_->add_button(std::move(o), t.side);
    }
    // The buttons' hand cursor is not part of what shows: it comes once the window has been drawn.
    hand_cursors_ = host().on_event_once(window, "<Map>", [this] { after_drawn([this] { show_hand_cursors(); }); });
    give_window_its_icon();
    // Fitted once the event loop runs: the first layout then shows the look config.ini sets.
    on_ui_thread([this] { ui::fit_toplevel(host(), window, 1280, 800); }, /*always_post=*/true);
    // What config.ini says, then the background service.
    config_parser();
    initialize_all_tray();
    // The event loop, until the root window is gone.
    if (services_.before_main_loop) services_.before_main_loop(*this);
    host().main_loop();
    stop_background_threads(host().exit_status().value_or(0));
    // Work left to the event loop that failed fails the start as it would have before the loop.
    if (deferred_failure_) std::rethrow_exception(deferred_failure_);
    // An end with a status (the tray's quit, the debug console's force-close) passes the start-up
    // guard and ends the process with that status.
    if (auto status = host().exit_status()) throw core::ExitRequest{*status};
}

void Vellumry::stop_background_threads(int status) {
    if (stopped_) return;
    stopped_ = true;
    std::vector<std::string> late = stop_list_.stop_all(std::chrono::seconds(1));
    // The budget is for a thread that does not answer: one that answers slowly holds up every end of
    // the run, and is named.
    for (const core::StopList::Timing& t : stop_list_.last_timings()) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.took).count();
        if (ms >= slow_stop_ms)
            core::log::out(core::fill("[warn]背景執行緒 {} 在結束要求後 {} 毫秒才結束", {t.name, std::to_string(ms)}));
    }
    if (late.empty()) return;
    std::string names;
    for (const std::string& name : late) names += (names.empty() ? "" : ", ") + name;
    core::log::err(core::fill("[err]背景執行緒未能在時限內結束: {}", {names}));
    std::_Exit(status);
}

void Vellumry::set_window_icon() {
    try {
        // X11 takes no .ico as a window icon: the decoded picture serves as the icon photo.
        icon_ = pictures_->photo(textures_->vellumry);
    } catch (const std::exception& e) {
        dialogs().error("錯誤", core::fill("預設ico文件遺失。 {}", {e.what()}));
    }
}

void Vellumry::give_window_its_icon() {
    if (!icon_) return;
    // Given once the window holds what it shows: Tk on Windows shows a window that has not been shown
    // yet as soon as it gets an icon.
    try {
        host().call({"wm", "iconphoto", window, icon_->name()});
    } catch (const std::exception& e) {
        dialogs().error("錯誤", core::fill("預設ico文件遺失。 {}", {e.what()}));
    }
}

void Vellumry::arm_dark_title_bar() {
    // The window that the window manager reads exists once the main window has been mapped: with
    // --background that is later, and a box shown earlier may have mapped it already.
    auto apply = [this] {
        try {
            std::string id = host().str({"winfo", "id", window});
            return platform::set_dark_title_bar(host().native_display(), std::strtoul(id.c_str(), nullptr, 0));
        } catch (const std::exception& e) {
            core::log::out(core::fill("[err]設定黑色標題欄失敗 {}", {e.what()}));
            return true; // reported; asking again would fail the same way
        }
    };
    if (apply()) return;
    dark_title_bar_ = host().on_event_once(window, "<Map>", [apply] {
        if (!apply()) core::log::out(core::fill("[err]設定黑色標題欄失敗 {}", {"the mapped window has no WM_CLASS"}));
    });
}

std::shared_ptr<ui::Photo> Vellumry::resize_picture(const std::string& img_path, int width, int height) {
    return pictures_->photo(img_path, width, height);
}

std::shared_ptr<ui::Photo> Vellumry::resize_picture_ctk(const std::string& img_path, int width, int height) {
    // The widgets show pictures at their display size; no further scaling for the screen.
    return resize_picture(img_path, width, height);
}

void Vellumry::on_ui_thread(std::function<void()> work, bool always_post) {
    if (!always_post && host_->on_ui_thread()) {
        work();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    host_->poster()->post([alive, work = std::move(work)] {
        if (auto a = alive.lock(); a && *a) work();
    });
}

catalogue::OpenBook& Vellumry::OpenBook() {
    if (!open_book_) {
        open_book_build_.reset();
        open_book_ = std::make_unique<catalogue::OpenBook>(context(), *catalogue_, [this] { config_parser(true); });
    }
    return *open_book_;
}

void Vellumry::show_hand_cursors() {
    for (const auto& button : btn_list_) button->show_hand_cursor();
    for (const auto& button : tool_bar_->buttons()) button->show_hand_cursor();
}

void Vellumry::build_deferred_open_book() {
    if (open_book_) return;
    try {
        OpenBook();
    } catch (...) {
        // Ends the run; the failure then leaves it through the start-up guard, as from the construction.
        deferred_failure_ = std::current_exception();
        host().end_run();
    }
}

void Vellumry::after_drawn(std::function<void()> work) {
    // An idle callback runs with the drawing a map asks for; a timer set from it runs once that drawing
    // is done. The command goes once it has run; work for an application object gone by then is dropped.
    auto name = std::make_shared<std::string>();
    std::weak_ptr<bool> alive = alive_;
    *name = host().add_action(
        [host = host_, name, alive, work = std::move(work)] {
            host->remove_command(*name);
            if (auto a = alive.lock(); a && *a) work();
        },
        "after_drawn");
    host().call({"after", "idle", ui::Host::script({"after", 0, ui::Host::script({*name})})});
}

void Vellumry::close_window() { host().call({"wm", "withdraw", window}); }

void Vellumry::delete_window() {
    // The open boxes are closed first; the main window goes once they have returned.
    on_ui_thread([this] { host().end_run(); });
}

void Vellumry::show_window(std::string_view, std::string_view) {
    on_ui_thread([this] { host().call_quietly({"wm", "deiconify", window}); }, /*always_post=*/true);
}

void Vellumry::quit_vellumry(std::string_view, std::string_view) {
    if (host_->on_ui_thread()) {
        host().request_exit(0); // destroys the main window and ends the loop
        throw core::ExitRequest{0};
    }
    // From another thread (the tray's): the UI thread ends the run; this thread's call just returns.
    on_ui_thread([this] { host().request_exit(0); });
}

void Vellumry::open_browser() {
    platform::LaunchResult r = launcher().open_url(browser_home);
    if (!r.ok) core::log::out(core::fill("[err]無法打開瀏覽器 {}", {r.error}));
}

void Vellumry::focus_force(const std::string& target) { ui::focus_force(host(), target); }

void Vellumry::config_parser(bool no_alert) { reader_->config_parser(no_alert); }

void Vellumry::clean_config(const std::string& target) {
    reader_->clean_config([this, target] { focus_force(target); });
}

void Vellumry::refresh_config(const std::string& target, bool alert) {
    reader_->refresh_config([this, target] { focus_force(target); }, alert);
}

const std::string& Vellumry::config_parer_logs() const { return reader_->config_parer_logs(); }

void Vellumry::open_book(const std::string& target, const std::string& book_name, const std::string& book_path,
                         bool ignore_err) {
    platform::LaunchResult r = launcher().start_program(book_path);
    if (r.ok || ignore_err) return;
    dialogs().error("錯誤", core::fill("無法開啟書籍 {} \n 未知錯誤: {}", {book_name, r.error}));
    focus_force(target);
}

catalogue::EditBookWindow& Vellumry::edit_book() {
    return catalogue::EditBookWindow::open(context(), *catalogue_, [this] { config_parser(true); });
}

walkers::SearchWindow& Vellumry::dez_search_book() {
    return walkers::SearchWindow::open(context(), {walkers_->search_jobs(), [this] { return debug_mode_; }, stop_list_, alive_},
                                       {*catalogue_, [this] { config_parser(true); }});
}

walkers::CacheWindow& Vellumry::cache_book() {
    return walkers::CacheWindow::open(context(), {walkers_->copy_jobs(), [this] { return debug_mode_; }, stop_list_, alive_});
}
void Vellumry::initialize_all_tray() {
    if (no_background_) return;
    // Whether the menu offers the debug console is settled here, once, on the UI thread.
    bool with_debug_item = debug_window_ != nullptr;
    vellumry_tray_thread_ = core::OwnedThread([this, setup = tray_setup(with_debug_item)](std::stop_token stop) {
        vellumry_tray_main(setup, stop);
    });
    tray_stop_ = stop_list_.add(vellumry_tray_thread_.stop_entry("tray"));
    core::log::out("[info]背景程式已創建");
    // The scheduler, after the first reading of config.ini, then the loopback server.
    start_schedule_thread();
    start_socket_server();
}

background::TraySetup Vellumry::tray_setup(bool with_debug_item) {
    background::TraySetup setup;
    setup.install_close_handler = [this] { on_ui_thread([this] { install_close_handler(); }, /*always_post=*/true); };
    // Window work is posted to the UI thread by the actions themselves; the scheduler's restart runs
    // on the tray thread.
    setup.actions.show_window = [this] { show_window(); };
    setup.actions.reset_schedule_thread = [this] { reset_schedule_thread(); };
    setup.actions.quit_vellumry = [this] { quit_vellumry(); };
    if (with_debug_item) setup.actions.open_debug_window = [this] { open_debug_window(); };
    setup.icon_path = textures_->vellumry;
    setup.place.bus_address = services_.bus_address;
    setup.shown = [shown = tray_shown_](bool now) { shown->store(now); };
    return setup;
}

void Vellumry::vellumry_tray_main(const background::TraySetup& setup, std::stop_token stop) {
    background::tray_main(setup, stop);
}

void Vellumry::install_close_handler() {
    std::string handler = host().add_action([this] {
        if (tray_shown_->load())
            close_window();
        else
            delete_window();
    }, "close_window");
    host().call({"wm", "protocol", window, "WM_DELETE_WINDOW", handler});
}

// ---- schedules ----

void Vellumry::schedule_window() { background::ScheduleWindow::open(context(), schedule_store()); }

background::ScheduleStore Vellumry::schedule_store() {
    background::ScheduleStore store;
    store.snapshot = [this] { return auto_open_list_.snapshot(); };
    store.book_names = [this] { return catalogue_->books_dict.names(); };
    store.has_book = [this](std::string_view name) { return catalogue_->check_if_book_exist(name); };
    store.update_schedule_date_to_config = [this](std::string_view entry, std::string_view line) {
        return update_schedule_date_to_config(entry, line);
    };
    store.update_schedule_date_target_book_to_config = [this](std::string_view entry, std::string_view book) {
        return update_schedule_date_target_book_to_config(entry, book);
    };
    store.write_new_line_to_config = [this](std::string_view line) { config_->write_new_line_to_config(line); };
    store.delete_line_in_config = [this](std::string_view entry) { return config_->delete_line_in_config(entry); };
    store.delete_match_line_in_config = [this](std::string_view start, bool only_once) {
        return config_->delete_match_line_in_config(start, only_once);
    };
    store.config_parser = [this](bool no_alert) { config_parser(no_alert); };
    store.reset_schedule_thread = [this] { reset_schedule_thread(); };
    return store;
}

background::ReaderResult Vellumry::schedule_data_parser(std::string_view schedule_data) {
    return background::schedule_data_parser(schedule_data);
}

bool Vellumry::update_schedule_date_to_config(std::string_view schedule_data, std::string_view new_schedule_data) {
    if (!background::update_schedule_date_in_file(config_->path(), schedule_data, new_schedule_data)) return false;
    config_parser();
    return true;
}

bool Vellumry::update_schedule_date_target_book_to_config(std::string_view old_schedule_data,
                                                          std::string_view new_book_name) {
    if (!background::update_schedule_book_in_file(config_->path(), old_schedule_data, new_book_name)) return false;
    config_parser();
    return true;
}

std::unique_ptr<background::Generation> Vellumry::create_schedule_thread() { return schedule_threads_->create(); }

void Vellumry::start_schedule_thread() {
    if (no_background_) return;
    schedule_threads_->start();
}

void Vellumry::reset_schedule_thread(std::string_view, std::string_view) {
    if (no_background_) {
        core::log::out("[info]呼叫reset_schedule_thread重啟後台，但已設定no_background自動忽略操作");
        return;
    }
    schedule_threads_->restart();
}

void Vellumry::process_book(const std::string& book_name) {
    catalogue::OpenBook& open_book = OpenBook();
    open_book.selected_book_name = book_name;
    open_book.start_open_book();
}

void Vellumry::open_scheduled_books(const std::vector<std::string>& books) {
    std::weak_ptr<bool> alive = alive_;
    for (const std::string& book : books) {
        if (auto a = alive.lock(); !a || !*a) return; // the notice of the last opening ran events
        process_book(book);
    }
}

// ---- settings and diagnostics ----

windows::SettingsWindow& Vellumry::settings_window() {
    return windows::SettingsWindow::open(context(), *settings_actions_);
}

windows::AboutWindow& Vellumry::about_window() { return windows::AboutWindow::open(context(), std::string(version)); }

void Vellumry::restore_fmr_themes() {
    themes_->main_label_background_color = themes_->original_text("main_label_background_color");
    themes_->fmr_wallpaper_path.reset();
    themes_->main_options_background_color = themes_->original_text("main_options_background_color");
    if (!host().window_exists(fmr_->path)) return;
    // Pending events run once first: a handler among them may end the run and its widgets, or take a
    // button away. Then one forced redraw takes the picture off the canvas (no wallpaper is set now),
    // paints the default background and button colours and lays the buttons out, so the window is
    // drawn once rather than once per button.
    host().update();
    fmr_->resize_function_manager(true);
}

void Vellumry::mount_network_drive(const std::string& path) {
    dialogs().timed_message("正在掛載中...", "Network Drive Util", ui::BoxKind::info, 800);
    core::log::out("Network Drive : " + path);
    if (!net_drive_worker_) {
        process_runner_ = platform::make_process_runner();
        net_drive_ = services_.make_net_drive ? services_.make_net_drive(*process_runner_)
                                              : platform::make_net_drive(*process_runner_);
        std::shared_ptr<ui::Poster> poster = host().poster();
        std::weak_ptr<bool> alive = alive_;
        net_drive_worker_ = std::make_unique<windows::NetworkDriveWorker>(
            *net_drive_, [poster, alive](std::function<void()> work) {
                poster->post([alive, work = std::move(work)] {
                    if (auto a = alive.lock(); a && *a) work();
                });
            });
        net_drive_registration_ = stop_list_.add(net_drive_worker_->stop_entry());
    }
    net_drive_worker_->mount(path, [this](const windows::MountResult& result) {
        if (result.ok) dialogs().info("資訊", windows::mount_message(result));
        else dialogs().error("錯誤", windows::mount_message(result));
    });
}

// ---- background service ----

void Vellumry::start_socket_server() {
    background::ServerActions actions;
    actions.show_window = [this] { show_window(); };
    actions.delete_window = [this] { delete_window(); };
    server_ = std::make_unique<background::ServerThread>(std::move(actions), services_.port, stop_list_);
}

std::uint16_t Vellumry::socket_server_port() const { return server_ ? server_->server().port() : 0; }

void Vellumry::add_vellumry_to_background_program(const std::string& target) {
    std::string started = platform::program_in(program().root_dir);
    // A path that no entry can start is refused before anything is written.
    if (std::optional<std::string> refusal = platform::autostart_refusal(started)) {
        dialogs().error("錯誤", "加入開機啟動項失敗! " + *refusal);
        focus_force(target);
        return;
    }
    platform::write_autostart_entry(started, services_.autostart_folder);
    dialogs().info("資訊", "加入開機啟動項成功!");
    focus_force(target);
}

void Vellumry::create_debug_window() {
    if (debug_window_) return;
    debug_window_ = std::make_unique<windows::VDebugWindow>(context(), stop_list_, program().root_dir, window);
    debug_mode_ = true;
}

void Vellumry::open_debug_window() {
    // The member belongs to the UI thread: another thread (the tray's) has it looked at there.
    auto open = [this] {
        if (!debug_window_) {
            core::log::out("[warn]未設定debug-mode時不應調用open_debug_window，已忽略操作");
            return false;
        }
        return true;
    };
    if (host_->on_ui_thread()) {
        if (open()) on_ui_thread([this] { debug_window_->show(); }, /*always_post=*/true);
        return;
    }
    on_ui_thread([this, open] {
        if (open()) debug_window_->show();
    });
}

} // namespace shell
