// The copy job on temporary trees: where every file goes, links, special files, the same file,
// read-only destinations (as root too), a file where a folder must go, a destination inside the
// source, stops mid-file, a full disk and vanishing files through the seam, both jobs at once and
// the end of the run. The same tests run under wine in the Windows build, but for the cases Windows
// cannot hold, each left out there with its reason.
#include <gtest/gtest.h>

#include <cstdlib>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstring>

#include <thread>

#include "support/capture_log.hpp"
#include "support/eventually.hpp"
#include "unit/walkers_support.hpp"
#include "walkers/copy.hpp"
#include "walkers/holder.hpp"
#include "walkers/pool.hpp"
#include "walkers/search.hpp"

using namespace walkers;
using namespace walkers_testing;
using testing_support::CaptureLog;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// What a run leaves behind for the checks: the sink with the recorded events and boxes, and the
// job with its counters. Shared ownership keeps both readable after the pool that ran the job is
// gone.
struct Outcome {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<FCopy> job;
};

// Runs the job from the calling thread. The tests read counters and events as soon as this
// returns, so they depend on run not returning before the workers are done. With print on, the log
// has a line for each copied file; with count on, the files are counted up front and the bar
// follows them.
Outcome copy(Pool& pool, const fs::path& src, const fs::path& dest, bool print = false, bool count = false) {
    Outcome r;
    r.job = std::make_shared<FCopy>(r.sink, CopyArgs{src.string(), dest.string(), print, count});
    r.job->run(pool);
    return r;
}

// (Windows runs no row that uses it.)
[[maybe_unused]] Outcome copy_into(const fs::path& src, const fs::path& dest) {
    // The pool lives only for this call. The return value is built before the pool is destroyed,
    // so the run is over by then.
    Pool pool(2);
    return copy(pool, src, dest);
}

#ifndef _WIN32
// A listening AF_UNIX socket at `p`, left in place when its descriptor closes.
void bind_socket(const fs::path& p) {
    // A failing ASSERT leaves this function only, which must therefore return void; the row that
    // called it goes on.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because strcpy also writes the closing null: a path that fills the array
    // exactly would overrun it by one byte.
    ASSERT_LT(p.string().size(), sizeof address.sun_path) << p;
    std::strcpy(address.sun_path, p.c_str());
    // It is bind that makes the entry in the folder, and the entry is what the copy job meets.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << p;
    ::close(fd);
}
#endif

// Only text closed by a line break counts as a line: "a\nb" gives just "a", and "a\n\n" gives "a"
// and an empty line.
[[maybe_unused]] std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Knows the job's temporaries by the start of their file name, at any depth. The folder must
// exist, as the iterator throws on a missing one; a caller that is not sure checks first.
bool any_temporary(const fs::path& root) {
    for (auto& e : fs::recursive_directory_iterator(root))
        if (utf8(e.path().filename()).rfind(".vellumry-", 0) == 0) return true;
    return false;
}

} // namespace

TEST(WalkerCopy, MapsEveryFileAndFolderAndCreatesTheDestination) {
    TempDir t;
    make_file(t / "src" / "top.txt", "top");
    make_file(t / "src" / "S" / "one.txt", "one");
    make_file(t / "src" / "S" / "a" / "b" / "two.txt", "two");
    // Folders without files in them must arrive too, both below a folder with files and on their
    // own.
    fs::create_directories(t / "src" / "S" / "empty" / "deeper");
    fs::create_directories(t / "src" / "E" / "only" / "folders");
#ifndef _WIN32
    ::chmod((t / "src" / "S" / "one.txt").c_str(), 04755); // setuid is never copied (Windows has no modes)
#endif
    Pool pool(2);
    CaptureLog log;
    // Neither "missing" nor "dest" exists, so the job has to make more than one level.
    Outcome r = copy(pool, t / "src", t / "missing" / "dest", true);
    auto m = manifest(t / "missing" / "dest");
    // The manifest maps each relative path to "d" for a folder or to "f:", the mode and the
    // content for a file. The mode 04755 of one.txt arrives as 755: the execute bits are kept and
    // the setuid bit is dropped.
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"top.txt", "f:644:top"},
                                                      {"S", "d"},
                                                      {"S/one.txt", windows ? "f:644:one" : "f:755:one"},
                                                      {"S/a", "d"},
                                                      {"S/a/b", "d"},
                                                      {"S/a/b/two.txt", "f:644:two"},
                                                      {"S/empty", "d"},
                                                      {"S/empty/deeper", "d"},
                                                      {"E", "d"},
                                                      {"E/only", "d"},
                                                      {"E/only/folders", "d"}}));
    // The three files; the eight folders are not counted.
    EXPECT_EQ(r.job->test_count(), 3);
    EXPECT_EQ(r.job->failures(), 0);
    // The whole sequence is compared, so a step added, dropped or moved fails here. The box must
    // come after the bar is reset.
    EXPECT_EQ(r.sink->events(),
              (std::vector<std::string>{"stop_marquee", "status:緩存中...", "animate:10", "reset", "restart_marquee",
                                        "box", "focus"}));
    EXPECT_EQ(r.sink->boxes()[0].title, "資訊");
    EXPECT_TRUE(r.sink->boxes()[0].text.starts_with("緩存成功! \n總共耗時 "));
    EXPECT_TRUE(r.sink->boxes()[0].text.ends_with("\n共緩存 3 個檔案。"));
    // The root file's step is posted with counting off too.
    EXPECT_EQ(r.sink->progress_before_reset(), 1);
    auto lines = log.lines();
    std::string src = (t / "src").string(), dest = (t / "missing" / "dest").string();
    EXPECT_EQ(lines[0], "[FCopy] 主線程已啟動!");
    EXPECT_EQ(count_lines(lines, "複製: " + under(src, "top.txt") + " >> " + under(dest, "top.txt")), 1);
    // A worker joins its own folder, the path below it and the file name. At the top of S the
    // middle part is ".", hence "S/./one.txt"; two.txt lies in "a/b" and shows no dot.
    EXPECT_EQ(count_lines(lines, "複製: " + under(src, "S/one.txt") + " >> " + under(dest, "S/./one.txt")), 1);
    EXPECT_EQ(count_lines(lines, "複製: " + under(src, "S/a/b/two.txt") + " >> " + under(dest, "S/a/b/two.txt")), 1);
    // One worker for each folder directly in the source, here S and E. Folders deeper down belong
    // to the worker above them.
    EXPECT_EQ(count_lines(lines, "[FCopy]開啟子線程數:  2"), 1);
    EXPECT_FALSE(any_temporary(t / "missing" / "dest"));
}

