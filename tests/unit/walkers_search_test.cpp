// The search job on temporary trees: what it finds and publishes, the order of what its window is
// told, its console lines, stops, restarts, wide and skewed trees on a small pool, and failures
// injected through the file-tree seam. The same tests run under wine in the Windows build, but for the
// cases Windows cannot hold, each left out there with its reason.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <thread>

#include "support/capture_log.hpp"
#include "support/eventually.hpp"
#include "unit/walkers_support.hpp"
#include "walkers/holder.hpp"
#include "walkers/pool.hpp"
#include "walkers/search.hpp"

using namespace walkers;
using namespace walkers_testing;
using testing_support::CaptureLog;
using testing_support::TempDir;

namespace {

// Builds the arguments most tests share. The executable flag goes into two fields that have to
// agree; counting and the printing of paths are left at their defaults, and a test that needs them
// sets them afterwards.
SearchArgs args_for(const std::string& root, std::vector<std::string> entries, bool executable = false) {
    SearchArgs a;
    a.target_search_path = root;
    a.filter_list = std::move(entries);
    a.file_must_be_executable = executable;
    a.must_be_executable = executable;
    return a;
}

// Keeps the sink and the job together after the run, since the checks read the job's counters as
// well as what the sink recorded.
struct Outcome {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<FSearch> job;
};

// Runs the job on the calling thread and returns after it, so a test can read the published rows,
// boxes and events straight away without waiting.
Outcome search(Pool& pool, SearchArgs args) {
    Outcome r;
    r.job = std::make_shared<FSearch>(r.sink, std::move(args));
    r.job->run(pool);
    return r;
}

} // namespace

// A file is listed once for each entry it matches, so the rows outnumber the files: seven files
// are examined and eight rows published. The root's setup.exe gives two, a/setup.exe three,
// a/settings.exe two and game.exe one. Setup.EXE gives none, because case counts for both the
// prefixes and the pattern.
TEST(WalkerSearch, FindsByTheRulesAndPublishesOnce) {
    TempDir t;
    make_file(t / "setup.exe");          // chosen folder: prefix only
    make_file(t / "root.exe");
    make_file(t / "a" / "setup.exe");    // set + setup
    make_file(t / "a" / "settings.exe"); // set
    make_file(t / "a" / "x" / "game.exe"); // *.exe
    make_file(t / "a" / "x" / "readme.txt");
    make_file(t / "b" / "Setup.EXE");
    std::filesystem::create_directories(t / "empty" / "deeper");
    Pool pool(2);
    CaptureLog log;
    Outcome r = search(pool, args_for(t.str(), {"set", "setup", "*.exe"}));

    std::string root = t.str();
    ASSERT_EQ(r.sink->published().size(), 1u);
    // Compared as multisets because workers on two threads may add their rows in any order, while
    // the repeats still have to be counted.
    EXPECT_EQ(as_multiset(r.sink->published()[0]),
              (std::multiset<std::string>{under(root, "setup.exe"), under(root, "setup.exe"), under(root, "a/setup.exe"),
                                          under(root, "a/setup.exe"), under(root, "a/setup.exe"),
                                          under(root, "a/settings.exe"), under(root, "a/settings.exe"),
                                          under(root, "a/x/game.exe")}));
    EXPECT_EQ(r.job->test_count(), 7);
    // One worker is made for each direct subfolder of the chosen folder, here a, b and empty.
    // Deeper folders such as a/x belong to the worker above them. Three workers on two threads
    // also show that a worker is a task and not a thread of its own.
    EXPECT_EQ(r.job->number_of_worker_threads(), 3);
    EXPECT_EQ(r.job->count_of_worker_finished_work(), 3);
    // The whole order is fixed: rows are published before the box tells of success, and the window
    // is put back to rest only after that.
    EXPECT_EQ(r.sink->events(),
              (std::vector<std::string>{"stop_marquee", "status:正在搜索中...", "animate:10", "publish", "box", "focus",
                                        "reset", "restart_marquee"}));
    ASSERT_EQ(r.sink->boxes().size(), 1u);
    EXPECT_EQ(r.sink->boxes()[0].title, "資訊");
    EXPECT_NE(r.sink->boxes()[0].text.find("\n共搜索 7 個檔案。"), std::string::npos);

    auto lines = log.lines();
    // Stops the test here if lines are lacking, so that the fixed indexes below cannot run past
    // the end.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Filter List : ['set', 'setup', '*.exe']");
    EXPECT_EQ(lines[1], "File must be executable : False");
    EXPECT_EQ(lines[4], "Custom ext: ");
    EXPECT_EQ(lines[5], "[FSearch] 主搜索線程已啟動!");
    EXPECT_EQ(count_lines(lines, "[FSearch]開啟子線程數:  3"), 1);
    for (int n = 1; n <= 3; ++n) {
        std::string d = "Worker ChildSearchWorker(Thread-" + std::to_string(n) + ")";
        // Only the beginning is compared, because the folder's path follows and the test does not
        // fix which worker gets which folder.
        EXPECT_EQ(count_prefixed(lines, d + " started. Walk in directory "), 1) << d;
        EXPECT_EQ(count_lines(lines, d + " finished work!"), 1) << d;
    }
    EXPECT_EQ(lines.back(), "[info]清理中...");
}

