// The second start's hand-off to the running copy: the request, the reply line, the error box of a
// failure and of a listener that is not ours. Run on Linux and under wine.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/loopback.hpp"

#include "shell/hand_off.hpp"
#include "support/capture_log.hpp"
#include "support/loopback_server.hpp"
#include "support/eventually.hpp"
#include "support/fake_dialogs.hpp"
#include "support/system_errors.hpp"

using testing_support::is_system_error;
using testing_support::LoopbackServer;
using testing_support::SystemError;

TEST(HandOff, SendsShowWindowAndPrintsTheReplyLine) {
    // The byte FF is not valid UTF-8 and comes out as U+FFFD (EF BF BD). C2 9B is the single
    // character U+009B, hence one \x9b, while C2 A0 is the first character past C1 and stays. The
    // string with a NUL needs its length given, and the literal after \x9B is split because the
    // escape would otherwise swallow the digits 31.
    const std::pair<std::string, std::string> cases[] = {
        {"Show window success!", "來自Vellumry網連的回應: Show window success!\n"},
        {"", "來自Vellumry網連的回應: \n"},
        {"bad \xFF byte", "來自Vellumry網連的回應: bad \xEF\xBF\xBD byte\n"},
        // Nothing in the reply reaches the terminal as a control: C0, DEL and C1 show as \xNN.
        {std::string("a\0b", 3), "來自Vellumry網連的回應: a\\x00b\n"},
        {"\x1b]0;title\x07\x1b[2J", "來自Vellumry網連的回應: \\x1b]0;title\\x07\\x1b[2J\n"},
        {"line\r\nnext\tend\x7f", "來自Vellumry網連的回應: line\\x0d\\x0anext\\x09end\\x7f\n"},
        {"c1 \xC2\x9B" "31m \xC2\x85|", "來自Vellumry網連的回應: c1 \\x9b31m \\x85|\n"},
        // Printable text stays as it is, non-ASCII and backslashes too.
        {"顯示視窗成功 \xC2\xA0é ~ \\x41", "來自Vellumry網連的回應: 顯示視窗成功 \xC2\xA0é ~ \\x41\n"},
    };
    for (const auto& [reply, line] : cases) {
        LoopbackServer server(reply);
        ASSERT_TRUE(server.ok());
        // Must exist before the call, so that the printed line lands in it.
        testing_support::CaptureLog log;
        ui::FakeDialogs dialogs;
        shell::hand_off_to_running_copy(dialogs, server.port());
        // Compared whole: the request carries no line end or other terminator.
        EXPECT_EQ(server.request(), "show_window");
        EXPECT_EQ(log.out(), line);
        EXPECT_TRUE(dialogs.calls.empty());
    }
}

namespace {
// The reason follows without a separator, so substr(prefix.size()) leaves exactly the system's
// text.
const std::string prefix = "啟動Vellumry工具失敗，因為已有Vellumry工具的背景程式在執行。嘗試打開視窗失敗 ";
}

TEST(HandOff, NetworkFailuresShowTheErrorBox) {
    {
        ui::FakeDialogs dialogs;
        auto start = std::chrono::steady_clock::now();
        // A refusal comes back at once, so only repeated tries can use up the 400 ms. The check
        // below asks for 300 to leave some slack.
        shell::hand_off_to_running_copy(dialogs, testing_support::closed_port(), std::chrono::seconds(5),
                                        /*retry_for=*/std::chrono::milliseconds(400));
        // Refused all along: tried again meanwhile, then reported.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].title, "錯誤");
        // An ASSERT, since substr throws when the text is shorter than the prefix.
        ASSERT_TRUE(dialogs.calls[0].text.starts_with(prefix)) << dialogs.calls[0].text;
        EXPECT_TRUE(is_system_error(dialogs.calls[0].text.substr(prefix.size()), SystemError::connection_refused))
            << dialogs.calls[0].text;
    }
    {
        LoopbackServer silent("", 0, /*silent=*/true);
        ui::FakeDialogs dialogs;
        testing_support::CaptureLog log;
        // This server never answers, so the 200 ms limit ends the wait.
        shell::hand_off_to_running_copy(dialogs, silent.port(), std::chrono::milliseconds(200));
        ASSERT_EQ(dialogs.calls.size(), 1u);
        ASSERT_TRUE(dialogs.calls[0].text.starts_with(prefix)) << dialogs.calls[0].text;
        EXPECT_TRUE(is_system_error(dialogs.calls[0].text.substr(prefix.size()), SystemError::timed_out))
            << dialogs.calls[0].text;
        // A timeout is not an empty reply: that one prints its line with nothing after the colon,
        // as the table above shows.
        EXPECT_EQ(log.out(), "");
    }
}

