// Carving and polygon limits: pieces cut by convex regions in doubles with
// fixed tolerances, rounded back to the integer grid, T-junctions closed by
// inserting the new vertices into neighbouring edges.
#include "carve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>

#include "conv/py.h"
#include "walls.h"

namespace carve {

namespace {

using planar::Pt;
using planar::Ring;

// Shoelace sum in 64-bit arithmetic (wrapping, as the machine does), halved.
double area_of(const Ring& r) {
    // Unsigned because signed overflow would be undefined; negative coordinates still sum
    // correctly once cast back to int64_t. A 4 by 4 square sums to 32 or -32 depending on
    // orientation, giving area 16 either way.
    uint64_t s = 0;
    const size_t n = r.size();
    for (size_t i = 0; i < n; ++i) {
        const Pt& a = r[i];
        const Pt& b = r[(i + 1) % n];
        s += static_cast<uint64_t>(a.x) * static_cast<uint64_t>(b.y) -
             static_cast<uint64_t>(b.x) * static_cast<uint64_t>(a.y);
    }
    const int64_t v = static_cast<int64_t>(s);
    return std::fabs(static_cast<double>(v)) / 2.0;
}

double area_of(const std::vector<DP>& r) {
    double s = 0;
    const size_t n = r.size();
    for (size_t i = 0; i < n; ++i) {
        const DP& a = r[i];
        const DP& b = r[(i + 1) % n];
        s += a.x * b.y - b.x * a.y;
    }
    return std::fabs(s * 0.5);
}

// A point on a region edge and the edge's direction, turned by carve so that the region's inside
// has negative side values. d is not normalised, so side values scale with the edge length.
struct Half {
    DP p, d;
};

struct Box {
    double x0, y0, x1, y1;
};

// A ring without a number on some axis keeps reversed infinite bounds there, which the overlap
// test in carve treats as no overlap.
Box box_of(const std::vector<DP>& r) {
    const double inf = std::numeric_limits<double>::infinity();
    Box b{inf, inf, -inf, -inf};
    for (const DP& p : r) {
        if (!std::isnan(p.x)) {
            b.x0 = std::min(b.x0, p.x);
            b.x1 = std::max(b.x1, p.x);
        }
        if (!std::isnan(p.y)) {
            b.y0 = std::min(b.y0, p.y);
            b.y1 = std::max(b.y1, p.y);
        }
    }
    return b;
}

// Keeps the points whose side value s(p) = sign * l(p) is >= -1e-6.
std::vector<DP> clip(const std::vector<DP>& ring, const Half& h, double sign) {
    auto side = [&](const DP& p) { return sign * (h.d.x * (p.y - h.p.y) - h.d.y * (p.x - h.p.x)); };
    const size_t n = ring.size();
    std::vector<DP> out;
    out.reserve(n + 1);
    for (size_t i = 0; i < n; ++i) {
        const DP& a = ring[i];
        const DP& b = ring[(i + 1) % n];
        const double sa = side(a), sb = side(b);
        const bool ka = sa >= -1e-6, kb = sb >= -1e-6;
        if (ka) {
            out.push_back(a);
        }
        if (ka != kb && std::fabs(sa - sb) > 1e-12) {
            // Calling with the opposite sign negates both sa and sb, so f comes out the same and
            // the two parts of a cut edge share exactly the same crossing point.
            const double f = sa / (sa - sb);
            out.push_back(DP{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f});
        }
    }
    return out;
}

struct Prepared {
    std::vector<Half> halves;
    Box box;
};

// One part of an input piece in doubles while the regions are applied. Once cut is set, the ring
// is what gets rounded at the end; until then the original integer piece is used through its
// index.
struct Fragment {
    std::vector<DP> ring;
    uint64_t id;
    bool cut;
    size_t piece; // the input piece, for fragments never cut
};

std::vector<DP> to_double(const Ring& r) {
    std::vector<DP> out;
    out.reserve(r.size());
    for (const Pt& p : r) {
        out.push_back(DP{static_cast<double>(p.x), static_cast<double>(p.y)});
    }
    return out;
}

// A cut fragment back on the integer grid, or none when it degenerates.
std::optional<Ring> to_int(const std::vector<DP>& r) {
    Ring out;
    for (const DP& p : r) {
        Pt q{conv::py::round_i64(p.x), conv::py::round_i64(p.y)};
        // Rounding can merge neighbours: a strip from x = 0 to 0.4 and 100 high has area 40, yet
        // its four corners collapse to two points and it is dropped below.
        if (!out.empty() && out.back() == q) {
            continue;
        }
        out.push_back(q);
    }
    while (out.size() >= 2 && out.front() == out.back()) {
        if (out.size() == 2) {
            return std::nullopt;
        }
        out.pop_back();
    }
    if (out.size() < 3 || area_of(out) <= 4.0) {
        return std::nullopt;
    }
    return out;
}

int64_t cell512(int64_t v) {
    // The shift also floors negatives: -1 gives cell -1, where -1 / 512 would give 0.
    return v >> 9;
} // floor division by 512

// Vertices of cut rings by 512-unit cell. The map is ordered by column and then row, which lets
// insert_into start at the first wanted row of a column and walk on until the column or row range
// ends.
struct Junctions {
    std::map<std::pair<int64_t, int64_t>, std::vector<Pt>> grid;