TEST(WalkerCopy, CountingModeAndItsProgress) {
    TempDir t;
    // The 40 files are dealt over d0, d1 and d2 by i % 3, so d0 gets 14 and the other two 13 each.
    for (int i = 0; i < 40; ++i) make_file(t / "src" / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i)));
    make_file(t / "src" / "root");
#ifndef _WIN32
    ::mkfifo((t / "src" / "d0" / "pipe").c_str(), 0600); // Windows has no FIFOs
#endif
    Pool pool(2);
    Outcome r = copy(pool, t / "src", t / "dest", false, true);
    // 40 files in the folders and one in the source itself make 41. The FIFO in d0 is in neither
    // count, so the bar ends exactly at the total.
    EXPECT_EQ(r.job->number_of_files(), 41);
    EXPECT_EQ(r.job->test_count(), 41);
    EXPECT_EQ(r.sink->progress_before_reset(), 41);
}

TEST(WalkerCopy, CopyRuleTable) {
    // Each row: a source tree and a destination made by `setup`, what the copy must leave and count.
    struct Row {
        const char* why;
        // Called with src already made and empty and with dest not there yet; a row that needs
        // something at the destination makes it itself.
        std::function<void(const fs::path& src, const fs::path& dest)> setup;
        // Called after the run is over, with the log text captured during it.
        std::function<void(const fs::path& src, const fs::path& dest, const Outcome& r, const std::string& log)> check;
    };
    Row rows[] = {
#ifndef _WIN32
        // Under wine a link to a file shows as the file and one that leads nowhere not at all:
        // WindowsFileTree.ALinkIsCopiedAsALinkOrFailsWithoutLeavingAnything copies links on Windows.
        {"links deeper are copied as links, never followed",
         [](const fs::path& s, const fs::path&) {
             make_file(s / "S" / "real.txt", "r");
             fs::create_directories(s / "S" / "dir");
             ::symlink("real.txt", (s / "S" / "to_file").c_str());
             ::symlink("dir", (s / "S" / "to_dir").c_str());
             ::symlink("/nowhere", (s / "S" / "dangling").c_str());
         },
         [](const fs::path&, const fs::path& d, const Outcome& r, const std::string&) {
             auto m = manifest(d);
             EXPECT_EQ(m["S/to_file"], "l:real.txt");
             EXPECT_EQ(m["S/to_dir"], "l:dir");
             EXPECT_EQ(m["S/dangling"], "l:/nowhere");
             // real.txt and the three links: a link counts as one file, whether it leads to a
             // file, a folder or nowhere.
             EXPECT_EQ(r.job->test_count(), 4);
             EXPECT_EQ(r.job->failures(), 0);
         }},
#endif
        {"a link in the chosen folder to a folder is walked by its own worker",
         [](const fs::path& s, const fs::path&) {
             // The target lies beside src, so its file can reach the destination only through the
             // link.
             make_file(s.parent_path() / "outside" / "o.txt", "o");
             fs::create_directories(s);
             make_link(utf8(s.parent_path() / "outside"), s / "L");
             make_link(utf8(s.parent_path() / "outside" / "o.txt"), s / "fl");
         },
         [](const fs::path&, const fs::path& d, const Outcome& r, const std::string&) {
             auto m = manifest(d);
             // In the chosen folder itself links are followed: L arrives as a real folder and fl
             // as a file with its target's content, unlike the links deeper down in the row above.
             EXPECT_EQ(m["L"], "d");
             EXPECT_EQ(m["L/o.txt"], "f:644:o");
             EXPECT_EQ(m["fl"], "f:644:o");
             // L is the only folder directly in the source, so it gets the only worker.
             EXPECT_EQ(r.job->number_of_worker_threads(), 1);
         }},
#ifndef _WIN32
        // Windows has neither FIFOs nor sockets in folders.
        {"FIFOs and sockets are passed over with a warning, in the chosen folder too, not counted, never hang",
         [](const fs::path& s, const fs::path&) {
             make_file(s / "S" / "a.txt");
             ::mkfifo((s / "S" / "pipe").c_str(), 0600);
             ::mkfifo((s / "rootpipe").c_str(), 0600);
             bind_socket(s / "S" / "sock");
             bind_socket(s / "rootsock");
         },
         [](const fs::path& s, const fs::path& d, const Outcome& r, const std::string& log) {
             for (const char* name : {"S/pipe", "S/sock", "rootpipe", "rootsock"}) {
                 // Shows first that the special file was really made; without this the absence
                 // checked next would prove nothing. symlink_status only looks at the entry,
                 // whereas opening a FIFO with no writer would block.
                 ASSERT_TRUE(fs::exists(fs::symlink_status(s / name))) << name;
                 EXPECT_FALSE(fs::exists(fs::symlink_status(d / name))) << name;
                 EXPECT_EQ(count_lines(lines_of(log), "[warn]略過不是一般檔案的項目: " + (s / name).string()), 1) << name;
             }
             EXPECT_TRUE(fs::is_socket(s / "rootsock"));
             // Only a.txt is counted: the four special files are neither copies nor failures.
             EXPECT_EQ(r.job->test_count(), 1);
             EXPECT_EQ(r.job->failures(), 0);
         }},
#endif
        {"an existing destination folder receives the file under its own name",
         [](const fs::path& s, const fs::path& d) {
             make_file(s / "S" / "name", "content");
             // A folder already stands where the file "name" should go, so the file is put inside
             // it, as S/name/name.
             fs::create_directories(d / "S" / "name");
         },
         [](const fs::path&, const fs::path& d, const Outcome& r, const std::string&) {
             EXPECT_EQ(testing_support::read_bytes(d / "S" / "name" / "name"), "content");
             EXPECT_EQ(r.job->failures(), 0);
         }},
        {"a read-only destination file fails, as root too",
         [](const fs::path& s, const fs::path& d) {
             make_file(s / "ro.txt", "new");
             make_file(d / "ro.txt", "old");
             // Root may write to a read-only file as far as the system is concerned, so under root
             // the refusal has to come from the job's own check.
             make_read_only(d / "ro.txt");
         },
         [](const fs::path&, const fs::path& d, const Outcome& r, const std::string& log) {
             EXPECT_EQ(testing_support::read_bytes(d / "ro.txt"), "old");
             EXPECT_EQ(r.job->failures(), 1);
             // A failed file still counts among the files dealt with, so this number includes the
             // failures.
             EXPECT_EQ(r.job->test_count(), 1);
             EXPECT_NE(log.find("複製失敗。 錯誤: [Errno 13] Permission denied: '"), std::string::npos);
             // One failure turns the closing box from "資訊" into "警告" and puts the number of
             // failures in its text.
             EXPECT_EQ(r.sink->boxes()[0].title, "警告");
             EXPECT_TRUE(r.sink->boxes()[0].text.starts_with("緩存完成，但 1 個檔案複製失敗! \n總共耗時 "));
         }},
#ifndef _WIN32
        // A folder's read-only mark does not keep files out of it on Windows; its access list does,
        // which wine does not apply (WindowsFileTree.AStopOrAFailureMidCopyLeavesNoTemporaryAndTheOldFile
        // injects that refusal).
        {"a read-only destination folder refuses folders as it refuses files, as root too",
         [](const fs::path& s, const fs::path& d) {
             make_file(s / "top.txt");
             make_file(s / "S" / "a.txt");
             make_file(s / "S" / "sub" / "b.txt");
             fs::create_directories(d);
             ::chmod(d.c_str(), 0555);
         },
         [](const fs::path&, const fs::path& d, const Outcome& r, const std::string& log) {
             EXPECT_TRUE(fs::is_empty(d));
             // top.txt, S/a.txt and S/sub/b.txt each fail. S cannot be made, yet its worker still
             // walks the source folder, so the files below it are counted and logged one by one.
             EXPECT_EQ(r.job->test_count(), 3);
             EXPECT_EQ(r.job->failures(), 3);
             // The worker for S ends normally even though it could place nothing.
             EXPECT_EQ(r.job->count_of_worker_finished_work(), 1);
             EXPECT_NE(log.find("複製失敗。 錯誤: [Errno 13] Permission denied: '" + (d / "S" / "." / "a.txt").string() + "'"),
                       std::string::npos);
         }},
        {"a missing destination is not made inside a read-only folder, as root too",
         [](const fs::path& s, const fs::path& d) {
             make_file(s / "top.txt");
             make_file(s / "S" / "a.txt");
             fs::create_directories(d);
             ::chmod(d.c_str(), 0555);
         },
         [](const fs::path& s, const fs::path& d, const Outcome&, const std::string&) {
             // The table's own run copies into dest itself, so this row needs a second run with a
             // destination two levels below the read-only folder.
             Outcome inner = copy_into(s, d / "new" / "cache");
             EXPECT_TRUE(fs::is_empty(d));
             // One file in the source and one in S: both are counted and both fail, with neither
             // "new" nor "cache" made.
             EXPECT_EQ(inner.job->test_count(), 2);
             EXPECT_EQ(inner.job->failures(), 2);
         }},
#endif
        {"a file where a folder must go fails that folder's files",
         [](const fs::path& s, const fs::path& d) {
             make_file(s / "S" / "a.txt");
             make_file(s / "S" / "sub" / "b.txt");
             // A plain file takes the name that the folder S needs at the destination.
             make_file(d / "S", "a file");
         },
         [](const fs::path&, const fs::path& d, const Outcome& r, const std::string& log) {
             EXPECT_EQ(testing_support::read_bytes(d / "S"), "a file");
             // Both a.txt and sub/b.txt fail: what blocks S blocks everything below it, and the
             // file in the way keeps its content.
             EXPECT_EQ(r.job->failures(), 2);
             EXPECT_EQ(r.job->count_of_worker_finished_work(), 1);
             EXPECT_NE(log.find("[Errno 20] Not a directory"), std::string::npos);
         }},
        {"a link where a destination folder should be is never written through",
         [](const fs::path& s, const fs::path& d) {
             make_file(s / "S" / "a.txt", "a");
             fs::create_directories(d);
             fs::create_directories(d.parent_path() / "elsewhere");
             // The destination's S is a link to a real folder. Following it would put a.txt into
             // "elsewhere", outside the destination.
             make_link(utf8(d.parent_path() / "elsewhere"), d / "S");
         },
         [](const fs::path&, const fs::path& d, const Outcome& r, const std::string&) {
             EXPECT_TRUE(fs::is_empty(d.parent_path() / "elsewhere"));
             EXPECT_EQ(r.job->failures(), 1);
         }},
        {"a link at a destination file is replaced, not written through",
         [](const fs::path& s, const fs::path& d) {
             make_file(s / "a.txt", "new");
             make_file(d.parent_path() / "victim", "keep");
             fs::create_directories(d);
             // Opening a.txt for writing would follow the link and overwrite the victim. The link
             // itself has to give way to a new regular file.
             make_link(utf8(d.parent_path() / "victim"), d / "a.txt");
         },
         [](const fs::path&, const fs::path& d, const Outcome&, const std::string&) {
             EXPECT_EQ(testing_support::read_bytes(d.parent_path() / "victim"), "keep");
             EXPECT_EQ(manifest(d)["a.txt"], "f:644:new");
         }},
    };
    for (const auto& row : rows) {
        TempDir t;
        fs::path src = t / "src", dest = t / "dest";
        // Only the source is made here, so that rows can also cover a destination that does not
        // exist.
        fs::create_directories(src);
        row.setup(src, dest);
        // Each row gets its own pool, folder and log, so that one row's leftovers cannot reach the
        // next.
        Pool pool(2);
        CaptureLog log;
        Outcome r = copy(pool, src, dest);
        // Puts the row's description into the message of each check that fails from here on.
        SCOPED_TRACE(row.why);
        row.check(src, dest, r, log.out());
        // No row may leave a temporary, whatever else it expects. The existence test comes first
        // because any_temporary throws on a missing folder.
        EXPECT_FALSE(fs::exists(dest) && any_temporary(dest));
    }
}

