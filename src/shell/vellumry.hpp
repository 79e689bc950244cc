#pragma once
// The application object. Its constructor builds the main window and everything that lives for the
// whole run, reads the command line and runs the event loop: it returns when the run has ended. Its
// member functions are the program's features; the windows they open take the narrow window context
// and the model they act on, never this object.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/auto_open_list.hpp"
#include "core/stop_list.hpp"
#include "platform/launcher.hpp"
#include "shell/args.hpp"
#include "shell/config_reader.hpp"
#include "ui/context.hpp"
#include "ui/dialogs.hpp"
#include "ui/host.hpp"
#include "ui/txe.hpp"

namespace catalogue {
class Catalogue;
class EditBookWindow;
class OpenBook;
} // namespace catalogue
namespace config {
class Store;
}
namespace walkers {
class CacheWindow;
class SearchWindow;
class Walkers;
} // namespace walkers
namespace ui {
class Photo;
class Pictures;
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

    // ---- what the run is made of ----
    ui::Host& host() const { return *host_; }
    ui::Dialogs& dialogs() const { return *dialogs_; }
    platform::Launcher& launcher() const { return *launcher_; }
    // The window context every window of the run is built on.
    const ui::Context& context() const { return *context_; }
    const ui::Textures& textures() const { return *textures_; }
    ui::Themes& themes() const { return *themes_; }
    // The switches as read.
    bool debug_mode() const { return debug_mode_; }
    bool start_background_only() const { return start_background_only_; }
    bool no_background() const { return no_background_; }
    const std::optional<ParsedArgs>& args() const { return args_; }
    // The schedule lines of the last reading of config.ini.
    config::AutoOpenList& auto_open_list() { return auto_open_list_; }
    // config.ini's writers, and the catalogue of books with its hidden open-book window.
    config::Store& config() const { return *config_; }
    catalogue::Catalogue& catalogue() const { return *catalogue_; }
    catalogue::OpenBook& OpenBook() const { return *open_book_; }
    // The main window's parts.
    const std::string window = "."; // the root window
    FunctionManager& fmr() const { return *fmr_; }
    ToolBar& tool_bar() const { return *tool_bar_; }
    const std::vector<std::unique_ptr<ui::RoundedButton>>& btn_list() const { return btn_list_; }
    // Every background thread of the run registers here; the end of the run stops them all.
    core::StopList& stop_list() { return stop_list_; }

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

    // ---- configuration ----
    // Rebuilds the catalogue, the look values and auto_open_list from config.ini.
    void config_parser(bool no_alert = false);
    // Deletes config.ini and creates it again, with a result box; then the focus goes to `window`.
    void clean_config(const std::string& window);
    // Reads config.ini again; with alert, the boxes and a confirmation; then the focus goes to `window`.
    void refresh_config(const std::string& window, bool alert = true);
    // The error log of the last parse.
    const std::string& config_parer_logs() const;

    // ---- books ----
    // Starts `book_path` as a program; a failure shows a box naming the book unless ignore_err.
    void open_book(const std::string& window, const std::string& book_name, const std::string& book_path,
                   bool ignore_err = false);
    // Opens a new manage-books window (kept by the host until the user closes it).
    catalogue::EditBookWindow& edit_book();

    // ---- folder walkers ----
    // Opens a new quick-search window / cache window (kept by the host until the user closes it).
    walkers::SearchWindow& dez_search_book();
    walkers::CacheWindow& cache_book();
    // The shared walker pool and the last search and copy jobs (`__MainSearchThread`,
    // `__MainCopyThread`), which outlive their windows.
    walkers::Walkers& walkers() const { return *walkers_; }

    // ---- features built elsewhere ----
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
    // Stops and joins every background thread within one second. Past that, one "[err]" line and the
    // process ends at once with `status`: no static destructor runs under a live thread.
    void stop_background_threads(int status);

    core::StopList stop_list_;
    bool stopped_ = false;
    Services services_;
    ui::Host* host_ = nullptr;
    std::unique_ptr<ui::Dialogs> dialogs_;
    std::unique_ptr<platform::Launcher> launcher_;
    std::unique_ptr<ui::Pictures> pictures_;
    std::unique_ptr<ui::Textures> textures_;
    std::unique_ptr<ui::Themes> themes_;
    std::unique_ptr<ui::Context> context_;
    bool debug_mode_ = false;
    bool start_background_only_ = false;
    bool no_background_ = false;
    std::optional<ParsedArgs> args_;
    config::AutoOpenList auto_open_list_;
    std::unique_ptr<config::Store> config_;
    std::unique_ptr<catalogue::Catalogue> catalogue_;
    std::unique_ptr<ConfigReader> reader_;
    std::unique_ptr<catalogue::OpenBook> open_book_;
    std::unique_ptr<FunctionManager> fmr_;
    std::vector<std::unique_ptr<ui::RoundedButton>> btn_list_;
    std::unique_ptr<ToolBar> tool_bar_;
    std::shared_ptr<ui::Photo> icon_;
    std::vector<std::shared_ptr<ui::Photo>> pictures_kept_; // kept while the buttons show them
    ui::Binding dark_title_bar_;                            // until the main window is first mapped
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last: its jobs end before anything they reach (dialogs, pictures, the host's widgets) does.
    std::unique_ptr<walkers::Walkers> walkers_;
};

} // namespace shell