    // The ring with every filed point that lies within 1 unit of an edge's
    // inside inserted into that edge, ordered along it.
    Ring insert_into(const Ring& ring) const {
        Ring out;
        const size_t n = ring.size();
        for (size_t i = 0; i < n; ++i) {
            const Pt a = ring[i];
            const Pt b = ring[(i + 1) % n];
            out.push_back(a);
            const int64_t dx = b.x - a.x, dy = b.y - a.y;
            const double L = walls::py_hypot(static_cast<double>(dx), static_cast<double>(dy));
            // Also keeps zero-length edges out of the divisions by L below.
            if (L < 1.0) {
                continue;
            }
            // Ordered by t first, so the points come out in the direction of the edge; a point met
            // twice is held once.
            std::set<std::tuple<double, int64_t, int64_t>> taken;
            // One cell of margin on each side, since a point within 1 unit of the edge may be
            // filed next door: for an edge along x = 512, a vertex at x = 511 is in cell 0, not 1.
            const int64_t cx0 = cell512(std::min(a.x, b.x)) - 1, cx1 = cell512(std::max(a.x, b.x)) + 1;
            const int64_t cy0 = cell512(std::min(a.y, b.y)) - 1, cy1 = cell512(std::max(a.y, b.y)) + 1;
            for (int64_t cx = cx0; cx <= cx1; ++cx) {
                for (auto it = grid.lower_bound({cx, cy0});
                     it != grid.end() && it->first.first == cx && it->first.second <= cy1; ++it) {
                    for (const Pt& q : it->second) {
                        if (q == a || q == b) {
                            continue;
                        }
                        // t is the position along the edge, 0 at a and 1 at b. For the edge (0, 0)
                        // to (100, 0), the point (40, 1) has t = 0.4 and dist = 1 and is inserted;
                        // (40, 2) is too far away.
                        const double t = static_cast<double>((q.x - a.x) * dx + (q.y - a.y) * dy) / (L * L);
                        const double dist =
                            std::fabs(static_cast<double>((q.y - a.y) * dx - (q.x - a.x) * dy)) / L;
                        if (t > 0 && t < 1 && dist <= 1.0) {
                            taken.insert({t, q.x, q.y});
                        }
                    }
                }
            }
            for (const auto& [t, x, y] : taken) {
                out.push_back(Pt{x, y});
            }
        }
        return out;
    }
};

} // namespace

// Tries diagonals that join points about half a ring apart, keeps the one whose smaller part is
// largest, and recurses into both parts. Both have fewer points than the ring, so the recursion
// ends.
std::vector<Ring> split8(const Ring& ring) {
    const size_t n = ring.size();
    if (n <= 8) {
        if (n == 0 || area_of(ring) < 32.0) {
            return {};
        }
        return {ring};
    }
    double best = 0;
    bool have = false;
    Ring bestA, bestB;
    const size_t kend = std::min(n / 2 + 3, n - 1);
    for (size_t i = 0; i < n; ++i) {
        // A gets k + 1 points and B gets n - k + 1, because both ends of the diagonal belong to
        // both. For n = 9, k runs from 2 to 6, so a part has at most 8 points.
        for (size_t k = n / 2 - 2; k < kend; ++k) {
            const size_t j = (i + k) % n;
            Ring A, B;
            // When the walk from i to j passes the end of the ring, A is the part that wraps
            // around; otherwise B is.
            if (i < j) {
                A.assign(ring.begin() + static_cast<ptrdiff_t>(i),
                         ring.begin() + static_cast<ptrdiff_t>(j) + 1);
                B.assign(ring.begin() + static_cast<ptrdiff_t>(j), ring.end());
                B.insert(B.end(), ring.begin(), ring.begin() + static_cast<ptrdiff_t>(i) + 1);
            } else {
                A.assign(ring.begin() + static_cast<ptrdiff_t>(i), ring.end());
                A.insert(A.end(), ring.begin(), ring.begin() + static_cast<ptrdiff_t>(j) + 1);
                B.assign(ring.begin() + static_cast<ptrdiff_t>(j),
                         ring.begin() + static_cast<ptrdiff_t>(i) + 1);
            }
            const double score = std::min(area_of(A), area_of(B));
            // The strict comparison keeps the first diagonal among equals, so the result depends
            // on where the ring starts.
            if (!have || score > best) {
                have = true;
                best = score;
                bestA = std::move(A);
                bestB = std::move(B);
            }
        }
    }
    // If even the best diagonal leaves a part under 32, nothing of this ring is returned, the
    // larger part included.
    if (best < 32.0) {
        return {};
    }
    std::vector<Ring> out = split8(bestA);
    for (Ring& r : split8(bestB)) {
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<Ring> fix_convex(const Ring& ring) {
    Ring kept;
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        // Compared with the previous point cyclically, so a last point equal to the first counts
        // as a repeat too.
        if (!(ring[i] == ring[(i + n - 1) % n])) {
            kept.push_back(ring[i]);
        }
    }
    if (kept.size() < 3) {
        return std::nullopt;
    }
    double perimeter = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        const Pt& a = kept[i];
        const Pt& b = kept[(i + 1) % kept.size()];
        perimeter += walls::py_hypot(static_cast<double>(b.x - a.x), static_cast<double>(b.y - a.y));
    }
    // For a long strip the ratio is close to its width: 100 by 2 gives 400 / 204, about 1.96, and
    // is refused; 100 by 4 gives 800 / 208, about 3.85, and is kept.
    if (perimeter == 0.0 || 2.0 * area_of(kept) / perimeter < 3.0) {
        return std::nullopt;
    }
    return kept;
}

// Works in three stages: fragments are cut in doubles, one region after another; cut ones are
// rounded to integers; then their vertices are inserted into the edges of touching rings. Regions
// apply in input order and a part handed to one is not cut again, so where regions overlap the
// earlier one wins.
std::vector<planar::Piece> carve(const std::vector<planar::Piece>& pieces,
                                 const std::vector<Region>& regions) {
    // Regions as half-planes facing their centroid, with their boxes.
    std::unordered_set<uint64_t> region_ids;
    std::vector<std::pair<const Region*, Prepared>> cutters;
    for (const Region& r : regions) {
        region_ids.insert(r.id);
        const size_t n = r.ring.size();
        if (n < 3) {
            continue;
        }
        // The mean of the corners lies inside a convex ring, so its side of an edge tells which
        // side is the inside, whatever the ring's orientation.
        DP c{0, 0};
        for (const DP& p : r.ring) {
            c.x += p.x;
            c.y += p.y;
        }
        c.x /= static_cast<double>(n);
        c.y /= static_cast<double>(n);
        Prepared prep{{}, box_of(r.ring)};
        for (size_t i = 0; i < n; ++i) {
            const DP P = r.ring[i];
            DP d{r.ring[(i + 1) % n].x - P.x, r.ring[(i + 1) % n].y - P.y};
            // A repeated point gives no direction; as a half-plane it would
            // keep a whole copy of the fragment on both sides.
            if (d.x == 0.0 && d.y == 0.0) {
                continue;
            }
            if ((c.y - P.y) * d.x > (c.x - P.x) * d.y) {
                d = DP{-d.x, -d.y};
            }
            prep.halves.push_back(Half{P, d});
        }
        cutters.push_back({&r, std::move(prep)});
    }
    // Fragments cut region by region, in place.
    std::vector<Fragment> frags;
    frags.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        frags.push_back(Fragment{to_double(pieces[i].ring), pieces[i].id, false, i});
    }
    for (const auto& [region, prep] : cutters) {
        std::vector<Fragment> next;
        next.reserve(frags.size());
        for (Fragment& f : frags) {
            // Covers both input pieces that already carry a region id and the inside parts made by
            // earlier regions in this loop.
            if (region_ids.count(f.id)) {
                next.push_back(std::move(f));
                continue;
            }
            const Box fb = box_of(f.ring);
            const Box& rb = prep.box;
            // Boxes that merely touch count as apart, so a region sharing only a border leaves the
            // fragment uncut.
            if (fb.x1 <= rb.x0 || fb.x0 >= rb.x1 || fb.y1 <= rb.y0 || fb.y0 >= rb.y1) {
                next.push_back(std::move(f));
                continue;
            }
            // Cutting works on a copy because f must still be intact if the region turns out to
            // miss it.
            std::vector<DP> cur = f.ring;
            std::vector<std::vector<DP>> outs;
            bool whole = false;
            // Each half-plane splits off what lies outside it and the rest goes on to the next. A
            // 100 by 100 square with a 20 by 20 region in its middle, starting at the bottom edge
            // and going counterclockwise, gives outside parts of 4000, 2400, 2400 and 800, and
            // leaves 400 inside.
            for (const Half& h : prep.halves) {
                std::vector<DP> out = clip(cur, h, 1.0);
                if (out.size() >= 3 && area_of(out) > 4.0) {
                    outs.push_back(std::move(out));
                }
                cur = clip(cur, h, -1.0);
                if (cur.size() < 3) {
                    whole = true;
                    break;
                }
            }
            // Overlapping boxes do not prove overlap. If nothing sizeable is inside, the outside
            // parts are discarded and the fragment stays in one piece. The negated comparison also
            // sends a NaN area this way.
            if (whole || !(area_of(cur) > 4.0)) {
                next.push_back(std::move(f));
                continue;
            }
            for (std::vector<DP>& o : outs) {
                next.push_back(Fragment{std::move(o), f.id, true, f.piece});
            }
            next.push_back(Fragment{std::move(cur), region->id, true, f.piece});
        }
        frags = std::move(next);
    }
    // Back to integers.
    std::vector<planar::Piece> result;
    std::vector<char> was_cut;
    for (const Fragment& f : frags) {
        if (!f.cut) {
            // Taken from the input rather than converted back, so uncut pieces keep their exact
            // coordinates.
            result.push_back(pieces[f.piece]);
            was_cut.push_back(0);
        } else if (auto r = to_int(f.ring)) {
            result.push_back(planar::Piece{std::move(*r), f.id});
            was_cut.push_back(1);
        }
    }
    // Without a surviving cut ring there are no new vertices to hand to neighbours.
    if (std::find(was_cut.begin(), was_cut.end(), 1) == was_cut.end()) {
        return result;
    }
    // Junctions: the vertices of the cut rings, in 512-unit cells.
    std::vector<Pt> verts;
    for (size_t i = 0; i < result.size(); ++i) {
        if (was_cut[i]) {
            verts.insert(verts.end(), result[i].ring.begin(), result[i].ring.end());
        }
    }
    std::sort(verts.begin(), verts.end());
    // Neighbouring fragments share corners; sorting first lets unique remove them all, so each
    // vertex is filed once.
    verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
    Junctions j;
    for (const Pt& p : verts) {
        j.grid[{cell512(p.x), cell512(p.y)}].push_back(p);
    }
    // Rings that gain vertices pass through the polygon limits again.
    std::vector<planar::Piece> out;
    out.reserve(result.size());
    for (planar::Piece& p : result) {
        // Applied to uncut pieces as well, since they may border a cut ring.
        Ring ring = j.insert_into(p.ring);
        // insert_into only adds points, so an equal size means an unchanged ring, which skips the
        // polygon limits.
        if (ring.size() == p.ring.size()) {
            out.push_back(std::move(p));
            continue;
        }
        // Inserted points can push a ring past 8 vertices, so one piece may become several with
        // the same id, or none if its parts are too small or too thin.
        for (const Ring& part : split8(ring)) {
            if (auto fixed = fix_convex(part)) {
                out.push_back(planar::Piece{std::move(*fixed), p.id});
            }
        }
    }
    return out;
}

} // namespace carve
