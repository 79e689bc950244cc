/*
 * Runs the start-up guard on callables that throw, with dialogs, clock and unpacking replaced by
 * fakes, and checks which boxes come up and which exceptions get through. GuardRun owns the fakes
 * and hands them to run_guarded as callbacks; a test sets answers, time and unpacking result
 * before the run and reads the recorded calls after it. The last test drives run_before_window
 * with a dialog source that may give a null pointer.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "shell/guard.hpp"
#include "support/fake_dialogs.hpp"

namespace {

// The callbacks made by env() capture this, so the object must stay where it is for as long as
// such an environment is used. They read the fields when called, so a field set after env() still
// counts.
struct GuardRun {
    ui::FakeDialogs dialogs;
    // Equal to the default start_time of run(), so the elapsed time is 0 unless a test moves one
    // of them.
    double now = 100.0;
    int extracts = 0;
    bool extract_result = true;
    shell::GuardEnv env() {
        shell::GuardEnv e;
        e.now = [this] { return now; };
        // The written return type matters: without it the lambda would return by value, and the
        // boxes would not be recorded in this object.
        e.dialogs = [this]() -> ui::Dialogs& { return dialogs; };
        e.extract = [this] {
            ++extracts;
            return extract_result;
        };
        return e;
    }
    void run(const std::function<void()>& construct, double start_time = 100.0) {
        auto e = env();
        shell::run_guarded(construct, start_time, e);
    }
};

} // namespace

// Outside the anonymous namespace, so that the call stack can name it.
[[noreturn, gnu::noinline]] void fail_with_error() { throw core::Error("boom", "RuntimeError"); }

TEST(StartupGuard, MissingFileOffersToUnpackAgain) {
    struct Case {
        bool yes;
        bool extract_finds_json;
        std::vector<std::string> boxes; // kind/title/text of the boxes after the question
        int extracts;
    };
    // Yes gives the question, one unpacking and the info box; no gives the question alone and no
    // unpacking.
    const Case cases[] = {
        {true, true, {"info/資訊/解壓縮成功! 請重新打開Vellumry工具。"}, 1},
        {false, true, {}, 0},
    };
    for (const auto& c : cases) {
        GuardRun g;
        g.dialogs.answers = {c.yes};
        g.extract_result = c.extract_finds_json;
        g.run([] { throw core::MissingFileError("資源 /x/assets/vellumry.ico 遺失"); });
        // An ASSERT, because calls[0] is read next and must exist.
        ASSERT_GE(g.dialogs.calls.size(), 1u);
        EXPECT_EQ(g.dialogs.calls[0].kind, "yes_no");
        EXPECT_EQ(g.dialogs.calls[0].title, "要重新解壓縮材質嗎?");
        std::vector<std::string> boxes;
        // Starts at 1: call 0 is the question, checked above.
        for (size_t i = 1; i < g.dialogs.calls.size(); ++i)
            boxes.push_back(g.dialogs.calls[i].kind + "/" + g.dialogs.calls[i].title + "/" + g.dialogs.calls[i].text);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(g.extracts, c.extracts);
    }
}

TEST(StartupGuard, UnpackingThatFoundNothingIsNotReportedAsSuccess) {
    GuardRun g;
    g.dialogs.answers = {true};
    g.extract_result = false;
    g.run([] { throw core::MissingFileError("資源 x 遺失"); });
    ASSERT_EQ(g.dialogs.calls.size(), 2u);
    EXPECT_EQ(g.dialogs.calls[1].kind, "error");
    EXPECT_EQ(g.dialogs.calls[1].title, "錯誤");
    // The error box must not carry the success wording either.
    EXPECT_EQ(g.dialogs.calls[1].text.find("解壓縮成功"), std::string::npos);
}

TEST(StartupGuard, OtherErrorsNameTheStageByTimeThenShowTheCallStack) {
    // 4.9 and 5.0 pin the border between the two wordings: now is 104.9 or 105.0 against a start
    // of 100.0, and exactly five seconds already counts as running.
    const std::pair<double, std::string> cases[] = {
        {0.0, "無法啟動工具主函數。 boom"},
        {4.9, "無法啟動工具主函數。 boom"},
        {5.0, "工具在運行時發生錯誤。 boom"},
        {3600.0, "工具在運行時發生錯誤。 boom"},
    };
    for (const auto& [elapsed, text] : cases) {
        GuardRun g;
        g.now = 100.0 + elapsed;
        g.run(fail_with_error, 100.0);
        ASSERT_EQ(g.dialogs.calls.size(), 2u);
        EXPECT_EQ(g.dialogs.calls[0].kind, "error");
        EXPECT_EQ(g.dialogs.calls[0].title, "錯誤");
        EXPECT_EQ(g.dialogs.calls[0].text, text);
        EXPECT_EQ(g.dialogs.calls[1].title, "Traceback");
        const std::string& stack = g.dialogs.calls[1].text;
        EXPECT_NE(stack.find("fail_with_error"), std::string::npos) << stack;
        // The error's second constructor argument comes before the colon and its message after it,
        // at the very end of the text.
        EXPECT_TRUE(stack.ends_with("RuntimeError: boom")) << stack;
    }
}

TEST(StartupGuard, ExitRequestsPassUntouchedAndShowNothing) {
    GuardRun g;
    try {
        g.run([] { throw core::ExitRequest{1}; });
        // Reached only if run() returns normally; FAIL then leaves the test at once.
        FAIL() << "the request must pass the guard";
    } catch (const core::ExitRequest& r) {
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_TRUE(g.dialogs.calls.empty());
}

TEST(StartupGuard, ErrorsInsideAHandlerAreNotHandled) {
    GuardRun g;
    g.dialogs.answers = {true};
    auto e = g.env();
    // Thrown while the guard is already dealing with the missing file, so it has to reach the
    // caller instead of becoming another box.
    e.extract = []() -> bool { throw core::Error("cannot make assets", "OSError"); };
    EXPECT_THROW(shell::run_guarded([] { throw core::MissingFileError("x"); }, 0, e), core::Error);
}

// A step before the application object: its failure is shown in the guard's error box when boxes can
// be shown, and passes on unchanged either way; a request to end passes untouched, without a box.
TEST(StartupGuard, AFailureBeforeTheWindowIsShownAndPassedOn) {
    struct Case {
        std::string name;
        std::function<void()> step;
        bool boxes_possible;
        std::vector<std::string> boxes;
        std::string passed_on; // the message of what the call raised, "" for nothing
    };
    const Case cases[] = {
        {"runtime folder", [] { throw core::Error("the folder '/run/user/0' is not the user's", "OSError"); }, true,
         {"error/錯誤/the folder '/run/user/0' is not the user's"}, "the folder '/run/user/0' is not the user's"},
        {"no display", [] { throw core::Error("assets_info.json does not hold a JSON object", "TypeError"); }, false,
         {}, "assets_info.json does not hold a JSON object"},
        {"end requested", [] { throw core::ExitRequest{0}; }, true, {}, "exit"},
        {"no failure", [] {}, true, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::FakeDialogs dialogs;
        std::string passed_on;
        try {
            // A null pointer says that no box can be shown; the "no display" row still expects its
            // error to arrive here.
            shell::run_before_window(c.step, [&]() -> ui::Dialogs* { return c.boxes_possible ? &dialogs : nullptr; });
        } catch (const core::ExitRequest&) {
            // A fixed word instead of a message, so the table can tell a request to end from an
            // error.
            passed_on = "exit";
        } catch (const std::exception& e) {
            passed_on = e.what();
        }
        EXPECT_EQ(passed_on, c.passed_on);
        std::vector<std::string> boxes;
        for (const auto& call : dialogs.calls) boxes.push_back(call.kind + "/" + call.title + "/" + call.text);
        EXPECT_EQ(boxes, c.boxes);
    }
}
