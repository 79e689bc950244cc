/*
 * Works out where gridded widgets should go when the available width changes, and how many rows a
 * grid takes up. Neither function touches a widget.
 */
#include "shell/layout.hpp"

#include <algorithm>
#include <map>

namespace shell {

std::vector<LayoutMove> wrapping_layout(int width, const std::vector<LayoutChild>& children) {
    std::vector<LayoutMove> moves;
    int total_width = 0;
    std::map<int, int> line_count; // row -> last column given out in this pass
    int previous_row = 0, previous_column = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        const LayoutChild& child = children[i];
        int widget_total_width = child.pad_total + child.width;
        // An exact fit moves nothing, as both width tests are strict.
        if (child.row != previous_row) {
            if (width > total_width + widget_total_width) moves.push_back({i, previous_row, previous_column + 1});
            total_width = 0;
        }
        if (width < total_width + widget_total_width) {
            int new_row = previous_row + 1;
            auto it = line_count.find(new_row);
            int new_column = it == line_count.end() ? 0 : it->second + 1;
            line_count[new_row] = new_column;
            moves.push_back({i, new_row, new_column});
            // Skipping the totals keeps later children measured against the same row: at width
            // 250, four 100-wide children in row 0 send the third to (1, 0) and the fourth to (1,
            // 1).
            continue;
        }
        total_width += widget_total_width;
        previous_row = child.row;
        previous_column = child.column;
    }
    return moves;
}

int grid_row_count(const std::vector<std::optional<GridSpan>>& children) {
    // Starting at -1 makes an empty grid count 0 rows.
    int last = -1;
    for (const auto& c : children)
        if (c) last = std::max(last, c->row + c->rowspan - 1);
    return last + 1;
}

} // namespace shell
