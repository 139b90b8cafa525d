// A square grid of integer boxes for the planar stages' point queries: each
// box is filed in every cell it touches, so the cell holding a point lists
// every box that holds the point. The cell side follows the boxes' count and
// extent (a fixed side fills up as maps grow and the scale shrinks). Internal
// to the stage files in src/planar/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace planar::detail {

struct IBox {
    int64_t x0, y0, x1, y1; // x0 <= x1, y0 <= y1
};

struct BoxGrid {
    int k = 1;                  // cell side 2^k
    int64_t cx0 = 0, cy0 = 0;   // the first column and row, in cell numbers
    uint64_t nx = 0, ny = 0;    // columns and rows
    std::vector<uint32_t> off;  // cell c lists items[off[c] .. off[c + 1])
    std::vector<uint32_t> items; // box numbers, increasing within each cell

    explicit BoxGrid(const std::vector<IBox>& boxes);

    // Column and row of a coordinate, relative to the first (may lie outside).
    __int128 col(int64_t x) const { return __int128(x >> k) - cx0; }
    __int128 row(int64_t y) const { return __int128(y >> k) - cy0; }
    // The smallest coordinate of row r.
    __int128 row_start(__int128 r) const { return (r + cy0) * (__int128(1) << k); }

    std::span<const uint32_t> cell(uint64_t c, uint64_t r) const {
        const uint64_t at = c * ny + r;
        return {items.data() + off[at], items.data() + off[at + 1]};
    }
    // The boxes that may hold (x, y): every box that does, in increasing order.
    std::span<const uint32_t> at(int64_t x, int64_t y) const {
        const __int128 c = col(x), r = row(y);
        if (c < 0 || r < 0 || c >= __int128(nx) || r >= __int128(ny)) {
            return {};
        }
        return cell(static_cast<uint64_t>(c), static_cast<uint64_t>(r));
    }
};

} // namespace planar::detail
