// Hole bridging and ear clipping: one ring per face, cut into triangles with
// exact 128-bit orientation tests.
#include "planar.h"

#include <algorithm>
#include <cmath>

namespace planar {

namespace {

using i128 = __int128;

std::optional<Ring> bridge_one(const Ring& ring, const Ring& hole) {
    // M, the hole vertex of largest X, then smallest Y; a ray from it to +X.
    size_t m = 0;
    for (size_t k = 1; k < hole.size(); ++k) {
        if (hole[k].x > hole[m].x || (hole[k].x == hole[m].x && hole[k].y < hole[m].y)) {
            m = k;
        }
    }
    const Pt M = hole[m];
    const double mx = double(M.x);
    const size_t n = ring.size();
    std::optional<size_t> hit;
    double best = 0;
    for (size_t i = 0; i < n; ++i) {
        const Pt& a = ring[i];
        const Pt& b = ring[i + 1 == n ? 0 : i + 1];
        if (M.y < std::min(a.y, b.y) || M.y > std::max(a.y, b.y)) {
            continue;
        }
        double xc;
        if (a.y != b.y) {
            xc = double(a.x) + double((i128(M.y) - a.y) * (i128(b.x) - a.x)) / double(i128(b.y) - a.y);
        } else {
            const int64_t lo = std::min(a.x, b.x);
            if (lo < M.x) {
                continue;
            }
            xc = double(lo);
        }
        if (xc >= mx && (!hit || xc < best)) {
            hit = i;
            best = xc;
        }
    }
    if (!hit) {
        return std::nullopt;
    }
    // The bridge vertex: the hit edge's right end, or the ring vertex seen at
    // the smallest angle inside the triangle M, I, P.
    const Pt& ea = ring[*hit];
    const Pt& eb = ring[(*hit + 1) % n];
    const size_t pi = eb.x > ea.x ? (*hit + 1) % n : *hit;
    const Pt P = ring[pi];
    size_t bridge = pi;
    if (!(best == double(P.x) && M.y == P.y)) {
        const double iy = double(M.y);
        auto angle = [&](const Pt& r) { return std::fabs(std::atan2(double(r.y - M.y), double(r.x - M.x))); };
        auto dist2 = [&](const Pt& r) {
            const i128 dx = i128(r.x) - M.x, dy = i128(r.y) - M.y;
            return dx * dx + dy * dy;
        };
        double best_angle = angle(P);
        i128 best_dist = dist2(P);
        for (size_t k = 0; k < n; ++k) {
            const Pt& r = ring[k];
            if (r.x < M.x || r == P) {
                continue;
            }
            const double rx = double(r.x), ry = double(r.y);
            // Side tests of the triangle M, I, P in doubles.
            auto side = [&](double ax, double ay, double bx, double by) {
                return (bx - ax) * (ry - ay) - (by - ay) * (rx - ax);
            };
            const double s1 = side(mx, iy, best, iy), s2 = side(best, iy, double(P.x), double(P.y)),
                         s3 = side(double(P.x), double(P.y), mx, iy);
            if (!((s1 > 0 && s2 > 0 && s3 > 0) || (s1 < 0 && s2 < 0 && s3 < 0))) {
                continue;
            }
            const double a = angle(r);
            const i128 d = dist2(r);
            if (a < best_angle || (a == best_angle && d < best_dist)) {
                bridge = k;
                best_angle = a;
                best_dist = d;
            }
        }
    }
    // Splice the hole in, closing it back at M and the bridge vertex.
    Ring out;
    out.reserve(n + hole.size() + 2);
    out.insert(out.end(), ring.begin(), ring.begin() + static_cast<ptrdiff_t>(bridge) + 1);
    out.insert(out.end(), hole.begin() + static_cast<ptrdiff_t>(m), hole.end());
    out.insert(out.end(), hole.begin(), hole.begin() + static_cast<ptrdiff_t>(m));
    out.push_back(hole[m]);
    out.insert(out.end(), ring.begin() + static_cast<ptrdiff_t>(bridge), ring.end());
    return out;
}

} // namespace

std::optional<Ring> bridge(const Ring& face, const std::vector<Ring>& holes) {
    std::vector<const Ring*> order;
    for (const Ring& h : holes) {
        order.push_back(&h);
    }
    auto max_x = [](const Ring* r) {
        int64_t m = (*r)[0].x;
        for (const Pt& p : *r) {
            m = std::max(m, p.x);
        }
        return m;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](const Ring* a, const Ring* b) { return max_x(a) > max_x(b); });
    Ring ring = face;
    for (const Ring* h : order) {
        auto next = bridge_one(ring, *h);
        if (!next) {
            return std::nullopt;
        }
        ring = std::move(*next);
    }
    return ring;
}