TEST(HandOff, ACopyThatListensAMomentAfterTheLockIsStillReached) {
    // Two starts at once: the first holds the lock but listens only a little later.
    std::uint16_t port = testing_support::closed_port();
    // Written by the thread below and read by the test without a lock, which is sound only because
    // join() stands between the two.
    std::unique_ptr<LoopbackServer> late;
    std::thread listens_later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        late = std::make_unique<LoopbackServer>("Show window success!", port);
    });
    testing_support::CaptureLog log;
    ui::FakeDialogs dialogs;
    // Called with the default times: the retries have to last beyond the 700 ms during which the
    // port refuses.
    shell::hand_off_to_running_copy(dialogs, port);
    listens_later.join();
    // Fails here if the port was taken by something else in the meantime.
    ASSERT_TRUE(late->ok());
    EXPECT_TRUE(dialogs.calls.empty()) << (dialogs.calls.empty() ? "" : dialogs.calls[0].text);
    EXPECT_EQ(late->request(), "show_window");
    EXPECT_EQ(log.out(), "來自Vellumry網連的回應: Show window success!\n");
}

TEST(HandOff, AListenerThatIsNotOursGetsNothingAndTheBoxSaysWhose) {
    struct Case {
        platform::PeerOwner owner;
        std::string why;
    };
    const Case cases[] = {
        {platform::PeerOwner::other, "127.0.0.1:{} 屬於另一個使用者的程式"},
        {platform::PeerOwner::unknown, "無法確認 127.0.0.1:{} 屬於哪個使用者"},
    };
    for (const Case& c : cases) {
        // In truth this listener belongs to the test and would answer; only the lookup passed
        // below says otherwise, so no second user is needed.
        LoopbackServer server("Show window success!");
        ASSERT_TRUE(server.ok());
        testing_support::CaptureLog log;
        ui::FakeDialogs dialogs;
        // Stays 0 if the lookup is never called, which the comparison with the server's port then
        // shows.
        std::uint16_t asked_about = 0;
        shell::hand_off_to_running_copy(dialogs, server.port(), std::chrono::seconds(5), std::chrono::seconds(5),
                                        [&](std::uint16_t port) {
                                            asked_about = port;
                                            return c.owner;
                                        });
        EXPECT_EQ(asked_about, server.port());
        std::string why = c.why;
        // Puts the port in place of the two characters {}. Every row must hold them, as replace
        // throws when find gives npos.
        why.replace(why.find("{}"), 2, std::to_string(server.port()));
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].title, "錯誤");
        EXPECT_EQ(dialogs.calls[0].text, prefix + why);
        EXPECT_EQ(log.out(), "") << "nothing of the listener's is printed";
        EXPECT_EQ(server.request(), "") << "nothing is sent to it";
    }
}

// Uses the system's lookup, where the test above passes in its own.
TEST(HandOff, OurListenerIsOursAndAPortWithoutOneIsUnknown) {
    LoopbackServer ours("Show window success!");
    ASSERT_TRUE(ours.ok());
    EXPECT_EQ(platform::loopback_listener_owner(ours.port()), platform::PeerOwner::ours);
    EXPECT_EQ(platform::loopback_listener_owner(testing_support::closed_port()), platform::PeerOwner::unknown);
}