// Both "se" and "set" begin setup.msi, yet it must leave no row at all, so the extension has to be
// judged before the first entry adds one. The accepted setup.exe then appears twice, once for each
// entry.
TEST(WalkerSearch, ExtensionRulesDecideBeforeAnyAppend) {
    TempDir t;
    make_file(t / "s" / "setup.msi");
    make_file(t / "s" / "setup.exe");
    Pool pool(2);
    Outcome r = search(pool, args_for(t.str(), {"se", "set"}, true));
    ASSERT_EQ(r.sink->published().size(), 1u);
    EXPECT_EQ(r.sink->published()[0],
              (std::vector<std::string>{under(t.str(), "s/setup.exe"), under(t.str(), "s/setup.exe")}));
}

// With no worker to report back, the job has to reach its end by itself. A job that waited for a
// last worker would hang here.
TEST(WalkerSearch, NoSubfoldersMeansNoWorkersAndAnAtOnceEnd) {
    TempDir t;
    make_file(t / "a.exe");
    Pool pool(2);
    CaptureLog log;
    Outcome r = search(pool, args_for(t.str(), {"a"}));
    EXPECT_EQ(count_lines(log.lines(), "[FSearch]開啟子線程數:  0"), 1);
    EXPECT_EQ(r.sink->boxes().size(), 1u);
}

TEST(WalkerSearch, CountingModeReachesTheCountBeforeTheReset) {
    TempDir t;
    // Gives 30 different files, f0 to f29, spread over four folders with three subfolders each.
    for (int i = 0; i < 30; ++i) make_file(t / ("d" + std::to_string(i % 4)) / ("sub" + std::to_string(i % 3)) / ("f" + std::to_string(i)));
    make_file(t / "top");
    // The 30 files, top, and the link to top. The link to a folder adds nothing.
    int files = 32;
#ifndef _WIN32
    // Windows has no FIFOs.
    ::mkfifo((t / "d0" / "pipe").c_str(), 0600); // examined by name in a subfolder
    ++files;
#endif
    make_link("../d1", t / "d0" / "to_d1"); // a link to a folder: neither walked nor examined
    make_link("../top", t / "d0" / "to_top"); // a link to a file: examined
    Pool pool(2);
    SearchArgs a = args_for(t.str(), {"f"});
    a.calculate_number_of_files = true;
    Outcome r = search(pool, a);
    // The count made beforehand and the number examined in the walk must apply the same rules to
    // links and pipes. If they differed, the progress bar would stop short of its maximum or pass
    // it.
    EXPECT_EQ(r.job->number_of_files(), files);
    EXPECT_EQ(r.job->test_count(), files);
    // The value is taken just before the reset, because the reset sets progress back to 0 and
    // would hide a bar that never filled.
    EXPECT_EQ(r.sink->progress_before_reset(), files);
    EXPECT_EQ(r.sink->progress(), 0);
    auto ev = r.sink->events();
    // Only the first four events are compared: the counting status comes before the searching one,
    // and the bar's maximum is set once the count is known.
    EXPECT_EQ(std::vector<std::string>(ev.begin(), ev.begin() + 4),
              (std::vector<std::string>{"stop_marquee", "status:計算數量中...", "status:正在搜索中...",
                                        "counting:" + std::to_string(files)}));
}

