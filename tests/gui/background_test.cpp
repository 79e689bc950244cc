#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/error.hpp"
#include "core/log.hpp"
#include "platform/autostart.hpp"
#include "shell/program.hpp"
#include "support/glib_launch.hpp"
#include "platform/output_capture.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "support/focus_requests.hpp"
#include "support/capture_log.hpp"
#include "support/tcp_client.hpp"
#include "support/temp_dir.hpp"
#include "support/x_windows.hpp"
#include "windows/debug_window.hpp"

using testing_support::AppRun;
using testing_support::pump_until;

namespace {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::pair<dev_t, ino_t> identity(int fd) {
    struct stat st{};
    ::fstat(fd, &st);
    return {st.st_dev, st.st_ino};
}

// The text of the console's view once everything written so far has arrived there.
std::string view_text(shell::Vellumry& app) {
    windows::VDebugWindow& console = *app.debug_window();
    std::fflush(nullptr);
    // A marker line shows that what came before it has passed the reader.
    static int n = 0;
    std::string marker = "<marker " + std::to_string(++n) + ">";
    core::log::out(marker);
    pump_until(app.host(), [&] {
        return app.host().str({console.stdout_record_box, "get", "1.0", "end"}).find(marker) != std::string::npos &&
               console.feed().pending_bytes() == 0;
    });
    std::string text = app.host().str({console.stdout_record_box, "get", "1.0", "end-1c"});
    return text.substr(0, text.find(marker));
}

} // namespace

TEST(DebugConsole, MadeAtStartItShowsTheConfirmationLineFirstThenTheStartUp) {
    AppRun r;
    auto out_before = identity(STDOUT_FILENO);
    r.run({"--debug-mode", "--no-background"}, [&](shell::Vellumry& app) {
        ASSERT_NE(app.debug_window(), nullptr);
        EXPECT_TRUE(app.debug_mode());
        windows::VDebugWindow& console = *app.debug_window();
        ui::Host& h = app.host();
        EXPECT_EQ(h.str({"wm", "title", console.path()}), "Debug Window");
        EXPECT_EQ(h.str({"winfo", "toplevel", console.path()}), console.path());
        EXPECT_EQ(h.str({console.stdout_record_box, "cget", "-background"}), "black");
        EXPECT_EQ(h.str({console.stdout_record_box, "cget", "-foreground"}), "white");
        EXPECT_EQ(h.str({console.stdout_record_box, "cget", "-state"}), "disabled");
        EXPECT_EQ(h.str({console.kill_all_btn, "cget", "-text"}), "強制關閉");
        EXPECT_EQ(h.str({console.save_stdout_btn, "cget", "-text"}), "轉存輸出");
        std::string text = view_text(app);
        EXPECT_TRUE(text.starts_with(windows::VDebugWindow::confirmation)) << text;
        // The start-up's lines after it (the main window's, the parser's).
        EXPECT_NE(text.find("[info]主版面加載中...\n"), std::string::npos) << text;
        EXPECT_NE(text.find("[CFGParser]"), std::string::npos) << text;
        // Tcl's own channel too.
        h.call({"puts", "stdout", "from tcl"});
        h.call({"flush", "stdout"});
        EXPECT_NE(view_text(app).find("from tcl\n"), std::string::npos);
        // Shown: what the window manager sees.
        ASSERT_TRUE(pump_until(h, [&] { return h.str({"winfo", "ismapped", console.path()}) == "1"; }));
        auto* dpy = static_cast<Display*>(h.native_display());
        auto managed = testing_support::managed_window_holding(dpy, std::stoul(h.str({"winfo", "id", console.path()}), nullptr, 0));
        ASSERT_TRUE(managed);
        EXPECT_EQ(managed->title, "Debug Window");
        EXPECT_GT(testing_support::window_icon(dpy, managed->id).pixels, 0u);
    });
    EXPECT_EQ(identity(STDOUT_FILENO), out_before) << "the streams are given back at the end of the run";
}

