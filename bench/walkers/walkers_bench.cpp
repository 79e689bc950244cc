// Measures the walker jobs against the system's tools, in one run on trees that the run makes on
// the file system of its data folder: the search against GNU find -name (and fdfind beside it, when
// installed), the copy against cp -r (and tar | tar beside it), the pre-count's cost, a wide tree of
// 5,000 subfolders. Besides speed it checks that the search finds what find finds and that a copied
// tree equals its source by a sorted manifest of (path, size, mode, content hash).
//
// Usage: walkers_bench [DATA_DIR [SEARCH_FILES [COPY_FILES]]]   (defaults: beside the program,
// 1000000, 100000; 0 leaves that part out). Run it again under `taskset -c 0,1` for the two-CPU figures: the pool and every
// peer take the process's CPUs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "platform/platform.hpp"
#include "walkers/copy.hpp"
#include "walkers/pool.hpp"
#include "walkers/search.hpp"

// Each timing runs a closure several times and keeps the fastest run, both for the walker jobs in
// this process and for peer programs started as children. The trees are made by a pure mapping
// from file number to folder, so a shape is fully determined by its file count. Search results
// reach the caller through the sink that the job was given, and are compared with the lines find
// writes for the same tree. Copies are compared by manifest while the last timed copy still
// stands, so that check has to come before the next cleared run. One thread pool serves every job,
// and the tree of each shape is removed before the next is made.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The window side of a job, doing nothing but taking the progress steps.
struct NullSink : walkers::JobSink {
    // Holds the last list handed to publish_found, since each call replaces the one before;
    // our_search reads it once the job's run has returned.
    std::vector<std::string> rows;
    void set_status(std::string) override {}
    void bar_counting(double) override {}
    void bar_animate(int) override {}
    // The callback is called and its result dropped, so the work of taking the progress steps
    // stays inside the measured time.
    void progress_add(std::function<double()> take) override { take(); }
    void bar_reset() override {}
    void publish_found(std::vector<std::string> r) override { rows = std::move(r); }
    void show_box(walkers::Box) override {}
    void focus() override {}
    void stop_marquee() override {}
    void restart_marquee() override {}
};