#ifndef _WIN32
// Under wine links to files and links that lead nowhere do not show as links:
// WindowsFileTree.CopyOntoItselfIsRefusedByIdentity is this test on Windows.
TEST(WalkerCopy, SameFolderFailsEveryFileAndCountsThemAndNeverChangesTheSource) {
    TempDir t;
    make_file(t / "setup.exe", "a");
    make_file(t / "S" / "b.txt", "b");
    make_file(t / "S" / "deep" / "c.txt", "c");
    ::symlink("setup.exe", (t / "rootlink_file.exe").c_str());
    ::symlink("b.txt", (t / "S" / "link_b").c_str());
    ::symlink("/nowhere", (t / "S" / "deep" / "dangling").c_str());
    ::symlink("S", (t / "rootlink_dir").c_str());
    // Taken before the run: names, modes, contents and link targets must come out the same.
    auto before = manifest(t.path());
    // A link deleted and made again with the same target looks the same in the manifest, but may
    // have a new inode number. lstat reads the number of the link itself, not of its target.
    auto inode = [&](const char* link) {
        struct stat st {};
        ::lstat((t / link).c_str(), &st);
        return st.st_ino;
    };
    const char* links[] = {"rootlink_file.exe", "S/link_b", "S/deep/dangling", "rootlink_dir"};
    std::vector<ino_t> inodes;
    for (const char* link : links) inodes.push_back(inode(link));
    Pool pool(2);
    CaptureLog log;
    // Source and destination are the same folder, so each file would be copied onto itself.
    Outcome r = copy(pool, t.path(), t.path());
    // setup.exe, rootlink_file.exe, and the two files and two links below S, walked twice (as S and as
    // rootlink_dir, whose destination is the link itself, never written through).
    EXPECT_EQ(r.job->test_count(), 10);
    EXPECT_EQ(r.job->failures(), 10);
    EXPECT_EQ(manifest(t.path()), before);
    for (size_t i = 0; i < std::size(links); ++i) EXPECT_EQ(inode(links[i]), inodes[i]) << links[i] << " made again";
    auto lines = log.lines();
    EXPECT_EQ(count_prefixed(lines, "[err]檔案: "), 10);
    // Exactly one line for each link: the second walk reaches the same links as
    // rootlink_dir/link_b and so on, and logs them under that path, which does not match here.
    for (const char* link : {"rootlink_file.exe", "S/link_b", "S/deep/dangling"})
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) {
                                    return l.starts_with("[err]檔案: " + (t / link).string() + " 複製失敗。 錯誤: '") &&
                                           l.ends_with("' are the same file");
                                }),
                  1)
            << link;
    EXPECT_TRUE(r.sink->boxes().at(0).text.starts_with("緩存完成，但 10 個檔案複製失敗! "));
    EXPECT_TRUE(r.sink->boxes().at(0).text.ends_with("\n共緩存 10 個檔案。"));
}
#endif