TEST(DebugConsole, LinesOfEightThreadsArriveEachInOrder) {
    AppRun r;
    r.run({"--debug-mode", "--no-background"}, [&](shell::Vellumry& app) {
        constexpr int threads = 8, lines = 2000;
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([t] {
                for (int i = 0; i < lines; ++i) core::log::out("t" + std::to_string(t) + " " + std::to_string(i));
            });
        // The UI thread keeps running meanwhile: the writers never wait for it.
        for (auto& w : writers) w.join();
        std::string text = view_text(app);
        std::vector<int> next(threads, 0);
        for (const std::string& line : testing_support::lines_of(text)) {
            if (line.size() < 2 || line[0] != 't' || !std::isdigit(static_cast<unsigned char>(line[1]))) continue;
            int t = line[1] - '0';
            EXPECT_EQ(line, "t" + std::to_string(t) + " " + std::to_string(next[t]));
            ++next[t];
        }
        for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], lines) << "thread " << t;
        // The view follows the newest text, even after the user scrolled up.
        ui::Host& h = app.host();
        const std::string& view = app.debug_window()->stdout_record_box;
        h.call({view, "yview", "moveto", 0});
        core::log::out("newest");
        view_text(app);
        h.update();
        EXPECT_TRUE(h.str({view, "yview"}).ends_with(" 1.0")) << h.str({view, "yview"});
        EXPECT_TRUE(h.str({app.debug_window()->scrollbar, "get"}).ends_with(" 1.0"));
    });
}

TEST(DebugConsole, AHiddenConsoleKeepsReceivingAndOpensAgain) {
    AppRun r;
    r.run({"--debug-mode", "--no-background"}, [&](shell::Vellumry& app) {
        windows::VDebugWindow& console = *app.debug_window();
        ui::Host& h = app.host();
        ASSERT_TRUE(pump_until(h, [&] { return h.str({"winfo", "ismapped", console.path()}) == "1"; }));
        // The window manager's close button hides it.
        auto* dpy = static_cast<Display*>(h.native_display());
        testing_support::request_close(dpy, std::stoul(h.str({"wm", "frame", console.path()}), nullptr, 0));
        ASSERT_TRUE(pump_until(h, [&] { return h.str({"wm", "state", console.path()}) == "withdrawn"; }));
        EXPECT_TRUE(h.window_exists(console.path()));
        std::thread([] { core::log::out("written while hidden"); }).join();
        EXPECT_NE(view_text(app).find("written while hidden\n"), std::string::npos);
        // From another thread, as the tray menu calls it.
        std::thread([&] { app.open_debug_window(); }).join();
        ASSERT_TRUE(pump_until(h, [&] { return h.str({"wm", "state", console.path()}) == "normal"; }));
        // Minimised: restored.
        h.call({"wm", "iconify", console.path()});
        app.open_debug_window();
        ASSERT_TRUE(pump_until(h, [&] { return h.str({"wm", "state", console.path()}) == "normal"; }));
    });
}

