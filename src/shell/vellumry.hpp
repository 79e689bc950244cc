#pragma once
// The application object. Its constructor builds the main window and everything that lives for the
// whole run, reads the command line and runs the event loop: it returns when the run has ended. Its
// member functions are the program's features; the windows they open take the narrow window context
// and the model they act on, never this object.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "background/entry.hpp"
#include "background/scheduler.hpp"
#include "background/store.hpp"
#include "config/auto_open_list.hpp"
#include "core/stop_list.hpp"
#include "platform/launcher.hpp"
#include "platform/net_drive.hpp"
#include "platform/process_runner.hpp"
#include "platform/work_area.hpp"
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
namespace background {
struct TraySetup;
}
namespace config {
class Store;
}
namespace walkers {
class CacheWindow;
class SearchWindow;
class Walkers;
} // namespace walkers
namespace background {
class ServerThread;
}
namespace platform {
class EndSignalWatch;
}
namespace windows {
class VDebugWindow;
}
namespace windows {
class AboutWindow;
class Look;
class SettingsWindow;
class NetworkDriveWorker;
struct SettingsActions;
} // namespace windows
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
        // What maps network drives, over the given runner (the system's unless a test gives its own).
        std::function<std::unique_ptr<platform::NetDrive>(platform::ProcessRunner&)> make_net_drive;
        // Runs right before the event loop (tests drive the application from here).
        std::function<void(Vellumry&)> before_main_loop;
        // The session bus the tray icon is shown on (empty: this desktop session's).
        std::string bus_address;
        // The loopback server's port: one per machine (tests pass 0, any free port).
        std::uint16_t port = 1216;
        // Where the start-with-system entry goes: a folder on Linux, a key of the user's on Windows
        // (empty: the system's own place, see platform::write_autostart_entry).
        std::string autostart_folder;
        // Changes the scheduler's clocks and wait (the system's unless a test runs it on its own clock).
        std::function<void(background::SchedulerHooks&)> adjust_scheduler_hooks;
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
    // The hidden open-book window: built from the event loop once the main window shows, or here at its
    // first use if that comes earlier.
    catalogue::OpenBook& OpenBook();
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

    // ---- schedules ----
    // Opens a new schedule window (kept by the host until the user closes it); returns at once.
    void schedule_window();
    // What the schedule window works with: the list, the books, the writers and the restart.
    background::ScheduleStore schedule_store();
    // One entry line read into its display texts (false and three empty values when it does not read).
    static background::ReaderResult schedule_data_parser(std::string_view schedule_data);
    // The rewriters: the first line of config.ini holding the entry gets the new line (or the new book),
    // then config.ini is read again with the parser's boxes. False, with nothing written, when the
    // entry does not read, no line holds it, or config.ini cannot be read or written.
    bool update_schedule_date_to_config(std::string_view schedule_data, std::string_view new_schedule_data);
    bool update_schedule_date_target_book_to_config(std::string_view old_schedule_data,
                                                    std::string_view new_book_name);
    // A new scheduler thread on this run's list and fired record, not started.
    std::unique_ptr<background::Generation> create_schedule_thread();
    // Starts the first scheduler thread, unless --no-background (at start-up, from initialize_all_tray).
    void start_schedule_thread();
    // Restarts the scheduler on the current auto_open_list: stops and joins the running thread and
    // starts a new one. Safe from any thread; restarts are serialised. Both arguments are ignored (the
    // tray passes its icon and item). With --no-background it only writes a notice.
    void reset_schedule_thread(std::string_view icon = {}, std::string_view item = {});
    // The run's scheduler threads and the record of what they fired.
    background::ScheduleThreads& schedule_threads() const { return *schedule_threads_; }
    // ---- settings and diagnostics ----
    // Opens a new settings window / about window (kept by the host until the user closes it).
    windows::SettingsWindow& settings_window();
    windows::AboutWindow& about_window();
    // The default background, wallpaper and feature-button colours, repainted (the tool bar keeps its
    // colour).
    void restore_fmr_themes();
    // Maps the folder to a drive letter on the network-drive thread; the result comes in a box.
    void mount_network_drive(const std::string& path);
    // The look operations of the settings windows.
    windows::Look& look() const { return *look_; }

    // ---- background service ----
    // The tray icon, the scheduler and the loopback server, unless --no-background.
    void initialize_all_tray();
    // The port the loopback server listens on once it does (0 before, and without a server).
    std::uint16_t socket_server_port() const;
    // Writes the start-with-system entry (the program with --background), then the box "加入開機啟動項成功!"
    // and the focus back to `window`. A program path that no entry can start gets the error box
    // "加入開機啟動項失敗! " with the reason, and the focus back; a failed write raises: no box, no focus.
    void add_vellumry_to_background_program(const std::string& window);

    // ---- debug console ----
    // The console, once made (at most one per run).
    windows::VDebugWindow* debug_window() const { return debug_window_.get(); }
    // Makes the console when there is none yet (from then on both output streams go into it) and
    // sets debug_mode. On the UI thread. Made at start with --debug-mode; the settings window makes it
    // later. Raises core::MissingFileError for a missing asset.
    void create_debug_window();
    // Shows the console (posted to the UI thread; safe from any thread); without one, writes a
    // "[warn]" line and does nothing else.
    void open_debug_window();