TEST(WalkerSearch, StepsHeldLongInsideAFolderAreHandedOnBeforeItEnds) {
    // Each of three links in one folder takes 120 ms to look through (the seam sleeps), more than the
    // 100 ms that a gathered step may wait: by the third, the first two have reached the bar.
    TempDir t;
    // The target lies beside the searched root and not in it, so the three links are the only
    // files counted.
    make_file(t / "outside" / "target");
    std::filesystem::create_directories(t / "root" / "S");
    for (const char* name : {"l0", "l1", "l2"}) make_link(utf8(t / "outside" / "target"), t / "root" / "S" / name);
    Pool pool(2);
    auto sink = std::make_shared<RecordingSink>();
    SearchArgs a = args_for((t / "root").string(), {"l"});
    a.calculate_number_of_files = true;
    auto job = std::make_shared<FSearch>(sink, a);
    std::vector<double> seen;
    std::mutex mutex;
    // The hook runs at each file-tree operation. Returning 0 lets the real call go on, and
    // returning an errno value makes it fail. The check for a count of 3 leaves out lookups made
    // before the count is complete, so only those of the walk are slowed and recorded.
    FaultScope faults([&](platform::tree::Op op, std::string_view name) {
        if (op == platform::tree::Op::stat && name.size() == 2 && name[0] == 'l' && job->number_of_files() == 3) {
            {
                std::lock_guard lock(mutex);
                // Progress is read before the sleep, so each value shows what earlier links had
                // handed on. At the third link the first step has waited about 240 ms and the
                // second about 120 ms, both past the limit of 100 ms.
                seen.push_back(sink->progress());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        }
        return 0;
    });
    job->run(pool);
    ASSERT_GE(seen.size(), 3u); // more where the listing gives no types and they are looked up
    // The largest value is used, not the third, since extra lookups may shift the positions.
    EXPECT_GE(*std::max_element(seen.begin(), seen.end()), 2);
    EXPECT_EQ(sink->progress_before_reset(), 3);
    EXPECT_EQ(job->test_count(), 3);
}

TEST(WalkerSearch, FoldersNamedLikeDrivesAndBackslashesAreJoinedWithASlash) {
    // On Linux "x:" and "y\\" are folder names like any other: every found path names a file that is there.
    TempDir t;
    // The chosen folder is itself named like a drive, so the first join is tested as well as the
    // deeper ones.
    const std::string root = (t / "x:").string();
    make_file(root + "/setup_root.exe");
    make_file(root + "/x:/setup_colon.exe");
    make_file(root + "/y\\/setup_backslash.exe");
    make_file(root + "/y\\/x:/setup_deep.exe");
    Pool pool(2);
    CaptureLog log;
    SearchArgs a = args_for(root, {"setup"});
    a.print_file_path_info = true;
    Outcome r = search(pool, a);
    // The same paths serve three checks: the published rows, the files on disk and the printed
    // lines. A wrong separator would give a path that names no file.
    const std::multiset<std::string> expected = {root + "/setup_root.exe", root + "/x:/setup_colon.exe",
                                                 root + "/y\\/setup_backslash.exe", root + "/y\\/x:/setup_deep.exe"};
    ASSERT_EQ(r.sink->published().size(), 1u);
    EXPECT_EQ(as_multiset(r.sink->published()[0]), expected);
    for (const auto& path : expected) {
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
        EXPECT_EQ(count_lines(log.lines(), path), 1) << path;
    }
}

TEST(WalkerSearch, PerFileLinesAndHostileNames) {
    TempDir t;
    std::vector<std::string> names = {"a b.exe", "{brace}.exe", "[exec x].exe", "遊戲.exe"};
#ifndef _WIN32
    // Windows holds no line break in a name, and its names are UTF-16 text.
    names.push_back("line\nbreak.exe");
    // The two bytes 0xFF and 0xFE cannot occur in UTF-8. The name is kept out of the list above,
    // so the expected rows do not hold it although the file matches the pattern.
    const std::string bad = "bad\xff\xfe.exe";
    make_file(t / "s" / bad);
#endif
    for (const auto& n : names) make_file(t / "s" / upath(n));
    Pool pool(2);
    CaptureLog log;
    SearchArgs a = args_for(t.str(), {"*.exe"});
    a.print_file_path_info = true;
    Outcome r = search(pool, a);
    ASSERT_EQ(r.sink->published().size(), 1u);
    std::multiset<std::string> expected;
    for (const auto& n : names) expected.insert(under(t.str(), "s/" + n));
    EXPECT_EQ(as_multiset(r.sink->published()[0]), expected); // the name that is no UTF-8 text is not a row
    // The raw output is searched instead of split lines, because one of the names contains a line
    // break.
    std::string out = log.out();
    EXPECT_NE(out.find(under(t.str(), "s/[exec x].exe") + "\n"), std::string::npos);
#ifndef _WIN32
    // Each bad byte is logged as the replacement character, EF BF BD in UTF-8. Two bad bytes
    // therefore give two of them, and the raw 0xFF must not reach the output.
    EXPECT_NE(out.find("[warn]檔案名稱不是UTF-8文字，未加入找到的書籍: " + t.str() + "/s/bad\xEF\xBF\xBD\xEF\xBF\xBD.exe"),
              std::string::npos);
    EXPECT_EQ(out.find("\xff"), std::string::npos);
#endif
}

TEST(WalkerSearch, StopMidWalkPublishesNothingAndShowsNoBox) {
    TempDir t;
    // A worker needs 51 listings to finish, its own folder and 50 subfolders. The stop comes at
    // the 20th listing of the whole job, so none of the four can be done by then.
    for (int d = 0; d < 4; ++d)
        for (int i = 0; i < 50; ++i) make_file(t / ("d" + std::to_string(d)) / ("x" + std::to_string(i)) / "f.exe");
    Pool pool(2);
    CaptureLog log;
    auto sink = std::make_shared<RecordingSink>();
    auto job = std::make_shared<FSearch>(sink, args_for(t.str(), {"f"}));
    // Atomic because walks on both pool threads count here. Exactly one of them sees the value 20,
    // so the stop is asked for once.
    std::atomic<int> listed{0};
    FaultScope faults([&](platform::tree::Op op, std::string_view) {
        if (op == platform::tree::Op::list_dir && ++listed == 20) job->request_stop();
        return 0;
    });
    job->run(pool);
    EXPECT_TRUE(sink->published().empty());
    EXPECT_TRUE(sink->boxes().empty());
    EXPECT_LT(job->count_of_worker_finished_work(), 4);
    auto ev = sink->events();
    // Although nothing is published and no box appears, the window must still be put back to rest.
    EXPECT_EQ(std::vector<std::string>(ev.end() - 2, ev.end()), (std::vector<std::string>{"reset", "restart_marquee"}));
    auto lines = log.lines();
    EXPECT_EQ(count_lines(lines, "[info]正在中止搜索工作..."), 1);
    EXPECT_EQ(count_lines(lines, "[info]搜索工作已終止!"), 1);
    // Every worker ends by itself, at its next file: each has files left, so each says once that it
    // stopped and none that it finished.
    auto worker = [](int n) { return "Worker ChildSearchWorker(Thread-" + std::to_string(n) + ")"; };
    // The run may return before the workers have noticed the stop, so their last lines are waited
    // for. The lines are then read again to check that each worker said so once.
    EXPECT_TRUE(testing_support::eventually([&] {
        auto now = log.lines();
        for (int n = 1; n <= 4; ++n)
            if (count_lines(now, worker(n) + " stopped.") == 0) return false;
        return true;
    }));
    lines = log.lines();
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(count_lines(lines, worker(n) + " stopped."), 1) << n;
        EXPECT_EQ(count_lines(lines, worker(n) + " finished work!"), 0) << n;
    }
}

