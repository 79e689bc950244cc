#include <gtest/gtest.h>

#include "shell/hand_off.hpp"
#include "support/capture_log.hpp"
#include "support/loopback_server.hpp"
#include "support/fake_dialogs.hpp"

using testing_support::LoopbackServer;

TEST(HandOff, SendsShowWindowAndPrintsTheReplyLine) {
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
        testing_support::CaptureLog log;
        ui::FakeDialogs dialogs;
        shell::hand_off_to_running_copy(dialogs, server.port());
        EXPECT_EQ(server.request(), "show_window");
        EXPECT_EQ(log.out(), line);
        EXPECT_TRUE(dialogs.calls.empty());
    }
}

TEST(HandOff, NetworkFailuresShowTheErrorBox) {
    const std::string prefix = "啟動Vellumry工具失敗，因為已有Vellumry工具的背景程式在執行。嘗試打開視窗失敗 ";
    {
        ui::FakeDialogs dialogs;
        shell::hand_off_to_running_copy(dialogs, testing_support::closed_port());
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].title, "錯誤");
        EXPECT_EQ(dialogs.calls[0].text, prefix + "[Errno 111] Connection refused");
    }
    {
        LoopbackServer silent("", 0, /*silent=*/true);
        ui::FakeDialogs dialogs;
        testing_support::CaptureLog log;
        shell::hand_off_to_running_copy(dialogs, silent.port(), std::chrono::milliseconds(200));
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].text, prefix + "[Errno 110] Connection timed out");
        EXPECT_EQ(log.out(), "");
    }
}
