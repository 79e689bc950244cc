/*
 * Checks the timed message box, the input dialog, the rolling text and the exception's text form,
 * the widgets among them on live Tk windows. The box and the dialog block their caller while they
 * run the event loop, so a test first queues what should happen while they are open and then opens
 * them. Elapsed time around a call tells a box that timed out from one that was closed or never
 * shown.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "support/app_run.hpp"
#include "support/capture_log.hpp"
#include "support/on_screen.hpp"
#include "ui/host.hpp"
#include "ui/kvtkextra.hpp"
#include "ui/tk_dialogs.hpp"

using namespace std::chrono;
using testing_support::pump_until;

namespace {

class Kit : public ::testing::Test {
protected:
    void SetUp() override { host = ui::Host::create(); }
    // Runs `fn` after `ms` milliseconds, from the event loop.
    void later(int ms, std::function<void()> fn) {
        // The callback moves into the command, which nothing here removes, so it stays registered
        // while the host lives.
        std::string cmd = host->add_command([fn = std::move(fn)](const std::vector<std::string>&) { fn(); });
        host->call({"after", ms, ui::Host::script({cmd})});
    }
    // The hidden parents of timed boxes still there.
    int timed_box_parents() {
        int n = 0;
        // rfind with position 0 matches only at the start of the path, and the comparison adds 1
        // or 0 to the count.
        for (const ui::Obj& w : host->call({"winfo", "children", "."}).elements()) n += w.str().rfind(".kvtk_timeout", 0) == 0;
        return n;
    }
    std::unique_ptr<ui::Host> host;
};

} // namespace

TEST_F(Kit, TimedBoxClosesByItselfAndShowsWhileTheMainWindowIsHidden) {
    host->call({"wm", "withdraw", "."});
    bool viewable = false;
    // Set up before the box opens, because the call below returns only once the box has closed.
    testing_support::on_box(*host, "準備中", [&](const testing_support::StandardBox& box) { viewable = box.viewable; });
    auto start = steady_clock::now();
    ui::kvtk_message_with_timeout(*host, "正在打開書籍...", "準備中", "info", 400);
    auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_TRUE(viewable);
    // The lower bound allows 50 ms of timer slack below the 400 ms asked for; the upper one is
    // wide for slow machines.
    EXPECT_GE(took, 350);
    EXPECT_LT(took, 3000);
    EXPECT_FALSE(testing_support::standard_box(*host, "準備中")) << "the box is gone";
    EXPECT_EQ(timed_box_parents(), 0) << "and its hidden parent";
}

TEST_F(Kit, TimedBoxClosedByTheUserReturnsAtOnceAndLeavesNoTimer) {
    testing_support::on_box(*host, "t", [&](const testing_support::StandardBox&) {
        testing_support::press_box_button(*host, "t", "ok");
    });
    testing_support::CaptureLog log;
    auto start = steady_clock::now();
    // With a timeout of 10 s, a return within 5 s can only come from the button press.
    ui::kvtk_message_with_timeout(*host, "m", "t", "warning", 10000);
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 5000);
    // `after info` lists the pending timers. One left behind would fire later, for a box that no
    // longer exists.
    EXPECT_EQ(host->str({"after", "info"}), "");
    EXPECT_EQ(log.out(), "");
}

TEST_F(Kit, TimedBoxOfAnUnknownKindShowsNothing) {
    testing_support::CaptureLog log;
    auto start = steady_clock::now();
    // The kind is matched by case: "Info" is not "info", so the call prints its complaint and
    // returns without waiting the 5000 ms.
    ui::kvtk_message_with_timeout(*host, "m", "t", "Info", 5000);
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 1000);
    EXPECT_EQ(log.out(), "[kvtk]Unknown usage. Use type 'info' or 'warning' or 'error' not Info\n");
}

TEST_F(Kit, InputDialogReturnsTheTextBySendOrByTheCloseControl) {
    ui::TkDialogs dialogs(*host);
    // Finds the dialog by the start of its path each time it is called, and gives an empty string
    // when none is open.
    auto dialog = [&] {
        for (const ui::Obj& w : host->call({"winfo", "children", "."}).elements())
            if (w.str().rfind(".kvtk_input", 0) == 0) return w.str();
        return std::string();
    };
    std::string shown;
    // Runs inside input_window's own event loop. The references it captures stay valid because
    // that call returns only after the dialog ends.
    later(50, [&] {
        shown = host->str({dialog() + ".entry", "get"});
        host->call({dialog() + ".entry", "insert", "end", "def"});
        host->call({dialog() + ".send", "invoke"});
    });
    EXPECT_EQ(dialogs.input_window(".", "abc", "修改書籍名稱", "輸入新書籍名稱", "修改"), "abcdef");
    EXPECT_EQ(shown, "abc");

    later(50, [&] {
        EXPECT_EQ(host->str({"wm", "title", dialog()}), "t");
        // Holding the grab makes the dialog modal: other windows of the program get no input
        // meanwhile.
        EXPECT_EQ(host->str({"grab", "current"}), dialog());
        host->call({dialog() + ".entry", "insert", "end", "Z"});
        host->call({"destroy", dialog()}); // what the window's close control does
    });
    // Closing counts as an answer here, so the text must be read before the entry is destroyed.
    EXPECT_EQ(dialogs.input_window(".", "", "t", "p", "b"), "Z");
}

TEST_F(Kit, RollingTextDrawsTwoCopiesAndWrapsAtHalfItsHeight) {
    ui::DynamicRollingText::Options o;
    o.delay = 100000; // steps only when the test asks
    auto& text = ui::DynamicRollingText::create(*host, ".roll", {"a line"}, o);
    auto items = host->call({".roll", "find", "all"}).elements();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::stod(host->call({".roll", "coords", items[0]}).elements()[1].str()), 0.0);
    // One line is 22 high, so the second copy starts at 22 and the total is 2 x 22 = 44. At offset
    // 22 the second copy stands where the first began, which is why going back to 0 does not show.
    EXPECT_EQ(std::stod(host->call({".roll", "coords", items[1]}).elements()[1].str()), 22.0);
    EXPECT_EQ(text.total_height, 44);
    for (int i = 0; i < 21; ++i) text.scroll();
    EXPECT_EQ(text.offset_y, 21);
    text.scroll();
    EXPECT_EQ(text.offset_y, 0) << "the 22nd step wraps";
    host->call({"destroy", ".roll"}); // the canvas takes its scroller with it
    host->update();
}

TEST_F(Kit, RollingTextWithoutLinesNeverFreezesTheProgram) {
    ui::DynamicRollingText::Options o;
    o.delay = 1;
    o.next_time_delay = 0.1;
    ui::DynamicRollingText::create(*host, ".roll", {}, o);
    // Every step is a wrap with its pause; other work goes on meanwhile.
    int ticks = 0;
    std::string tick = host->add_command([&](const std::vector<std::string>&) { ++ticks; });
    // The ticks fall due at 20, 40 and so on up to 200 ms; they can only run if the scroller
    // returns to the event loop between its steps.
    for (int i = 1; i <= 10; ++i) host->call({"after", i * 20, ui::Host::script({tick})});
    auto start = steady_clock::now();
    EXPECT_TRUE(pump_until(*host, [&] { return ticks == 10; }, 2000));
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 1000);
}

TEST(KvtkException, TextFormWithAndWithoutValue) {
    EXPECT_STREQ(ui::KVTKUnknownException().what(), "Kvtk exception.");
    EXPECT_STREQ(ui::KVTKUnknownException("Kvtk exception.", "5").what(), "Kvtk exception.: 5");
}