// The stop is already asked for at the first listing, yet a folder without subfolders has no
// worker to cut short. The job is expected to complete as if undisturbed, with one publication and
// one box.
TEST(WalkerSearch, StopDuringThePreCountOfAFlatFolderStillCompletes) {
    TempDir t;
    make_file(t / "a.exe");
    Pool pool(2);
    auto sink = std::make_shared<RecordingSink>();
    SearchArgs a = args_for(t.str(), {"a"});
    a.calculate_number_of_files = true;
    auto job = std::make_shared<FSearch>(sink, a);
    FaultScope faults([&](platform::tree::Op op, std::string_view) {
        if (op == platform::tree::Op::list_dir) job->request_stop();
        return 0;
    });
    job->run(pool);
    EXPECT_EQ(sink->boxes().size(), 1u);
    EXPECT_EQ(sink->published().size(), 1u);
}

TEST(WalkerSearch, UnlistableChosenFolderEndsWithAnErrorBox) {
    Pool pool(2);
    CaptureLog log;
    Outcome r = search(pool, args_for("/nonexistent/vellumry/folder", {"a"}));
    EXPECT_TRUE(r.job->ended());
    ASSERT_EQ(r.sink->boxes().size(), 1u);
    EXPECT_EQ(r.sink->boxes()[0],
              (Box{BoxKind::error, "錯誤",
                   "無法讀取指定的路徑!\n/nonexistent/vellumry/folder\n錯誤: [Errno 2] No such file or directory: "
                   "'/nonexistent/vellumry/folder'"}));
    // Here the box comes after the window is put back, the reverse of a successful search, where
    // the box is shown before the reset.
    auto ev = r.sink->events();
    EXPECT_EQ(std::vector<std::string>(ev.end() - 3, ev.end()),
              (std::vector<std::string>{"reset", "restart_marquee", "box"}));
    EXPECT_EQ(count_prefixed(log.lines(), "[err]"), 1);
}