TEST(WalkerCopy, SecondCopyOfAReadOnlyFileFails) {
    TempDir t;
    make_file(t / "src" / "S" / "ro.txt", "r");
    // The copy takes over the source's mode, so the first run leaves a 444 file at the destination
    // and the second run meets it there.
    make_read_only(t / "src" / "S" / "ro.txt");
    Pool pool(2);
    Outcome first = copy(pool, t / "src", t / "dest");
    EXPECT_EQ(first.job->failures(), 0);
    EXPECT_EQ(manifest(t / "dest")["S/ro.txt"], "f:444:r");
    Outcome second = copy(pool, t / "src", t / "dest");
    // The refusal holds even though the content is the same: the job does not write over a
    // read-only file, including one it made itself.
    EXPECT_EQ(second.job->failures(), 1);
}

TEST(WalkerCopy, DestinationInsideTheSourceIsCopiedOnceNeverIntoItself) {
    // The destination is given once by its plain path inside the source and once through a link
    // beside the source, where comparing the path texts alone would not show that it lies inside.
    for (bool through_link : {false, true}) {
        TempDir t;
        make_file(t / "src" / "a.txt", "a");
        make_file(t / "src" / "S" / "b.txt", "b");
        fs::path dest = t / "src" / "S" / "cache";
        if (through_link) {
            fs::create_directories(dest);
            make_link(utf8(dest), t / "link");
            // Already in the destination before the run. If the walk entered the destination, this
            // file would be counted and copied as well.
            make_file(dest / "old.txt", "o");
            dest = t / "link";
        }
        Pool pool(2);
        Outcome r = copy(pool, t / "src", dest);
        SCOPED_TRACE(through_link);
        // Where the files end up in both cases, reached without the link.
        fs::path real = t / "src" / "S" / "cache";
        EXPECT_EQ(testing_support::read_bytes(real / "a.txt"), "a");
        EXPECT_EQ(testing_support::read_bytes(real / "S" / "b.txt"), "b");
        // S is copied into cache/S, while cache itself lies in S. If it were not passed over,
        // cache/S/cache would appear and the walk could go on feeding on its own output.
        EXPECT_FALSE(fs::exists(real / "S" / "cache"));
        EXPECT_EQ(r.job->failures(), 0);
        // a.txt and b.txt; old.txt stays out of the count.
        EXPECT_EQ(r.job->test_count(), 2);
    }
}

