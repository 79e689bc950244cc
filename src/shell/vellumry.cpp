#include "shell/vellumry.hpp"

#include <cstdlib>

#include "catalogue/catalogue.hpp"
#include "catalogue/edit_book.hpp"
#include "catalogue/open_book.hpp"
#include "config/store.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/title_bar.hpp"
#include "shell/function_manager.hpp"
#include "shell/program.hpp"
#include "shell/tool_bar.hpp"
#include "ui/font.hpp"
#include "ui/photo.hpp"
#include "ui/pictures.hpp"
#include "ui/poster.hpp"
#include "ui/rounded.hpp"
#include "ui/tk_dialogs.hpp"
#include "ui/window.hpp"
#include "walkers/cache_window.hpp"
#include "walkers/holder.hpp"
#include "walkers/search_window.hpp"

namespace shell {
namespace {

// The home page the browser button opens (a bare host: the launcher adds the scheme).
constexpr const char* browser_home = "www.google.com";

} // namespace

Vellumry::Vellumry(Services services) : services_(std::move(services)) {
    // The root window, with what every window of the run is built on.
    auto& slot = *services_.host_slot;
    if (!slot || !slot->root_alive()) {
        slot.reset();
        slot = ui::Host::create();
    }
    host_ = slot.get();
    dialogs_ = services_.make_dialogs ? services_.make_dialogs(*host_) : std::make_unique<ui::TkDialogs>(*host_);
    launcher_ = services_.make_launcher ? services_.make_launcher() : platform::make_launcher(program().root_dir);
    host().call({"wm", "title", window, "Vellumry工具"});
    host().call({"wm", "geometry", window, "1280x800"});
    // The asset and look tables: a missing asset ends the construction here.
    textures_ = std::make_unique<ui::Textures>(program().root_dir);
    themes_ = std::make_unique<ui::Themes>(program().root_dir);
    pictures_ = std::make_unique<ui::Pictures>(host());
    context_ = std::make_unique<ui::Context>(ui::Context{host(), dialogs(), launcher(), *pictures_, *textures_, *themes_});
    arguments_parser();
    // config.ini's writers and reader, and the catalogue with its hidden window.
    config_ = std::make_unique<config::Store>(program().cfg_path);
    catalogue_ = std::make_unique<catalogue::Catalogue>(program().cfg_path, [this] { config_->create_config(); });
    reader_ = std::make_unique<ConfigReader>(*config_, *catalogue_, *themes_, auto_open_list_, dialogs());
    open_book_ = std::make_unique<catalogue::OpenBook>(context(), *catalogue_, [this] { config_parser(true); });
    // The walker pool and the job holders, on the stop list for the end of the run.
    walkers_ = std::make_unique<walkers::Walkers>(stop_list_);
    // The feature-button canvas.
    fmr_ = std::make_unique<FunctionManager>(context(), window, btn_list_, tool_bar_);
    host().call({"grid", fmr_->path, "-row", 0, "-column", 0, "-sticky", "nsew"});
    main();
}

Vellumry::~Vellumry() {
    stop_background_threads(1);
    *alive_ = false;
    // Widgets first: their commands refer to the tables and pictures below.
    btn_list_.clear();
    tool_bar_.reset();
    fmr_.reset();
    open_book_.reset();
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
    host().call({"grid", "rowconfigure", window, 0, "-weight", 1, "-minsize", 750});
    host().call({"grid", "rowconfigure", window, 1, "-weight", 0, "-minsize", 50});
    host().call({"grid", "columnconfigure", window, 0, "-weight", 1, "-minsize", 1280});
    arm_dark_title_bar();
    // The feature buttons, each with its picture.
    core::log::out("[info]主版面加載中...");
    struct Feature {
        const char* text;
        const std::string* picture;
        int size;
        int font_size;
        std::function<void()> command;
    };
    const Feature features[] = {
        {"OpenBook", &textures_->open_book_picture, 100, 18, [this] { open_book_->open_book_main_window(); }},
        {"管理書籍", &textures_->edit_book_picture, 100, 15, [this] { edit_book(); }},
        {"快速搜索", &textures_->search_picture, 100, 15, [this] { dez_search_book(); }},
        {"打開瀏覽器", &textures_->beach_ball_icon, 95, 15, [this] { open_browser(); }},
        {"緩存書籍檔案", &textures_->download_picture, 95, 15, [this] { cache_book(); }},
        {"排程", &textures_->clock_picture, 100, 15, [this] { schedule_window(); }},
    };
    std::vector<std::shared_ptr<ui::Photo>> pictures;
    for (const Feature& f : features) pictures.push_back(resize_picture_ctk(*f.picture, f.size, f.size));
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
        btn_list_.push_back(std::make_unique<ui::RoundedButton>(host(), fmr_->path + ".feature" + std::to_string(i), o));
        host().call({"grid", btn_list_.back()->path(), "-row", 0, "-column", static_cast<int>(i), "-padx", 30, "-pady", 10});
    }
    pictures_kept_.insert(pictures_kept_.end(), pictures.begin(), pictures.end());
    // The tool bar and its buttons.
    tool_bar_ = std::make_unique<ToolBar>(host(), window, program().root_dir);
    host().call({"grid", tool_bar_->path(), "-row", 1, "-column", 0, "-sticky", "nsew"});
    struct Tool {
        const std::string* picture;
        int width, height;
        const char* side;
        std::function<void()> command;
    };
    const Tool tools[] = {
        {&textures_->about_picture, 70, 40, "right", [this] { about_window(); }},
        {&textures_->setting_icon, 70, 35, "left", [this] { settings_window(); }},
        {&textures_->refresh_icon, 70, 35, "left", [this] { refresh_config(window); }},
    };
    for (const Tool& t : tools) {
        ui::RoundedButton::Options o;
        o.image = resize_picture_ctk(*t.picture, 32, 32);
        pictures_kept_.push_back(o.image);
        o.width = t.width;
        o.height = t.height;
        o.command = t.command;
        tool_bar_->add_button(std::move(o), t.side);
    }
    // What config.ini says, then the background service.
    config_parser();
    initialize_all_tray();
    // The event loop, until the root window is gone.
    if (services_.before_main_loop) services_.before_main_loop(*this);
    host().main_loop();
    stop_background_threads(host().exit_status().value_or(0));
    // An end with a status (the tray's quit, the debug console's force-close) passes the start-up
    // guard and ends the process with that status.
    if (auto status = host().exit_status()) throw core::ExitRequest{*status};
}

void Vellumry::stop_background_threads(int status) {
    if (stopped_) return;
    stopped_ = true;
    std::vector<std::string> late = stop_list_.stop_all(std::chrono::seconds(1));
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

void Vellumry::close_window() { host().call({"wm", "withdraw", window}); }

void Vellumry::delete_window() {
    on_ui_thread([this] { host().call_quietly({"destroy", window}); });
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

void Vellumry::not_built_yet(const std::string& feature) {
    dialogs().info("資訊", feature + " 尚未提供。");
}

walkers::SearchWindow& Vellumry::dez_search_book() {
    return walkers::SearchWindow::open(context(), {walkers_->search_jobs(), [this] { return debug_mode_; }, stop_list_, alive_},
                                       {*catalogue_, [this] { config_parser(true); }});
}

walkers::CacheWindow& Vellumry::cache_book() {
    return walkers::CacheWindow::open(context(), {walkers_->copy_jobs(), [this] { return debug_mode_; }, stop_list_, alive_});
}
void Vellumry::schedule_window() { not_built_yet("排程"); }
void Vellumry::settings_window() { not_built_yet("設定"); }
void Vellumry::about_window() { not_built_yet("關於"); }
void Vellumry::initialize_all_tray() {}

} // namespace shell
