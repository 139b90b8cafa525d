// The box grid of the planar stages: cell side from the boxes' count and extent.
#include "planar/grid.h"

#include <algorithm>

namespace planar::detail {

namespace {

uint64_t span(int64_t lo, int64_t hi, int k) {
    return static_cast<uint64_t>((hi >> k) - (lo >> k)) + 1;
}

} // namespace

BoxGrid::BoxGrid(const std::vector<IBox>& boxes) {
    const size_t n = boxes.size();
    if (n == 0) {
        off.assign(1, 0);
        return;
    }
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const IBox& b : boxes) {
        x0 = std::min(x0, b.x0);
        y0 = std::min(y0, b.y0);
        x1 = std::max(x1, b.x1);
        y1 = std::max(y1, b.y1);
    }
    // About one cell per box to start with (k >= 1 keeps every shifted
    // difference inside 64 bits); then coarser while boxes are filed more
    // than a few times each on average.
    const unsigned __int128 most_cells = 2 * static_cast<unsigned __int128>(n) + 16;
    k = 1;
    while (k < 62 && static_cast<unsigned __int128>(span(x0, x1, k)) * span(y0, y1, k) > most_cells) {
        ++k;
    }
    for (; k < 62; ++k) {
        uint64_t filed = 0;
        for (const IBox& b : boxes) {
            filed += span(b.x0, b.x1, k) * span(b.y0, b.y1, k);
        }
        if (filed <= 4 * n + 64) {
            break;
        }
    }
    cx0 = x0 >> k;
    cy0 = y0 >> k;
    nx = span(x0, x1, k);
    ny = span(y0, y1, k);
    // Counts, then offsets, then the boxes in increasing order.
    off.assign(nx * ny + 1, 0);
    for (const IBox& b : boxes) {
        for (int64_t c = (b.x0 >> k) - cx0; c <= (b.x1 >> k) - cx0; ++c) {
            for (int64_t r = (b.y0 >> k) - cy0; r <= (b.y1 >> k) - cy0; ++r) {
                ++off[static_cast<uint64_t>(c) * ny + static_cast<uint64_t>(r) + 1];
            }
        }
    }
    for (size_t c = 1; c < off.size(); ++c) {
        off[c] += off[c - 1];
    }
    items.resize(off.back());
    std::vector<uint32_t> fill(off.begin(), off.end() - 1);
    for (size_t i = 0; i < n; ++i) {
        const IBox& b = boxes[i];
        for (int64_t c = (b.x0 >> k) - cx0; c <= (b.x1 >> k) - cx0; ++c) {
            for (int64_t r = (b.y0 >> k) - cy0; r <= (b.y1 >> k) - cy0; ++r) {
                items[fill[static_cast<uint64_t>(c) * ny + static_cast<uint64_t>(r)]++] = static_cast<uint32_t>(i);
            }
        }
    }
}

} // namespace planar::detail