TEST(WalkerCopy, StopMidFileLeavesNoPartialFileNoBox) {
    TempDir t;
    make_file(t / "src" / "S" / "big.bin", std::string(4 << 20, 'b'));
    Pool pool(2);
    auto sink = std::make_shared<RecordingSink>();
    // Built by hand and not through copy(), because the hook below needs the job before it runs.
    auto job = std::make_shared<FCopy>(sink, CopyArgs{(t / "src").string(), (t / "dest").string(), false, false});
    // The stop is requested from inside the file's own copying, at the point where its data are
    // written. Returning 0 injects no error, so the job ends because of the request alone.
    FaultScope faults([&](platform::tree::Op op, std::string_view) {
        if (op == platform::tree::Op::write_data) job->request_stop();
        return 0;
    });
    CaptureLog log;
    job->run(pool);
    // A stopped run shows no closing box, neither of success nor of failure.
    EXPECT_TRUE(sink->boxes().empty());
    EXPECT_FALSE(fs::exists(t / "dest" / "S" / "big.bin"));
    EXPECT_FALSE(any_temporary(t / "dest"));
    // The pool is stopped and joined before the log is read, so a line repeated by a thread that
    // ends late would be counted too.
    pool.request_stop();
    pool.join_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    auto lines = log.lines();
    EXPECT_EQ(count_lines(lines, "[info]正在中止搜索工作..."), 1);
    EXPECT_EQ(count_lines(lines, "[info]緩存工作已終止!"), 1);
    // A file cut short by the stop is not a failed copy.
    EXPECT_EQ(job->failures(), 0);
}

