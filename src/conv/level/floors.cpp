// Level conversion, step F: the level's floor as convex sector pieces, taken
// from the exact planar subdivision when it covers the BSP cells' area, else
// from the cells themselves welded to a shared grid; then carved by the
// polyobjects' hulls. Also the slope table of the Plane_Align lines.
#include "conv/level/steps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "carve.h"
#include "conv/py.h"
#include "walls.h"

namespace conv::level {

namespace {

using Pt = planar::Pt;
using Ring = std::vector<Pt>;

// The standard library has no hash for a pair, so the two square coordinates are combined here.
// Multiplication binds tighter than ^, so the first coordinate is spread over the word before the
// second is mixed in. Where std::hash returns the integer itself, a plain XOR would send all
// squares with equal coordinates to 0.
struct SquareHash {
    std::size_t operator()(const std::pair<int64_t, int64_t>& k) const {
        return std::hash<int64_t>{}(k.first) * 0x9E3779B97F4A7C15ULL ^ std::hash<int64_t>{}(k.second);
    }
};
template <class V> using Squares = std::unordered_map<std::pair<int64_t, int64_t>, V, SquareHash>;

// Shoelace sum, left undivided so that it stays an exact integer. The sign follows the winding, so
// callers that want a size take abs128. The square (0,0), (8,0), (8,8), (0,8) gives 128 for an
// area of 64; an empty ring gives 0. The products are 128 bits wide because two 64-bit coordinates
// can overflow 64 bits when multiplied.
__int128 twice_area(const Ring& r) {
    __int128 s = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const Pt& a = r[i];
        const Pt& b = r[(i + 1) % r.size()];
        s += static_cast<__int128>(a.x) * b.y - static_cast<__int128>(b.x) * a.y;
    }
    return s;
}

__int128 abs128(__int128 v) {
    return v < 0 ? -v : v;
}

// Sums the cells in map units, not piece units. The absolute value is taken per cell, so cells of
// opposite winding do not cancel out.
double area_of(const std::vector<Cell>& cells) {
    double total = 0;
    for (const Cell& c : cells) {
        double s = 0;
        for (size_t i = 0; i < c.polygon.size(); ++i) {
            const bsp::P& a = c.polygon[i];
            const bsp::P& b = c.polygon[(i + 1) % c.polygon.size()];
            s += a.x * b.y - b.x * a.y;
        }
        total += std::fabs(s / 2);
    }
    return total;
}

// ---- exact pieces -------------------------------------------------------------

// The cells' polygons are lent to the subdivision's input and given back
// after it, rather than copied.
std::vector<Piece> exact_pieces(Work& w) {
    planar::Input in;
    in.verts.reserve(w.map.vertices.size());
    for (const auto& v : w.map.vertices) {
        in.verts.push_back(bsp::P{v.x, v.y});
    }
    in.lines.reserve(w.map.lines.size());
    for (const auto& l : w.map.lines) {
        in.lines.emplace_back(static_cast<uint32_t>(l.v1), static_cast<uint32_t>(l.v2));
    }
    in.cells.reserve(w.cells.size());
    // From here until the loop after planar_pieces, the polygons in w.cells are moved from and
    // must not be read.
    for (Cell& c : w.cells) {
        in.cells.push_back(planar::Cell{static_cast<uint64_t>(c.sector), std::move(c.polygon)});
    }
    in.scale = w.frame.s;
    in.ox = w.frame.x0;
    in.oy = w.frame.y0;
    std::vector<Piece> pieces = planar::planar_pieces(in);
    // Entry i of in.cells was filled from w.cells[i], so the index alone pairs them. Without this
    // step area_of and bsp_pieces would find no usable polygons.
    for (size_t i = 0; i < w.cells.size(); ++i) {
        w.cells[i].polygon = std::move(in.cells[i].poly);
    }
    return pieces;
}

// ---- BSP pieces ---------------------------------------------------------------

// Corners of neighbouring cells that lie within the snap distance become one
// point, the first one registered.
struct Weld {
    // Largest difference allowed on each axis separately, not a straight-line distance.
    int64_t snap;
    Squares<std::vector<Pt>> grid;

    // A square is snap + 1 wide, so two points within snap on an axis are at most one square apart
    // there, and weld can stop at the 3 by 3 block. With snap 2, x = 2 falls in square 0 and x = 4
    // in square 1. Floor division keeps this true below zero, where truncation would make square 0
    // twice as wide.
    std::pair<int64_t, int64_t> square(const Pt& p) const {
        return {conv::py::floordiv(p.x, snap + 1), conv::py::floordiv(p.y, snap + 1)};
    }

