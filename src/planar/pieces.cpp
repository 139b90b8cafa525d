// Planar pieces: the level's lines split exactly, holes cut open, faces
// triangulated, tagged by the BSP cells under them and merged into convex
// pieces.
#include "planar/grid.h"
#include "planar/segs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "conv/py.h"
#include "result.h"

namespace planar {

namespace {

using detail::BoxGrid;
using detail::IBox;
using detail::SegList;
using detail::XPt;
using i128 = __int128;

// The edges' boxes in a grid, for the vertical rays of the cuts.
BoxGrid edge_grid(const std::vector<Edge>& edges) {
    std::vector<IBox> boxes;
    boxes.reserve(edges.size());
    for (const Edge& e : edges) {
        boxes.push_back(IBox{std::min(e.a.x, e.b.x), std::min(e.a.y, e.b.y), std::max(e.a.x, e.b.x),
                             std::max(e.a.y, e.b.y)});
    }
    return BoxGrid(boxes);
}

// A vertical edge on the ray's line: its end nearest to y strictly beyond it.
std::optional<int64_t> nearest_end(int64_t y1, int64_t y2, int64_t y, bool up) {
    std::optional<int64_t> pick;
    for (int64_t ey : {y1, y2}) {
        if ((up ? ey > y : ey < y) && (!pick || (up ? ey < *pick : ey > *pick))) {
            pick = ey;
        }
    }
    return pick;
}

// The nearest edge point straight above (up) or below a point: its exact Y.
// Looks at every edge: the rare road for coordinates too large for shoot_fast.
std::optional<Q> shoot_exact(const std::vector<Edge>& edges, const Pt& from, bool up) {
    const Q py(static_cast<long>(from.y));
    std::optional<Q> best;
    auto beyond = [&](const Q& y) { return up ? y > py : y < py; };
    for (const Edge& e : edges) {
        const int64_t x1 = e.a.x, y1 = e.a.y, x2 = e.b.x, y2 = e.b.y;
        if (from.x < std::min(x1, x2) || from.x > std::max(x1, x2)) {
            continue;
        }
        Q y;
        if (x1 == x2) {
            const std::optional<int64_t> pick = nearest_end(y1, y2, from.y, up);
            if (!pick) {
                continue;
            }
            y = Q(static_cast<long>(*pick));
        } else {
            y = q_of((i128(y2) - y1) * (i128(from.x) - x1), i128(x2) - x1) + Q(static_cast<long>(y1));
            if (!beyond(y)) {
                continue;
            }
        }
        if (!best || (up ? y < *best : y > *best)) {
            best = std::move(y);
        }
    }
    return best;
}

// Coordinates below 2^30 in magnitude keep a candidate's numerator below 2^63
// and its denominator below 2^31, so candidates compare in 128 bits.
constexpr int64_t SHOOT_LIMIT = int64_t(1) << 30;

bool shoot_small(int64_t v) {
    return v > -SHOOT_LIMIT && v < SHOOT_LIMIT;
}

// shoot_exact in machine integers, the Y as num / den (den > 0); false when
// some coordinate is too large for it. Walks the grid rows of the ray's
// column from the start outwards: an edge met at Y is filed in the row of
// floor(Y), so once the kept point lies before the next row nothing further
// can be nearer. Every edge met is a candidate whatever the walk's order: the
// value kept is the exact nearest one.
bool shoot_fast(const std::vector<Edge>& edges, const BoxGrid& grid, const Pt& from, bool up,
                std::optional<std::pair<i128, i128>>& best) {
    if (!shoot_small(from.x) || !shoot_small(from.y)) {
        return false;
    }
    auto nearer = [&](i128 n, i128 d) {
        // Strictly beyond the start, and strictly nearer than the kept one.
        const i128 s = n - i128(from.y) * d;
        if (up ? s <= 0 : s >= 0) {
            return false;
        }
        if (!best) {
            return true;
        }
        const i128 l = n * best->second, r = best->first * d;
        return up ? l < r : l > r;
    };
    const i128 col = grid.col(from.x);
    if (col < 0 || col >= i128(grid.nx)) {
        return true;
    }
    const i128 rows = i128(grid.ny);
    i128 row = grid.row(from.y);
    if (up ? row >= rows : row < 0) {
        return true;
    }
    row = std::clamp<i128>(row, 0, rows - 1);
    for (; row >= 0 && row < rows; row += up ? 1 : -1) {
        for (uint32_t k : grid.cell(static_cast<uint64_t>(col), static_cast<uint64_t>(row))) {
            const Edge& e = edges[k];
            const int64_t x1 = e.a.x, y1 = e.a.y, x2 = e.b.x, y2 = e.b.y;
            if (from.x < std::min(x1, x2) || from.x > std::max(x1, x2)) {
                continue;
            }
            if (!shoot_small(x1) || !shoot_small(y1) || !shoot_small(x2) || !shoot_small(y2)) {
                return false;
            }
            if (x1 == x2) {
                const std::optional<int64_t> pick = nearest_end(y1, y2, from.y, up);
                if (pick && nearer(*pick, 1)) {
                    best.emplace(*pick, 1);
                }
                continue;
            }
            i128 d = i128(x2) - x1;
            i128 n = i128(y1) * d + (i128(y2) - y1) * (i128(from.x) - x1);
            if (d < 0) {
                d = -d;
                n = -n;
            }
            if (nearer(n, d)) {
                best.emplace(n, d);
            }
        }
        if (best) {
            // Edges of the rows not yet walked meet the ray at or beyond the
            // next row's first Y (up) or before this row's first Y (down).
            // Kept values lie below 2^31, so the bound is clamped to 2^40.
            constexpr i128 CLAMP = i128(1) << 40;
            const i128 bound = std::clamp(grid.row_start(up ? row + 1 : row), -CLAMP, CLAMP);
            if (up ? best->first <= bound * best->second : best->first >= bound * best->second) {
                break;
            }
        }
    }
    return true;
}

// The far end of the cut from `from`: (from.x, Y of the nearest edge point
// straight above or below), or none when the ray meets nothing.
std::optional<XPt> shoot(const std::vector<Edge>& edges, const BoxGrid& grid, const Pt& from, bool up,
                         SegList& segs) {
    std::optional<std::pair<i128, i128>> best;
    if (shoot_fast(edges, grid, from, up, best)) {
        if (!best) {
            return std::nullopt;
        }
        const auto [n, d] = *best;
        if (n % d == 0) {
            return XPt{from.x, static_cast<int64_t>(n / d), -1};
        }
        return segs.point(RPt{Q(static_cast<long>(from.x)), q_of(n, d)});
    }
    std::optional<Q> y = shoot_exact(edges, from, up);
    if (!y) {
        return std::nullopt;
    }
    return segs.point(RPt{Q(static_cast<long>(from.x)), std::move(*y)});
}

// One hole-cutting pass: two cuts per hole, from its top vertex up and its bottom
// vertex down, to the nearest edge.
void cut_holes(const FaceSet& fs, const std::vector<Edge>& edges, SegList& segs) {
    const BoxGrid grid = edge_grid(edges);
    for (size_t f : fs.holed) {
        for (const Ring& h : fs.holes.at(f)) {
            Pt top = h[0], bottom = h[0];
            for (const Pt& p : h) {
                if (p.y > top.y || (p.y == top.y && p.x > top.x)) {
                    top = p;
                }
                if (p.y < bottom.y || (p.y == bottom.y && p.x < bottom.x)) {
                    bottom = p;
                }
            }
            for (const auto& [p, up] : {std::pair{top, true}, std::pair{bottom, false}}) {
                if (auto hit = shoot(edges, grid, p, up, segs)) {
                    segs.segs.push_back({XPt{p.x, p.y, -1}, *hit});
                }
            }
        }
    }
}

// The 128-unit square of a map coordinate: floor(v / 128), saturated (NaN
// gives 0). Truncating and stepping down below a negative value is that
// floor without a call into the maths library, once per probe.
int64_t map_square(double v) {
    const double w = v * 0.0078125;
    int64_t t = conv::py::sat_i64(w);
    if (t != INT64_MIN && static_cast<double>(t) > w) {
        --t;
    }
    return t;
}

// Even-odd test in map units.
bool inside_map(const bsp::Poly& p, double x, double y) {
    const size_t n = p.size();
    bool in = false;
    for (size_t i = 0; i < n; ++i) {
        const bsp::P& a = p[i == 0 ? n - 1 : i - 1];
        const bsp::P& b = p[i];
        if ((y < a.y) != (y < b.y)) {
            const double xc = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (x < xc) {
                in = !in;
            }
        }
    }
    return in;
}

// The id of the cell under a triangle: that of the first of its ten probes,
// in this order, that lies in a cell. Probes are made one at a time, since
// the first (the centroid) nearly always finds one.
std::optional<uint64_t> triangle_cell(const CellIndex& index, const Input& in, const Pt& u, const Pt& v,
                                      const Pt& w) {
    const double cx = static_cast<double>(u.x + v.x + w.x) / 3.0;
    const double cy = static_cast<double>(u.y + v.y + w.y) / 3.0;
    if (auto id = cell_at(index, in, cx, cy)) {
        return id;
    }
    for (const Pt* c : {&u, &v, &w}) {
        for (double f : {0.5, 0.8}) {
            const double px = cx + f * (static_cast<double>(c->x) - cx);
            const double py = cy + f * (static_cast<double>(c->y) - cy);
            if (auto id = cell_at(index, in, px, py)) {
                return id;
            }
        }
    }
    for (const auto& [a, b] : {std::pair{&u, &v}, std::pair{&v, &w}, std::pair{&w, &u}}) {
        const double mx = static_cast<double>(a->x + b->x) / 2;
        const double my = static_cast<double>(a->y + b->y) / 2;
        if (auto id = cell_at(index, in, 0.1 * cx + 0.9 * mx, 0.1 * cy + 0.9 * my)) {
            return id;
        }
    }
    return std::nullopt;
}

struct PieceCell {
    Ring ring;
    uint64_t id;
    double mx, my;
};

std::vector<PieceCell> piece_cells(const Input& in) {
    std::vector<PieceCell> out;
    out.reserve(in.cells.size());
    for (const Cell& c : in.cells) {
        PieceCell pc{{}, c.id, 0.0, 0.0};
        int64_t sx = 0, sy = 0;
        for (const bsp::P& p : c.poly) {
            Pt q = to_piece(p.x, p.y, in.scale, in.ox, in.oy);
            sx = static_cast<int64_t>(static_cast<uint64_t>(sx) + static_cast<uint64_t>(q.x));
            sy = static_cast<int64_t>(static_cast<uint64_t>(sy) + static_cast<uint64_t>(q.y));
            pc.ring.push_back(q);
        }
        const double n = static_cast<double>(c.poly.size());
        pc.mx = static_cast<double>(sx) / n;
        pc.my = static_cast<double>(sy) / n;
        out.push_back(std::move(pc));
    }
    return out;
}

struct Table {
    PolyTable t;
    void add(Ring r, uint64_t id) {
        t.rings.push_back(std::move(r));
        t.ids.push_back(id);
        t.alive.push_back(1);
    }
};

// A face that cannot be triangulated: the cells whose vertex mean lies inside the face (and outside its
// holes).
void replace_by_cells(const Ring& face, const std::vector<Ring>* holes, const std::vector<PieceCell>& cells,
                      Table& table) {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const Pt& p : face) {
        x0 = std::min(x0, static_cast<double>(p.x));
        x1 = std::max(x1, static_cast<double>(p.x));
        y0 = std::min(y0, static_cast<double>(p.y));
        y1 = std::max(y1, static_cast<double>(p.y));
    }
    for (const PieceCell& c : cells) {
        if (!(c.mx >= x0 && c.mx <= x1 && c.my >= y0 && c.my <= y1)) {
            continue;
        }
        if (!inside_ring(face, c.mx, c.my)) {
            continue;
        }
        if (holes && std::any_of(holes->begin(), holes->end(),
                                 [&](const Ring& h) { return inside_ring(h, c.mx, c.my); })) {
            continue;
        }
        if (c.ring.size() < 3) {
            continue;
        }
        table.add(c.ring, c.id);
    }
}

} // namespace