TEST(DebugConsole, SavingWritesTheExactTextWithCrLfAndCancellingWritesNothing) {
    AppRun r;
    testing_support::TempDir dir;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        EXPECT_EQ(app.debug_window(), nullptr);
        EXPECT_FALSE(app.debug_mode());
        {
            testing_support::CaptureLog log;
            app.open_debug_window();
            EXPECT_EQ(log.out(), "[warn]未設定debug-mode時不應調用open_debug_window，已忽略操作\n");
        }
        // Made later, as the settings window does: only the confirmation line so far.
        app.create_debug_window();
        EXPECT_TRUE(app.debug_mode());
        windows::VDebugWindow& console = *app.debug_window();
        r.fake.save_files.push_back((dir / "first.txt").string());
        app.host().call({console.save_stdout_btn, "invoke"});
        EXPECT_EQ(read_file(dir / "first.txt"), "[Debug Window] 重定向Stdout到Stdout捕捉器成功!\r\n");
        ASSERT_EQ(r.fake.calls.size(), 1u);
        EXPECT_EQ(r.fake.calls[0].kind, "save_file");
        EXPECT_EQ(r.fake.calls[0].text, ".txt");
        // What a thread wrote a moment ago is saved too, and a last write without a line end stays so.
        std::thread([] {
            core::log::out("行 one");
            core::log::write(core::log::Stream::err, "no end");
        }).join();
        ::usleep(50 * 1000); // through the pipe, not yet shown
        r.fake.save_files.push_back((dir / "second.txt").string());
        app.host().call({console.save_stdout_btn, "invoke"});
        EXPECT_EQ(read_file(dir / "second.txt"),
                  "[Debug Window] 重定向Stdout到Stdout捕捉器成功!\r\n行 one\r\nno end");
        // Cancelled: no file, no box.
        app.host().call({console.save_stdout_btn, "invoke"});
        EXPECT_EQ(r.fake.calls.size(), 3u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 2);
        // A file that cannot be made: the error goes to standard error, into the console; no box.
        r.fake.save_files.push_back((dir / "missing" / "x.txt").string());
        app.host().call({console.save_stdout_btn, "invoke"});
        EXPECT_EQ(r.fake.calls.size(), 4u);
        std::string text = view_text(app);
        EXPECT_NE(text.find("No such file or directory: '" + (dir / "missing" / "x.txt").string() + "'"), std::string::npos)
            << text;
    });
}

// One line of megabytes once froze the program for minutes: the view shows a long line's first 4096
// characters and a mark of how many it leaves out, and the save still writes every byte.
TEST(DebugConsole, LongLinesShowCutWithTheirMarkAndTheSaveKeepsEveryByte) {
    AppRun r;
    testing_support::TempDir dir;
    r.run({"--debug-mode", "--no-background"}, [&](shell::Vellumry& app) {
        std::string two_mb = "開頭" + std::string(2 * 1024 * 1024 - 6, 'x') + "結尾";
        std::vector<std::string> quarters;
        for (int i = 0; i < 12; ++i) quarters.push_back(std::string(256 * 1024, static_cast<char>('a' + i)));
        std::thread([&] {
            core::log::out(two_mb);
            for (const std::string& q : quarters) core::log::out(q);
            core::log::write(core::log::Stream::err, "short, after them");
        }).join();
        std::string text = view_text(app);
        std::vector<std::string> lines = testing_support::lines_of(text);
        auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("開頭x"); });
        ASSERT_NE(at, lines.end()) << text.substr(0, 2000);
        // 2 MiB of bytes are 2,097,150 characters: 4,096 shown.
        EXPECT_EQ(*at, "開頭" + std::string(4094, 'x') + " ……[此行過長，其後 2093054 個字元未顯示；轉存輸出會保存全文]");
        for (const std::string& q : quarters) {
            ++at;
            ASSERT_NE(at, lines.end());
            EXPECT_EQ(*at, q.substr(0, 4096) + " ……[此行過長，其後 258048 個字元未顯示；轉存輸出會保存全文]");
        }
        EXPECT_TRUE(text.ends_with("\nshort, after them")) << text.substr(text.size() - 200);
        // The view stays small, and shows its end.
        ui::Host& h = app.host();
        const std::string& view = app.debug_window()->stdout_record_box;
        EXPECT_LT(std::stol(h.str({view, "count", "-chars", "1.0", "end"})), 200000);
        h.update();
        EXPECT_TRUE(h.str({view, "yview"}).ends_with(" 1.0")) << h.str({view, "yview"});
        // The save keeps every byte.
        r.fake.save_files.push_back((dir / "all.txt").string());
        h.call({app.debug_window()->save_stdout_btn, "invoke"});
        std::string saved = read_file(dir / "all.txt");
        std::string expected_tail = two_mb + "\r\n";
        for (const std::string& q : quarters) expected_tail += q + "\r\n";
        expected_tail += "short, after them";
        ASSERT_NE(saved.find(expected_tail), std::string::npos) << saved.size();
        EXPECT_TRUE(saved.starts_with("[Debug Window] 重定向Stdout到Stdout捕捉器成功!\r\n"));
    });
}