    // Returns the first match in scan order, which need not be the nearest. Registered points do
    // not move, so a chain of close points cannot drift: with snap 2, x = 0 is registered, x = 2
    // becomes 0, and x = 4 is too far from 0 and is registered itself. The result therefore
    // depends on the order in which corners arrive.
    Pt weld(const Pt& p) {
        const auto [cx, cy] = square(p);
        for (int64_t x = cx - 1; x <= cx + 1; ++x) {
            for (int64_t y = cy - 1; y <= cy + 1; ++y) {
                auto it = grid.find({x, y});
                if (it == grid.end()) {
                    continue;
                }
                for (const Pt& registered : it->second) {
                    if (std::llabs(registered.x - p.x) <= snap && std::llabs(registered.y - p.y) <= snap) {
                        return registered;
                    }
                }
            }
        }
        // A point is stored after the search has failed, so two registered points differ by more
        // than snap on at least one axis.
        grid[{cx, cy}].push_back(p);
        return p;
    }
};

// Compares the slopes from c to both neighbours by cross-multiplying, which is exact and needs no
// division. It also holds when p equals n, so the tip of a spike that runs out and back counts as
// collinear.
bool collinear(const Pt& p, const Pt& c, const Pt& n) {
    return static_cast<__int128>(c.x - p.x) * (c.y - n.y) == static_cast<__int128>(c.x - n.x) * (c.y - p.y);
}

// A cell's ring on the weld grid, or none when it collapses.
std::optional<Ring> welded(const Cell& c, const Frame& f, Weld& weld) {
    Ring r;
    for (const bsp::P& corner : c.polygon) {
        const Pt p = weld.weld(planar::to_piece(corner.x, corner.y, f.s, f.x0, f.y0));
        // Welding can map successive corners to the same point; keeping both would leave an edge
        // of no length.
        if (r.empty() || !(r.back() == p)) {
            r.push_back(p);
        }
    }
    if (r.size() < 2) {
        return std::nullopt;
    }
    // The same merge across the closing edge, which the check against r.back() above cannot see.
    while (r.size() >= 2 && r.back() == r.front()) {
        r.pop_back();
    }
    // Removing a point gives its neighbours a new triple, which can make an earlier point
    // collinear, so the scan starts again from 0. It ends because each restart has one point
    // fewer.
    for (size_t i = 0; r.size() >= 3 && i < r.size();) {
        const size_t n = r.size();
        if (collinear(r[(i + n - 1) % n], r[i], r[(i + 1) % n])) {
            r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
            i = 0;
        } else {
            ++i;
        }
    }
    // The limit is on twice the area, so rings under 32 square units are dropped: 7 by 4 gives 56
    // and goes, 8 by 4 gives 64 and stays. Corners that a dropped cell registered remain in the
    // weld grid and still attract later ones.
    if (r.size() < 3 || abs128(twice_area(r)) < 64) {
        return std::nullopt;
    }
    return r;
}

// Distinct points of all rings by 1024-unit square, ascending in each.
struct VertexGrid {
    Squares<std::vector<Pt>> grid;

