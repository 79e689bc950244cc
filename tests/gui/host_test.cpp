/*
 * Drives the bridge between C++ and the Tcl/Tk interpreter through a live host: words go in as
 * separate arguments, results come back as text, and C++ callbacks are reached as Tcl commands
 * under the names the host hands out. The fixture creates a new host for each test, so commands,
 * variables and the exit status do not carry over. Work queued with `after` or posted from other
 * threads runs once a test turns the event loop, through update, do_one_event or main_loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/capture_log.hpp"
#include "ui/host.hpp"
#include "ui/poster.hpp"

namespace {

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { host = ui::Host::create(); }
    std::unique_ptr<ui::Host> host;
};

} // namespace

TEST_F(HostTest, TextCrossesTheBoundaryUnchangedAndStaysText) {
    // These hold what Tcl would substitute or split if the words were ever joined into a script.
    // The explicit length carries the last text past its embedded NUL; 13 also takes in the
    // literal's terminating NUL, after 12 characters.
    const std::string texts[] = {"書籍 名稱", "emoji 😀 outside the basic plane", "[exec rm -rf x] $env(HOME) {unbalanced",
                                 "quote \" back\\slash", std::string("nul \0 inside", 13)};
    for (const std::string& t : texts) {
        EXPECT_EQ(host->str({"set", "::v", t}), t);
        EXPECT_EQ(host->str({"string", "length", t}).empty(), false);
    }
    // A label shows the very text it was given.
    host->call({"label", ".l", "-text", "[exec false]"});
    EXPECT_EQ(host->str({".l", "cget", "-text"}), "[exec false]");
}

TEST_F(HostTest, CommandsReceiveWordsAndErrorsNeverCrossIntoTcl) {
    std::vector<std::string> seen;
    std::string ok = host->add_command([&](const std::vector<std::string>& args) { seen = args; });
    // "a b" must arrive as one word, and the command's own name is not among the arguments.
    host->call({ok, "a b", "😀"});
    EXPECT_EQ(seen, (std::vector<std::string>{"a b", "😀"}));

    testing_support::CaptureLog log;
    std::string bad = host->add_command([](const std::vector<std::string>&) { throw core::Error("broken", "ValueError"); });
    EXPECT_NO_THROW(host->call({bad}));
    EXPECT_NE(log.err().find("ValueError: broken"), std::string::npos) << log.err();

    std::string value = host->add_value_command([](const std::vector<std::string>& a) { return a.at(0) + "!"; });
    EXPECT_EQ(host->str({value, "hi"}), "hi!");
    host->remove_command(value);
    EXPECT_THROW(host->call({value, "x"}), ui::TclError);
}

TEST_F(HostTest, BackgroundErrorsGoToStandardErrorWithoutADialog) {
    testing_support::CaptureLog log;
    // `after` only queues the script, so its error has no caller left to catch it and goes to the
    // background error handler during update.
    host->call({"after", 0, "error {late failure}"});
    host->update();
    EXPECT_NE(log.err().find("late failure"), std::string::npos);
    EXPECT_FALSE(host->window_exists(".bgerrorDialog"));
}

TEST_F(HostTest, ExitRecordsTheStatusAndEndsTheLoopInsteadOfTheProcess) {
    // main_loop blocks, so the exit has to be queued before it starts.
    host->call({"after", 0, host->script({"exit", 3})});
    host->main_loop();
    EXPECT_EQ(host->exit_status(), 3);
    EXPECT_FALSE(host->root_alive());
}

TEST_F(HostTest, ExitRequestFromACommandEndsTheRun) {
    std::string quit = host->add_command([](const std::vector<std::string>&) { throw core::ExitRequest{1}; });
    host->call({"after", 0, host->script({quit})});
    host->main_loop();
    EXPECT_EQ(host->exit_status(), 1);
}

TEST_F(HostTest, StandardBoxesReadInTraditionalChinese) {
    // msgcat looks messages up by the calling namespace, so the lookup runs inside ::tk, where Tk
    // keeps its own texts.
    EXPECT_EQ(host->str({"namespace", "eval", "::tk", host->script({"::msgcat::mc", "&Yes"})}), "是(&Y)");
    EXPECT_EQ(host->str({"namespace", "eval", "::tk", host->script({"::msgcat::mc", "&OK"})}), "確定");
}

TEST_F(HostTest, PostsFromManyThreadsAllRunOnTheUiThreadInOrderPerThread) {
    constexpr int threads = 4, per_thread = 2000;
    std::vector<std::vector<int>> seen(threads);
    std::atomic<int> wrong_thread{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                host->poster()->post([&, t, i] {
                    if (!host->on_ui_thread()) ++wrong_thread;
                    seen[t].push_back(i);
                });
        });
    // The UI thread waits here without running events, so all 4 x 2000 = 8000 posts must queue
    // without waiting for it.
    for (auto& w : workers) w.join();
    int total = 0;
    while (total < threads * per_thread) {
        // The total is counted afresh after each event, so nothing depends on how many posts one
        // event runs.
        host->do_one_event(true);
        total = 0;
        for (auto& s : seen) total += static_cast<int>(s.size());
    }
    EXPECT_EQ(wrong_thread.load(), 0);
    for (auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<size_t>(per_thread));
        for (int i = 0; i < per_thread; ++i) ASSERT_EQ(s[i], i);
    }
}

TEST_F(HostTest, PostsAfterCloseAreDropped) {
    // Taken before the reset, since the poster has to outlive its host here.
    auto poster = host->poster();
    host.reset();
    bool ran = false;
    EXPECT_FALSE(poster->post([&] { ran = true; }));
    EXPECT_FALSE(ran);
}