TEST(WalkerSearch, InjectedListingFailureOfTheChosenFolder) {
    TempDir t;
    make_file(t / "s" / "a.exe");
    Pool pool(2);
    std::string root = t.str();
    FaultScope faults([&](platform::tree::Op op, std::string_view path) {
        // Only the chosen folder's own path fails. The error has to reach the box with its number,
        // its text and the path, and nothing may be published although s holds a matching file.
        return op == platform::tree::Op::list_dir && path == root ? EACCES : 0;
    });
    Outcome r = search(pool, args_for(root, {"a"}));
    ASSERT_EQ(r.sink->boxes().size(), 1u);
    EXPECT_EQ(r.sink->boxes()[0].text,
              "無法讀取指定的路徑!\n" + root + "\n錯誤: [Errno 13] Permission denied: '" + root + "'");
    EXPECT_TRUE(r.sink->published().empty());
}

TEST(WalkerSearch, AWorkerMeetingAnErrorLogsItWalksOnAndFinishes) {
    TempDir t;
    make_file(t / "s" / "bad" / "a.exe");
    make_file(t / "s" / "good" / "a.exe");
    make_file(t / "s" / "a.exe");
    Pool pool(2);
    CaptureLog log;
    std::string bad = (t / "s" / "bad").string();
    FaultScope faults([&](platform::tree::Op op, std::string_view path) {
        // Fails a folder inside a worker's part of the tree, not the chosen folder. The worker
        // logs it once, goes on to the files beside it and in good, and still counts as finished,
        // so the results are published.
        return op == platform::tree::Op::list_dir && path == bad ? EIO : 0;
    });
    Outcome r = search(pool, args_for(t.str(), {"a"}));
    EXPECT_EQ(r.job->count_of_worker_finished_work(), 1);
    ASSERT_EQ(r.sink->published().size(), 1u);
    EXPECT_EQ(as_multiset(r.sink->published()[0]),
              (std::multiset<std::string>{under(t.str(), "s/a.exe"), under(t.str(), "s/good/a.exe")}));
    EXPECT_EQ(count_prefixed(log.lines(), "[err]無法讀取資料夾: " + bad), 1);
}