    explicit VertexGrid(const std::vector<Piece>& pieces) {
        std::vector<Pt> all;
        for (const Piece& p : pieces) {
            all.insert(all.end(), p.ring.begin(), p.ring.end());
        }
        // std::unique removes neighbouring duplicates, so the sort has to come first. It also
        // gives the ascending order within each square.
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        for (const Pt& p : all) {
            grid[{conv::py::floordiv(p.x, 1024), conv::py::floordiv(p.y, 1024)}].push_back(p);
        }
    }
};

// Adds to each edge the points of other rings that lie on it within `tol`,
// so that neighbouring pieces share their vertices (no T-junctions).
Ring with_junctions(const Ring& ring, const VertexGrid& vertices, double tol) {
    struct Candidate {
        double t;
        Pt v;
        double d;
    };
    // Whole-unit margin for the search box, rounded up so that the box does not cut off a point
    // that the exact distance test would accept.
    const int64_t r = conv::py::sat_i64(std::ceil(tol));
    Ring out;
    out.reserve(ring.size());
    for (size_t i = 0; i < ring.size(); ++i) {
        const Pt& p = ring[i];
        const Pt& q = ring[(i + 1) % ring.size()];
        out.push_back(p);
        const int64_t ex = q.x - p.x, ey = q.y - p.y;
        const double len = walls::py_hypot(static_cast<double>(ex), static_cast<double>(ey));
        // The differences are integers, so this catches repeated points, whose zero length would
        // be divided by below. The point p has already been kept.
        if (len < 1e-9) {
            continue;
        }
        const int64_t x0 = std::min(p.x, q.x) - r, x1 = std::max(p.x, q.x) + r;
        const int64_t y0 = std::min(p.y, q.y) - r, y1 = std::max(p.y, q.y) + r;
        std::vector<Candidate> candidates;
        // The divisor must be the one VertexGrid files its points under. An edge from x = 1000 to
        // 1030 with a margin of 2 searches 998 to 1032, hence squares 0 and 1.
        for (int64_t cx = conv::py::floordiv(x0, 1024); cx <= conv::py::floordiv(x1, 1024); ++cx) {
            for (int64_t cy = conv::py::floordiv(y0, 1024); cy <= conv::py::floordiv(y1, 1024); ++cy) {
                auto it = vertices.grid.find({cx, cy});
                if (it == vertices.grid.end()) {
                    continue;
                }
                for (const Pt& v : it->second) {
                    if (v == p || v == q || v.x < x0 || v.x > x1 || v.y < y0 || v.y > y1) {
                        continue;
                    }
                    // The cross product over the length is the distance from the edge's line, and
                    // the dot product over the squared length is the position along it. For p
                    // (0,0), q (100,0) and v (40,1), d is 100 / 100 = 1 and t is 4000 / 10000 =
                    // 0.4.
                    const __int128 cross =
                        static_cast<__int128>(ex) * (v.y - p.y) - static_cast<__int128>(ey) * (v.x - p.x);
                    const double d = static_cast<double>(abs128(cross)) / len;
                    if (d > tol) {
                        continue;
                    }
                    const __int128 dot =
                        static_cast<__int128>(v.x - p.x) * ex + static_cast<__int128>(v.y - p.y) * ey;
                    const double t = static_cast<double>(dot) / (len * len);
                    // Points level with or beyond an end are left out, as they would make the
                    // outline double back.
                    if (t > 0 && t < 1) {
                        candidates.push_back(Candidate{t, v, d});
                    }
                }
            }
        }
        // Added points must run from p to q. The coordinates break ties, so the order does not
        // depend on how the squares were visited.
        std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            if (a.t != b.t) {
                return a.t < b.t;
            }
            if (a.v.x != b.v.x) {
                return a.v.x < b.v.x;
            }
            if (a.v.y != b.v.y) {
                return a.v.y < b.v.y;
            }
            return a.d < b.d;
        });
        for (const Candidate& c : candidates) {
            // The other ring's point goes in unchanged, not its projection on the edge, so both
            // rings hold identical coordinates. The edge may bend by up to tol, which can leave
            // the ring slightly non-convex.
            out.push_back(c.v);
        }
    }
    return out;
}

} // namespace

// Builds a new grid from all of others on each call; bsp_pieces instead shares one grid among its
// pieces.
planar::Ring with_junctions(const planar::Ring& ring, const std::vector<Piece>& others, double tol) {
    return with_junctions(ring, VertexGrid(others), tol);
}

int64_t snap_distance(double s) {
    return std::max<int64_t>(conv::py::round_i64(1.5 * s), 2);
}

// Two map units in piece units, but at least 1.2. new_builder writes out the same expression for
// near_tolerance, so the two must be changed together to stay in step.
double junction_tolerance(double s) {
    return std::max(2 * s, 1.2);
}

std::vector<Piece> bsp_pieces(const std::vector<Cell>& cells, const Frame& f) {
    // One weld grid serves all cells; with one per cell, neighbours would not end up with common
    // corners. The order of the cells decides which corner is kept.
    Weld weld{snap_distance(f.s), {}};
    const double tol = junction_tolerance(f.s);
    std::vector<Piece> kept;
    for (const Cell& c : cells) {
        if (auto r = welded(c, f, weld)) {
            kept.push_back(Piece{std::move(*r), static_cast<uint64_t>(c.sector)});
        }
    }
    std::vector<Piece> parts;
    {
        const VertexGrid vertices(kept);
        for (const Piece& p : kept) {
            // The added junctions can lengthen and bend a ring, so it is split and made convex
            // again afterwards. Parts for which fix_convex returns nothing are dropped.
            for (Ring& part : carve::split8(with_junctions(p.ring, vertices, tol))) {
                if (auto fixed = carve::fix_convex(part)) {
                    parts.push_back(Piece{std::move(*fixed), p.id});
                }
            }
        }
    }
    // Splitting and fixing may have changed the outlines since the first grid was made, and a grid
    // holds copies of the points. The junctions are therefore sought again among the finished
    // parts.
    const VertexGrid vertices(parts);
    std::vector<Piece> out;
    out.reserve(parts.size());
    for (const Piece& p : parts) {
        out.push_back(Piece{with_junctions(p.ring, vertices, tol), p.id});
    }
    return out;
}