TEST(WalkerCopy, EachCopiedFileMovesTheBarBeforeTheFolderEnds) {
    // Large files take seconds each: the bar must not wait for the end of their folder.
    TempDir t;
    // All four files lie in one folder and so belong to one worker, which copies them one after
    // the other.
    for (int i = 0; i < 4; ++i) make_file(t / "src" / "S" / ("f" + std::to_string(i)), "data");
    Pool pool(2);
    auto sink = std::make_shared<RecordingSink>();
    auto job = std::make_shared<FCopy>(sink, CopyArgs{(t / "src").string(), (t / "dest").string(), false, true});
    std::vector<double> seen; // the bar as each file's data are written (one worker: one at a time)
    std::mutex mutex;
    // Reads the bar each time a file's data are about to be written, that is, after the files
    // before it are finished. Contents this small take one write each, so four readings come out.
    FaultScope faults([&](platform::tree::Op op, std::string_view) {
        if (op == platform::tree::Op::write_data) {
            std::lock_guard lock(mutex);
            seen.push_back(sink->progress());
        }
        return 0;
    });
    job->run(pool);
    std::sort(seen.begin(), seen.end());
    // The first file sees 0, the second 1, and so on up to 3. A bar that moved only at the end of
    // the folder would give 0 four times.
    EXPECT_EQ(seen, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(sink->progress_before_reset(), 4);
}

TEST(WalkerCopy, FullDiskRemovesTheTemporaryAndCountsTheFailure) {
    TempDir t;
    make_file(t / "src" / "a.txt", "a");
    make_file(t / "src" / "S" / "b.txt", "b");
    make_file(t / "src" / "S" / "c.txt", "c");
    Pool pool(2);
    // The hook gets the path as the job spells it, with the "." a worker puts in at the top of its
    // folder. Without that part the comparison would not match and no error would be injected.
    std::string b = (t / "dest" / "S" / "." / "b.txt").string();
    // A value other than 0 makes the operation fail with that error number; here only the data of
    // b.txt are hit.
    FaultScope faults([&](platform::tree::Op op, std::string_view path) {
        return op == platform::tree::Op::write_data && path == b ? ENOSPC : 0;
    });
    CaptureLog log;
    Outcome r = copy(pool, t / "src", t / "dest");
    EXPECT_EQ(r.job->failures(), 1);
    EXPECT_EQ(r.job->test_count(), 3);
    EXPECT_FALSE(fs::exists(t / "dest" / "S" / "b.txt"));
    // The error ends one file and not the run: c.txt in the same folder is still copied, and the
    // count of 3 includes the failed one.
    EXPECT_EQ(testing_support::read_bytes(t / "dest" / "S" / "c.txt"), "c");
    EXPECT_FALSE(any_temporary(t / "dest"));
    EXPECT_NE(log.out().find("[err]檔案: " + (t / "src" / "S" / "b.txt").string() +
                             " 複製失敗。 錯誤: [Errno 28] No space left on device: '" + b + "'"),
              std::string::npos);
    EXPECT_TRUE(r.sink->boxes()[0].text.starts_with("緩存完成，但 1 個檔案複製失敗! "));
}

TEST(WalkerCopy, InjectedFailuresOfOpeningAndPlacingAndVanishingFiles) {
    TempDir t;
    make_file(t / "src" / "S" / "locked.txt");
    make_file(t / "src" / "S" / "vanish.txt");
    make_file(t / "src" / "S" / "place.txt");
    make_file(t / "src" / "S" / "ok.txt", "ok");
    make_file(t / "src" / "U" / "x.txt");
    Pool pool(2);
    std::string src = (t / "src").string();
    FaultScope faults([&](platform::tree::Op op, std::string_view path) {
        if (op == platform::tree::Op::open_file && path == under(src, "S/locked.txt")) return EACCES;
        // Deletes the file just before it is opened and then returns 0, so the error comes from
        // the real open and not from the hook.
        if (op == platform::tree::Op::open_file && path == under(src, "S/vanish.txt"))
            fs::remove(under(src, "S/vanish.txt"));
        // Fails the last step, after the data are written. The separator in front makes the whole
        // file name match and not just its ending.
        if (op == platform::tree::Op::place && path.ends_with(sep + std::string("place.txt"))) return EIO;
        // The folder U is seen by the walk of the source, but its own worker cannot list it.
        if (op == platform::tree::Op::list_dir && path == under(src, "U")) return EACCES;
        return 0;
    });
    CaptureLog log;
    Outcome r = copy(pool, t / "src", t / "dest");
    // Failures count files only: the unreadable folder is logged as a folder.
    EXPECT_EQ(r.job->failures(), 3);
    // The three failures and ok.txt. x.txt is not among them, as nothing could learn of it without
    // listing U.
    EXPECT_EQ(r.job->test_count(), 4);
    // The workers of S and U both report their end, so a folder that cannot be read does not hold
    // up the run.
    EXPECT_EQ(r.job->count_of_worker_finished_work(), 2);
    // Comparing the whole manifest also shows that no empty file, temporary or folder U was left
    // behind.
    EXPECT_EQ(manifest(t / "dest"), (std::map<std::string, std::string>{{"S", "d"}, {"S/ok.txt", "f:644:ok"}}));
    auto lines = log.lines();
    EXPECT_EQ(count_prefixed(lines, "[err]檔案: "), 3);
    EXPECT_EQ(count_lines(lines, "[err]無法讀取資料夾: " + under(src, "U") + " 錯誤: [Errno 13] Permission denied: '" +
                                     under(src, "U") + "'"),
              1);
    EXPECT_TRUE(r.sink->boxes().at(0).text.starts_with("緩存完成，但 3 個檔案複製失敗! "));
    EXPECT_TRUE(r.sink->boxes().at(0).text.ends_with("\n共緩存 4 個檔案。"));
}

TEST(WalkerCopy, HostileNamesAreCopiedByteForByte) {
    TempDir t;
    std::vector<std::string> names = {"a b", "{brace}", "[exec x]", "遊戲", "-dash", "$HOME"};
#ifndef _WIN32
    // Windows holds no line break in a name, and its names are UTF-16 text.
    names.push_back("line\nbreak");
    // These two bytes cannot occur in UTF-8, so this name breaks if it is turned into text and
    // back on the way.
    names.push_back("bad\xff\xfe");
#endif
    // Each name serves as folder, as file and as content, so a file that landed under another name
    // would show in its content.
    for (const auto& n : names) make_file(t / "src" / upath(n) / upath(n), n);
    Pool pool(2);
    CaptureLog log;
    Outcome r = copy(pool, t / "src", t / "dest", true);
    for (const auto& n : names) EXPECT_EQ(testing_support::read_bytes(t / "dest" / upath(n) / upath(n)), n);
    EXPECT_EQ(r.job->failures(), 0);
    EXPECT_EQ(log.out().find("\xff"), std::string::npos); // log lines carry the lenient form
}

TEST(WalkerCopy, FoldersNamedLikeDrivesAndBackslashesAreJoinedWithASlash) {
    TempDir t;
    // In source text "y\\" is a y and one backslash. On POSIX that backslash is an ordinary
    // character, and a join that took it for a separator would leave out the slash.
    const std::string src = (t / "x:").string(), dest = (t / "y\\").string();
    make_file(src + "/root.exe", "r");
    make_file(src + "/x:/colon.exe", "c");
    make_file(src + "/y\\/z:/deep.exe", "d");
    Pool pool(2);
    CaptureLog log;
    Outcome r = copy(pool, src, dest, true);
    EXPECT_EQ(r.job->failures(), 0);
    // The folders keep their odd names at the destination too; a name like "x:" taken for a drive
    // would have thrown away the path in front of it.
    EXPECT_EQ(manifest(dest), (std::map<std::string, std::string>{{"root.exe", "f:644:r"},
                                                                   {"x:", "d"},
                                                                   {"x:/colon.exe", "f:644:c"},
                                                                   {"y\\", "d"},
                                                                   {"y\\/z:", "d"},
                                                                   {"y\\/z:/deep.exe", "f:644:d"}}));
    auto lines = log.lines();
    for (const std::string& line : {"複製: " + src + "/root.exe >> " + dest + "/root.exe",
                                   "複製: " + src + "/x:/colon.exe >> " + dest + "/x:/./colon.exe",
                                   "複製: " + src + "/y\\/z:/deep.exe >> " + dest + "/y\\/z:/deep.exe"})
        EXPECT_EQ(count_lines(lines, line), 1) << line;
}

TEST(WalkerCopy, DeeperThanPathMax) {
    TempDir t;
    const std::string name(100, 'd');
    // Wine makes no path longer than its host's PATH_MAX (4,096 bytes): 35 levels there.
    const int levels = windows ? 35 : 50;
    make_chain(t / "src", name, levels, "deep.txt", "deep");
    Pool pool(2);
    Outcome r = copy(pool, t / "src", t / "dest");
    EXPECT_EQ(r.job->failures(), 0);
    EXPECT_EQ(r.job->test_count(), 1);
    // Read back level by level, since a path this long cannot be handed to the system in one call.
    EXPECT_EQ(read_chain(t / "dest", name, levels, "deep.txt"), "deep");
    // Both chains are taken down here, before the temporary folder is removed at the end of the
    // test.
    remove_chain(t / "src");
    remove_chain(t / "dest");
}

TEST(WalkerJobs, BothJobsAtOnceOnOneService) {
    TempDir t;
    for (int i = 0; i < 300; ++i) make_file(t / "src" / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".exe"));
    core::StopList stops;
    // Declared after the stop list it was given, so it is destroyed first.
    Walkers service(stops, 2);
    auto search_sink = std::make_shared<RecordingSink>();
    SearchArgs a;
    a.target_search_path = (t / "src").string();
    // Each file name starts with "f", so the search must find all 300.
    a.filter_list = {"f"};
    auto search = std::make_shared<FSearch>(search_sink, a);
    auto copy_sink = std::make_shared<RecordingSink>();
    auto copy = std::make_shared<FCopy>(copy_sink, CopyArgs{(t / "src").string(), (t / "dest").string(), false, true});
    // Both jobs are started before either is waited for, so they can share the service's two
    // threads.
    service.search_jobs().start(search);
    service.copy_jobs().start(copy);
    // One deadline for both waits: 30 seconds in total, not for each job.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    ASSERT_TRUE(search->wait_ended_until(deadline));
    ASSERT_TRUE(copy->wait_ended_until(deadline));
    EXPECT_EQ(search_sink->published().at(0).size(), 300u);
    EXPECT_EQ(copy->test_count(), 300);
    EXPECT_EQ(copy_sink->progress_before_reset(), 300);
    // 300 files and the seven folders d0 to d6.
    EXPECT_EQ(manifest(t / "dest").size(), 307u);
    // The test takes an empty result to mean that nothing outlived its time.
    EXPECT_TRUE(stops.stop_all(std::chrono::seconds(1)).empty());
}

