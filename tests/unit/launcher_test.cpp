/*
 * Starts real child processes through platform::Launcher and checks what they inherit, how failed
 * starts are worded and that ended children are collected. The tests write small scripts into a
 * temporary folder, start them, wait with eventually() for the files they leave, and read /proc
 * for the rest. FakeOpener puts a recording xdg-open first in PATH for the tests of files and
 * addresses. Environment, working folder, descriptors and signal handling are changed for the
 * whole process and put back, so these tests must not run at the same time within one process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/launcher.hpp"
#include "support/capture_log.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_bytes;

using testing_support::eventually;

namespace {

// The body runs under /bin/sh. The execute bit is set after writing, and without it the start
// would fail with "Permission denied".
void write_script(const fs::path& path, const std::string& body) {
    write_bytes(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// Fields of /proc/<pid>/stat from the state on: [0] state, [1] ppid, [2] pgrp, [3] session.
std::vector<std::string> stat_fields(const std::string& stat_line) {
    // The command name may itself hold spaces and parentheses, so the cut is made at the last one:
    // "42 (a) b) S 1 42 42" gives S, 1, 42, 42. The line must not be empty: npos + 2 wraps round
    // to 1, and substr(1) of an empty string throws.
    std::istringstream rest(stat_line.substr(stat_line.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f && fields.size() < 4;) fields.push_back(f);
    return fields;
}

// Also true for pid 0, which read_pid gives for an empty file, so a pid has to be checked before
// its absence means anything.
bool gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// An empty read counts as not alive, which also keeps an empty line away from stat_fields.
bool alive_and_not_zombie(pid_t pid) {
    std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
    return !stat.empty() && stat_fields(stat).at(0) != "Z";
}

// 0 stands for "no pid yet" and must not get to kill(), where it would mean the test's own process
// group. The line end after the number is ignored by stol.
pid_t read_pid(const fs::path& file) {
    std::string text = read_bytes(file);
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

// `ls -l` of a descriptor folder: fd number -> target.
std::map<int, std::string> parse_fd_listing(const std::string& listing) {
    std::map<int, std::string> fds;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        size_t arrow = line.find(" -> ");
        // Skips lines that are not links, such as the "total 0" at the top.
        if (arrow == std::string::npos) continue;
        // Searches backwards from just before the arrow: in "... 00:00 3 -> /tmp/x" it finds the
        // space before the 3, which gives 3 and /tmp/x.
        size_t space = line.rfind(' ', arrow - 1);
        fds[std::stoi(line.substr(space + 1, arrow - space - 1))] = line.substr(arrow + 4);
    }
    return fds;
}

// Works in another folder for the life of the object, so that a child that ignored the program folder
// would leave its files there.
class ScopedCwd {
public:
    // The old folder is noted in the initializer, before the body changes to the new one.
    explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(old_); }

private:
    fs::path old_;
};

// What x.EXE, a program started through the launcher, found about itself.
struct StartedRecord {
    // Stays 0 if the start failed or no pid was recorded; the remaining fields are then still at
    // their defaults.
    pid_t pid = 0;
    std::string cwd;
    std::vector<std::string> stat; // state, ppid, pgrp, session
    std::string env_probe;
    std::map<int, std::string> fds; // seen by the program itself after it replaced the shell
    bool reaped = false;
};

// Starts x.EXE in `root` through `launcher` and collects what it recorded once it has ended.
StartedRecord run_recorder(platform::Launcher& launcher, const TempDir& root) {
    // The move makes pid.txt appear complete, and only after the three files before it are
    // written. The last command replaces the shell, so ls keeps the recorded pid and lists the
    // descriptors that this very process was given.
    write_script(root / "x.EXE",
                 "pwd -P > cwd.txt\n"
                 "cat /proc/$$/stat > stat.txt\n"
                 "printf '%s' \"$VELLUMRY_LAUNCH_PROBE\" > env.txt\n"
                 "echo $$ > pid.tmp && mv pid.tmp pid.txt\n"
                 "exec ls -l /proc/self/fd > fds.txt\n");
    StartedRecord r;
    TempDir elsewhere;
    // Declared after elsewhere and so destroyed first: the process has left that folder before it
    // goes away.
    ScopedCwd cwd_elsewhere(elsewhere.path());
    // The bare name has to be looked up in root although the current folder is another one.
    platform::LaunchResult result = launcher.start_program("x.EXE");
    EXPECT_TRUE(result.ok) << result.error;
    if (!result.ok) return r;
    EXPECT_TRUE(eventually([&] { return fs::exists(root / "pid.txt"); }));
    r.pid = read_pid(root / "pid.txt");
    if (r.pid <= 0) return r;
    // Gone from /proc means ended and collected by its parent: a zombie stays listed.
    r.reaped = eventually([&] { return gone(r.pid); });
    // Read after the wait for the end, because fds.txt is filled by the last command, later than
    // pid.txt.
    std::string cwd = read_bytes(root / "cwd.txt");
    r.cwd = cwd.substr(0, cwd.find('\n'));
    r.stat = stat_fields(read_bytes(root / "stat.txt"));
    r.env_probe = read_bytes(root / "env.txt");
    r.fds = parse_fd_listing(read_bytes(root / "fds.txt"));
    return r;
}

// A signal set of a /proc status ("SigIgn:\t0000000000001000"), limited to the classic signals 1-31:
// glibc keeps 32 and 33 for itself and its posix_spawn leaves those two ignored in every child.
uint64_t classic_signals(const std::string& lines, const std::string& name) {
    // The 2 skips the colon and the tab, and 16 hex digits follow. Signal n is bit n - 1, so
    // 0000000000001000 is signal 13, and the mask keeps bits 0 to 30. A missing line gives all
    // bits set, so a comparison with 0 fails instead of passing unnoticed.
    size_t at = lines.find(name + ":\t");
    if (at == std::string::npos) return ~uint64_t{0};
    return std::stoull(lines.substr(at + name.size() + 2, 16), nullptr, 16) & 0x7fffffffu;
}

} // namespace

TEST(Launcher, StartedProgramRunsOnItsOwnInTheProgramFolder) {
    TempDir root;
    // Has to be set before remember_environment(), whose copy is what the child receives.
    ScopedEnv probe("VELLUMRY_LAUNCH_PROBE", "from the launcher");
    platform::remember_environment();
    // A descriptor without close-on-exec, which the child must not get.
    int leaked = ::open((root / "leak").c_str(), O_WRONLY | O_CREAT, 0644);
    // A lower number would mean that one of the standard streams was closed; the leak would then
    // be taken for a standard stream and missed below.
    ASSERT_GE(leaked, 3);
    auto launcher = platform::make_launcher(root.str());
    StartedRecord r = run_recorder(*launcher, root);
    ::close(leaked);

    ASSERT_GT(r.pid, 0);
    // pwd -P prints the path with links resolved, so the expected one is resolved too.
    EXPECT_EQ(r.cwd, fs::canonical(root.path()).string());
    ASSERT_EQ(r.stat.size(), 4u);
    // A session leader's session id is its own pid, and the same holds for the leader of a process
    // group.
    EXPECT_EQ(r.stat[3], std::to_string(r.pid)) << "a session of its own";
    EXPECT_EQ(r.stat[2], std::to_string(r.pid)) << "a process group of its own";
    EXPECT_EQ(r.env_probe, "from the launcher");
    // 0-2, and past them only the folder `ls` itself opened to list them.
    ASSERT_TRUE(r.fds.count(0) && r.fds.count(1) && r.fds.count(2)) << read_bytes(root / "fds.txt");
    for (const auto& [fd, target] : r.fds) {
        if (fd <= 2) continue;
        // ls opened /proc/self/fd, which resolves to the folder of its own pid. The leaked file
        // would show its path under root here.
        EXPECT_EQ(target, "/proc/" + std::to_string(r.pid) + "/fd") << "fd " << fd << " inherited";
    }
    // The three standard streams and the one folder.
    EXPECT_LE(r.fds.size(), 4u) << read_bytes(root / "fds.txt");
    EXPECT_TRUE(r.reaped) << "the ended child stays a zombie";
}

namespace {

// Pids of this process's children that run `comm`.
std::vector<pid_t> children_running(const std::string& comm) {
    // Looks through the whole of /proc and keeps the processes whose parent is this one. The
    // kernel cuts the name in stat to 15 characters, so comm must not be longer.
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        // Only folders named by digits are processes; names such as "self" are passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_bytes(entry.path() / "stat");
        size_t open = stat.find('('), close = stat.rfind(')');
        // A process may end between the listing and the read. Its line then has no parentheses and
        // must not reach stat_fields.
        if (open == std::string::npos || close == std::string::npos) continue;
        auto fields = stat_fields(stat);
        if (stat.substr(open + 1, close - open - 1) == comm && fields.size() > 1 &&
            fields[1] == std::to_string(::getpid()))
            found.push_back(std::stoi(name));
    }
    return found;
}

} // namespace

TEST(Launcher, StartedProgramBeginsWithDefaultSignals) {
    TempDir root;
    // A shell would reset the mask itself, so the program is `tail` (through env), which keeps both.
    write_bytes(root / "waits.EXE", "#!/usr/bin/env -S tail -q -n 0 -f /dev/null\n");
    ::chmod((root / "waits.EXE").c_str(), 0755);
    // An ignored signal and a blocked one both survive exec, so a launcher that did not reset them
    // would hand SIGUSR2 and SIGUSR1 on in these states.
    struct sigaction ignore {}, old_action {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR2, &ignore, &old_action);
    sigset_t usr1, old_mask;
    ::sigemptyset(&usr1);
    ::sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

    auto launcher = platform::make_launcher(root.str());
    platform::LaunchResult result = launcher->start_program("waits.EXE");

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGUSR2, &old_action, nullptr);
    // Checked only after mask and handling are restored: a failed ASSERT leaves the test and would
    // otherwise carry them into the following ones.
    ASSERT_TRUE(result.ok) << result.error;
    std::vector<pid_t> pids;
    // The process is first called env and becomes tail with the next exec, so the name is waited
    // for. Another child running tail would break the count of one.
    ASSERT_TRUE(eventually([&] { return (pids = children_running("tail")).size() == 1; }));
    std::string status = read_bytes("/proc/" + std::to_string(pids[0]) + "/status");
    // With SIGUSR1 as signal 10, a mask passed on would show up here as 0x200.
    EXPECT_EQ(classic_signals(status, "SigBlk"), 0u) << status;
    EXPECT_EQ(classic_signals(status, "SigIgn"), 0u) << status;

    ::kill(pids[0], SIGTERM);
    // The test does not wait for this child itself, so its disappearance is the launcher's work.
    EXPECT_TRUE(eventually([&] { return gone(pids[0]); })) << "the ended child stays a zombie";
}

TEST(Launcher, StartedProgramGetsTheRememberedStandardStreams) {
    TempDir root;
    // Has to come before descriptor 2 is redirected, or the console file would be what is
    // remembered.
    platform::remember_standard_streams();
    // Noted now, because after the dup2 below this link points to the console file.
    std::string original_err = fs::read_symlink("/proc/self/fd/2").string();

    // As the debug console does: standard error now goes somewhere else.
    int kept = ::dup(2);
    int console = ::open((root / "console").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::dup2(console, 2);
    ::close(console);
    auto launcher = platform::make_launcher(root.str());
    StartedRecord r = run_recorder(*launcher, root);
    ::dup2(kept, 2);
    ::close(kept);

    // Standard error is back in place by now, so failure messages go where they belong. Had the
    // child received the current descriptor 2, its target would be the console file.
    ASSERT_TRUE(r.fds.count(2)) << read_bytes(root / "fds.txt");
    EXPECT_EQ(r.fds[2], original_err);
    EXPECT_TRUE(r.reaped);
}

TEST(Launcher, StartedProgramGetsTheEnvironmentOfTheStartNotLaterChanges) {
    TempDir root;
    ScopedEnv kept("VELLUMRY_START_VALUE", "at the start");
    // Takes the values as they are here; the two variables set below must not show in the child.
    platform::remember_environment();
    // What a library loaded later does to the process (libvips sets VIPSHOME).
    ScopedEnv added("VELLUMRY_LATE_VARIABLE", "set later");
    ScopedEnv changed("VELLUMRY_START_VALUE", "changed later");
    // Written under another name and moved, so that env.txt is complete as soon as it exists.
    write_script(root / "env.EXE", "env > env.tmp && mv env.tmp env.txt\n");
    auto launcher = platform::make_launcher(root.str());
    platform::LaunchResult result = launcher->start_program("env.EXE");
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_TRUE(eventually([&] { return fs::exists(root / "env.txt"); }));
    // The added line end lets the first variable be found as "\nNAME=" too, and keeps a longer
    // name with the same ending from matching.
    std::string env = "\n" + read_bytes(root / "env.txt");
    EXPECT_NE(env.find("\nVELLUMRY_START_VALUE=at the start\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("VELLUMRY_LATE_VARIABLE"), std::string::npos) << env;
    // Shows that the rest of the environment arrives as well, not just the test's own variable.
    EXPECT_NE(env.find("\nPATH="), std::string::npos) << env;
}

TEST(Launcher, StartFailuresGiveTheSystemText) {
    TempDir root;
    write_bytes(root / "plain.txt", "not a program\n");
    // Executable but in no known format. execvp would pass such a file to the shell; here it has
    // to fail.
    write_bytes(root / "garbage.EXE", "neither a script nor a program\n");
    ::chmod((root / "garbage.EXE").c_str(), 0755);
    fs::create_directory(root / "folder.exe");
    const std::pair<std::string, std::string> cases[] = {
        {"missing.exe", "[Errno 2] No such file or directory"},
        {(root / "missing.exe").string(), "[Errno 2] No such file or directory"},
        {"", "[Errno 2] No such file or directory"},
        {"plain.txt", "[Errno 13] Permission denied"}, // no execute bit, even for root
        {"folder.exe", "[Errno 13] Permission denied"},
        {"garbage.EXE", "[Errno 8] Exec format error"},
    };
    // One launcher serves all rows, so a failed start must not spoil the next one.
    auto launcher = platform::make_launcher(root.str());
    for (const auto& [path, text] : cases) {
        platform::LaunchResult result = launcher->start_program(path);
        EXPECT_FALSE(result.ok) << path;
        EXPECT_EQ(result.error, text) << path;
    }
}

TEST(Launcher, ReaperStopsPromptlyWhileAChildRuns) {
    TempDir root, elsewhere;
    ScopedCwd cwd_elsewhere(elsewhere.path());
    // exec keeps the shell's pid, so the recorded number is that of the sleeping process.
    write_script(root / "long.exe", "echo $$ > pid.tmp && mv pid.tmp pid.txt\nexec sleep 30\n");
    auto launcher = platform::make_launcher(root.str());
    ASSERT_TRUE(launcher->start_program("long.exe").ok);
    ASSERT_TRUE(eventually([&] { return fs::exists(root / "pid.txt"); }));
    pid_t pid = read_pid(root / "pid.txt");
    ASSERT_GT(pid, 0);

    auto before = std::chrono::steady_clock::now();
    // Destroys the launcher while its child still has most of the 30 seconds to go; the destructor
    // must not wait for it.
    launcher.reset();
    auto took = std::chrono::steady_clock::now() - before;
    // Far below the child's 30 seconds, with room for a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(10));
    // With the launcher gone, nobody else collects the child, so the test ends it and waits for it
    // below.
    EXPECT_TRUE(alive_and_not_zombie(pid)) << "a child outlives its launcher";

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

namespace {

// A stand-in for xdg-open, first in PATH: it records its pid and its arguments, one call a line, and
// exits with the status written in its folder's "status" file.
class FakeOpener : public ::testing::Test {
protected:
    void SetUp() override {
        // Brackets round each argument make spaces and empty arguments visible: "a b" and "" are
        // recorded as "[a b] []" after the pid. The status file is read afresh in each call, after
        // the call is recorded, and counts as 0 when missing.
        write_script(bin / "xdg-open",
                     "here=$(dirname \"$0\")\n"
                     "line=$$\n"
                     "for a in \"$@\"; do line=\"$line [$a]\"; done\n"
                     "echo \"$line\" >> \"$here/calls.txt\"\n"
                     "exit $(cat \"$here/status\" 2>/dev/null || echo 0)\n");
        const char* path = std::getenv("PATH");
        // The former PATH stays behind the new folder, since the script itself needs dirname and
        // cat.
        path_.emplace("PATH", bin.str() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    void TearDown() override { path_.reset(); }

    // Reads the record anew each time; before the first call the list is empty.
    std::vector<std::string> calls() const {
        std::vector<std::string> result;
        std::istringstream lines(read_bytes(bin / "calls.txt"));
        for (std::string line; std::getline(lines, line);) result.push_back(line);
        return result;
    }
    // Waits for the n-th call; its pid and arguments ("[a] [b]").
    std::pair<pid_t, std::string> call(size_t n) const {
        // n counts from 0, so more than n lines are needed. On a timeout the pid is 0 and the text
        // matches no expected arguments.
        if (!eventually([&] { return calls().size() > n; })) return {0, "(not called)"};
        std::string line = calls()[n];
        size_t space = line.find(' ');
        // "812 [a] [b]" gives 812 and "[a] [b]"; a call without arguments gives an empty text.
        return {static_cast<pid_t>(std::stol(line.substr(0, space))),
                space == std::string::npos ? "" : line.substr(space + 1)};
    }

    TempDir root, bin;

private:
    // Empty until SetUp has put the new PATH together.
    std::optional<ScopedEnv> path_;
};

} // namespace

TEST_F(FakeOpener, FilesFoldersAndAddressesGoToXdgOpen) {
    fs::create_directory(root / "docs");
    // A space, a semicolon and $HOME: a shell on the way to xdg-open would split or expand the
    // name, and it would not arrive as one argument.
    write_bytes(root / "docs/a book; $HOME.txt", "");
    std::string abs = (root / "docs/a book; $HOME.txt").string();
    enum { path, url };
    const struct {
        int kind;
        std::string given, passed;
    } cases[] = {
        {path, "docs/a book; $HOME.txt", "[" + abs + "]"}, // relative: against the program folder
        {path, abs, "[" + abs + "]"},
        {path, "docs", "[" + (root / "docs").string() + "]"},
        {url, "www.example.com", "[https://www.example.com]"},
        {url, "http://example.com/?q=a b&r=`x`", "[http://example.com/?q=a b&r=`x`]"},
        {url, "", "[]"},
    };
    auto launcher = platform::make_launcher(root.str());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        platform::LaunchResult result = c.kind == path ? launcher->open_path(c.given) : launcher->open_url(c.given);
        EXPECT_TRUE(result.ok) << c.given << ": " << result.error;
        // Waits for this call's line before the next row starts, so the i-th line belongs to the
        // i-th row.
        EXPECT_EQ(call(i).second, c.passed) << c.given;
    }

    // A path that names nothing fails at once, without xdg-open.
    for (const std::string& missing : {std::string("docs/missing.pdf"), std::string(), (root / "gone").string()}) {
        platform::LaunchResult result = launcher->open_path(missing);
        EXPECT_FALSE(result.ok) << missing;
        EXPECT_EQ(result.error, "[Errno 2] No such file or directory") << missing;
    }
    // Gives an opener started by mistake time to record itself before the calls are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls().size(), std::size(cases));
}

TEST_F(FakeOpener, AFailedOpenerIsLoggedOnceForAFileAndForAnAddress) {
    testing_support::CaptureLog log;
    write_bytes(root / "fine.txt", "");
    write_bytes(root / "broken.txt", "");
    auto launcher = platform::make_launcher(root.str());

    ASSERT_TRUE(launcher->open_path("fine.txt").ok);
    pid_t fine = call(0).first;
    ASSERT_GT(fine, 0);
    // Waiting for the end also matters for the next step: the script reads its status last, so
    // changing it earlier could turn this success into a failure.
    EXPECT_TRUE(eventually([&] { return gone(fine); })) << "an opener that ended is collected";

    write_bytes(bin / "status", "4\n");
    ASSERT_TRUE(launcher->open_url("www.example.com").ok);
    pid_t browser = call(1).first;
    // The result covers only the start of xdg-open; its exit status is known later and can only be
    // logged.
    ASSERT_TRUE(launcher->open_path("broken.txt").ok) << "xdg-open fails after the call returned";
    auto err_lines = [&] {
        std::vector<std::string> found;
        for (const auto& line : log.lines())
            if (line.rfind("[err]", 0) == 0) found.push_back(line);
        return found;
    };
    // The reports come after the calls have returned, so both are waited for, together with the
    // end of the address's opener.
    ASSERT_TRUE(eventually([&] { return err_lines().size() >= 2 && gone(browser); })) << log.out();
    // Leaves time for a second report of the same failure, which the exact count below would then
    // catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto lines = err_lines();
    ASSERT_EQ(lines.size(), 2u) << log.out();
    // The reaper reports in the order the children end: find each opening's line.
    for (const std::string& target : {(root / "broken.txt").string(), std::string("https://www.example.com")}) {
        // The quotes are part of the search, so the whole target must match: the full path, and
        // the address with its added scheme.
        auto line = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find("'" + target + "'") != std::string::npos; });
        ASSERT_NE(line, lines.end()) << target << "\n" << log.out();
        EXPECT_EQ(*line, "[err] xdg-open>無法開啟 '" + target + "' (結束狀態: 4)");
    }
}

TEST_F(FakeOpener, AMissingXdgOpenIsNamedInTheErrorAndLeftToTheCallerToReport) {
    TempDir empty;
    ScopedEnv path("PATH", empty.str());
    // The file exists, so the failure comes from the opener and not from the check of the path.
    write_bytes(root / "a.txt", "");
    testing_support::CaptureLog log;
    auto launcher = platform::make_launcher(root.str());
    // Both calls are made while the list is built, before the first result is checked.
    for (auto result : {launcher->open_path("a.txt"), launcher->open_url("example.com")}) {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "[Errno 2] No such file or directory: 'xdg-open'");
    }
    // The callers log the returned failure; a line of the launcher's own would make it two.
    launcher.reset();
    EXPECT_EQ(log.out(), "");
    EXPECT_EQ(log.err(), "");
}

TEST_F(FakeOpener, APathOrAddressHoldingANulIsRefusedWhole) {
    // Taken up to the NUL, each of these would start or open something real.
    write_script(root / "x.EXE", "touch ran\n");
    // Both files exist under the part before the NUL, so a cut name would succeed and be noticed.
    write_bytes(root / "a.txt", "");
    using namespace std::string_literals;
    auto launcher = platform::make_launcher(root.str());
    // The s suffix keeps the NUL and what follows it; a plain literal would end there. The labels
    // spell it as \0 to stay readable in messages.
    const std::pair<std::string, platform::LaunchResult> cases[] = {
        {"start x.EXE\\0notes.txt", launcher->start_program("x.EXE\0notes.txt"s)},
        {"start /abs/x.EXE\\0", launcher->start_program((root / "x.EXE").string() + "\0"s)},
        {"open a.txt\\0.pdf", launcher->open_path("a.txt\0.pdf"s)},
        {"open url", launcher->open_url("www.example.com\0evil"s)},
    };
    for (const auto& [what, result] : cases) {
        EXPECT_FALSE(result.ok) << what;
        EXPECT_EQ(result.error, "embedded null byte") << what;
    }
    // A refusal leaves nothing to wait for, so a fixed pause gives a wrongly started script time
    // to leave its trace.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(root / "ran")) << "the program before the NUL was started";
    EXPECT_TRUE(calls().empty()) << "xdg-open was started";
}
