// BSP subsector clipping in map units: the half-plane clip the BSP walk cuts
// polygons with, and the coarse grid it files finished polygons into. Pure,
// safe on any worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bsp {

struct P {
    double x, y;
    bool operator==(const P&) const = default;
};

// Closed implicitly from the last point back to the first.
using Poly = std::vector<P>;

// The part of `poly` on the right-hand side of the directed line through
// (x, y) with direction (dx, dy), points with side value >= -1e-6 kept. The
// result may hold fewer than 3 points (nothing left) and is not deduplicated.
Poly clip(const Poly& poly, double x, double y, double dx, double dy);
// The same into `out` (its buffer reused; must not be `poly`).
void clip_into(const Poly& poly, double x, double y, double dx, double dy, Poly& out);
// Both halves at once, the same points bit for bit as clip_into with (dx, dy)
// into `front` and with (bdx, bdy) into `back`; (bdx, bdy) must be (-dx, -dy)
// up to the sign of a zero. Neither output may be `poly`.
void split_into(const Poly& poly, double x, double y, double dx, double dy, double bdx, double bdy, Poly& front,
                Poly& back);

struct CellHash {
    std::size_t operator()(const std::pair<int64_t, int64_t>& c) const;
};

// 256-unit cells (floor(x / 256), floor(y / 256)) -> polygon indices in
// filing order.
using Grid = std::unordered_map<std::pair<int64_t, int64_t>, std::vector<std::size_t>, CellHash>;

// The first and last cell on each axis that a polygon's bounding box
// touches, NaN coordinates ignored; none for an empty polygon or one without
// a number on some axis.
struct CellBox {
    int64_t x0, y0, x1, y1;
};
std::optional<CellBox> cell_box(const Poly& poly);

// Files `index` under every cell of the polygon's cell_box.
void file(Grid& grid, std::size_t index, const Poly& poly);

// The cell of a point.
std::pair<int64_t, int64_t> cell_of(double x, double y);

} // namespace bsp
