/*
 * Checks that a batch gathers many log lines into few pieces without losing, splitting or
 * reordering them. RecordedSink takes the place of the real output and keeps each piece with its
 * stream. The test sends lines through each way of writing while building the expected text beside
 * them, then compares the two in the middle of the batch and after it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace {

// What reaches the sink: each piece with its stream, in order.
struct Piece {
    core::log::Stream stream;
    std::string text;
};

// The sink holds a pointer to this object, so a recorder must not be copied or moved while in use.
// The destructor takes the sink away before the pieces are gone.
struct RecordedSink {
    std::vector<Piece> pieces;
    RecordedSink() {
        core::log::set_sink([this](core::log::Stream s, std::string_view text) { pieces.push_back({s, std::string(text)}); });
    }
    ~RecordedSink() { core::log::set_sink(nullptr); }
    std::string all(core::log::Stream stream) const {
        std::string out;
        for (const Piece& p : pieces)
            if (p.stream == stream) out += p.text;
        return out;
    }
};

// Writes one line through the room a batch gives, when it gives one.
bool write_in_room(std::string_view line) {
    // The extra byte is for the newline. Null means that nothing was written; otherwise the line
    // counts only once gather_line is told the same length.
    char* at = core::log::line_room(line.size() + 1);
    if (!at) return false;
    std::memcpy(at, line.data(), line.size());
    at[line.size()] = '\n';
    core::log::gather_line(line.size() + 1);
    return true;
}

} // namespace

TEST(LogBatch, LinesGoOutWholeAndInOrderWhateverTheirLengthAndWay) {
    using core::log::Stream;
    RecordedSink sink;
    std::string expected_out;
    EXPECT_EQ(core::log::line_room(10), nullptr) << "no room outside a batch";
    core::log::out("before");
    expected_out += "before\n";
    {
        core::log::Batch batch;
        core::log::Batch nested; // the outermost one gathers
        for (int i = 0; i < 5000; ++i) {
            std::string n = std::to_string(i);
            switch (i % 5) {
            case 0: core::log::out("line " + n); break;
            case 1: core::log::out_joined({"[x]", n, std::string(static_cast<size_t>(i % 97), 'y')}); break;
            case 2: ASSERT_TRUE(write_in_room("room " + n)); break;
            case 3: core::log::write(Stream::out, "part " + n + "\n"); break;
            case 4: core::log::out(i % 1000 == 4 ? std::string(100000, 'L') : "short"); break;
            }
            expected_out += i % 5 == 0   ? "line " + n + "\n"
                            : i % 5 == 1 ? "[x]" + n + std::string(static_cast<size_t>(i % 97), 'y') + "\n"
                            : i % 5 == 2 ? "room " + n + "\n"
                            : i % 5 == 3 ? "part " + n + "\n"
                                         : (i % 1000 == 4 ? std::string(100000, 'L') : "short") + "\n";
        }
        EXPECT_EQ(core::log::line_room(200000), nullptr) << "a line longer than a piece goes out by itself";
        // Standard error goes out at once, after what this thread gathered before it.
        core::log::err("an error");
        size_t err_at = sink.pieces.size() - 1;
        EXPECT_EQ(sink.pieces[err_at].stream, Stream::err);
        EXPECT_EQ(sink.all(Stream::out), expected_out);
        core::log::out("after the error");
        expected_out += "after the error\n";
    }
    EXPECT_EQ(sink.all(Stream::out), expected_out);
    EXPECT_EQ(sink.all(Stream::err), "an error\n");
    // Gathered: a few large pieces, each ending with a whole line.
    size_t out_pieces = 0;
    for (const Piece& p : sink.pieces) {
        if (p.stream != Stream::out) continue;
        ++out_pieces;
        ASSERT_FALSE(p.text.empty());
        EXPECT_EQ(p.text.back(), '\n');
        if (p.text.size() > 64u * 1024 + 4096) {
            EXPECT_EQ(p.text, std::string(100000, 'L') + "\n") << "only a long line goes alone";
        }
    }
    // One piece per line would make over 5000. The limit leaves room for the five long lines and
    // for what is sent ahead of each.
    EXPECT_LT(out_pieces, 40u);
}
