// The Windows side's processes: the single-instance lock between two processes, command lines read
// back by CommandLineToArgvW, the launcher's openings and program starts, and the process runner's job.
// (The loopback port has tests of its own: loopback_test.cpp.)
// The test program itself plays the other processes, by the role VELLUMRY_TEST_ROLE gives it.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "platform/launcher.hpp"
#include "platform/platform.hpp"
#include "platform/process_runner.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/wide.hpp"
#include "windows/test_files.hpp"

namespace {

using platform::windows::from_wide;
using platform::windows::to_wide;
using windows_test::exists;
using windows_test::exit_code_of;
using windows_test::Folder;
using windows_test::read_file;
using windows_test::start_self;
using windows_test::self_path;
using windows_test::wait_for_file;
using windows_test::write_file;

// The roles, played before any test runs.
const bool started_as_helper = [] {
    std::wstring arg;
    // The tests set the variable to a role and its argument with a bar between, as in "argv|" +
    // report. Without a role this returns at once and the tests run as usual; with one, the
    // process never gets as far as the tests.
    std::wstring role = windows_test::take_role(arg);
    if (role.empty()) return false;
    if (role == L"hold-lock") {
        // Holds the lock at `arg` until it is ended, and says so in `arg`.ready.
        platform::LockAttempt attempt = platform::take_instance_lock(from_wide(arg));
        // Written only after the attempt, so a parent that sees the file knows the lock's outcome
        // is settled. `attempt` stays in scope through the endless sleep, which keeps the lock
        // held until the process is ended.
        write_file(arg + L".ready", attempt.outcome == platform::LockOutcome::taken ? "taken" : "held");
        ::Sleep(INFINITE);
    }
    // Answers by exit code: 0 when it took the lock, 1 when the attempt came back with another
    // outcome, 2 when the attempt raised an error.
    if (role == L"try-lock") {
        try {
            platform::LockAttempt attempt = platform::take_instance_lock(from_wide(arg));
            ::ExitProcess(attempt.outcome == platform::LockOutcome::taken ? 0 : 1);
        } catch (const core::Error&) {
            ::ExitProcess(2);
        }
    }
    if (role == L"argv") {
        // Its words as CommandLineToArgvW reads them, then its working folder, a line each.
        int count = 0;
        wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        std::string text;
        for (int i = 0; i < count; ++i) text += from_wide(words[i]) + "\n";
        wchar_t folder[MAX_PATH + 1] = {};
        // On success the count leaves out the closing null, so the first `n` characters are the
        // whole folder name.
        DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, folder);
        text += "cwd=" + from_wide(std::wstring(folder, n)) + "\n";
        write_file(arg, text);
        ::ExitProcess(0);
    }
    if (role == L"tree") {
        // Starts a copy of itself that writes its process id to `arg`, and waits.
        ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", (L"sleep|" + arg).c_str());
        // The child inherits the variable just set, so it plays "sleep"; left at "tree" it would
        // start yet another copy, and so on without end. The line is quoted because the path may
        // hold blanks, and kept in a string of its own because CreateProcessW may write into that
        // buffer.
        std::wstring self = self_path(), line = L"\"" + self + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        if (!::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                              &startup, &child))
            ::ExitProcess(5);
        ::Sleep(INFINITE);
    }
    if (role == L"sleep") {
        // The sleeper writes its own id, so the file's presence shows that the grandchild really
        // runs, not merely that its start was asked for.
        write_file(arg, std::to_string(::GetCurrentProcessId()));
        ::Sleep(INFINITE);
    }
    if (role == L"say") {
        // Written straight to the handles with exact byte counts (9 and 15), so no text mode of
        // the C runtime alters the line end. The leading blanks and the "\r\n" show whether the
        // runner hands the bytes back untrimmed and unconverted.
        DWORD n = 0;
        ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "out words", 9, &n, nullptr);
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "  error words\r\n", 15, &n, nullptr);
        ::ExitProcess(3);
    }
    ::ExitProcess(99);
}();

// ---- the process start ----