private:
    // Runs `work` on the UI thread: at once when called there, else posted. Work posted for an
    // application object that is gone by then is dropped.
    void on_ui_thread(std::function<void()> work, bool always_post = false);
    // Runs `work` from the event loop once the drawing pending now (a map's, say) is done.
    void after_drawn(std::function<void()> work);
    // Builds the open-book window left to the event loop, unless its first use built it already.
    void build_deferred_open_book();
    // Gives the main window's buttons the hand cursor they were made without.
    void show_hand_cursors();
    void set_window_icon();
    // Puts the icon set_window_icon decoded on the main window.
    void give_window_its_icon();
    void arm_dark_title_bar();
    void open_browser();
    void focus_force(const std::string& window);
    // Opens a due book as the open-book window opens its selected book (UI thread).
    void process_book(const std::string& book_name);
    // The books one pass of the scheduler found due, opened one after the other in its order.
    void open_scheduled_books(const std::vector<std::string>& books);
    // Starts the loopback server on its thread (registered with the stop list).
    void start_socket_server();
    // Stops and joins every background thread within one second. Past that, one "[err]" line and the
    // process ends at once with `status`: no static destructor runs under a live thread.
    void stop_background_threads(int status);
    // What the tray thread is given (made on the UI thread), and the thread's body.
    background::TraySetup tray_setup(bool with_debug_item);
    void vellumry_tray_main(const background::TraySetup& setup, std::stop_token stop);
    // The main window's close button, from the tray thread's start: hides the window while the tray
    // icon shows, else ends the program as without a background service.
    void install_close_handler();

    core::StopList stop_list_;
    bool stopped_ = false;
    Services services_;
    ui::Host* host_ = nullptr;
    std::unique_ptr<ui::Dialogs> dialogs_;
    std::unique_ptr<platform::Launcher> launcher_;
    platform::ScreenArea start_room_; // what the screen had room for when the run started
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
    ui::Binding open_book_build_;        // until the main window first shows
    ui::Binding hand_cursors_;           // until the main window first shows
    std::exception_ptr deferred_failure_; // of work the start left to the event loop
    std::unique_ptr<background::ScheduleThreads> schedule_threads_;
    std::unique_ptr<FunctionManager> fmr_;
    std::vector<std::unique_ptr<ui::RoundedButton>> btn_list_;
    std::unique_ptr<ToolBar> tool_bar_;
    std::shared_ptr<ui::Photo> icon_;
    std::vector<std::shared_ptr<ui::Photo>> pictures_kept_; // kept while the buttons show them
    ui::Binding dark_title_bar_;                            // until the main window is first mapped
    std::unique_ptr<windows::Look> look_;
    std::unique_ptr<windows::SettingsActions> settings_actions_;
    // The network-drive mapping: its runner, the mapping and its thread (made at the first mapping).
    std::unique_ptr<platform::ProcessRunner> process_runner_;
    std::unique_ptr<platform::NetDrive> net_drive_;
    std::unique_ptr<windows::NetworkDriveWorker> net_drive_worker_;
    core::StopList::Registration net_drive_registration_;
    std::unique_ptr<windows::VDebugWindow> debug_window_;
    std::unique_ptr<background::ServerThread> server_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The system's requests to end (SIGTERM, SIGHUP) end the run as the tray's quit does.
    std::unique_ptr<platform::EndSignalWatch> end_signals_;
    core::StopList::Registration end_signals_stop_;
    // The tray: whether its icon shows (set by the tray thread), and the thread, stopped first.
    std::shared_ptr<std::atomic<bool>> tray_shown_ = std::make_shared<std::atomic<bool>>(false);
    core::OwnedThread vellumry_tray_thread_;
    core::StopList::Registration tray_stop_;
    // Last: its jobs end before anything they reach (dialogs, pictures, the host's widgets) does.
    std::unique_ptr<walkers::Walkers> walkers_;
};

} // namespace shell
