/*
 * Checks how wrapping_layout places children as the canvas narrows and widens, and how many rows
 * grid_row_count finds. The layout returns moves and leaves the children to the caller, so Grid
 * writes each move back and the next pass starts from the result of the last one.
 */
#include <gtest/gtest.h>

#include "shell/layout.hpp"

namespace {

// Applies passes of the layout to children that all have the same width, like the grid would.
struct Grid {
    std::vector<shell::LayoutChild> children;
    Grid(int count, int width, int pad_total) {
        for (int i = 0; i < count; ++i) children.push_back({0, i, pad_total, width});
    }
    void pass(int canvas_width) {
        for (const auto& m : shell::wrapping_layout(canvas_width, children)) {
            children[m.index].row = m.row;
            children[m.index].column = m.column;
        }
    }
    std::vector<std::pair<int, int>> cells() const {
        std::vector<std::pair<int, int>> out;
        for (const auto& c : children) out.emplace_back(c.row, c.column);
        return out;
    }
};

using Cells = std::vector<std::pair<int, int>>;

} // namespace

TEST(WrappingLayout, WrapsWhatNoLongerFitsAndPullsBackWhatFitsAgain) {
    // Six children of 300 pixels (240 + 2 x 30 padding) in row 0.
    Grid g(6, 240, 60);
    g.pass(1000);
    EXPECT_EQ(g.cells(), (Cells{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
    g.pass(1000);
    EXPECT_EQ(g.cells(), (Cells{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}})) << "a second pass changes nothing";
    // Four children fill 1200 of the 1300 pixels, so the first of row 1 returns as column 3. The
    // two left behind keep columns 1 and 2: the gap at column 0 is not closed.
    g.pass(1300);
    EXPECT_EQ(g.cells(), (Cells{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}}));
    g.pass(1300);
    g.pass(1300);
    EXPECT_EQ(g.cells(), (Cells{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}}));
}

TEST(WrappingLayout, AnExactFitStays) {
    Grid g(4, 300, 0);
    g.pass(1200);
    EXPECT_EQ(g.cells(), (Cells{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
    // One pixel less than 4 x 300, so the last child alone wraps.
    g.pass(1199);
    EXPECT_EQ(g.cells(), (Cells{{0, 0}, {0, 1}, {0, 2}, {1, 0}}));
}

TEST(WrappingLayout, ANarrowerLaterChildKeepsItsPlaceAfterAWiderOneWrapped) {
    // 400 + 700 exceeds 1000, but 400 + 100 fits, so the third child stays in column 2 and yields
    // no move.
    std::vector<shell::LayoutChild> children{{0, 0, 0, 400}, {0, 1, 0, 700}, {0, 2, 0, 100}};
    auto moves = shell::wrapping_layout(1000, children);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].index, 1u);
    EXPECT_EQ(moves[0].row, 1);
    EXPECT_EQ(moves[0].column, 0);
}

TEST(GridRowCount, CountsRowsOfGriddedChildrenOnly) {
    using S = std::optional<shell::GridSpan>;
    EXPECT_EQ(shell::grid_row_count({}), 0);
    EXPECT_EQ(shell::grid_row_count({std::nullopt, std::nullopt}), 0);
    EXPECT_EQ(shell::grid_row_count({S{{0, 1}}, S{{0, 1}}}), 1);
    EXPECT_EQ(shell::grid_row_count({S{{0, 1}}, S{{1, 1}}, std::nullopt}), 2);
    // Row 1 plus a span of 2 gives 3: the empty row 0 counts too.
    EXPECT_EQ(shell::grid_row_count({S{{1, 2}}}), 3);
}
