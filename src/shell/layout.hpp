#pragma once
// The feature buttons' wrapping layout, as a pure function over what the grid reports of each child.
#include <optional>
#include <vector>

namespace shell {

struct LayoutChild {
    int row = -1;       // -1 when not gridded
    int column = -1;
    int pad_total = 0;  // left + right padding
    int width = 0;      // current width in pixels
};

struct LayoutMove {
    size_t index; // which child
    int row;
    int column;
};

// One pass of the layout over the children in Tk's order of children, for the canvas width `width`:
// a child that no longer fits its row wraps to the row below the last counted child; a child that
// begins another row is pulled up next to the last counted child when it fits there.
std::vector<LayoutMove> wrapping_layout(int width, const std::vector<LayoutChild>& children);

// Number of grid rows in use: the largest row + rowspan - 1 of the gridded children, plus 1.
struct GridSpan {
    int row;
    int rowspan;
};
int grid_row_count(const std::vector<std::optional<GridSpan>>& children);

} // namespace shell