TEST(WalkerJobs, TheEndOfTheRunStopsAndJoinsARunningCopyWithinItsBudget) {
    TempDir t;
    for (int i = 0; i < 200; ++i) make_file(t / "src" / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i)));
    core::StopList stops;
    auto service = std::make_unique<Walkers>(stops, 2);
    // Slows each opening by 20 ms. With 200 files on two threads the copy needs at least 2
    // seconds, so it cannot end by itself within the 1 second the stop allows.
    FaultScope faults([&](platform::tree::Op op, std::string_view) {
        if (op == platform::tree::Op::open_file) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 0;
    });
    auto sink = std::make_shared<RecordingSink>();
    auto job = std::make_shared<FCopy>(sink, CopyArgs{(t / "src").string(), (t / "dest").string(), false, false});
    service->copy_jobs().start(job);
    // Waits until some files are through, so that the stop meets a copy in full swing and not one
    // about to begin.
    ASSERT_TRUE(testing_support::eventually([&] { return job->test_count() > 2; }));
    EXPECT_TRUE(stops.stop_all(std::chrono::seconds(1)).empty());
    // The job must have ended by the time stop_all returns, without the box a finished run shows.
    EXPECT_TRUE(job->ended());
    EXPECT_TRUE(sink->boxes().empty());
    EXPECT_FALSE(any_temporary(t / "dest"));
    // Destroyed while the stop list and the fault hook still exist.
    service.reset();
}