CellIndex cell_index(const Input& in) {
    CellIndex index;
    const double inf = std::numeric_limits<double>::infinity();
    index.extent.assign(in.cells.size(), CellIndex::Extent{-inf, inf, -inf, inf});
    // The squares of each cell with a non-empty square range, in index order.
    struct Range {
        uint32_t cell;
        int64_t cx0, cy0, cx1, cy1;
    };
    std::vector<Range> ranges;
    ranges.reserve(in.cells.size());
    // The loops stop at the last square, which may be the largest 64-bit value.
    auto each_square = [](const Range& r, auto&& fn) {
        for (int64_t cx = r.cx0;; ++cx) {
            for (int64_t cy = r.cy0;; ++cy) {
                fn(cx, cy);
                if (cy == r.cy1) {
                    break;
                }
            }
            if (cx == r.cx1) {
                break;
            }
        }
    };
    for (size_t i = 0; i < in.cells.size(); ++i) {
        const bsp::Poly& poly = in.cells[i].poly;
        if (poly.empty()) {
            continue;
        }
        if (std::none_of(poly.begin(), poly.end(),
                         [](const bsp::P& p) { return std::isnan(p.x) || std::isnan(p.y); })) {
            auto [lo, hi] = std::minmax_element(poly.begin(), poly.end(),
                                                [](const bsp::P& a, const bsp::P& b) { return a.y < b.y; });
            auto [left, right] = std::minmax_element(poly.begin(), poly.end(),
                                                     [](const bsp::P& a, const bsp::P& b) { return a.x < b.x; });
            // A crossing point a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y)
            // strays from [a.x, b.x] by a few units in the last place of the
            // coordinates at most; the margin is millions of them.
            const double margin = 1e-9 * (std::fabs(left->x) + std::fabs(right->x));
            index.extent[i] = CellIndex::Extent{lo->y, hi->y, left->x - margin, right->x + margin};
        }
        double x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
        for (const bsp::P& p : poly) {
            if (!std::isnan(p.x)) {
                x0 = std::min(x0, p.x);
                x1 = std::max(x1, p.x);
            }
            if (!std::isnan(p.y)) {
                y0 = std::min(y0, p.y);
                y1 = std::max(y1, p.y);
            }
        }
        const int64_t cx0 = map_square(x0), cx1 = map_square(x1);
        const int64_t cy0 = map_square(y0), cy1 = map_square(y1);
        if (cx1 < cx0 || cy1 < cy0) {
            continue;
        }
        ranges.push_back(Range{static_cast<uint32_t>(i), cx0, cy0, cx1, cy1});
    }
    if (ranges.empty()) {
        return index;
    }
    // Every filing, and the box of the filed squares.
    unsigned __int128 filed = 0;
    int64_t sx0 = INT64_MAX, sy0 = INT64_MAX, sx1 = INT64_MIN, sy1 = INT64_MIN;
    for (const Range& r : ranges) {
        filed += (static_cast<unsigned __int128>(__int128(r.cx1) - r.cx0) + 1) *
                 (static_cast<unsigned __int128>(__int128(r.cy1) - r.cy0) + 1);
        sx0 = std::min(sx0, r.cx0);
        sy0 = std::min(sy0, r.cy0);
        sx1 = std::max(sx1, r.cx1);
        sy1 = std::max(sy1, r.cy1);
    }
    if (filed >= UINT32_MAX) {
        fatal("cell grid too large");
    }
    const unsigned __int128 nx = static_cast<unsigned __int128>(__int128(sx1) - sx0) + 1;
    const unsigned __int128 ny = static_cast<unsigned __int128>(__int128(sy1) - sy0) + 1;
    if (nx * ny <= 4 * filed + 1024) {
        // Counts, offsets, then the cells in index order.
        index.sx0 = sx0;
        index.sy0 = sy0;
        index.nx = static_cast<uint64_t>(nx);
        index.ny = static_cast<uint64_t>(ny);
        index.off.assign(index.nx * index.ny + 1, 0);
        auto square = [&](int64_t cx, int64_t cy) {
            return static_cast<uint64_t>(cx - sx0) * index.ny + static_cast<uint64_t>(cy - sy0);
        };
        for (const Range& r : ranges) {
            each_square(r, [&](int64_t cx, int64_t cy) { ++index.off[square(cx, cy) + 1]; });
        }
        for (size_t s = 1; s < index.off.size(); ++s) {
            index.off[s] += index.off[s - 1];
        }
        index.items.resize(index.off.back());
        std::vector<uint32_t> fill(index.off.begin(), index.off.end() - 1);
        for (const Range& r : ranges) {
            each_square(r, [&](int64_t cx, int64_t cy) { index.items[fill[square(cx, cy)]++] = r.cell; });
        }
        return index;
    }
    // Squares spread far apart: (square, cell) pairs sorted, cells in
    // index order within a square.
    std::vector<std::tuple<int64_t, int64_t, uint32_t>> filings;
    filings.reserve(static_cast<size_t>(filed));
    for (const Range& r : ranges) {
        each_square(r, [&](int64_t cx, int64_t cy) { filings.emplace_back(cx, cy, r.cell); });
    }
    std::sort(filings.begin(), filings.end());
    index.items.reserve(filings.size());
    for (size_t k = 0; k < filings.size(); ++k) {
        const auto& [cx, cy, cell] = filings[k];
        if (k == 0 || cx != std::get<0>(filings[k - 1]) || cy != std::get<1>(filings[k - 1])) {
            if (k != 0) {
                index.off.push_back(static_cast<uint32_t>(k));
            }
            index.keys.emplace_back(cx, cy);
        }
        index.items.push_back(cell);
    }
    index.off.push_back(static_cast<uint32_t>(filings.size()));
    return index;
}