TEST(WalkerSearch, VanishingFoldersAndFiles) {
    TempDir t;
    make_file(t / "s" / "gone" / "a.exe");
    make_file(t / "s" / "a.exe");
    make_file(t / "s" / "b.exe");
    Pool pool(2);
    std::string gone = (t / "s" / "gone").string();
    FaultScope faults([&](platform::tree::Op op, std::string_view path) {
        // Removes the folder after its parent's listing has named it and before it is opened. The
        // hook returns 0, so the walk meets the real error of a missing folder and must carry on
        // with a.exe and b.exe.
        if (op == platform::tree::Op::open_dir && path == gone) std::filesystem::remove_all(gone);
        return 0;
    });
    Outcome r = search(pool, args_for(t.str(), {"a", "b"}));
    ASSERT_EQ(r.sink->published().size(), 1u);
    EXPECT_EQ(as_multiset(r.sink->published()[0]),
              (std::multiset<std::string>{under(t.str(), "s/a.exe"), under(t.str(), "s/b.exe")}));
    EXPECT_EQ(r.job->count_of_worker_finished_work(), 1);
}

TEST(WalkerJobs, WideAndSkewedTreesOnATwoThreadPool) {
    TempDir t;
    // 5,000 subfolders of one file each, and one subfolder with 90% of the files spread deep.
    std::filesystem::create_directories(t / "wide");
    for (int i = 0; i < 5000; ++i) make_file(t / "wide" / ("w" + std::to_string(i)) / "f.exe");
    // Since 30 and 7 share no factor, the 900 files spread over all 210 pairs of folders under
    // big, and one worker has to walk them all.
    for (int i = 0; i < 900; ++i)
        make_file(t / "skew" / "big" / ("a" + std::to_string(i % 30)) / ("b" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".exe"));
    for (int i = 0; i < 100; ++i) make_file(t / "skew" / ("small" + std::to_string(i)) / "f.exe");
    Pool pool(2);
    for (const char* tree : {"wide", "skew"}) {
        CaptureLog log;
        SearchArgs a = args_for((t / tree).string(), {"f"});
        a.calculate_number_of_files = true;
        Outcome r = search(pool, a);
        // The skewed tree has 101 direct subfolders, big and 100 small ones, and 900 + 100 = 1000
        // files. The wide one has a worker for each of its 5000 files.
        std::int64_t workers = std::string(tree) == "wide" ? 5000 : 101;
        std::int64_t files = std::string(tree) == "wide" ? 5000 : 1000;
        EXPECT_EQ(r.job->number_of_worker_threads(), workers) << tree;
        EXPECT_EQ(r.job->count_of_worker_finished_work(), workers) << tree;
        EXPECT_EQ(r.job->test_count(), files) << tree;
        EXPECT_EQ(r.job->number_of_files(), files) << tree;
        EXPECT_EQ(r.sink->progress_before_reset(), static_cast<double>(files)) << tree;
        ASSERT_EQ(r.sink->published().size(), 1u);
        EXPECT_EQ(r.sink->published()[0].size(), static_cast<size_t>(files));
        auto lines = log.lines();
        // Two lines for each worker, one at its start and one at its end.
        EXPECT_EQ(count_prefixed(lines, "Worker ChildSearchWorker(Thread-"), 2 * workers) << tree;
        // Both searches share one pool, yet each expects a Thread-1. The numbers therefore start
        // again with each job and do not name the pool's threads.
        EXPECT_EQ(count_lines(lines, "Worker ChildSearchWorker(Thread-1) finished work!"), 1) << tree;
        EXPECT_EQ(count_lines(lines, "Worker ChildSearchWorker(Thread-" + std::to_string(workers) + ") finished work!"), 1);
    }
}

TEST(WalkerSearch, DeeperThanPathMax) {
    TempDir t;
    // 50 levels of 100-character names: 5,000 bytes of path, made one level at a time. Wine makes no
    // path longer than its host's PATH_MAX (4,096 bytes): 35 levels there, still far beyond MAX_PATH.
    const int levels = windows ? 35 : 50;
    // On Linux a call given one path of this length is refused, so the folders are made step by
    // step, and the search must get down there without handing over the full path.
    make_chain(t / "top", std::string(100, 'd'), levels, "deep.exe", "");
    Pool pool(2);
    Outcome r = search(pool, args_for(t.str(), {"deep"}));
    ASSERT_EQ(r.sink->published().size(), 1u);
    ASSERT_EQ(r.sink->published()[0].size(), 1u);
    EXPECT_GT(r.sink->published()[0][0].size(), levels * 100u);
    EXPECT_TRUE(r.sink->published()[0][0].ends_with(sep + std::string("deep.exe")));
    // Takes the tree down with the helper that matches make_chain, as its full paths are too long
    // for ordinary calls.
    remove_chain(t / "top");
}