namespace {

// What the last full look at a corner found, valid while its neighbours
// are the same: not convex (cross <= 0), or blocked by a point that is
// still in the list. Removing points only unblocks corners, so a corner
// whose blocker is still there is still blocked.
enum : uint8_t { UNKNOWN, REFLEX, STRAIGHT, BLOCKED };
struct Seen {
    uint32_t u = UINT32_MAX, w = UINT32_MAX, blocker = 0;
    uint8_t state = UNKNOWN;
};

struct ClipScratch {
    std::vector<uint32_t> list;
    std::vector<char> alive;
    std::vector<Seen> seen;
    std::vector<uint32_t> by_x; // the ring's points by x (then number)
    std::vector<int64_t> xs;    // their x, in that order
};

// Rings of more points than this look for blockers among the points of the
// corner's x range only (any blocker will do: which one is kept changes
// nothing but when the corner is looked at again).
constexpr size_t SORTED_FROM = 96;

// Ear clipping with orientation tests in machine integers I: 128 bits in
// general; 64 bits when every coordinate lies below 2^30 in magnitude, where
// differences stay below 2^31 and each product and sum of two below 2^63.
template <class I>
std::optional<std::vector<Tri>> clip(const Ring& ring) {
    auto cross = [](I sx, I sy, I tx, I ty) { return sx * ty - sy * tx; };
    // cross(b - a, c - a)
    auto orient = [&](const Pt& a, const Pt& b, const Pt& c) {
        return cross(I(b.x) - a.x, I(b.y) - a.y, I(c.x) - a.x, I(c.y) - a.y);
    };
    const size_t n = ring.size();
    std::vector<Tri> tris;
    tris.reserve(n < 3 ? 0 : n - 2);
    // Working lists reused from call to call on this thread: a level clips
    // thousands of rings.
    thread_local ClipScratch scratch;
    std::vector<uint32_t>& list = scratch.list;
    list.resize(n);
    for (size_t i = 0; i < n; ++i) {
        list[i] = static_cast<uint32_t>(i);
    }
    std::vector<char>& alive = scratch.alive;
    alive.assign(n, 1);
    std::vector<Seen>& seen = scratch.seen;
    seen.assign(n, Seen{});
    std::vector<uint32_t>& by_x = scratch.by_x;
    std::vector<int64_t>& xs = scratch.xs;
    const bool sorted = n > SORTED_FROM;
    if (sorted) {
        by_x.assign(list.begin(), list.end());
        std::sort(by_x.begin(), by_x.end(), [&](uint32_t a, uint32_t b) {
            return ring[a].x < ring[b].x || (ring[a].x == ring[b].x && a < b);
        });
        xs.resize(n);
        for (size_t k = 0; k < n; ++k) {
            xs[k] = ring[by_x[k]].x;
        }
    }

    // A point of the list blocking the corner (u, v, w), if any.
    auto blocker = [&](uint32_t iu, uint32_t iv, uint32_t iw) -> std::optional<uint32_t> {
        const Pt &u = ring[iu], &v = ring[iv], &w = ring[iw];
        const int64_t x0 = std::min({u.x, v.x, w.x}), x1 = std::max({u.x, v.x, w.x});
        const int64_t y0 = std::min({u.y, v.y, w.y}), y1 = std::max({u.y, v.y, w.y});
        const I uwx = I(u.x) - w.x, uwy = I(u.y) - w.y;
        const I len = uwx * uwx + uwy * uwy;
        // Whether p, a point of the list, blocks the corner.
        auto blocks = [&](uint32_t ip) __attribute__((always_inline)) {
            const Pt& p = ring[ip];
            // Every blocker lies in the triangle's closed box.
            if (p.x < x0 || p.x > x1 || p.y < y0 || p.y > y1) {
                return false;
            }
            if (ip == iu || ip == iv || ip == iw || p == u || p == v || p == w) {
                return false;
            }
            const I c1 = cross(uwx, uwy, I(p.x) - w.x, I(p.y) - w.y);
            const I c2 = orient(u, v, p);
            const I c3 = orient(v, w, p);
            if (c1 >= 1 && c2 >= 1 && c3 >= 1) {
                return true;
            }
            if (c1 == 0 && c2 >= 0 && c3 >= 0) {
                const I d = (I(p.x) - w.x) * uwx + (I(p.y) - w.y) * uwy;
                if (d > 0 && d < len) {
                    return true;
                }
            }
            return false;
        };
        if (sorted) {
            for (size_t k = static_cast<size_t>(std::lower_bound(xs.begin(), xs.end(), x0) - xs.begin());
                 k < n && xs[k] <= x1; ++k) {
                const uint32_t ip = by_x[k];
                if (alive[ip] && blocks(ip)) {
                    return ip;
                }
            }
            return std::nullopt;
        }
        for (uint32_t ip : list) {
            if (blocks(ip)) {
                return ip;
            }
        }
        return std::nullopt;
    };

    while (list.size() > 3) {
        const size_t m = list.size();
        bool cut = false;
        for (size_t k = 0; k < m; ++k) {
            const uint32_t iu = list[k == 0 ? m - 1 : k - 1], iv = list[k], iw = list[k + 1 == m ? 0 : k + 1];
            Seen& s = seen[iv];
            if (s.u == iu && s.w == iw &&
                (s.state == REFLEX || s.state == STRAIGHT || (s.state == BLOCKED && alive[s.blocker]))) {
                continue;
            }
            s.u = iu;
            s.w = iw;
            const I c = orient(ring[iu], ring[iv], ring[iw]);
            if (c <= 0) {
                s.state = c == 0 ? STRAIGHT : REFLEX;
                continue;
            }
            if (auto b = blocker(iu, iv, iw)) {
                s.state = BLOCKED;
                s.blocker = *b;
                continue;
            }
            tris.push_back(Tri{iu, iv, iw});
            alive[iv] = 0;
            list.erase(list.begin() + static_cast<ptrdiff_t>(k));
            cut = true;
            break;
        }
        if (cut) {
            continue;
        }
        // No ear: drop the first straight corner.
        bool dropped = false;
        for (size_t k = 0; k < m; ++k) {
            const uint32_t iu = list[k == 0 ? m - 1 : k - 1], iv = list[k], iw = list[k + 1 == m ? 0 : k + 1];
            if (orient(ring[iu], ring[iv], ring[iw]) == 0) {
                alive[iv] = 0;
                list.erase(list.begin() + static_cast<ptrdiff_t>(k));
                dropped = true;
                break;
            }
        }
        if (!dropped) {
            return std::nullopt;
        }
    }
    if (list.size() == 3 && orient(ring[list[0]], ring[list[1]], ring[list[2]]) >= 1) {
        tris.push_back(Tri{list[0], list[1], list[2]});
    }
    return tris;
}

} // namespace

std::optional<std::vector<Tri>> ear_clip(const Ring& ring) {
    constexpr int64_t LIMIT = int64_t(1) << 30;
    const bool narrow = std::all_of(ring.begin(), ring.end(), [](const Pt& p) {
        return p.x > -LIMIT && p.x < LIMIT && p.y > -LIMIT && p.y < LIMIT;
    });
    return narrow ? clip<int64_t>(ring) : clip<i128>(ring);
}

} // namespace planar
