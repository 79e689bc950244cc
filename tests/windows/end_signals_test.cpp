// The system's requests to end, on Windows. Each case runs in a child process of its own (the test
// program in the role VELLUMRY_TEST_ROLE gives it), with a console of its own: a console's close,
// log-off and shut-down are held until the process ends, and Ctrl+C after the watch ends the process.
// The child writes what it saw, a line each, into a report the test reads.
//
// Wine raises Ctrl+C for GenerateConsoleCtrlEvent, not Ctrl+Break, and has no console window to close
// and no log-off: those events are raised the way the system raises every console event, by a thread
// of the process that starts at kernel32's CtrlRoutine with the event. The session's end is what a
// log-off sends every top-level window: WM_QUERYENDSESSION, then WM_ENDSESSION.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/stop_list.hpp"
#include "platform/end_signals.hpp"
#include "platform/windows/end_signals.hpp"
#include "platform/windows/wide.hpp"
#include "support/eventually.hpp"

using platform::windows::from_wide;
using platform::windows::to_wide;

namespace {

// The bound on any wait of a child: it only ends a run that went wrong.
constexpr DWORD patience_ms = 60000;

std::wstring self_path() {
    wchar_t self[MAX_PATH + 1] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::wstring(self, n);
}

std::vector<std::string> lines_of_file(const std::wstring& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    std::vector<std::string> lines;
    if (h == INVALID_HANDLE_VALUE) return lines;
    std::string text(1 << 16, '\0');
    DWORD n = 0;
    ::ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    ::CloseHandle(h);
    text.resize(n);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// ---- the child's side ----

// A report written a line at a time, each line whole.
class Report {
public:
    explicit Report(const std::wstring& path)
        : file_(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              0, nullptr)) {}
    void say(const std::string& line) const {
        std::string text = line + "\n";
        DWORD n = 0;
        ::WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    }

private:
    HANDLE file_;
};

// The watch's window in this process.
HWND own_watch_window() {
    struct Search {
        HWND found = nullptr;
    } search;
    ::EnumWindows(
        [](HWND window, LPARAM l) -> BOOL {
            DWORD pid = 0;
            ::GetWindowThreadProcessId(window, &pid);
            wchar_t name[64] = {};
            ::GetClassNameW(window, name, 64);
            if (pid == ::GetCurrentProcessId() && std::wstring(name) == platform::windows::end_signal_window_class)
                reinterpret_cast<Search*>(l)->found = window;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A run as the program has one: a watch whose callback asks the run to end, and the run's orderly
// end (the stop list, then the watch goes).
class ChildRun {
public:
    explicit ChildRun(const Report& report)
        : report_(report), arrived_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        watch_ = new platform::EndSignalWatch([this](const std::string& name) {
            DWORD watch_thread = ::GetWindowThreadProcessId(own_watch_window(), nullptr);
            bool on_watch_thread = ::GetCurrentThreadId() == watch_thread && watch_thread != main_thread_;
            report_.say(name + (on_watch_thread ? " on the watch's thread" : " on another thread"));
            ++arrivals_;
            ::SetEvent(arrived_);
        });
    }
    bool wait_for_arrival() { return ::WaitForSingleObject(arrived_, patience_ms) == WAIT_OBJECT_0; }
    int arrivals() const { return arrivals_.load(); }

    // The end of the run: every thread stopped within the budget the program gives, then the watch
    // goes.
    void stop() {
        core::StopList list;
        auto registration = list.add(watch_->stop_entry());
        bool in_time = list.stop_all(std::chrono::seconds(10)).empty();
        registration.reset();
        report_.say(in_time ? "stopped in time" : "stop late");
    }
    void end_watch() {
        delete watch_;
        watch_ = nullptr;
        report_.say("watch gone");
    }

private:
    const Report& report_;
    HANDLE arrived_;
    DWORD main_thread_ = ::GetCurrentThreadId();
    std::atomic<int> arrivals_{0};
    platform::EndSignalWatch* watch_ = nullptr;
};

// A console event as the system raises it: a thread of the process at CtrlRoutine.
HANDLE raise_console_event(DWORD event) {
    auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
    if (!routine) return nullptr;
    return ::CreateThread(nullptr, 0, routine, reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
}

// Ctrl+C in the child's console: to the callback; after the stop, dropped; after the watch, the
// system's own handling (the process ends). Status 5: the process outlived a Ctrl+C meant to end it.
[[noreturn]] void console_role(const std::wstring& report_path) {
    Report report(report_path);
    ChildRun run(report);
    bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    if (!run.wait_for_arrival()) report.say("no arrival");
    report.say(sent ? "ctrl+c sent" : "ctrl+c not sent");
    run.stop();
    // The run is ending: what comes now is taken, and nobody is called.
    HANDLE late = raise_console_event(CTRL_C_EVENT);
    report.say(::WaitForSingleObject(late, patience_ms) == WAIT_OBJECT_0 ? "late ctrl+c answered" : "late ctrl+c held");
    report.say("arrivals " + std::to_string(run.arrivals()));
    run.end_watch();
    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    ::Sleep(patience_ms);
    ::ExitProcess(5);
}

// One console event, raised `times` times, and the run's end after it. The process ends as the
// program's does, by the C runtime's exit.
[[noreturn]] void event_role(DWORD event, int times, const std::wstring& report_path) {
    Report report(report_path);
    ChildRun run(report);
    std::vector<HANDLE> raised;
    for (int i = 0; i < times; ++i) {
        raised.push_back(raise_console_event(event));
        if (!run.wait_for_arrival()) report.say("no arrival");
    }
    run.stop();
    run.end_watch();
    int answered = 0;
    for (HANDLE h : raised) {
        // An answered event's thread ends at once; a held one never does.
        if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ::WaitForSingleObject(h, patience_ms);
        answered += ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    }
    report.say("answered " + std::to_string(answered));
    std::exit(0);
}

// The session's end, sent by the test to the watch's window.
[[noreturn]] void session_role(const std::wstring& report_path) {
    Report report(report_path);
    ChildRun run(report);
    report.say("ready");
    if (!run.wait_for_arrival()) report.say("no arrival");
    run.stop();
    report.say("run ended");
    run.end_watch();
    std::exit(0);
}

// The roles, played before any test runs.
const bool started_as_child = [] {
    const wchar_t* role_text = ::_wgetenv(L"VELLUMRY_TEST_ROLE");
    if (!role_text) return false;
    std::vector<std::wstring> parts;
    std::wstring text = role_text;
    for (size_t start = 0;;) {
        size_t bar = text.find(L'|', start);
        parts.push_back(text.substr(start, bar - start));
        if (bar == std::wstring::npos) break;
        start = bar + 1;
    }
    ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", nullptr);
    if (parts[0] == L"console" && parts.size() == 2) console_role(parts[1]);
    if (parts[0] == L"event" && parts.size() == 4)
        event_role(static_cast<DWORD>(std::stoul(parts[1])), std::stoi(parts[2]), parts[3]);
    if (parts[0] == L"session" && parts.size() == 2) session_role(parts[1]);
    ::ExitProcess(99);
}();

// ---- the test's side ----

// A child in `role` with a console of its own (no console window); its process handle.
struct Child {
    HANDLE process = nullptr;
    DWORD id = 0;
};

Child start_child(const std::wstring& role) {
    ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", role.c_str());
    std::wstring self = self_path(), line = L"\"" + self + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    BOOL started = ::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                    nullptr, &startup, &child);
    ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", nullptr);
    if (!started) return {};
    ::CloseHandle(child.hThread);
    return {child.hProcess, child.dwProcessId};
}

// The child's exit status once it has ended (the bound only ends a child that hangs: it fails then).
DWORD exit_code_of(HANDLE process) {
    if (::WaitForSingleObject(process, 2 * patience_ms) != WAIT_OBJECT_0) ::TerminateProcess(process, 77);
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return code;
}

std::wstring report_path(const std::wstring& name) {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    std::wstring path = std::wstring(temp, n) + L"vellumry-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
    ::DeleteFileW(path.c_str());
    return path;
}

// The watch's window in process `pid`, once it is there.
HWND watch_window_of(DWORD pid) {
    HWND found = nullptr;
    testing_support::eventually(
        [&] {
            for (HWND w = ::FindWindowExW(nullptr, nullptr, platform::windows::end_signal_window_class, nullptr); w;
                 w = ::FindWindowExW(nullptr, w, platform::windows::end_signal_window_class, nullptr)) {
                DWORD owner = 0;
                ::GetWindowThreadProcessId(w, &owner);
                if (owner == pid) found = w;
            }
            return found != nullptr;
        },
        std::chrono::milliseconds(patience_ms));
    return found;
}

} // namespace

TEST(EndSignals, ARealCtrlCEndsTheRunInOrderAndAfterTheWatchEndsTheProcess) {
    const std::wstring report = report_path(L"console.txt");
    Child child = start_child(L"console|" + report);
    ASSERT_NE(child.process, nullptr);
    DWORD code = exit_code_of(child.process);
    const std::vector<std::string> expected = {
        "CTRL_C_EVENT on the watch's thread",
        "ctrl+c sent",
        "stopped in time",
        "late ctrl+c answered",
        "arrivals 1",
        "watch gone",
    };
    EXPECT_EQ(lines_of_file(report), expected);
    // Once the watch has gone, Ctrl+C ends the process as it does any console program (wine ends it
    // with status 0, Windows with STATUS_CONTROL_C_EXIT); 5 is the child's own status had it lived on.
    EXPECT_TRUE(code == 0 || code == STATUS_CONTROL_C_EXIT) << std::hex << code;
    ::DeleteFileW(report.c_str());
}

TEST(EndSignals, EachConsoleEventReachesTheCallbackOnceAndTheEndingOnesWaitForTheProcessToEnd) {
    struct Case {
        DWORD event;
        const char* name;
        int times;
        // Answered at once (the program ends in its own time), or held until the process has ended
        // (Windows ends the process as soon as the handler returns).
        bool held;
    };
    const Case cases[] = {
        {CTRL_C_EVENT, "CTRL_C_EVENT", 2, false},
        {CTRL_BREAK_EVENT, "CTRL_BREAK_EVENT", 2, false},
        {CTRL_CLOSE_EVENT, "CTRL_CLOSE_EVENT", 1, true},
        {CTRL_LOGOFF_EVENT, "CTRL_LOGOFF_EVENT", 1, true},
        {CTRL_SHUTDOWN_EVENT, "CTRL_SHUTDOWN_EVENT", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring report = report_path(L"event.txt");
        Child child = start_child(L"event|" + std::to_wstring(c.event) + L"|" + std::to_wstring(c.times) + L"|" + report);
        ASSERT_NE(child.process, nullptr);
        // The child's own status: nothing ended it before its run had.
        EXPECT_EQ(exit_code_of(child.process), 0u);
        std::vector<std::string> expected(static_cast<size_t>(c.times), std::string(c.name) + " on the watch's thread");
        expected.insert(expected.end(), {"stopped in time", "watch gone", "answered " + std::to_string(c.held ? 0 : c.times)});
        EXPECT_EQ(lines_of_file(report), expected);
        ::DeleteFileW(report.c_str());
    }
}

TEST(EndSignals, TheSessionsEndIsAnsweredOnlyOnceTheRunHasEnded) {
    const std::wstring report = report_path(L"session.txt");
    Child child = start_child(L"session|" + report);
    ASSERT_NE(child.process, nullptr);
    HWND window = watch_window_of(child.id);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(testing_support::eventually([&] { return !lines_of_file(report).empty(); },
                                            std::chrono::milliseconds(patience_ms)));
    // The watch's window is top-level (the session's end reaches only those) and hidden.
    EXPECT_EQ(::GetAncestor(window, GA_PARENT), ::GetDesktopWindow());
    EXPECT_FALSE(::IsWindowVisible(window));
    DWORD_PTR answer = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, patience_ms, &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the session may end";
    // Another program refused: the session goes on, and so does the run.
    ASSERT_TRUE(::SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, patience_ms, &answer));
    EXPECT_EQ(lines_of_file(report), std::vector<std::string>{"ready"});
    // The session ends: the answer comes once the run has ended, as Windows may end the process then.
    ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 2 * patience_ms, &answer);
    std::vector<std::string> at_answer = lines_of_file(report);
    ASSERT_GE(at_answer.size(), 4u);
    EXPECT_EQ(at_answer[3], "run ended");
    EXPECT_EQ(exit_code_of(child.process), 0u);
    const std::vector<std::string> expected = {"ready", "WM_ENDSESSION on the watch's thread", "stopped in time",
                                               "run ended", "watch gone"};
    EXPECT_EQ(lines_of_file(report), expected);
    ::DeleteFileW(report.c_str());
}

// In this process: no event, the end of the run as the program has it, twice over (the window class
// and the console handler taken again by a second watch).
TEST(EndSignals, AWatchStopsWithinTheBudgetAndGoesAndASecondOneWorksAgain) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> arrivals{0};
        auto watch = std::make_unique<platform::EndSignalWatch>([&](const std::string&) { ++arrivals; });
        HWND window = watch_window_of(::GetCurrentProcessId());
        ASSERT_NE(window, nullptr);
        DWORD_PTR answer = 0;
        ASSERT_TRUE(::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, patience_ms, &answer));
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
        core::StopList list;
        auto registration = list.add(watch->stop_entry());
        EXPECT_TRUE(list.stop_all(std::chrono::seconds(10)).empty());
        EXPECT_FALSE(::IsWindow(window)) << "the window goes with its thread";
        registration.reset();
        watch.reset();
        EXPECT_EQ(arrivals.load(), 0);
    }
}