// Runs `argv` with its standard output into `out_fd` (or /dev/null); the exit status.
int run(const std::vector<std::string>& argv, int out_fd = -1, int in_fd = -1, pid_t* started = nullptr) {
    // The argument array ends in a null pointer, as posix_spawnp requires, and points into the
    // strings of argv, which outlive the call.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A negative out_fd means the output is discarded. Standard error is not redirected, so a
    // peer's complaints still show on the terminal.
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    // With `started` given, the child is left running and its pid handed back; the caller then has
    // to wait for it. This is what lets two programs run at once as a pipeline.
    if (started) {
        *started = pid;
        return 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, the same value as one that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Looks in three fixed folders and not in PATH, whereas run() finds its programs through PATH.
bool have(const char* program) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (::access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
    return false;
}

// The lines that `argv` writes.
std::vector<std::string> lines_of(const std::vector<std::string>& argv) {
    char name[] = "/tmp/walkers-bench-XXXXXX";
    int fd = mkstemp(name);
    // The output goes to a temporary file and not a pipe because run() returns only after the
    // child has ended: a child with more output than a pipe holds would block with nobody reading.
    run(argv, fd);
    std::vector<std::string> out;
    std::string text;
    // The child wrote through a duplicate of this descriptor, which shares its file offset, so the
    // offset now stands at the end of the output and must be put back before reading.
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    unlink(name);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Uses the steady clock, so a change of the system time during a run cannot distort the result.
double seconds_of(const std::function<void()>& f) {
    auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of `runs`, after one warm-up run; `before` runs untimed before each.
double best(int runs, const std::function<void()>& f, const std::function<void()>& before = {}) {
    if (before) before();
    // The warm-up fills the caches and is not counted, so f runs runs + 1 times in all. Whatever
    // the last run leaves on disk is still there on return, because `before` runs only ahead of a
    // run; the copy check depends on that.
    f();
    double b = 1e9;
    for (int i = 0; i < runs; ++i) {
        if (before) before();
        b = std::min(b, seconds_of(f));
    }
    return b;
}

// Makes files in parallel: `files` files named f<i>.exe of `bytes` bytes, spread as
// `place(i)` says (a folder relative to `root`).
void make_tree(const fs::path& root, long files, size_t bytes, const std::function<std::string(long)>& place) {
    std::set<std::string> folders;
    // Collects the distinct folders and creates them before any thread starts, since opening a
    // file does not create its parent folder.
    for (long i = 0; i < files; ++i) folders.insert(place(i));
    for (const auto& f : folders) fs::create_directories(root / f);
    // hardware_concurrency() may return 0 when the count is unknown; the lower bound of 2 keeps
    // the stride of the loops below above zero.
    unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    std::string content(bytes, 'v');
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Each thread takes every threads-th number from its own start, so no two write the
            // same file and no lock is needed. With 4 threads, thread 1 makes files 1, 5, 9 and so
            // on.
            for (long i = t; i < files; i += threads) {
                std::string path = (root / place(i) / ("f" + std::to_string(i) + ".exe")).string();
                int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
                if (fd < 0) continue;
                if (!content.empty()) {
                    // Works on a private copy because all threads read `content` at the same time.
                    // The file number overwrites its first bytes, so a copy holding another file's
                    // data changes the manifest's hash.
                    std::string c = content;
                    std::memcpy(c.data(), &i, std::min(sizeof i, c.size())); // every file different
                    if (::write(fd, c.data(), c.size()) < 0) {}
                }
                ::close(fd);
            }
        });
    for (auto& th : pool) th.join();
}

// Balanced: 10 x 10 x (files / 100 leaves) ...; skewed: 90% in one subfolder.
std::string balanced(long i, long files) {
    // Aims at 100 files a leaf; the minimum of 1 avoids a division by zero below 100 files. For
    // 1,000,000 files there are 10,000 leaves, and file 1234 goes to b4/c3/l1234.
    long leaves = std::max(1L, files / 100);
    long leaf = i % leaves;
    return "b" + std::to_string(leaf % 10) + "/c" + std::to_string((leaf / 10) % 10) + "/l" + std::to_string(leaf);
}

// Nine numbers in ten go below big, the rest over s0 to s8. For 1,000,000 files, file 1234 goes to
// big/c4/l1234, while file 1239, whose last digit is 9, goes to s6/l19.
std::string skewed(long i, long files) {
    long leaves = std::max(1L, files / 100);
    long leaf = i % leaves;
    if (i % 10 != 9) return "big/c" + std::to_string(leaf % 30) + "/l" + std::to_string(leaf);
    return "s" + std::to_string(i % 9) + "/l" + std::to_string(leaf % 20);
}

// Mixes in each byte by an exclusive or and then a multiplication that wraps at 64 bits, so the
// order of the bytes counts. Both trees are hashed by this same function, and only the equality of
// the results matters. The bytes are taken as unsigned, so values above 127 are not sign-extended.
std::uint64_t fnv(const std::string& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Sorted (path, size, mode, content hash) of every file and folder under `root`.
std::vector<std::string> manifest(const fs::path& root) {
    // Paths are taken relative to `root`, so two trees at different places can give equal lists.
    // lstat keeps a symbolic link from being reported as its target.
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        // A folder's own size is the file system's business: kind and mode only.
        std::string line = e.path().lexically_relative(root).string() + " " +
                           (S_ISREG(st.st_mode) ? std::to_string(st.st_size) : std::string(S_ISDIR(st.st_mode) ? "d" : "l")) +
                           " " + std::to_string(st.st_mode & 07777);
        if (S_ISREG(st.st_mode)) {
            std::string bytes;
            int fd = ::open(e.path().c_str(), O_RDONLY);
            char buf[65536];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
            ::close(fd);
            line += " " + std::to_string(fnv(bytes));
        }
        out.push_back(line);
    }
    // Directory iteration has no defined order. Sorting makes the lists comparable with ==, and
    // set_difference in main needs it too.
    std::sort(out.begin(), out.end());
    return out;
}

// Each call makes a new job and sink, so no rows carry over between runs. `entry` is expected to
// match as the start of a name: main gives find the same text followed by a star.
std::vector<std::string> our_search(walkers::Pool& pool, const fs::path& root, const std::string& entry, bool count) {
    auto sink = std::make_shared<NullSink>();
    walkers::SearchArgs a;
    a.target_search_path = root.string();
    a.filter_list = {entry};
    a.file_must_be_executable = false;
    a.must_be_executable = false;
    a.calculate_number_of_files = count;
    auto job = std::make_shared<walkers::FSearch>(sink, a);
    job->run(pool);
    return sink->rows;
}

void our_copy(walkers::Pool& pool, const fs::path& src, const fs::path& dest, bool count) {
    auto job = std::make_shared<walkers::FCopy>(std::make_shared<NullSink>(),
                                                walkers::CopyArgs{src.string(), dest.string(), false, count});
    job->run(pool);
    // Failures are reported but do not stop the bench; the manifest comparison is a separate
    // check.
    if (job->failures() != 0) std::printf("  !! %lld copies failed\n", static_cast<long long>(job->failures()));
}

void line(const char* what, double ours, double peer, const char* peer_name, const char* goal) {
    std::printf("  %-34s vellumry %8.3fs  %-7s %8.3fs  ratio %5.2fx  %s\n", what, ours, peer_name, peer, peer / ours,
                goal);
}

} // namespace

int main(int argc, char** argv) {
    fs::path data = argc > 1 ? fs::path(argv[1]) : fs::path(platform::executable_path()).parent_path() / "walkers-bench-data";
    long search_files = argc > 2 ? std::atol(argv[2]) : 1000000;
    long copy_files = argc > 3 ? std::atol(argv[3]) : 100000;
    const int runs = 3;
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each result as it comes, also into a file
    core::log::set_sink([](core::log::Stream, std::string_view) {}); // the jobs' console lines cost nothing here

    std::error_code ec;
    // The data folder is deleted with everything in it, here and again at the end, so DATA_DIR
    // must name a folder that holds nothing worth keeping.
    fs::remove_all(data, ec);
    fs::create_directories(data);
    walkers::Pool pool; // the CPUs of the process
    // When findmnt cannot be started or prints nothing, the list is empty and the type is shown as
    // "?".
    std::string fs_type = lines_of({"findmnt", "-n", "-o", "FSTYPE", "-T", data.string()}).empty()
                              ? "?"
                              : lines_of({"findmnt", "-n", "-o", "FSTYPE", "-T", data.string()})[0];
    std::printf("walkers bench: %u CPUs for this process (pool of %u threads), data on %s, warm cache, best of %d\n",
                walkers::Pool::default_threads(), pool.size(), fs_type.c_str(), runs);
    bool fd_find = have("fdfind");

    // ---- search ----
    const std::string entry = "f12"; // f12, f120..f129, f1200..: about 1.1% of the files
    for (const char* shape : {"balanced", "skewed"}) {
        if (search_files <= 0) break;
        fs::path root = data / (std::string("search-") + shape);
        bool is_balanced = std::string(shape) == "balanced";
        make_tree(root, search_files, 0, [&](long i) { return is_balanced ? balanced(i, search_files) : skewed(i, search_files); });
        std::printf("search, %ld files, %s tree:\n", search_files, shape);
        std::vector<std::string> found;
        // `found` keeps the rows of the last run, for the comparison with find's list further
        // down.
        double ours = best(runs, [&] { found = our_search(pool, root, entry, false); });
        double counted = best(runs, [&] { our_search(pool, root, entry, true); });
        // Of 1,000,000 files the pattern matches 1 + 10 + 100 + 1,000 + 10,000 = 11,111 names. No
        // folder inside the trees begins with f, so only files are matched.
        std::vector<std::string> find_cmd = {"find", root.string(), "-name", entry + "*"};
        double find = best(runs, [&] { run(find_cmd); });
        line("search against find -name", ours, find, "find", "goal >= 3x (full width), >= 1x (2 CPUs)");
        if (fd_find) {
            double fd = best(runs, [&] { run({"fdfind", "-uu", "--glob", entry + "*", root.string()}); });
            line("search beside fdfind", ours, fd, "fdfind", "goal: match");
        }
        std::printf("  pre-count (counting mode) / plain search: %.2fx\n", counted / ours);
        std::vector<std::string> by_find = lines_of(find_cmd);
        // Neither side promises an order, so both lists are sorted before they are compared.
        std::sort(by_find.begin(), by_find.end());
        std::sort(found.begin(), found.end());
        std::printf("  found set equals find's: %s (%zu paths)\n", found == by_find ? "yes" : "NO", found.size());
        fs::remove_all(root, ec);
    }

    // ---- wide tree ----
    if (search_files > 0) {
        fs::path root = data / "wide";
        // This tree has a fixed size, whatever SEARCH_FILES says, as long as that is above 0:
        // 100,000 files over 5,000 folders, with file 12345 in w2345.
        make_tree(root, 100000, 0, [](long i) { return "w" + std::to_string(i % 5000); });
        std::printf("search, 5000 subfolders of 20 files:\n");
        double ours = best(runs, [&] { our_search(pool, root, entry, false); });
        double find = best(runs, [&] { run({"find", root.string(), "-name", entry + "*"}); });
        line("wide tree against find -name", ours, find, "find", "goal >= 0.5x");
        fs::remove_all(root, ec);
    }

    // ---- copy ----
    for (const char* shape : {"balanced", "skewed"}) {
        if (copy_files <= 0) break;
        fs::path src = data / (std::string("copy-") + shape);
        fs::path dest = data / "copy-dest";
        bool is_balanced = std::string(shape) == "balanced";
        make_tree(src, copy_files, 1024, [&](long i) { return is_balanced ? balanced(i, copy_files) : skewed(i, copy_files); });
        std::printf("copy, %ld files of 1 KiB, %s tree:\n", copy_files, shape);
        // Runs untimed before each copy. Removing the destination makes every run start from
        // nothing, and the sync writes out pending data so that one run's writes are not charged
        // to the next.
        auto clear = [&] {
            fs::remove_all(dest, ec);
            ::sync();
        };
        double ours = best(runs, [&] { our_copy(pool, src, dest, false); }, clear);
        // Has to stand here: the destination still holds the last plain copy, which the clear of
        // the next measurement deletes.
        std::vector<std::string> a = manifest(src), b = manifest(dest);
        bool same = a == b;
        if (!same) {
            std::vector<std::string> only_src, only_dest;
            std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_src));
            std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_dest));
            std::printf("  differences: %zu only in the source, %zu only in the copy\n", only_src.size(), only_dest.size());
            for (size_t i = 0; i < std::min<size_t>(5, only_src.size()); ++i) std::printf("    source: %s\n", only_src[i].c_str());
            for (size_t i = 0; i < std::min<size_t>(5, only_dest.size()); ++i) std::printf("    copy:   %s\n", only_dest[i].c_str());
        }
        double counted = best(runs, [&] { our_copy(pool, src, dest, true); }, clear);
        // The cleared destination matters to cp as well: if the folder existed, cp -r would put
        // the source inside it instead of making it the copy.
        double cp = best(runs, [&] { run({"cp", "-r", src.string(), dest.string()}); }, clear);
        double tar = best(
            runs,
            [&] {
                // tar -C needs an existing folder, which clear has just removed, so making it is
                // part of the timed work.
                fs::create_directories(dest);
                int p[2];
                if (pipe(p) != 0) return;
                pid_t a = 0, b = 0;
                run({"tar", "-C", src.string(), "-cf", "-", "."}, p[1], -1, &a);
                // The parent's write end must be closed before the second tar starts. Otherwise
                // that tar would inherit it, and its input would never reach end of file.
                close(p[1]);
                run({"tar", "-C", dest.string(), "-xf", "-"}, -1, p[0], &b);
                close(p[0]);
                // Both children are waited for, so the time covers the whole pipeline and no ended
                // child is left unreaped.
                waitpid(a, nullptr, 0);
                waitpid(b, nullptr, 0);
            },
            clear);
        line("copy against cp -r", ours, cp, "cp -r", "goal >= 2x (full width), >= 1x (2 CPUs)");
        line("copy beside tar | tar", ours, tar, "tar", "");
        std::printf("  counting mode / plain copy: %.2fx (goal <= 1.2x)\n", counted / ours);
        std::printf("  copied tree equals the source (path, size, mode, content hash): %s\n", same ? "yes" : "NO");
        fs::remove_all(dest, ec);
        fs::remove_all(src, ec);
    }
    fs::remove_all(data, ec);
    return 0;
}