TEST(WalkerJobs, CopiesWideAndSkewedTreesOnATwoThreadPool) {
    TempDir t;
    // 5,000 folders with one file each: many more workers than the pool has threads, so they have
    // to take turns.
    for (int i = 0; i < 5000; ++i) make_file(t / "wide" / ("w" + std::to_string(i)) / "f", std::to_string(i));
    // One heavy folder, with 900 files in 30 subfolders, beside 100 folders of one file: a single
    // worker has nine tenths of the work.
    for (int i = 0; i < 900; ++i)
        make_file(t / "skew" / "big" / ("a" + std::to_string(i % 30)) / ("f" + std::to_string(i)), std::to_string(i));
    for (int i = 0; i < 100; ++i) make_file(t / "skew" / ("small" + std::to_string(i)) / "f");
    Pool pool(2);
    for (const char* tree : {"wide", "skew"}) {
        CaptureLog log;
        Outcome r = copy(pool, t / tree, t / (std::string(tree) + "-copy"), false, true);
        // In "skew", big and the 100 small folders make 101 workers; the 30 subfolders of big get
        // none of their own. The files are 900 + 100 = 1,000.
        std::int64_t workers = std::string(tree) == "wide" ? 5000 : 101;
        std::int64_t files = std::string(tree) == "wide" ? 5000 : 1000;
        EXPECT_EQ(r.job->number_of_worker_threads(), workers) << tree;
        EXPECT_EQ(r.job->count_of_worker_finished_work(), workers) << tree;
        EXPECT_EQ(r.job->test_count(), files) << tree;
        EXPECT_EQ(r.job->failures(), 0) << tree;
        EXPECT_EQ(r.sink->progress_before_reset(), static_cast<double>(files)) << tree;
        EXPECT_EQ(manifest(t / tree), manifest(t / (std::string(tree) + "-copy"))) << tree;
        auto lines = log.lines();
        // Each worker logs two lines, one when it starts and one when it ends.
        EXPECT_EQ(count_prefixed(lines, "Worker ChildCopyWorker(Thread-"), 2 * workers) << tree;
        // Looks at the first and the last number. The pool is used for both trees, so this also
        // shows that the numbering starts again at 1 for each job.
        for (std::int64_t n : {std::int64_t{1}, workers}) {
            std::string d = "Worker ChildCopyWorker(Thread-" + std::to_string(n) + ")";
            EXPECT_EQ(count_prefixed(lines, d + " started. Walk in directory "), 1) << d;
            EXPECT_EQ(count_lines(lines, d + " finished work!"), 1) << d;
        }
    }
}

TEST(WalkerCopy, UnlistableSourceEndsWithAnErrorBox) {
    TempDir t;
    Pool pool(2);
    // The source is not made at all, and the error of listing it must reach the user in a box.
    Outcome r = copy(pool, t / "no-such-source", t / "dest");
    ASSERT_EQ(r.sink->boxes().size(), 1u);
    EXPECT_EQ(r.sink->boxes()[0].title, "錯誤");
    EXPECT_TRUE(r.sink->boxes()[0].text.starts_with("無法讀取指定的路徑!\n" + (t / "no-such-source").string() + "\n錯誤: [Errno 2]"));
    // Kept in a variable so that both iterators below belong to the same vector. The last three
    // events show that the bar is put back in order before the error box appears.
    auto ev = r.sink->events();
    EXPECT_EQ(std::vector<std::string>(ev.end() - 3, ev.end()), (std::vector<std::string>{"reset", "restart_marquee", "box"}));
}

#ifndef _WIN32
// The limit of open descriptors is POSIX's: Windows sets no such small bound on a process's handles.
TEST(WalkerJobs, TreesDeeperThanPathMaxStayWithinAFewDescriptors) {
    TempDir t;
    // 400 folders of 15-character names: paths of 6,400 bytes, beyond PATH_MAX.
    const std::string name(15, 'd');
    fs::create_directories(t / "src");
    int cur = ::open((t / "src").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 400; ++i) {
        // Each step is taken relative to the open folder, so no call is ever given the long path.
        ASSERT_EQ(::mkdirat(cur, name.c_str(), 0777), 0);
        // One file goes into src and into each level but the deepest, which makes 400.
        int f = ::openat(cur, "f", O_CREAT | O_WRONLY, 0644);
        ::close(f);
        // The next level has to be opened before the current one is closed, as it can be reached
        // only from there. At most two folders are open at a time.
        int next = ::openat(cur, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(cur);
        cur = next;
    }
    ::close(cur);
    Pool pool(2);
    // The walks of both jobs keep a bounded number of folders open, far below this limit: 96 more
    // than the descriptors open now (what the test runner handed down, the pool's).
    std::size_t open_now = 0;
    // Counted after the pool is made, so that its descriptors are included; the one used for this
    // listing is in the count too.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open_now;
    struct rlimit old {};
    ::getrlimit(RLIMIT_NOFILE, &old);
    struct rlimit low = old;
    // A walk that kept a folder open for each level would need about 400 descriptors and run out.
    // Only the soft limit is lowered, so it can be raised again without special rights.
    low.rlim_cur = open_now + 96;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    Outcome r = copy(pool, t / "src", t / "dest", false, true);
    auto search_sink = std::make_shared<RecordingSink>();
    SearchArgs a;
    a.target_search_path = (t / "src").string();
    a.filter_list = {"f"};
    // The files are plain ones without execute permission, so the search must not ask for
    // executables.
    a.file_must_be_executable = a.must_be_executable = false;
    a.calculate_number_of_files = true;
    auto search = std::make_shared<FSearch>(search_sink, a);
    search->run(pool);
    ::setrlimit(RLIMIT_NOFILE, &old);
    // Checked once the old limit is back, so that the checks and the rm at the end are not short
    // of descriptors.
    EXPECT_EQ(r.job->failures(), 0);
    EXPECT_EQ(r.job->test_count(), 400);
    EXPECT_EQ(r.job->number_of_files(), 400);
    EXPECT_EQ(search->test_count(), 400);
    EXPECT_EQ(search_sink->published().at(0).size(), 400u);
    // std::filesystem cannot remove paths this long; rm walks relative to each folder.
    EXPECT_EQ(std::system(("rm -rf " + t.str() + "/src " + t.str() + "/dest").c_str()), 0);
}
#endif