// A stop must stay with the job it was given to. If starting the second job cleared a flag shared
// by both, the held worker of the first would wake up and go on walking.
TEST(WalkerJobs, AJobStartedAtOnceRevivesNoOldWorker) {
    TempDir t;
    for (int d = 0; d < 3; ++d)
        for (int i = 0; i < 200; ++i) make_file(t / ("d" + std::to_string(d)) / ("x" + std::to_string(i)) / "f.exe");
    core::StopList stops;
    Walkers service(stops, 2);
    auto first_sink = std::make_shared<RecordingSink>();
    auto first = std::make_shared<FSearch>(first_sink, args_for(t.str(), {"f"}));
    std::atomic<bool> release{false};
    std::string marker = (t / "d0" / "x100").string();
    FaultScope faults([&](platform::tree::Op op, std::string_view path) {
        // The first job's walk holds at one folder until the second job has started.
        if (op == platform::tree::Op::list_dir && path == marker)
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    });
    JobHolder& holder = service.search_jobs();
    holder.start(first);
    // Waits until a first file has been examined, so the stop below meets a walk in progress and
    // not a job still starting.
    ASSERT_TRUE(testing_support::eventually([&] { return first->test_count() > 0; }));
    EXPECT_TRUE(holder.running());
    holder.stop_running();
    auto second_sink = std::make_shared<RecordingSink>();
    auto second = std::make_shared<FSearch>(second_sink, args_for(t.str(), {"f"}));
    // Started while the first job may still have a walk held at the marker, which is the overlap
    // this test needs. The holder must now answer with the second job.
    holder.start(second);
    EXPECT_EQ(holder.last(), second);
    release = true;
    ASSERT_TRUE(second->wait_ended_until(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    ASSERT_TRUE(first->wait_ended_until(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_TRUE(first_sink->boxes().empty());
    EXPECT_TRUE(first_sink->published().empty());
    // The first job must not finish all three of its workers, while the second examines all 3 x
    // 200 files, unaffected by the earlier stop.
    EXPECT_LT(first->count_of_worker_finished_work(), 3);
    ASSERT_EQ(second_sink->boxes().size(), 1u);
    EXPECT_EQ(second->test_count(), 600);
    EXPECT_FALSE(holder.running());
    EXPECT_TRUE(stops.stop_all(std::chrono::seconds(2)).empty());
}

TEST(WalkerJobs, TheEndOfTheRunCutsALongPreCountShort) {
    TempDir t;
    // Makes 400 subfolders of one file each under four folders. With the root that is 405
    // listings, which at 10 ms each take about 4 seconds.
    for (int i = 0; i < 400; ++i) make_file(t / ("d" + std::to_string(i % 4)) / ("x" + std::to_string(i)) / "f.exe");
    core::StopList stops;
    Walkers service(stops, 2);
    FaultScope faults([&](platform::tree::Op op, std::string_view) {
        if (op == platform::tree::Op::list_dir) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return 0;
    });
    auto sink = std::make_shared<RecordingSink>();
    SearchArgs a = args_for(t.str(), {"f"});
    a.calculate_number_of_files = true; // about 4 s of counting at this pace
    auto job = std::make_shared<FSearch>(sink, a);
    service.search_jobs().start(job);
    // The first event shows that the job is under way, so the stop falls into the count and not
    // before the start.
    ASSERT_TRUE(testing_support::eventually([&] { return !sink->events().empty(); }));
    // The limit of one second is far below the four that the count needs, so this passes only if
    // the count itself notices the stop. The empty answer means that nothing was still running at
    // the limit.
    EXPECT_TRUE(stops.stop_all(std::chrono::seconds(1)).empty());
    EXPECT_TRUE(job->ended());
    EXPECT_TRUE(sink->boxes().empty());
    EXPECT_TRUE(sink->published().empty());
}