std::optional<uint64_t> cell_at(const CellIndex& index, const Input& in, double X, double Y) {
    const double x = X / in.scale + in.ox;
    const double y = in.oy - Y / in.scale;
    const int64_t cx = map_square(x), cy = map_square(y);
    size_t s;
    if (index.keys.empty()) {
        // Differences taken modulo 2^64: a square before the first wraps to
        // at least nx (ny), since the last square's number fits in 64 bits.
        const uint64_t c = static_cast<uint64_t>(cx) - static_cast<uint64_t>(index.sx0);
        const uint64_t r = static_cast<uint64_t>(cy) - static_cast<uint64_t>(index.sy0);
        if (c >= index.nx || r >= index.ny) {
            return std::nullopt;
        }
        s = static_cast<size_t>(c * index.ny + r);
    } else {
        auto it = std::lower_bound(index.keys.begin(), index.keys.end(), std::pair{cx, cy});
        if (it == index.keys.end() || *it != std::pair{cx, cy}) {
            return std::nullopt;
        }
        s = static_cast<size_t>(it - index.keys.begin());
    }
    for (uint32_t k = index.off[s]; k < index.off[s + 1]; ++k) {
        const uint32_t i = index.items[k];
        // Below a cell's lowest point or at or above its highest, no edge
        // of it crosses the point's row: the even-odd test says outside.
        // Right of every crossing nothing toggles; left of every one, all
        // of the row's crossings do, an even number around a closed ring.
        const CellIndex::Extent& e = index.extent[i];
        if (x > e.x1 || x < e.x0 || y < e.y0 || y >= e.y1) {
            continue;
        }
        if (inside_map(in.cells[i].poly, x, y)) {
            return in.cells[i].id;
        }
    }
    return std::nullopt;
}

