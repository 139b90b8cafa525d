// Half-plane clipping and grid filing of BSP subsector polygons.
#include "bsp.h"

#include <cmath>
#include <limits>

#include "conv/py.h"

namespace bsp {

// Cuts polygons by directed lines and files finished ones in a hash grid of 256-unit cells. clip
// is clip_into with a fresh buffer; split_into makes both halves in one walk and has to give the
// points two clip_into calls would, so tolerances and crossing formula must change in both
// together. For filing, cell_box turns a polygon's bounds into cells through cell_of, and file
// appends the index under them. No state is kept here: the grid belongs to the caller.
Poly clip(const Poly& poly, double x, double y, double dx, double dy) {
    Poly out;
    out.reserve(poly.size() + 1);
    clip_into(poly, x, y, dx, dy, out);
    return out;
}

void clip_into(const Poly& poly, double x, double y, double dx, double dy, Poly& out) {
    const size_t n = poly.size();
    out.clear();
    if (n == 0) {
        return;
    }
    // Positive to the right: for direction (0, 1) through the origin, the point (1, 0) gives 1.
    // The value grows with the length of (dx, dy), so the tolerance below is not a distance.
    auto side = [&](const P& p) { return dy * (p.x - x) - dx * (p.y - y); };
    // Each corner's side value is worked out once and carried to the next edge.
    const double first = side(poly[0]);
    double la = first;
    for (size_t i = 0; i < n; ++i) {
        const P& a = poly[i];
        const bool last = i + 1 == n;
        const P& b = poly[last ? 0 : i + 1];
        const double lb = last ? first : side(b);
        const bool ka = la >= -1e-6, kb = lb >= -1e-6;
        if (ka) {
            out.push_back(a);
        }
        // The second test keeps the division away from a near-zero divisor. With la = 3 and lb =
        // -1, f is 0.75, three quarters of the way from a to b.
        if (ka != kb && std::fabs(la - lb) > 1e-12) {
            const double f = la / (la - lb);
            out.push_back(P{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f});
        }
        la = lb;
    }
}

void split_into(const Poly& poly, double x, double y, double dx, double dy, double bdx, double bdy, Poly& front,
                Poly& back) {
    const size_t n = poly.size();
    front.clear();
    back.clear();
    if (n == 0) {
        return;
    }
    auto side = [&](const P& p) { return dy * (p.x - x) - dx * (p.y - y); };
    // A nonzero back side value is the exact negation of the front one; only
    // a zero is worked out again, for its sign, which a crossing can carry.
    auto back_side = [&](const P& p, double s) { return s != 0 ? -s : bdy * (p.x - x) - bdx * (p.y - y); };
    const double first = side(poly[0]);
    const double first_back = back_side(poly[0], first);
    double la = first, ba = first_back;
    for (size_t i = 0; i < n; ++i) {
        const P& a = poly[i];
        const bool last = i + 1 == n;
        const P& b = poly[last ? 0 : i + 1];
        const double lb = last ? first : side(b);
        const double bb = last ? first_back : back_side(b, lb);
        const bool fa = la >= -1e-6, fb = lb >= -1e-6;
        // Tested apart from the front: a corner with la = 5e-7 passes both tests and goes into
        // both halves, and an edge may then cross for one half but not the other.
        const bool ka = ba >= -1e-6, kb = bb >= -1e-6;
        if (fa) {
            front.push_back(a);
        }
        if (ka) {
            back.push_back(a);
        }
        if (fa != fb && std::fabs(la - lb) > 1e-12) {
            const double f = la / (la - lb);
            front.push_back(P{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f});
        }
        if (ka != kb && std::fabs(ba - bb) > 1e-12) {
            const double f = ba / (ba - bb);
            back.push_back(P{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f});
        }
        la = lb;
        ba = bb;
    }
}

std::size_t CellHash::operator()(const std::pair<int64_t, int64_t>& c) const {
    // Unsigned, so the products wrap by definition, also for negative cells; the shifts bring high
    // bits down into the low ones.
    uint64_t h = static_cast<uint64_t>(c.first) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(c.second);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
}

std::pair<int64_t, int64_t> cell_of(double x, double y) {
    // The factor is exactly 1/256. floor keeps negatives apart from zero: x = -1 is in cell -1, x
    // = 255 in cell 0.
    return {conv::py::sat_i64(std::floor(x * 0.00390625)), conv::py::sat_i64(std::floor(y * 0.00390625))};
}

std::optional<CellBox> cell_box(const Poly& poly) {
    if (poly.empty()) {
        return std::nullopt;
    }
    const double inf = std::numeric_limits<double>::infinity();
    double x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
    for (const P& p : poly) {
        if (!std::isnan(p.x)) {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
        }
        if (!std::isnan(p.y)) {
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
    }
    const auto [cx0, cy0] = cell_of(x0, y0);
    const auto [cx1, cy1] = cell_of(x1, y1);
    // An axis without a number still has its starting infinities, so its first cell lies past its
    // last.
    if (cx1 < cx0 || cy1 < cy0) {
        return std::nullopt;
    }
    return CellBox{cx0, cy0, cx1, cy1};
}

void file(Grid& grid, std::size_t index, const Poly& poly) {
    const std::optional<CellBox> box = cell_box(poly);
    if (!box) {
        return;
    }
    // The end is tested after the body, so cx is not stepped past box->x1, even at the largest
    // int64_t. This relies on cell_box returning no reversed box.
    for (int64_t cx = box->x0;; ++cx) {
        for (int64_t cy = box->y0;; ++cy) {
            grid[{cx, cy}].push_back(index);
            if (cy == box->y1) {
                break;
            }
        }
        if (cx == box->x1) {
            break;
        }
    }
}

} // namespace bsp
