/*
 * Checks the way from a network folder's path to a drive letter and to the text of the message
 * box. mount_letters looks for a usable letter on a platform::NetDrive and maps it: NetUseDrive
 * runs a "net use" command, LinuxNetDrive makes a symbolic link to the folder or to the local path
 * that gio reports. Those tests use a FakeProcessRunner, which answers from queued results and
 * records the requests, while the ProcessRunner tests start real commands. NetworkDriveWorker runs
 * mounts on its own thread and hands the results to a poster.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "platform/launcher.hpp"
#include "platform/linux/net_drive.hpp"
#include "platform/net_drive.hpp"
#include "platform/process_runner.hpp"
#include "support/eventually.hpp"
#include "support/fake_process_runner.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "windows/network_drive.hpp"

using platform::FakeProcessRunner;
using platform::RunRequest;
using platform::RunResult;
using testing_support::TempDir;

namespace {

// Ends right after "日誌: ", so a test gets the full failure message by adding the outcome's log
// text.
const std::string failure_text =
    "掛載失敗，可能是可用的磁碟機代號已耗盡，或是指定的路徑不能被掛載(或不存在)。網路硬碟路徑至少要有兩個層級(根目錄/"
    "一個檔案夾)，否則工具將無法成功掛載。\n日誌: ";

std::vector<std::string> net_use(char letter, const std::string& converted) {
    return {"net", "use", std::string(1, letter) + ":", converted, "/persistent:yes"};
}

} // namespace

// Each slash becomes one backslash and doubled ones are not merged, since a share path needs its
// leading pair. In the literals a backslash is written twice, so "\\\\s" is \\s.
TEST(NetDrivePaths, ConvertsSlashesToWindowsSeparators) {
    struct Row {
        const char* path;
        const char* converted;
    } rows[] = {
        {"//s/sh/f", "\\\\s\\sh\\f"},
        {"C:/x", "C:\\x"},
        {"//s", "\\\\s"},
        {"a//b", "a\\\\b"},
        {"///x", "\\\\\\x"},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(platform::to_windows_separators(row.path), row.converted) << row.path;
    EXPECT_EQ(platform::net_use_argv('D', "//s/my share/f"), net_use('D', "\\\\s\\my share\\f"));
}

TEST(NetDriveMount, SkipsLettersInUseWithoutACommand) {
    FakeProcessRunner runner;
    // A to C are taken, so D is the first free letter and the one command is for D. With no
    // results queued, the fake runner reports success.
    platform::NetUseDrive drive(runner, [](char l) { return l <= 'C'; });
    windows::MountResult r = windows::mount_letters(drive, "//s/sh/f", {});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.letter, 'D');
    EXPECT_EQ(runner.argvs(), std::vector<std::vector<std::string>>{net_use('D', "\\\\s\\sh\\f")});
    EXPECT_EQ(windows::mount_message(r), "掛載成功!\n網路硬碟已掛載到D:/");
}

// The later letters are free as well, yet one request is made: a failure is not retried on the
// next letter. The log shows the command with its status or, for a command that did not start, the
// program's name and the reason.
TEST(NetDriveMount, TheFirstFailureOnAFreeLetterEndsTheAttempts) {
    struct Row {
        const char* what;
        RunResult result;
        std::string log;
    } rows[] = {
        {"exit status", FakeProcessRunner::exited(2), "net use A: \\\\s\\sh /persistent:yes 結束代碼: 2"},
        {"could not start", FakeProcessRunner::not_started("[Errno 2] No such file or directory"),
         "net: [Errno 2] No such file or directory"},
        {"timed out", [] {
             // A killed run has the status 128 + 9 (SIGKILL) = 137. The 30 seconds in the text are
             // the request's time-out.
             RunResult r;
             r.end = RunResult::End::timed_out;
             r.status = 137;
             return r;
         }(),
         "net use A: \\\\s\\sh /persistent:yes 結束代碼: 137 逾時(30秒)"},
    };
    for (Row& row : rows) {
        FakeProcessRunner runner;
        runner.results.push_back(row.result);
        platform::NetUseDrive drive(runner, [](char) { return false; });
        windows::MountResult r = windows::mount_letters(drive, "//s/sh", {});
        EXPECT_FALSE(r.ok) << row.what;
        EXPECT_EQ(runner.requests.size(), 1u) << row.what;
        EXPECT_EQ(windows::mount_message(r), failure_text + row.log) << row.what;
    }
}

TEST(NetDriveMount, EveryLetterInUse) {
    FakeProcessRunner runner;
    platform::NetUseDrive drive(runner, [](char) { return true; });
    windows::MountResult r = windows::mount_letters(drive, "//s/sh", {});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(runner.requests.empty());
    EXPECT_EQ(windows::mount_message(r), failure_text + "沒有可用的磁碟機代號");
}

TEST(NetDriveMount, APathWithBlanksIsOneArgument) {
    FakeProcessRunner runner;
    platform::NetUseDrive drive(runner, [](char) { return false; });
    EXPECT_TRUE(windows::mount_letters(drive, "//s/my share/a b", {}).ok);
    ASSERT_EQ(runner.requests.size(), 1u);
    EXPECT_EQ(runner.requests[0].argv, net_use('A', "\\\\s\\my share\\a b"));
    EXPECT_EQ(runner.requests[0].timeout, std::chrono::seconds(30));
}

// The Linux stand-in, with its letters in a temporary XDG_DATA_HOME and the file-system type given.
class LinuxStandIn : public ::testing::Test {
protected:
    // The order of these members matters: xdg needs the folder's path, and drive calls
    // drives_folder(), which reads XDG_DATA_HOME, while it is built. Destruction goes the other
    // way, so the environment outlives the drive.
    TempDir data;
    testing_support::ScopedEnv xdg{"XDG_DATA_HOME", data.str()};
    // Where GVfs mounts: a temporary folder in this test.
    TempDir runtime;
    testing_support::ScopedEnv xdg_runtime{"XDG_RUNTIME_DIR", runtime.str()};
    FakeProcessRunner runner;
    // A type that does not count as a network file system. A test can change it after the drive is
    // built, because the callback reads the member through this.
    long long type = 0xEF53; // ext4
    platform::posix::LinuxNetDrive drive{runner, platform::posix::drives_folder(),
                                         [this](const std::string&, std::string&) { return type; }};
    std::string link(char l) { return (data / "vellumry" / "drives" / std::string(1, l)).string(); }
    std::string target_of(char l) { return std::filesystem::read_symlink(link(l)).string(); }
};

TEST_F(LinuxStandIn, TheLettersLiveUnderXdgDataHome) {
    EXPECT_EQ(platform::posix::drives_folder(), (data / "vellumry" / "drives").string());
    // Without XDG_DATA_HOME the folder falls back to .local/share under HOME. Both changes end
    // with the test body, before the fixture's own are undone.
    testing_support::ScopedEnv unset{"XDG_DATA_HOME", std::nullopt};
    testing_support::ScopedEnv home{"HOME", "/home/someone"};
    EXPECT_EQ(platform::posix::drives_folder(), "/home/someone/.local/share/vellumry/drives");
}

TEST_F(LinuxStandIn, ALocalFolderIsRefusedWithoutACommand) {
    windows::MountResult r = windows::mount_letters(drive, data.str(), {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.log, data.str() + " 不在網路檔案系統上");
    EXPECT_TRUE(runner.requests.empty());
    EXPECT_FALSE(std::filesystem::exists(data / "vellumry" / "drives" / "A"));
    // "//server" has no share after the server and "///x" has no server, so neither names a share
    // that gio could mount. They are refused like a local folder, before any command.
    for (const char* no_share : {"//server", "//server/", "///x"}) {
        r = windows::mount_letters(drive, no_share, {});
        EXPECT_EQ(r.log, std::string(no_share) + " 不在網路檔案系統上");
    }
    EXPECT_TRUE(runner.requests.empty());
}

TEST_F(LinuxStandIn, ANetworkFolderIsLinkedAndKeepsItsLetter) {
    // Four type values that count as network file systems. Each round has a folder of its own and
    // the links are kept, so the rounds take A, B, C and D in turn; E stays free because the
    // repeated mounts take no letter.
    for (long long network : {0xFF534D42LL, 0xFE534D42LL, 0x6969LL, 0x65735546LL}) {
        type = network;
        std::string folder = (data / ("mnt" + std::to_string(network))).string();
        std::filesystem::create_directories(folder);
        windows::MountResult r = windows::mount_letters(drive, folder, {});
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_EQ(target_of(r.letter), folder);
        // The same folder again: the same letter, no new link.
        windows::MountResult again = windows::mount_letters(drive, folder, {});
        EXPECT_EQ(again.letter, r.letter);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link('D')));
    EXPECT_FALSE(std::filesystem::exists(link('E')));
    EXPECT_TRUE(runner.requests.empty());
}

TEST_F(LinuxStandIn, ADanglingLinkIsReplacedAndALiveOneIsInUse) {
    std::filesystem::create_directories(data / "vellumry" / "drives");
    // The target is never made. Being a link is not enough to hold a letter: it must lead to
    // something that exists, so A counts as free and B as used.
    std::filesystem::create_symlink(data / "gone", link('A'));
    std::filesystem::create_directories(data / "elsewhere");
    std::filesystem::create_symlink(data / "elsewhere", link('B'));
    EXPECT_FALSE(drive.letter_in_use('A'));
    EXPECT_TRUE(drive.letter_in_use('B'));
    type = 0x6969;
    std::filesystem::create_directories(data / "nfs");
    windows::MountResult r = windows::mount_letters(drive, (data / "nfs").string(), {});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.letter, 'A');
    EXPECT_EQ(target_of('A'), (data / "nfs").string());
    EXPECT_EQ(target_of('B'), (data / "elsewhere").string());
}

TEST_F(LinuxStandIn, AShareIsMountedWithGioAndLinkedToItsLocalPath) {
    // The path that gio info will name. The letter is linked to it with the rest of the request,
    // docs/a b, added.
    std::string local = (data / "gvfs" / "smb-share:server=s p,share=sh").string();
    std::filesystem::create_directories(local + "/docs/a b");
    runner.results = {FakeProcessRunner::exited(2), // mounted already: not what decides
                      FakeProcessRunner::exited(0, "display name: sh on s p\nlocal path: " + local + "\ntype: directory\n")};
    windows::MountResult r = windows::mount_letters(drive, "//s p/sh/docs/a b", {});
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.letter, 'A');
    EXPECT_EQ(runner.argvs(), (std::vector<std::vector<std::string>>{{"gio", "mount", "smb://s%20p/sh"},
                                                                     {"gio", "info", "smb://s%20p/sh"}}));
    EXPECT_TRUE(runner.requests[1].capture_stdout);
    EXPECT_EQ(target_of('A'), local + "/docs/a b");
    // Backslashes name the same share.
    runner.results = {FakeProcessRunner::exited(0), FakeProcessRunner::exited(0, "local path: " + local + "\n")};
    EXPECT_EQ(windows::mount_letters(drive, "\\\\s p\\sh\\docs\\a b", {}).letter, 'A');
}

TEST_F(LinuxStandIn, AShareWithoutALocalPathFails) {
    // gio info can succeed and still name no local path. Without one there is nothing to link to,
    // so the mount fails although the status is 0.
    runner.results = {FakeProcessRunner::exited(0), FakeProcessRunner::exited(0, "display name: sh\n")};
    windows::MountResult r = windows::mount_letters(drive, "//s/sh", {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.log, "gio info smb://s/sh 結束代碼: 0 (沒有本機路徑)");
    runner.results = {FakeProcessRunner::not_started("[Errno 2] No such file or directory")};
    r = windows::mount_letters(drive, "//s/sh", {});
    EXPECT_EQ(r.log, "gio: [Errno 2] No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(link('A')));
}

TEST_F(LinuxStandIn, GvfsMountsLiveInTheRuntimeFolder) {
    EXPECT_EQ(platform::posix::gvfs_root(), (runtime / "gvfs").string());
    testing_support::ScopedEnv unset{"XDG_RUNTIME_DIR", std::nullopt};
    // Without the variable, the path is built from the user's id: for id 1000 it is
    // /run/user/1000/gvfs.
    EXPECT_EQ(platform::posix::gvfs_root(), "/run/user/" + std::to_string(::getuid()) + "/gvfs");
}

// A share the file manager opened is a folder under the GVfs mount; the folder dialog returns it (or a
// folder in it). It is taken as it is, whatever file system the folder seems to be on, without a
// command; what is not a network share there is refused as any local folder is.
TEST_F(LinuxStandIn, AFolderOfAShareThatGvfsMountedIsLinkedAsItIs) {
    // The file-system type stays at the fixture's local value, so the folders that pass do so by
    // where they lie and by the kind in their name: smb-share and sftp pass, mtp and plain do not.
    const std::string root = (runtime / "gvfs").string();
    for (const char* folder : {"smb-share:server=nas,share=books", "smb-share:server=nas,share=books/novels/a b",
                               "sftp:host=h,user=u", "mtp:host=phone", "plain"})
        std::filesystem::create_directories(root + "/" + folder);
    struct Case {
        std::string path;
        std::string result; // "=" when the letter leads to the path itself, else the failure's text
    };
    // The folder "gone" lies in a share but does not exist, so it fails with the system's reason;
    // mtp, plain and the root itself are refused as not on a network file system.
    const Case cases[] = {
        {root + "/smb-share:server=nas,share=books", "="},
        {root + "/smb-share:server=nas,share=books/novels/a b", "="},
        {root + "/sftp:host=h,user=u", "="},
        {root + "/smb-share:server=nas,share=books/gone", root + "/smb-share:server=nas,share=books/gone: [Errno 2] No such file or directory"},
        {root + "/mtp:host=phone", root + "/mtp:host=phone 不在網路檔案系統上"},
        {root + "/plain", root + "/plain 不在網路檔案系統上"},
        {root, root + " 不在網路檔案系統上"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Removes the letters of the case before, so a success is at A each time and an old link
        // cannot be taken for a new one.
        std::filesystem::remove_all(data / "vellumry");
        windows::MountResult r = windows::mount_letters(drive, c.path, {});
        if (c.result == "=") {
            ASSERT_TRUE(r.ok) << r.log;
            EXPECT_EQ(r.letter, 'A');
            EXPECT_EQ(target_of('A'), c.path);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.log, c.result);
        }
    }
    EXPECT_TRUE(runner.requests.empty());
    // A folder given with a trailing slash leads to the same folder, under the same letter.
    EXPECT_EQ(windows::mount_letters(drive, root + "/sftp:host=h,user=u/", {}).letter, 'A');
    EXPECT_EQ(target_of('A'), root + "/sftp:host=h,user=u");
}

// gio's own reason is in the box: its standard error, kept, trimmed and bounded.
TEST_F(LinuxStandIn, AGioFailureTellsGiosReason) {
    // exited takes the status, the output and the errors. Both commands fail, so the log holds
    // both reports, mount first, each with gio's text under it and no line ending left at the end.
    runner.results = {FakeProcessRunner::exited(2, "", "gio: smb://s/sh: Failed to mount Windows share: Connection refused\n"),
                      FakeProcessRunner::exited(1, "", "gio: smb://s/sh: The specified location is not mounted\n")};
    windows::MountResult r = windows::mount_letters(drive, "//s/sh", {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.log, "gio mount smb://s/sh 結束代碼: 2\ngio: smb://s/sh: Failed to mount Windows share: Connection refused\n"
                     "gio info smb://s/sh 結束代碼: 1\ngio: smb://s/sh: The specified location is not mounted");
    // gio info is asked even after a failed mount, since gio mount also fails for a share that is
    // mounted already.
    ASSERT_EQ(runner.requests.size(), 2u);
    EXPECT_TRUE(runner.requests[0].capture_stderr);
    EXPECT_TRUE(runner.requests[1].capture_stderr);

    // Mounted already (status 2, said on standard error), but no local path: only gio info's end.
    runner.results = {FakeProcessRunner::exited(2, "", "gio: smb://s/sh: Location is already mounted\n"),
                      FakeProcessRunner::exited(0, "display name: sh\n", "")};
    EXPECT_EQ(windows::mount_letters(drive, "//s/sh", {}).log, "gio info smb://s/sh 結束代碼: 0 (沒有本機路徑)");

    // A long reason is cut at a character's start.
    std::string long_reason;
    while (long_reason.size() < 5000) long_reason += "無法連線 ";
    // Each repeat has 13 bytes, four characters of three bytes and a blank, so the loop stops
    // after 385 repeats, at 5005 bytes.
    runner.results = {FakeProcessRunner::exited(0), FakeProcessRunner::exited(1, "", long_reason)};
    r = windows::mount_letters(drive, "//s/sh", {});
    const std::string head = "gio info smb://s/sh 結束代碼: 1\n";
    ASSERT_EQ(r.log.rfind(head, 0), 0u);
    std::string reason = r.log.substr(head.size());
    EXPECT_LE(reason.size(), platform::max_shown_errors + std::string("…").size());
    EXPECT_TRUE(reason.ends_with("…"));
    EXPECT_EQ(long_reason.rfind(reason.substr(0, reason.size() - std::string("…").size()), 0), 0u)
        << "the reason's beginning, whole characters";
}

// The real runner on this system.
TEST(ProcessRunner, RunsToTheEndWithStdinClosedAndAFixedLocale) {
    auto runner = platform::make_process_runner();
    // The second member asks for the output to be kept. read meets the end of its input at once
    // and leaves x empty, hence "[]"; an open terminal there could make the command wait.
    RunRequest request{{"sh", "-c", "read x; echo \"[$x] $LC_ALL\"; exit 3"}, true};
    RunResult r = runner->run(request, {});
    EXPECT_EQ(r.end, RunResult::End::exited);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "[] C.UTF-8\n");
    EXPECT_EQ(platform::describe_run(request, r), "sh -c read x; echo \"[$x] $LC_ALL\"; exit 3 結束代碼: 3");
    EXPECT_TRUE(runner->run({{"true"}}, {}).ok());
}

TEST(ProcessRunner, AProgramThatCannotStart) {
    auto runner = platform::make_process_runner();
    RunRequest request{{"no-such-program-vellumry"}};
    RunResult r = runner->run(request, {});
    EXPECT_EQ(r.end, RunResult::End::not_started);
    EXPECT_EQ(platform::describe_run(request, r), "no-such-program-vellumry: [Errno 2] No such file or directory");
}

TEST(ProcessRunner, TheTimeOutKillsTheWholeGroup) {
    auto runner = platform::make_process_runner();
    TempDir dir;
    std::string marker = (dir / "grandchild").string();
    // The grandchild would write the marker after the time-out, were it not killed with its group.
    RunRequest request{{"sh", "-c", "(sleep 1; touch '" + marker + "') & sleep 5"}};
    request.timeout = std::chrono::milliseconds(200);
    auto start = std::chrono::steady_clock::now();
    RunResult r = runner->run(request, {});
    // The shell's own sleep is 5 seconds, so an end within 2 shows that run did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(r.end, RunResult::End::timed_out);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    // Compares the tail from the last " 結束". The limit is shown in whole seconds, so 200 ms reads
    // as 0.
    EXPECT_EQ(platform::describe_run(request, r).substr(platform::describe_run(request, r).rfind(" 結束")),
              " 結束代碼: 137 逾時(0秒)");
    // 200 ms and 1300 ms make 1.5 seconds, past the 1 second after which the marker would appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessRunner, AStopRequestKillsTheRunningCommand) {
    auto runner = platform::make_process_runner();
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] { return runner->run({{"sleep", "10"}}, stop.get_token()); });
    // Gives the other thread time to start sleep, so the stop meets a running command. The clock
    // starts after this wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    stop.request_stop();
    RunResult r = run.get();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(r.end, RunResult::End::stopped);
}

TEST(NetworkDriveWorker, RunsRequestsInTurnAndPostsTheResults) {
    FakeProcessRunner runner;
    platform::NetUseDrive drive(runner, [](char) { return false; });
    // Declared outside the inner block so that they outlive the worker. The mutex is needed
    // because the poster is called from the worker's thread.
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    std::vector<std::string> seen;
    {
        windows::NetworkDriveWorker worker(drive, [&](std::function<void()> work) {
            std::lock_guard lock(mutex);
            posted.push_back(std::move(work));
        });
        // Set before the first mount, because from then on the worker's thread takes from the
        // queue.
        runner.results = {FakeProcessRunner::exited(0), FakeProcessRunner::exited(1)};
        for (const char* path : {"//a/x", "//b/y"})
            worker.mount(path, [&seen](const windows::MountResult& r) { seen.push_back(windows::mount_message(r)); });
        EXPECT_TRUE(testing_support::eventually([&] {
            std::lock_guard lock(mutex);
            return posted.size() == 2;
        }));
    }
    EXPECT_TRUE(seen.empty()) << "results run only where they are posted";
    // seen needs no lock: the callbacks run here, in the test's thread, in the order of the
    // requests. Both mounts use A, as the letter check reports none in use.
    for (auto& work : posted) work();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "掛載成功!\n網路硬碟已掛載到A:/");
    EXPECT_EQ(seen[1], failure_text + "net use A: \\\\b\\y /persistent:yes 結束代碼: 1");
}

TEST(NetworkDriveWorker, TheStopListKillsARunningCommandAndJoins) {
    auto runner = platform::make_process_runner();
    // A slow command in place of net: the run blocks in it until the stop.
    struct Slow : platform::NetDrive {
        platform::ProcessRunner& runner;
        explicit Slow(platform::ProcessRunner& r) : runner(r) {}
        bool letter_in_use(char) override { return false; }
        platform::MapOutcome map(char, const std::string&, std::stop_token stop) override {
            // The token is passed on, which is how a stop of the worker reaches the running
            // command.
            runner.run({{"sleep", "10"}}, stop);
            return {};
        }
    } slow(*runner);
    std::atomic<int> posts{0};
    core::StopList list;
    // Built after slow and posts, which its thread uses, so it is destroyed before them.
    windows::NetworkDriveWorker worker(slow, [&](std::function<void()>) { ++posts; });
    auto registration = list.add(worker.stop_entry());
    worker.mount("//s/sh", [](const windows::MountResult&) {});
    // By now the mount should be inside the 10-second sleep; an end within 1 second then means
    // that the command was killed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(list.stop_all(std::chrono::seconds(1)).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // map has returned after the stop, but its result is not posted.
    EXPECT_EQ(posts.load(), 0);
}

// Standard error kept when asked, beside the output, within its bound, however much the command writes.
TEST(ProcessRunner, KeepsStandardErrorWhenAsked) {
    auto runner = platform::make_process_runner();
    // Writes 300,000 bytes of x after a short line. The runner has to go on reading past its
    // bound: a full pipe that nobody reads would block the command before its exit 3.
    RunRequest request{{"sh", "-c", "echo out; echo 'no such share' >&2; head -c 300000 /dev/zero | tr '\\0' x >&2; exit 3"}};
    request.capture_stdout = true;
    request.capture_stderr = true;
    RunResult r = runner->run(request, {});
    EXPECT_EQ(r.end, RunResult::End::exited);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "out\n");
    ASSERT_EQ(r.errors.size(), platform::max_kept_errors);
    // What is kept is the beginning, where the reason stands, and not the end.
    EXPECT_EQ(r.errors.rfind("no such share\nxxx", 0), 0u);
    EXPECT_EQ(platform::describe_run({{"gio", "info", "smb://s/sh"}}, [] {
                  RunResult failed;
                  failed.end = RunResult::End::exited;
                  failed.status = 1;
                  failed.errors = "  gio: smb://s/sh: not mounted\n\n";
                  return failed;
              }()),
              "gio info smb://s/sh 結束代碼: 1\ngio: smb://s/sh: not mounted");
}

// The command's standard error goes where the process's went at its start, not where it goes now (the
// debug console takes fds 1 and 2 over later).
TEST(ProcessRunner, StandardErrorGoesToTheRememberedStream) {
    TempDir dir;
    std::string at_start = (dir / "start.txt").string(), console = (dir / "console.txt").string();
    int saved = ::dup(2);
    int start_fd = ::open(at_start.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int console_fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(start_fd, 2);
    // Remembers the stream while fd 2 is start.txt. The next step moves fd 2 to console.txt, so
    // the two files tell which stream the command wrote to.
    platform::remember_standard_streams();
    ::dup2(console_fd, 2);
    auto runner = platform::make_process_runner();
    RunResult r = runner->run({{"sh", "-c", "echo to-stderr >&2"}}, {});
    ::dup2(saved, 2);
    ::close(saved);
    ::close(start_fd);
    ::close(console_fd);
    // Taken again once fd 2 is restored, so that later runs do not write to this test's file.
    platform::remember_standard_streams();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(testing_support::read_bytes(at_start), "to-stderr\n");
    EXPECT_EQ(testing_support::read_bytes(console), "");
}