TEST(WindowsProcessStart, PathsOfTheProgramAndTheTemporaryFolderAndJoins) {
    platform::set_app_identity("Tarnwick.Vellumry"); // looked up at run time; wine's Shell32 has it
    EXPECT_EQ(platform::executable_path(), from_wide(self_path()));
    const std::string temp = platform::temp_dir();
    ASSERT_FALSE(temp.empty());
    EXPECT_NE(temp.back(), '\\');
    EXPECT_NE(::GetFileAttributesW(to_wide(temp).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    struct Case {
        std::string a, b, joined;
    };
    // A separator goes in only where one is needed: "C:\" already ends in one, and "C:" must stay
    // without, since "C:x" is relative to the drive's current folder while "C:\x" is at its root.
    // A second path that is complete by itself, by drive or by server, replaces the first. Slashes
    // inside the second part stay as they are.
    const std::vector<Case> cases = {
        {R"(C:\tools)", "vellumry.exe", R"(C:\tools\vellumry.exe)"},
        {R"(C:\)", "x", R"(C:\x)"},
        {"C:", "x", "C:x"},
        {"", "x", "x"},
        {R"(C:\tools)", R"(D:\books\a.txt)", R"(D:\books\a.txt)"},
        {R"(C:\tools)", R"(\\server\share\a)", R"(\\server\share\a)"},
        {R"(C:\tools)", "sub/a.txt", R"(C:\tools\sub/a.txt)"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::join_path(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

TEST(WindowsProcessStart, TheProgramsFolderAndTheScriptFoldersItCarries) {
    const std::wstring self = self_path();
    // The cut leaves the last backslash out, so C:\build\tests.exe would give C:\build.
    const std::wstring folder = self.substr(0, self.find_last_of(L'\\'));
    EXPECT_EQ(platform::program_folder(), from_wide(folder));
    // A folder the program carries beside itself is found by its relative name (forward slashes, as
    // Tcl names its folders); a missing one, or a file of that name, is not.
    const std::wstring carried = L"carried-" + std::to_wstring(::GetCurrentProcessId());
    // The process id in the name keeps two runs from the same folder out of each other's way.
    ASSERT_TRUE(::CreateDirectoryW((folder + L"\\" + carried).c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((folder + L"\\" + carried + L"\\tcl 8.6 書").c_str(), nullptr));
    write_file(folder + L"\\" + carried + L"\\file", "not a folder");
    struct Case {
        std::wstring relative, found;
    };
    // The found path comes back whole and with backslashes, although it was asked for with forward
    // slashes. An empty string is the answer for what is not found.
    const std::vector<Case> cases = {
        {carried + L"/tcl 8.6 書", folder + L"\\" + carried + L"\\tcl 8.6 書"},
        {carried, folder + L"\\" + carried},
        {carried + L"/tk8.6", L""},
        {carried + L"/file", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::carried_folder(from_wide(c.relative)), from_wide(c.found)) << from_wide(c.relative);
    ::DeleteFileW((folder + L"\\" + carried + L"\\file").c_str());
    ::RemoveDirectoryW((folder + L"\\" + carried + L"\\tcl 8.6 書").c_str());
    ::RemoveDirectoryW((folder + L"\\" + carried).c_str());
}

// ---- the single-instance lock ----

TEST(WindowsInstanceLock, AStaleFileIsReplacedAndTheLockGoesWithItsHolder) {
    Folder folder(L"lock");
    const std::wstring path = folder.path() + L"\\C-Program Files-工具-vellumry-.lock";
    write_file(path, "left by a copy that ended"); // not held by anyone
    {
        // The block bounds the life of `first`: its end gives the lock up, and the checks after
        // the block rely on that.
        platform::LockAttempt first = platform::take_instance_lock(from_wide(path));
        ASSERT_EQ(first.outcome, platform::LockOutcome::taken);
        EXPECT_TRUE(exists(path));
        // Held: a second take, in this process too, is refused.
        EXPECT_EQ(platform::take_instance_lock(from_wide(path)).outcome, platform::LockOutcome::held_elsewhere);
    }
    // Giving the lock up also removes its file, so an orderly end leaves nothing stale behind.
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(platform::take_instance_lock(from_wide(path)).outcome, platform::LockOutcome::taken);
}

TEST(WindowsInstanceLock, ASecondStartFindsTheRunningCopyAndTakesTheLockOnceItHasEnded) {
    Folder folder(L"lock2");
    const std::wstring path = folder.path() + L"\\vellumry-.lock";
    HANDLE running = start_self(L"hold-lock", path).hProcess;
    ASSERT_NE(running, nullptr);
    // Without this wait the two processes would race for the lock, and this one could take it
    // before the helper tried.
    ASSERT_TRUE(wait_for_file(path + L".ready"));
    EXPECT_EQ(read_file(path + L".ready"), "taken");
    EXPECT_EQ(platform::take_instance_lock(from_wide(path)).outcome, platform::LockOutcome::held_elsewhere);
    // A copy killed without its end still gives the lock up.
    ::TerminateProcess(running, 9);
    // Called for its wait, not for the code: TerminateProcess only begins the end, and the
    // helper's hold on the lock lasts until the process is really gone.
    exit_code_of(running);
    platform::LockAttempt mine = platform::take_instance_lock(from_wide(path));
    ASSERT_EQ(mine.outcome, platform::LockOutcome::taken);
    // And the other way round: a second process finds ours held, then free.
    EXPECT_EQ(exit_code_of(start_self(L"try-lock", path).hProcess), 1u);
    // Gives the lock up while `mine` is still in scope, so the same helper role that just answered
    // 1 (held) must now answer 0 (taken).
    mine.lock.reset();
    EXPECT_EQ(exit_code_of(start_self(L"try-lock", path).hProcess), 0u);
}

TEST(WindowsInstanceLock, OtherFailuresRaise) {
    Folder folder(L"lock3");
    // The lock file cannot be made in a folder that does not exist. That must not pass for a lock
    // held by another copy, or a start would wrongly conclude that the program already runs.
    EXPECT_THROW(platform::take_instance_lock(from_wide(folder.path() + L"\\missing\\vellumry-.lock")), core::Error);
}

// ---- command lines ----

// What CommandLineToArgvW reads back from `line`.
std::vector<std::wstring> read_back(const std::wstring& line) {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(line.c_str(), &count);
    // The words are copied out first because the array and its strings lie in one block, which the
    // single LocalFree below releases.
    std::vector<std::wstring> out(words, words + count);
    ::LocalFree(words);
    return out;
}

TEST(WindowsCommandLine, EveryWordReadsBackAsItWas) {
    // The first word is read by rules of its own: a backslash there does not escape a quote, so
    // "C:\trailing\" in quotes ends at its last quote and its backslash must not be doubled.
    const std::vector<std::wstring> programs = {
        LR"(C:\vellumry.exe)", LR"(C:\Program Files\書 & 工具\a^b (1) it's.exe)", LR"(C:\50% off\%PATH%.exe)",
        LR"(C:\trailing\)", LR"(\\server\share\x y.exe)",
    };
    // In later words, backslashes before a quote do count: `dir with blank\` has to be written as
    // "dir with blank\\", or the closing quote would be read as a part of the word. Percent signs,
    // carets and ampersands mean nothing here, as no shell reads the line.
    const std::vector<std::wstring> words = {
        L"plain", L"with blank", L"a&b", L"a^b", L"(x)", L"it's", L"say \"hi\"", LR"(trailing\)",
        LR"(dir with blank\)", LR"(dir with blanks\\)", L"50%", L"%PATH%", L"", LR"(\\server\share\)",
        LR"(a\\"b)", L"tab\there", L"\"", LR"(\")", L"書 名",
    };
    for (const std::wstring& program : programs) {
        for (const std::wstring& word : words) {
            // The extra word shows up bad quoting: a word whose closing quote is lost would run on
            // into "next", and the words read back would differ from the expected three.
            std::optional<std::wstring> line = platform::windows::command_line(program, {word, L"next"});
            ASSERT_TRUE(line);
            std::vector<std::wstring> expected = {program, word, L"next"};
            EXPECT_EQ(read_back(*line), expected) << from_wide(*line);
        }
        std::optional<std::wstring> alone = platform::windows::command_line(program, {});
        ASSERT_TRUE(alone);
        EXPECT_EQ(read_back(*alone), std::vector<std::wstring>{program}) << from_wide(*alone);
    }
    // A quote cannot be part of the first word (nor of a file name).
    EXPECT_FALSE(platform::windows::command_line(L"C:\\a\"b.exe", {}));
}

TEST(WindowsCommandLine, BatchFilesTakeOnlyPathsCmdReadsAsTheyAre) {
    struct Case {
        std::wstring path;
        bool safe;
    };
    // Inside quotes cmd takes blanks, `&`, `^` and brackets as they are, but it still expands
    // percent signs, and a quote or a line break would end the quoted path early. The exclamation
    // mark is accepted because the arguments turn delayed expansion off.
    const std::vector<Case> cases = {
        {LR"(C:\Program Files\書 & 工具\a^b (1) it's!.bat)", true},
        {LR"(C:\50% off\start.cmd)", false},
        {LR"(C:\tools\%PATH%.bat)", false},
        {LR"(C:\tools\a"b.bat)", false},
        {L"C:\\tools\\a\nb.bat", false},
        {L"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::windows::batch_path_is_safe(c.path), c.safe) << from_wide(c.path);
    // With /s cmd strips just the outer pair of quotes, so the inner pair still guards the blanks
    // and the `&` of the path. /v:off keeps `!` literal, and /d skips the commands that the
    // registry may set for each start of cmd.
    EXPECT_EQ(platform::windows::batch_arguments(LR"(C:\a b\x & y.bat)"), LR"(/d /v:off /s /c ""C:\a b\x & y.bat"")");
}

// ---- the launcher ----

TEST(WindowsLauncher, AProgramWhosePathHoldsBlanksAmpersandsAndPercentsStartsItself) {
    Folder outer(L"start");
    const std::wstring folder = outer.path() + L"\\a b & c %PATH% d";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring program = folder + L"\\prog & x %OS% (1).exe";
    // The started program is a copy of this test program, so that under its awkward name it can
    // still play the "argv" role and report how it was started.
    ASSERT_TRUE(::CopyFileW(self_path().c_str(), program.c_str(), FALSE));
    const std::wstring report = outer.path() + L"\\argv.txt";

    auto launcher = platform::make_launcher(from_wide(folder));
    ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", (L"argv|" + report).c_str());
    // The name is relative and is found in the folder given to make_launcher. The variable is set
    // just around the start, since the new process inherits it at that moment.
    platform::LaunchResult started = launcher->start_program("prog & x %OS% (1).exe");
    ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", nullptr);
    ASSERT_TRUE(started.ok) << started.error;
    ASSERT_TRUE(wait_for_file(report));
    // One word and no more: the path was neither split at its blanks nor expanded at its percent
    // signs. The working folder is the program's own.
    EXPECT_EQ(read_file(report), from_wide(program) + "\ncwd=" + from_wide(folder) + "\n");

    platform::LaunchResult missing = launcher->start_program("missing.exe");
    EXPECT_FALSE(missing.ok);
    // Finding the prefix at position 0 means the text starts with it; 2 is the system's code for a
    // file not found.
    EXPECT_EQ(missing.error.rfind("[WinError 2] ", 0), 0u) << missing.error;
    // Windows does not delete the file of a running program, so this tries again until the copy
    // has ended. A file that is already gone ends the loop too.
    for (::Sleep(200); !::DeleteFileW(program.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND;) ::Sleep(50);
    ::RemoveDirectoryW(folder.c_str());
}

TEST(WindowsLauncher, ABatchFileWhosePathCmdWouldExpandIsRefused) {
    Folder folder(L"batch");
    // The batch file would create this file, so its presence would show that cmd ran it in spite
    // of the refusal.
    const std::wstring marker = folder.path() + L"\\ran.txt";
    const std::wstring batch = folder.path() + L"\\50% off.bat";
    write_file(batch, "echo ran> \"" + from_wide(marker) + "\"\r\n");
    auto launcher = platform::make_launcher(from_wide(folder.path()));
    platform::LaunchResult refused = launcher->start_program("50% off.bat");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("'%'"), std::string::npos) << refused.error;
    EXPECT_FALSE(exists(marker));
}

// Ends every process whose executable is `name`; how many there were.
int end_processes_named(const std::wstring& name) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    int found = 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        // Compared without regard to case, as Windows treats file names.
        if (::lstrcmpiW(entry.szExeFile, name.c_str()) != 0) continue;
        ++found;
        // A process that cannot be opened is still counted, since the count tells what was found.
        // For the others the wait matters: the process is gone, not just told to end, when this
        // function returns.
        if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
            ::TerminateProcess(process, 0);
            ::WaitForSingleObject(process, INFINITE);
            ::CloseHandle(process);
        }
    }
    ::CloseHandle(snapshot);
    return found;
}

TEST(WindowsLauncher, ATextFileOpensInItsHandlerAndFailuresComeBackWithoutABox) {
    Folder folder(L"open");
    const std::wstring name = L"筆記 notes & more.txt";
    write_file(folder.path() + L"\\" + name, "書\r\n");
    auto launcher = platform::make_launcher(from_wide(folder.path()));
    platform::LaunchResult opened = launcher->open_path(from_wide(name));
    ASSERT_TRUE(opened.ok) << opened.error;
    // The handler (wine's notepad in the test prefix) runs; it is ended here.
    bool handler_ran = false;
    // The launcher may return before the handler shows up in the process list, so this looks again
    // every 10 ms, up to 6000 times, which is at least a minute before it gives up.
    for (int i = 0; i < 6000 && !handler_ran; ++i, ::Sleep(10)) handler_ran = end_processes_named(L"notepad.exe") > 0;
    EXPECT_TRUE(handler_ran);

    platform::LaunchResult missing = launcher->open_path("missing.txt");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.rfind("[WinError 2] ", 0), 0u) << missing.error;
    // No program is set for this type: an error for the caller's box, not the shell's own box.
    write_file(folder.path() + L"\\x.vellumry-none", "");
    platform::LaunchResult unknown = launcher->open_path("x.vellumry-none");
    EXPECT_FALSE(unknown.ok);
    // Only the form of the message is checked here, not a particular code.
    EXPECT_EQ(unknown.error.rfind("[WinError ", 0), 0u) << unknown.error;
    // The length 7 is given because a plain literal would stop at the null and leave "a". A system
    // call would stop there as well and open another name than the one asked for, so such a path
    // must fail.
    EXPECT_FALSE(launcher->open_path(std::string("a\0b.txt", 7)).ok);
}

// ---- the process runner ----

TEST(WindowsProcessRunner, KeepsTheOutputAndTheExitCode) {
    auto runner = platform::make_process_runner();
    ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", L"say|");
    platform::RunRequest request{{from_wide(self_path())}, true, true};
    platform::RunResult result = runner->run(request, {});
    ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", nullptr);
    EXPECT_EQ(result.end, platform::RunResult::End::exited);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.output, "out words");
    EXPECT_EQ(result.errors, "  error words\r\n");

    // A program that cannot be started is reported in the result, not thrown: `end` says so and
    // `error` holds the system's text.
    platform::RunResult missing = runner->run({{"vellumry-no-such-program.exe", "x"}}, {});
    EXPECT_EQ(missing.end, platform::RunResult::End::not_started);
    EXPECT_EQ(missing.error.rfind("[WinError 2] ", 0), 0u) << missing.error;
}

TEST(WindowsProcessRunner, ATimeOutOrAStopEndsTheWholeTree) {
    Folder folder(L"tree");
    auto runner = platform::make_process_runner();
    for (bool by_stop : {true, false}) {
        // Each round has a file of its own; with a shared one, the second round's wait would be
        // met at once by the file of the first.
        const std::wstring pid_file = folder.path() + (by_stop ? L"\\stopped.pid" : L"\\timed.pid");
        ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", (L"tree|" + pid_file).c_str());
        platform::RunRequest request{{from_wide(self_path())}};
        // The stop comes once the grandchild runs; the time-out is long enough for it to start first.
        request.timeout = by_stop ? std::chrono::milliseconds(600000) : std::chrono::milliseconds(15000);
        std::stop_source stop;
        platform::RunResult result;
        // `run` blocks until the process has ended, so it needs a thread of its own while this one
        // waits for the grandchild and asks for the stop. `result` belongs to that thread until
        // the join.
        std::thread running([&] { result = runner->run(request, stop.get_token()); });
        // The variable may be cleared only after this wait: the thread starts the child at a
        // moment unknown here, and a child started without the role would run the tests instead.
        bool grandchild_started = wait_for_file(pid_file);
        ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", nullptr);
        if (by_stop) stop.request_stop();
        // The join comes before the assertion on purpose: a failed ASSERT returns from the test,
        // and destroying a thread that is still joinable ends the whole program.
        running.join();
        ASSERT_TRUE(grandchild_started);
        EXPECT_EQ(result.end, by_stop ? platform::RunResult::End::stopped : platform::RunResult::End::timed_out);
        DWORD pid = static_cast<DWORD>(std::stoul(read_file(pid_file)));
        // No handle means that the process is already gone, which is the result wanted. The right
        // to wait is all that is asked for.
        HANDLE grandchild = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (grandchild) {
            // The sleeper never ends by itself, so the wait succeeds only if the runner ended it
            // along with its parent. The 30 seconds leave a loaded machine time to finish that.
            EXPECT_EQ(::WaitForSingleObject(grandchild, 30000), WAIT_OBJECT_0) << "the grandchild still runs";
            ::CloseHandle(grandchild);
        }
    }
}

} // namespace
