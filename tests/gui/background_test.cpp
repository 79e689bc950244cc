#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/error.hpp"
#include "core/log.hpp"
#include "shell/program.hpp"
#include "platform/output_capture.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "support/focus_requests.hpp"
#include "support/capture_log.hpp"
#include "support/tcp_client.hpp"
#include "support/temp_dir.hpp"
#include "support/on_screen.hpp"
#include "support/stream_identity.hpp"
#include "support/system_errors.hpp"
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

using testing_support::StreamIdentity;

// The standard streams' descriptors.
constexpr int standard_output = 1, standard_error = 2;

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
    StreamIdentity out_before(standard_output);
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
        auto shown = testing_support::shown_window(h, console.path());
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->title, "Debug Window");
        EXPECT_GT(shown->icon.pixels, 0u);
    });
    EXPECT_EQ(StreamIdentity(standard_output), out_before) << "the streams are given back at the end of the run";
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
        testing_support::press_close(h, console.path());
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
        r.fake.save_files.push_back(testing_support::utf8(dir / "first.txt"));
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
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // through the pipe, not yet shown
        r.fake.save_files.push_back(testing_support::utf8(dir / "second.txt"));
        app.host().call({console.save_stdout_btn, "invoke"});
        EXPECT_EQ(read_file(dir / "second.txt"),
                  "[Debug Window] 重定向Stdout到Stdout捕捉器成功!\r\n行 one\r\nno end");
        // Cancelled: no file, no box.
        app.host().call({console.save_stdout_btn, "invoke"});
        EXPECT_EQ(r.fake.calls.size(), 3u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 2);
        // A file that cannot be made: the error goes to standard error, into the console; no box.
        r.fake.save_files.push_back(testing_support::utf8(dir / "missing" / "x.txt"));
        app.host().call({console.save_stdout_btn, "invoke"});
        EXPECT_EQ(r.fake.calls.size(), 4u);
        std::string text = view_text(app);
        // Its last line: the system's error (no such folder) on the name given.
        std::string line = text.substr(text.rfind('\n', text.size() - 2) + 1);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        const std::string after = ": '" + testing_support::utf8(dir / "missing" / "x.txt") + "'";
        EXPECT_TRUE(testing_support::is_system_error_between(line.substr(std::min(line.find('['), line.size())), "",
                                                             testing_support::SystemError::missing_folder, after))
            << text;
    });
}

// The name the user gives the saved text is the program's text (UTF-8) whatever it holds: the file is
// found under that very name.
TEST(DebugConsole, TheSaveGoesToTheNameChosenWithChineseAndBlanks) {
    AppRun r;
    testing_support::TempDir dir;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        app.create_debug_window();
        const std::string name = testing_support::utf8(dir / "除錯 輸出.txt");
        r.fake.save_files.push_back(name);
        app.host().call({app.debug_window()->save_stdout_btn, "invoke"});
        EXPECT_EQ(testing_support::read_bytes(name), "[Debug Window] 重定向Stdout到Stdout捕捉器成功!\r\n");
        // Saved again: replaced whole.
        r.fake.save_files.push_back(name);
        app.host().call({app.debug_window()->save_stdout_btn, "invoke"});
        EXPECT_EQ(testing_support::read_bytes(name).rfind("[Debug Window] 重定向Stdout到Stdout捕捉器成功!\r\n", 0), 0u);
    });
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(testing_support::utf8(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{"除錯 輸出.txt"}) << "no other file, no temporary left";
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
        r.fake.save_files.push_back(testing_support::utf8(dir / "all.txt"));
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
    StreamIdentity out_before(standard_output);
    StreamIdentity err_before(standard_error);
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
    EXPECT_EQ(StreamIdentity(standard_output), out_before);
    EXPECT_EQ(StreamIdentity(standard_error), err_before);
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
// standard error. Also when the request is on its way as the box opens: where the system draws its
// boxes (Windows), their wait runs events before the box stands.
TEST(BackgroundService, EndingTheRunWhileARealBoxIsOpenClosesTheBoxFirst) {
    enum class Box { message, input, folder };
    struct Case {
        const char* name;
        bool quit; // 退出 (the run ends with a status) rather than "stop"
        Box box;
        bool asked_before = false; // the request is made (and on its way) before the box opens
    };
    for (const Case& c : {Case{"stop over the port", false, Box::message}, Case{"退出 from the tray's thread", true, Box::message},
                          Case{"stop under the input dialog", false, Box::input},
                          Case{"stop under the folder dialog", false, Box::folder},
                          Case{"stop on its way as the box opens", false, Box::message, true},
                          Case{"退出 on its way as the box opens", true, Box::message, true}}) {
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
                          if (c.asked_before) ender.join();
                          if (c.box == Box::input) {
                              // Closed by the end of the run: its initial text comes back.
                              EXPECT_EQ(app.dialogs().input_window(".", "起初的文字", "輸入", "請輸入", "送出"), "起初的文字");
                          } else if (c.box == Box::folder) {
                              EXPECT_EQ(app.dialogs().choose_directory(), "") << "cancelled";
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