std::vector<Piece> planar_pieces(const Input& in) {
    // The level's lines in piece space, split, and their faces.
    SegList segs;
    segs.segs.reserve(in.lines.size());
    for (const auto& [i, j] : in.lines) {
        if (i >= in.verts.size() || j >= in.verts.size()) {
            fatal("line vertex index out of range");
        }
        const bsp::P& a = in.verts[i];
        const bsp::P& b = in.verts[j];
        segs.add(to_piece(a.x, a.y, in.scale, in.ox, in.oy), to_piece(b.x, b.y, in.scale, in.ox, in.oy));
    }
    detail::Arrangement arrangement(segs);
    std::vector<Edge> edges = arrangement.edges();
    FaceSet fs = split_faces(edges);
    // Holes cut open by vertical cuts, at most four passes.
    for (int pass = 0; !fs.holes.empty() && pass < 4; ++pass) {
        cut_holes(fs, edges, segs);
        edges = arrangement.edges();
        fs = split_faces(edges);
    }
    // Face by face: bridge, ear clip, tag the triangles by cell.
    const CellIndex index = cell_index(in);
    std::optional<std::vector<PieceCell>> pcells;
    Table table;
    // About one triangle per face point.
    size_t points = 0;
    for (const Ring& face : fs.faces) {
        points += face.size();
    }
    table.t.rings.reserve(points);
    table.t.ids.reserve(points);
    table.t.alive.reserve(points);
    for (size_t f = 0; f < fs.faces.size(); ++f) {
        const Ring& face = fs.faces[f];
        auto h = fs.holes.find(f);
        const std::vector<Ring>* holes = h == fs.holes.end() ? nullptr : &h->second;
        std::optional<Ring> bridged;
        if (holes) {
            bridged = bridge(face, *holes);
        }
        std::optional<std::vector<Tri>> tris;
        const Ring& ring = bridged ? *bridged : face;
        if (!holes || bridged) {
            tris = ear_clip(ring);
        }
        if (!tris) {
            if (!pcells) {
                pcells = piece_cells(in);
            }
            replace_by_cells(face, holes, *pcells, table);
            continue;
        }
        for (const Tri& t : *tris) {
            const Pt &u = ring[t[0]], &v = ring[t[1]], &w = ring[t[2]];
            if (auto id = triangle_cell(index, in, u, v, w)) {
                table.add(Ring{u, v, w}, *id);
            }
        }
    }
    // Merge; the pieces in polygon-number order.
    merge(table.t, in.max_verts);
    std::vector<Piece> out;
    for (size_t p = 0; p < table.t.rings.size(); ++p) {
        if (table.t.alive[p]) {
            out.push_back(Piece{std::move(table.t.rings[p]), table.t.ids[p]});
        }
    }
    return out;
}

} // namespace planar