// Monotone chain over the sorted distinct points. The unit square sorts to (0,0), (0,1), (1,0),
// (1,1); the first chain is (0,0), (1,0), (1,1), the second (1,1), (0,1), (0,0), and the result is
// those six points in a row.
std::vector<carve::DP> hull(std::vector<carve::DP> pts) {
    auto less = [](const carve::DP& a, const carve::DP& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
    std::sort(pts.begin(), pts.end(), less);
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() < 3) {
        return {};
    }
    auto cross = [](const carve::DP& o, const carve::DP& a, const carve::DP& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    auto chain = [&](auto begin, auto end) {
        std::vector<carve::DP> c;
        for (auto it = begin; it != end; ++it) {
            // Drops the last point while it makes a right turn or lies straight on, so strict left
            // turns remain. Run over the reversed points, the same test yields the other side.
            while (c.size() >= 2 && cross(c[c.size() - 2], c.back(), *it) <= 0) {
                c.pop_back();
            }
            c.push_back(*it);
        }
        return c;
    };
    // Both chains whole: the end points appear twice, as the carver expects.
    std::vector<carve::DP> out = chain(pts.begin(), pts.end());
    const auto upper = chain(pts.rbegin(), pts.rend());
    out.insert(out.end(), upper.begin(), upper.end());
    if (out.size() <= 2) {
        return {};
    }
    return out;
}

namespace {

void carve_polyobjects(Work& w) {
    if (w.po_sectors.empty()) {
        return;
    }
    const Frame& f = w.frame;
    int64_t doors = 0;
    for (const auto& [sector, rec] : w.po_sectors.items()) {
        // Counted before the index check, so the reported doors include records whose polyobject
        // index is out of range.
        doors += rec->movable ? 1 : 0;
        if (rec->poly < 0 || static_cast<size_t>(rec->poly) >= w.map.polys.size()) {
            continue;
        }
        std::vector<carve::DP> pts;
        for (const auto& p : w.map.polys[static_cast<size_t>(rec->poly)].points) {
            // Moves the point to the frame's origin, scales it and flips y: with scale 16 and
            // origin (100, 50), the point (110, 60) becomes (160, -160). The flip reverses the
            // winding, which does not matter because hull sorts the points anyway.
            pts.push_back(carve::DP{f.s * (p.x - f.x0), -f.s * (p.y - f.y0)});
        }
        // A concave polyobject is carved as its convex hull, so its notches count as part of it.
        auto outline = hull(std::move(pts));
        if (!outline.empty()) {
            w.regions.push_back(Region{std::move(outline), static_cast<uint64_t>(sector)});
        }
    }
    const auto before = static_cast<int64_t>(w.pieces.size());
    w.pieces = carve::carve(w.pieces, w.regions);

    OMap<int64_t, int64_t> per_sector;
    int64_t po_pieces = 0;
    for (const Piece& p : w.pieces) {
        const auto id = static_cast<int64_t>(p.id);
        if (w.po_sectors.contains(id)) {
            ++po_pieces;
            per_sector.setdefault(id, 0) += 1;
        }
    }
    const int64_t diff = static_cast<int64_t>(w.pieces.size()) - before;
    // Regions less the distinct polyobject sectors that own a piece after carving: three regions
    // with pieces for two sectors leave 1.
    const int64_t missing = static_cast<int64_t>(w.regions.size()) - static_cast<int64_t>(per_sector.size());
    using conv::py::itos;
    std::string line = w.name + ": " + itos(static_cast<int64_t>(w.regions.size())) + " polyobjects (" +
                       itos(doors) + " doors), " + itos(po_pieces) + " pieces, " + (diff >= 0 ? "+" : "") +
                       itos(diff) + " pieces overall";
    if (missing != 0) {
        line += "; " + itos(missing) + " found no floor";
    }
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void slope_table(Work& w) {
    const auto& m = w.map;
    if (m.slope_lines.empty()) {
        return;
    }
    const auto nsides = static_cast<int64_t>(m.sides.size());
    // NO_SIDE and indexes outside the side table both count as absent, so callers may index
    // m.sides once this holds.
    auto present = [&](int64_t s) { return s != doommap::NO_SIDE && s >= 0 && s < nsides; };
    // Vertex indexes by sector, from the lines with a side on it. Repeats are harmless, since the
    // list serves to find a maximum.
    std::unordered_map<int64_t, std::vector<int64_t>> verts;
    for (const auto& l : m.lines) {
        for (int64_t s : {l.front, l.back}) {
            if (present(s)) {
                auto& v = verts[m.sides[static_cast<size_t>(s)].sector];
                v.push_back(l.v1);
                v.push_back(l.v2);
            }
        }
    }
    const auto nv = static_cast<int64_t>(m.vertices.size());
    for (const auto& align : m.slope_lines) {
        if (align.line < 0 || static_cast<size_t>(align.line) >= m.lines.size()) {
            continue;
        }
        const auto& l = m.lines[static_cast<size_t>(align.line)];
        // These vertex indexes are not tested here; build_level runs check_map first, which
        // refuses a map with a line vertex out of range.
        const auto& a = m.vertices[static_cast<size_t>(l.v1)];
        const auto& b = m.vertices[static_cast<size_t>(l.v2)];
        const double len = walls::py_hypot(b.x - a.x, b.y - a.y);
        if (len < 1e-6) {
            continue;
        }
        // Unit normal of the line, so the dot product with an offset from a is a distance in map
        // units.
        const double nx = -(b.y - a.y) / len, ny = (b.x - a.x) / len;
        for (const auto& [kind, mode] :
             {std::pair<char, int64_t>{'f', align.floor_mode}, {'c', align.ceil_mode}}) {
            // Both sides are needed, because one sector is sloped and the other supplies the
            // height to meet.
            if ((mode != 1 && mode != 2) || !present(l.front) || !present(l.back)) {
                continue;
            }
            const int64_t front = m.sides[static_cast<size_t>(l.front)].sector;
            const int64_t back = m.sides[static_cast<size_t>(l.back)].sector;
            // Mode 1 slopes the front sector to meet the back one at the line,
            // mode 2 the back sector.
            const int64_t s = mode == 1 ? front : back, r = mode == 1 ? back : front;
            auto it = verts.find(s);
            if (it == verts.end()) {
                continue;
            }
            // Distance from the line to the sector's farthest vertex. For a line from (0,0) to
            // (64,0) the normal is (0,1), and a vertex at (32,128) gives 128.
            double dmax = 0;
            for (int64_t index : it->second) {
                if (index < 0 || index >= nv) {
                    continue;
                }
                const auto& v = m.vertices[static_cast<size_t>(index)];
                dmax = std::max(dmax, std::fabs(nx * (v.x - a.x) + ny * (v.y - a.y)));
            }
            // All the sector's vertices lie on the line, so there is no distance over which to
            // slope.
            if (dmax <= 1e-6) {
                continue;
            }
            const auto& reference = w.sectors[static_cast<size_t>(r)];
            const auto& sloped = w.sectors[static_cast<size_t>(s)];
            // Keyed by sector and surface, so a later line for the same pair replaces the earlier
            // one. The position and distance stay in unscaled map units.
            w.slopes[{s, kind}] = Slope{a.x,
                                        a.y,
                                        nx,
                                        ny,
                                        kind == 'f' ? reference.floor_h : reference.ceil_h,
                                        kind == 'f' ? sloped.floor_h : sloped.ceil_h,
                                        dmax};
        }
    }
}

} // namespace

void floor_pieces(Work& w) {
    w.cells = w.in.cells();
    w.exact_pieces = false;
    if (!w.ctx.bsp_pieces) {
        std::vector<Piece> exact = exact_pieces(w);
        // Must come after exact_pieces, which has the polygons on loan while it runs.
        const double cells_area = area_of(w.cells);
        // Keeps the ratio below from dividing by zero; such a level goes on to bsp_pieces.
        if (!w.cells.empty() && cells_area != 0) {
            __int128 twice = 0;
            for (const Piece& p : exact) {
                twice += abs128(twice_area(p.ring));
            }
            // Halves the doubled sum and returns to map units. At scale 16 a 64 by 64 square is
            // 1024 by 1024 in piece units: 2097152 / 2 / 256 = 4096.
            const double pieces_area = static_cast<double>(twice) / 2 / (w.frame.s * w.frame.s);
            // Accepts a difference under one percent either way: 4096 against 4130 is off by 0.8
            // percent and passes, against 4200 by 2.5 percent and fails. A NaN ratio fails the
            // comparison too and leads to the cells.
            if (std::fabs(pieces_area / cells_area - 1) < 0.01) {
                w.pieces = std::move(exact);
                w.exact_pieces = true;
            }
        }
    }
    if (!w.exact_pieces) {
        w.pieces = bsp_pieces(w.cells, w.frame);
    }
    // Carving replaces w.pieces, so it has to follow the choice between the two sources.
    carve_polyobjects(w);
    w.walls_cell = std::make_shared<WallsCell>();
    slope_table(w);
}

} // namespace conv::level
