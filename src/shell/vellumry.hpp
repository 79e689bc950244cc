#pragma once
// The application object. Its constructor builds the main window and everything that lives for the
// whole run, reads the command line and runs the event loop: it returns when the run has ended.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/auto_open_list.hpp"
#include "platform/launcher.hpp"
#include "shell/args.hpp"
#include "shell/txe.hpp"
#include "ui/dialogs.hpp"
#include "ui/host.hpp"

namespace catalogue {
class OpenBook;
}
namespace config {
class Config;
}
namespace ui {
class Photo;
class RoundedButton;
} // namespace ui

namespace shell {

class FunctionManager;
class ToolBar;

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
        // What opens files, addresses and programs (the desktop's unless a test records them).
        std::function<std::unique_ptr<platform::Launcher>()> make_launcher;
        // Runs right before the event loop (tests drive the application from here).
        std::function<void(Vellumry&)> before_main_loop;
    };

    explicit Vellumry(Services services);
    ~Vellumry();
    Vellumry(const Vellumry&) = delete;
    Vellumry& operator=(const Vellumry&) = delete;

    ui::Host& host() { return *host_; }
    ui::Dialogs& dialogs() { return *dialogs_; }
    platform::Launcher& launcher() { return *launcher_; }

    // ---- attributes ----
    const std::string window = "."; // the root window
    std::unique_ptr<Textures> textures;
    std::unique_ptr<Themes> themes;
    bool debug_mode = false;
    bool start_background_only = false;
    bool no_background = false;
    std::optional<ParsedArgs> args;
    std::vector<std::unique_ptr<ui::RoundedButton>> btn_list;
    std::unique_ptr<ToolBar> tool_bar;
    config::AutoOpenList auto_open_list;
    std::unique_ptr<catalogue::OpenBook> OpenBook;
    std::unique_ptr<FunctionManager> fmr;

    // ---- construction ----
    void arguments_parser();
    void main();

    // ---- main window ----
    // A Tk picture of the file scaled to exactly width x height (Lanczos3).
    std::shared_ptr<ui::Photo> resize_picture(const std::string& img_path, int width, int height);
    // A picture for the rounded widgets at the display size width x height.
    std::shared_ptr<ui::Photo> resize_picture_ctk(const std::string& img_path, int width, int height);
    // Window operations. Safe from any thread: work on the window always runs on the UI thread.
    void close_window();
    void delete_window();
    void show_window(std::string_view icon = {}, std::string_view item = {});
    void quit_vellumry(std::string_view icon = {}, std::string_view item = {});
    // The feature button whose widget is `path`, if any.
    ui::RoundedButton* feature_button(const std::string& path);

    // ---- configuration ----
    // Rebuilds the catalogue, the look values and auto_open_list from config.ini.
    void config_parser(bool no_alert = false);
    void write_new_line_to_config(std::string_view new_data);
    bool delete_match_line_in_config(std::string_view startswith_string, bool delete_only_once = false,
                                     bool compare_from_end_to_start = false);
    bool config_updater();
    void create_config();
    void clean_config(const std::string& window);
    void refresh_config(const std::string& window, bool alert = true);
    // The error log of the last parse.
    const std::string& config_parer_logs() const;

    // ---- books ----
    // Starts `book_path` as a program; a failure shows a box naming the book unless ignore_err.
    void open_book(const std::string& window, const std::string& book_name, const std::string& book_path,
                   bool ignore_err = false);
    // Opens a new manage-books window.
    void edit_book();

    // ---- features built elsewhere ----
    void dez_search_book();
    void cache_book();
    void schedule_window();
    void settings_window();
    void about_window();
    void initialize_all_tray();

private:
    // Runs `work` on the UI thread: at once when called there, else posted. Work posted for an
    // application object that is gone by then is dropped.
    void on_ui_thread(std::function<void()> work, bool always_post = false);
    void set_window_icon();
    void arm_dark_title_bar();
    void open_browser();
    void focus_force(const std::string& window);
    void not_built_yet(const std::string& feature);

    Services services_;
    ui::Host* host_ = nullptr;
    std::unique_ptr<ui::Dialogs> dialogs_;
    std::unique_ptr<platform::Launcher> launcher_;
    std::unique_ptr<config::Config> config_;
    std::shared_ptr<ui::Photo> icon_;
    ui::Binding dark_title_bar_; // until the main window is first mapped
    std::vector<std::shared_ptr<ui::Photo>> pictures_; // kept while the buttons show them
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace shell
