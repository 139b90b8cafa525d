// Bucket grids of the builder's searches (object placement, panel features):
// flat cell arrays over a known box, filled in two passes.
#include <algorithm>

#include "conv/mapbuild.h"

namespace conv::mapbuild {

namespace {

using i128 = __int128;

// Cells of 2^shift units across a span of w units (w >= 1).
i128 cells_across(i128 w, int shift) {
    return ((w - 1) >> shift) + 1;
}

// The cell of v along an axis starting at lo (v >= lo): the difference is
// exact in 64 unsigned bits, and so is the cell.
uint64_t cell_of(int64_t v, int64_t lo, int shift) {
    const uint64_t d = static_cast<uint64_t>(v) - static_cast<uint64_t>(lo);
    return shift >= 64 ? 0 : d >> shift;
}

} // namespace

Grid make_grid(int64_t x0, int64_t y0, int64_t x1, int64_t y1, size_t cells,
               const std::vector<GridBox>& boxes) {
    Grid g;
    if (x1 < x0 || y1 < y0 || boxes.empty()) {
        return g;
    }
    const i128 w = static_cast<i128>(x1) - x0 + 1, h = static_cast<i128>(y1) - y0 + 1;
    const i128 budget = std::max<size_t>(cells, 1);
    int shift = 0;
    // a * b > budget as a > budget / b: the product of two 64-bit spans
    // would pass 128 bits.
    while (shift < 64 && cells_across(w, shift) > budget / cells_across(h, shift)) {
        ++shift;
    }
    g.x0 = x0;
    g.y0 = y0;
    g.shift = shift;
    g.nx = static_cast<int64_t>(cells_across(w, shift));
    g.ny = static_cast<int64_t>(cells_across(h, shift));

    // Cell ranges of the boxes, cut to the grid; empty when outside.
    struct Range {
        int64_t cx0, cx1, cy0, cy1;
    };
    std::vector<Range> ranges;
    ranges.reserve(boxes.size());
    for (const GridBox& b : boxes) {
        const int64_t bx0 = std::max(b.x0, x0), bx1 = std::min(b.x1, x1);
        const int64_t by0 = std::max(b.y0, y0), by1 = std::min(b.y1, y1);
        if (bx0 > bx1 || by0 > by1) {
            ranges.push_back(Range{0, -1, 0, -1});
            continue;
        }
        // Within the grid, so the cells are below nx and ny.
        ranges.push_back(Range{
            static_cast<int64_t>(cell_of(bx0, x0, shift)), static_cast<int64_t>(cell_of(bx1, x0, shift)),
            static_cast<int64_t>(cell_of(by0, y0, shift)), static_cast<int64_t>(cell_of(by1, y0, shift))});
    }
    const size_t n = static_cast<size_t>(g.nx) * static_cast<size_t>(g.ny);
    g.start.assign(n + 1, 0);
    for (const Range& r : ranges) {
        for (int64_t cy = r.cy0; cy <= r.cy1; ++cy) {
            for (int64_t cx = r.cx0; cx <= r.cx1; ++cx) {
                ++g.start[static_cast<size_t>(cy * g.nx + cx) + 1];
            }
        }
    }
    for (size_t c = 0; c < n; ++c) {
        g.start[c + 1] += g.start[c];
    }
    g.ids.resize(g.start[n]);
    std::vector<size_t> next(g.start.begin(), g.start.end() - 1);
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Range& r = ranges[i];
        for (int64_t cy = r.cy0; cy <= r.cy1; ++cy) {
            for (int64_t cx = r.cx0; cx <= r.cx1; ++cx) {
                g.ids[next[static_cast<size_t>(cy * g.nx + cx)]++] = boxes[i].id;
            }
        }
    }
    return g;
}

std::span<const uint32_t> grid_cell(const Grid& g, int64_t x, int64_t y) {
    if (x < g.x0 || y < g.y0) {
        return {};
    }
    const uint64_t cx = cell_of(x, g.x0, g.shift), cy = cell_of(y, g.y0, g.shift);
    if (cx >= static_cast<uint64_t>(g.nx) || cy >= static_cast<uint64_t>(g.ny)) {
        return {};
    }
    const size_t c = static_cast<size_t>(cy * static_cast<uint64_t>(g.nx) + cx);
    return {g.ids.data() + g.start[c], g.ids.data() + g.start[c + 1]};
}

} // namespace conv::mapbuild