TEST(DebugConsole, ForceCloseEndsTheRunWithStatusOneAndGivesTheStreamsBack) {
    AppRun r;
    auto out_before = identity(STDOUT_FILENO);
    auto err_before = identity(STDERR_FILENO);
    std::thread::id ui = std::this_thread::get_id();
    std::string pipe;
    try {
        r.run({"--debug-mode"},
              [&](shell::Vellumry& app) {
                  pipe = std::filesystem::read_symlink("/proc/self/fd/1").string();
                  EXPECT_TRUE(pipe.starts_with("pipe:")) << pipe;
                  EXPECT_TRUE(pump_until(app.host(), [&] { return app.socket_server_port() != 0; }));
                  // Other windows open meanwhile.
                  app.host().call({"toplevel", ".other"});
                  app.host().call({"after", 0, ui::Host::script({app.debug_window()->kill_all_btn, "invoke"})});
              },
              /*keep_running=*/true);
        ADD_FAILURE() << "the run did not end with a status";
    } catch (const core::ExitRequest& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(std::this_thread::get_id(), ui);
    EXPECT_FALSE(r.host->root_alive());
    EXPECT_EQ(identity(STDOUT_FILENO), out_before);
    EXPECT_EQ(identity(STDERR_FILENO), err_before);
    // The console's pipe is gone.
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        EXPECT_NE(std::filesystem::read_symlink(e.path(), ec).string(), pipe);
    }
}

TEST(BackgroundService, TheServerShowsTheWindowAndStopEndsTheRun) {
    AppRun r;
    std::uint16_t port = 0;
    r.run({"--background"},
          [&](shell::Vellumry& app) {
              ui::Host& h = app.host();
              EXPECT_EQ(h.str({"wm", "state", "."}), "withdrawn");
              ASSERT_TRUE(pump_until(h, [&] { return app.socket_server_port() != 0; }));
              port = app.socket_server_port();
              EXPECT_NE(port, 1216);
              std::string reply;
              std::thread client([&] { reply = testing_support::exchange(port, "show_window"); });
              ASSERT_TRUE(pump_until(h, [&] { return h.str({"wm", "state", "."}) == "normal"; }));
              client.join();
              EXPECT_EQ(reply, "Show window success!");
              std::thread stop([&] { reply = testing_support::exchange(port, "stop"); });
              stop.join(); // the reply does not wait for the UI thread
              EXPECT_EQ(reply, "stopped");
          },
          /*keep_running=*/true);
    EXPECT_FALSE(r.host->root_alive());
    EXPECT_EQ(testing_support::exchange(port, "show_window"), "<refused>");
}

