#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/output_capture.hpp"
#include "support/capture_log.hpp"
#include "support/eventually.hpp"
#include "windows/console_feed.hpp"

extern char** environ;

using testing_support::eventually;

namespace {

struct Recorder {
    std::mutex mutex;
    std::string text;
    void add(std::string_view t) {
        std::lock_guard lock(mutex);
        text += t;
    }
    std::string get() {
        std::lock_guard lock(mutex);
        return text;
    }
};

std::pair<dev_t, ino_t> identity(int fd) {
    struct stat st{};
    ::fstat(fd, &st);
    return {st.st_dev, st.st_ino};
}

} // namespace

TEST(Utf8Stream, CutCharactersWaitAndBadBytesBecomeReplacements) {
    struct Case {
        std::vector<std::string> pieces;
        std::string expected;
    };
    const Case cases[] = {
        {{"ab", "cd"}, "abcd"},
        {{"a\xE4", "\xB8\xAD", "b"}, "a中b"},
        {{"\xF0\x9F", "\x98", "\x80!"}, "😀!"},
        {{"x\xFFy"}, "x\xEF\xBF\xBDy"},
        {{"end\xE4\xB8"}, "end\xEF\xBF\xBD\xEF\xBF\xBD"}, // a cut character at the very end
        {{"\xC3", "("}, "\xEF\xBF\xBD("},
        {{"\x80\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        core::Utf8Stream stream;
        std::string out;
        for (const auto& p : c.pieces) out += stream.feed(p);
        out += stream.finish();
        EXPECT_EQ(out, c.expected);
        EXPECT_TRUE(core::is_valid_utf8(out));
    }
}

TEST(ConsoleFeed, OneShowingPendingAtATimeInBoundedBatchesInOrder) {
    std::vector<std::function<void()>> posted;
    std::string shown;
    auto feed = windows::ConsoleFeed::make(
        [&](std::function<void()> work) {
            posted.push_back(std::move(work));
            return true;
        },
        8);
    feed->show_with([&](std::string_view batch, std::uint64_t open_cut) {
        EXPECT_EQ(open_cut, 0u);
        EXPECT_LE(batch.size(), 8u);
        EXPECT_TRUE(core::is_valid_utf8(batch));
        shown += batch;
    });
    feed->append("one ");
    feed->append("two 中文 ");
    feed->append("three\n");
    EXPECT_EQ(posted.size(), 1u) << "one showing posted for many writes";
    size_t runs = 0;
    while (!posted.empty()) {
        auto work = std::move(posted.front());
        posted.erase(posted.begin());
        work();
        ++runs;
    }
    EXPECT_EQ(shown, "one two 中文 three\n");
    EXPECT_GT(runs, 2u);
    // Everything at once (before a save), then a late showing finds nothing.
    feed->append("rest");
    feed->apply_all();
    EXPECT_EQ(shown, "one two 中文 three\nrest");
    for (auto& work : posted) work();
    EXPECT_EQ(shown, "one two 中文 three\nrest");
}

// A line longer than the limit shows its first characters, then the mark of how many were left out;
// while it is still being written the view ends with a mark that the next batch replaces. The record
// keeps every byte.
TEST(ConsoleFeed, LongLinesShowCutWithAMarkAndTheRecordKeepsEveryByte) {
    struct Case {
        std::vector<std::string> pieces;
        std::string shown;         // the view's text after every showing, the open mark included
        std::uint64_t open_cut;    // the last showing's open mark
    };
    const std::string mark7 = " ……[此行過長，其後 7 個字元未顯示；轉存輸出會保存全文]";
    const std::string mark2 = " ……[此行過長，其後 2 個字元未顯示；轉存輸出會保存全文]";
    const std::vector<Case> cases = {
        {{"short\n"}, "short\n", 0},
        {{"12345\n"}, "12345\n", 0},
        {{"123456789012\nok\n"}, "12345" + mark7 + "\nok\n", 0},
        // Pieces that cut a line anywhere; characters, not bytes, are counted.
        {{"中文中", "文中文中", "文中文中文\n", "ab"}, "中文中文中" + mark7 + "\nab", 0},
        // A line not ended yet: the open mark grows with it, then the line's end closes it.
        {{"abcdefg"}, "abcde", 2},
        {{"abcdef", "g", "\nnext"}, "abcde" + mark2 + "\nnext", 0},
        {{"\n\n123456\n1234567"}, "\n\n12345 ……[此行過長，其後 1 個字元未顯示；轉存輸出會保存全文]\n12345", 2},
    };
    for (const Case& c : cases) {
        std::vector<std::function<void()>> posted;
        std::string view;        // text shown for good
        std::string open_mark;   // the mark after it, replaced by each showing
        std::uint64_t last_open = 0;
        auto feed = windows::ConsoleFeed::make(
            [&](std::function<void()> work) {
                posted.push_back(std::move(work));
                return true;
            },
            4, 5);
        feed->show_with([&](std::string_view batch, std::uint64_t open_cut) {
            EXPECT_TRUE(core::is_valid_utf8(batch));
            view += batch;
            open_mark = open_cut ? windows::ConsoleFeed::cut_mark(open_cut) : "";
            last_open = open_cut;
        });
        std::string all;
        for (const std::string& piece : c.pieces) {
            feed->append(piece);
            all += piece;
            // Shown between the pieces, as the UI thread may.
            while (!posted.empty()) {
                auto work = std::move(posted.front());
                posted.erase(posted.begin());
                work();
            }
        }
        SCOPED_TRACE(all);
        EXPECT_EQ(view + open_mark, c.shown + (c.open_cut ? windows::ConsoleFeed::cut_mark(c.open_cut) : ""));
        EXPECT_EQ(last_open, c.open_cut);
        EXPECT_EQ(feed->record(), all);
    }
}

TEST(ConsoleFeed, TextAfterTheUiThreadHasGoneStaysUnshownWithoutWaiting) {
    bool open = true;
    int posts = 0;
    auto feed = windows::ConsoleFeed::make([&](std::function<void()>) {
        ++posts;
        return open;
    });
    open = false;
    feed->append("late");
    feed->append("later");
    EXPECT_EQ(posts, 2); // each finds the post refused and does not wait
    EXPECT_EQ(feed->pending_bytes(), 9u);
}

TEST(OutputCapture, EveryWayOfWritingArrivesInOrderAndTheStreamsComeBack) {
    auto out_before = identity(STDOUT_FILENO);
    auto err_before = identity(STDERR_FILENO);
    Recorder got;
    {
        platform::OutputCapture capture([&](std::string_view t) { got.add(t); });
        EXPECT_NE(identity(STDOUT_FILENO), out_before);
        EXPECT_EQ(::fcntl(STDOUT_FILENO, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        EXPECT_EQ(core::log::crash_stream(), capture.original_stderr());
        core::log::out("log out");
        core::log::err("log err");
        std::printf("printf %d\n", 1);
        // Line-buffered now: the line goes at its end, not when a block is full.
        EXPECT_TRUE(eventually([&] { return got.get().ends_with("printf 1\n"); }, std::chrono::seconds(2)));
        std::cout << "cout line" << std::endl;
        std::cerr << "cerr line\n";
        std::thread([] { ::write(STDERR_FILENO, "raw from a thread\n", 18); }).join();
        std::fprintf(stderr, "bad \xFF byte\n");
        capture.restore();
        EXPECT_TRUE(capture.join_until(std::chrono::steady_clock::now() + std::chrono::seconds(1)));
        EXPECT_EQ(identity(STDOUT_FILENO), out_before);
        EXPECT_EQ(identity(STDERR_FILENO), err_before);
        EXPECT_EQ(core::log::crash_stream(), STDERR_FILENO);
    }
    EXPECT_EQ(got.get(), "log out\nlog err\nprintf 1\ncout line\ncerr line\nraw from a thread\nbad \xEF\xBF\xBD byte\n");
}

TEST(OutputCapture, LongLinesOfTwoThreadsNeverMix) {
    Recorder got;
    {
        platform::OutputCapture capture([&](std::string_view t) { got.add(t); });
        auto writer = [](char c) {
            for (int i = 0; i < 200; ++i) core::log::out(std::string(10 * 1024, c));
        };
        std::thread a(writer, 'a'), b(writer, 'b');
        a.join();
        b.join();
    }
    auto lines = testing_support::lines_of(got.get());
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& line : lines) {
        ASSERT_EQ(line.size(), 10u * 1024);
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "two lines mixed";
    }
}

TEST(OutputCapture, AStartedProgramNeverHoldsThePipe) {
    Recorder got;
    pid_t child = -1;
    {
        platform::OutputCapture capture([&](std::string_view t) { got.add(t); });
        // Started the plain way, inheriting what it is given: the streams are close-on-exec.
        char sleep[] = "sleep", five[] = "5";
        char* argv[] = {sleep, five, nullptr};
        ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
        core::log::out("before the end");
        capture.restore();
        EXPECT_TRUE(capture.join_until(std::chrono::steady_clock::now() + std::chrono::seconds(1)))
            << "the reader waits for the child";
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(got.get(), "before the end\n");
}

TEST(OutputCapture, AStalledStandardOutputNeverStallsAWriter) {
    // Standard output and standard error become one pipe that nobody reads, already full: neither the
    // copy nor the warning about what it dropped (which goes to standard error) ever waits on it.
    int stalled[2];
    ASSERT_EQ(::pipe2(stalled, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string filler(4096, 'f');
    while (::write(stalled[1], filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(::fcntl(stalled[1], F_SETFL, 0), 0);
    std::fflush(nullptr);
    int kept_out = ::dup(STDOUT_FILENO), kept_err = ::dup(STDERR_FILENO);
    ::dup2(stalled[1], STDOUT_FILENO);
    ::dup2(stalled[1], STDERR_FILENO);
    Recorder got;
    std::uint64_t dropped = 0;
    bool joined = false;
    std::chrono::steady_clock::duration writing{};
    {
        platform::OutputCapture capture([&](std::string_view t) { got.add(t); });
        std::string line(1023, 'z');
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 4096; ++i) core::log::out(line); // 4 MiB
        writing = std::chrono::steady_clock::now() - start;
        capture.restore();
        joined = capture.join_until(std::chrono::steady_clock::now() + std::chrono::seconds(2));
        dropped = capture.dropped();
    }
    ::dup2(kept_out, STDOUT_FILENO);
    ::dup2(kept_err, STDERR_FILENO);
    ::close(kept_out);
    ::close(kept_err);
    ::close(stalled[0]);
    ::close(stalled[1]);
    EXPECT_LT(writing, std::chrono::seconds(5));
    EXPECT_TRUE(joined);
    EXPECT_EQ(got.get().size(), 4096u * 1024);
    EXPECT_EQ(dropped, 4096u * 1024) << "the full pipe took nothing";
}

TEST(OutputCaptureDeathTest, ACrashIsReportedOnTheOriginalStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The reader dies with the process: the report goes past the pipe.
    EXPECT_EXIT(
        {
            core::install_terminate_handler();
            platform::OutputCapture capture([](std::string_view) {});
            std::terminate();
        },
        ::testing::ExitedWithCode(1), "terminate called");
}