// "stop" over the port or the tray's 退出 while a real box waits for an answer: the box is closed
// first, its own code ends while the application still lives, no other box opens, and nothing reaches
// standard error.
TEST(BackgroundService, EndingTheRunWhileARealBoxIsOpenClosesTheBoxFirst) {
    struct Case {
        const char* name;
        bool quit;  // 退出 (the run ends with a status) rather than "stop"
        bool input; // the program's input dialog rather than a message box
    };
    for (const Case& c : {Case{"stop over the port", false, false}, Case{"退出 from the tray's thread", true, false},
                          Case{"stop under the input dialog", false, true}}) {
        SCOPED_TRACE(c.name);
        AppRun r;
        r.real_dialogs = true;
        testing_support::CaptureLog log;
        bool box_returned = false, root_alive_then = false, second_box_returned = false;
        std::thread ender;
        std::optional<int> status;
        try {
            r.run({"--background"},
                  [&](shell::Vellumry& app) {
                      ui::Host& h = app.host();
                      ASSERT_TRUE(pump_until(h, [&] { return app.socket_server_port() != 0; }));
                      std::uint16_t port = app.socket_server_port();
                      std::string show = h.add_action([&, port] {
                          // Whatever the thread asks for runs on the UI thread only inside the box's wait.
                          ender = std::thread([&, port] {
                              if (c.quit) app.quit_vellumry();
                              else EXPECT_EQ(testing_support::exchange(port, "stop"), "stopped");
                          });
                          if (c.input) {
                              // Closed by the end of the run: its initial text comes back.
                              EXPECT_EQ(app.dialogs().input_window(".", "起初的文字", "輸入", "請輸入", "送出"), "起初的文字");
                          } else {
                              app.dialogs().info("資訊", "一個等待回答的訊息框");
                          }
                          box_returned = true;
                          root_alive_then = h.root_alive();
                          app.dialogs().error("錯誤", "結束中不再開啟訊息框");
                          second_box_returned = true;
                      });
                      h.call({"after", 0, ui::Host::script({show})});
                  },
                  /*keep_running=*/true);
        } catch (const core::ExitRequest& e) {
            status = e.status;
        }
        if (ender.joinable()) ender.join();
        EXPECT_TRUE(box_returned);
        EXPECT_TRUE(root_alive_then) << "the box returned before the main window went";
        EXPECT_TRUE(second_box_returned);
        EXPECT_FALSE(r.host->root_alive());
        EXPECT_EQ(status, c.quit ? std::optional<int>(0) : std::nullopt);
        // Only the tray's notice that this test has no desktop bus.
        for (const std::string& line : testing_support::lines_of(log.err()))
            EXPECT_TRUE(line.starts_with("[warn]系統匣圖示無法顯示")) << line;
    }
}

TEST(BackgroundService, NoServerWithNoBackground) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) { EXPECT_EQ(app.socket_server_port(), 0); });
}

TEST(BackgroundService, TheAutostartEntryThenTheBoxAndTheFocus) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        h.call({"toplevel", ".settings"});
        testing_support::FocusRequests focus(h);
        testing_support::put_recording_program(r.folder.root());
        app.add_vellumry_to_background_program(".settings");
        std::filesystem::path entry = r.autostart / "autostart" / "vellumry-autorun.desktop";
        std::string text = read_file(entry);
        std::string program = r.folder.root() + "/vellumry";
        EXPECT_NE(text.find("Exec=\"" + program + "\" --background\n"), std::string::npos) << text;
        // What a GLib desktop starts at log-on.
        auto launched = testing_support::launch_with_glib(entry, r.autostart / "started");
        EXPECT_EQ(launched.status, 0) << launched.gio_output;
        EXPECT_EQ(launched.started, (std::vector<std::string>{program, "--background"})) << text;
        ASSERT_EQ(r.fake.calls.size(), 1u);
        EXPECT_EQ(r.fake.calls[0].kind, "info");
        EXPECT_EQ(r.fake.calls[0].title, "資訊");
        EXPECT_EQ(r.fake.calls[0].text, "加入開機啟動項成功!");
        EXPECT_EQ(focus.asked, std::vector<std::string>{"-force .settings"});
        // A failed write: raised, no box.
        platform::fail_next_autostart_write("[Errno 5] Input/output error");
        EXPECT_THROW(app.add_vellumry_to_background_program(".settings"), core::Error);
        EXPECT_EQ(r.fake.calls.size(), 1u);
        EXPECT_EQ(read_file(entry), text);
        // A program folder that no entry can start: refused with the box, nothing written.
        shell::set_program_root(r.folder.root() + "/line\nbreak");
        app.add_vellumry_to_background_program(".settings");
        shell::set_program_root(r.folder.root());
        ASSERT_EQ(r.fake.calls.size(), 2u);
        EXPECT_EQ(r.fake.calls[1].kind, "error");
        EXPECT_EQ(r.fake.calls[1].title, "錯誤");
        EXPECT_EQ(r.fake.calls[1].text, "加入開機啟動項失敗! 程式的路徑含有控制字元");
        EXPECT_EQ(focus.asked, (std::vector<std::string>{"-force .settings", "-force .settings"}));
        EXPECT_EQ(read_file(entry), text);
    });
}
