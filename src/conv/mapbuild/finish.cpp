// Level finishing: the mesh becomes engine polygons, points, lines and sides
// with their wall textures, texture offsets and control panels.
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "conv/mapbuild.h"
#include "conv/py.h"
#include "conv/tables.h"

namespace conv::mapbuild {

namespace {

using i128 = __int128;
using conv::py::floormod;
using conv::py::round_i64;
namespace platform_flags = conv::tables::platform_flags;

const char* const NO_WALL = "KeyError: 'wall'";
const char* const NO_TEXTURE = "'NoneType' object has no attribute 'd' (a wall function gave no texture)";

int64_t internal(double world) {
    return round_i64(world * 1024.0);
}

int64_t wrap_modulus(int64_t transfer) {
    switch (transfer) {
    case 26:
    case 29:
    case 32:
    case 35:
        return 2048;
    case 27:
    case 30:
    case 33:
    case 36:
        return 4096;
    default:
        return 1024;
    }
}

// A given offset: with wrap reduced modulo the period (0 when within 1.01 of
// a whole period), rounded half to even, then into 0 .. M - 1.
int64_t given_offset(double v, bool wrap, double period, int64_t modulus) {
    int64_t o;
    if (wrap) {
        double x = std::fmod(v, period);
        if (x < 0) {
            x += std::fabs(period);
        }
        o = period - x < 1.01 ? 0 : round_i64(x);
    } else {
        o = round_i64(v);
    }
    return floormod(o, modulus);
}

int64_t sat_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return r;
}

// Step 9's feature grid over all features, over the box of the level's
// points: only the cells of those points are ever looked up, so each
// feature's range is cut to that box (a feature far outside the level, or
// with a huge tolerance, would otherwise file itself into an unbounded
// number of cells). The cell size follows the box and the feature count.
void build_feature_grid(Builder& b) {
    auto& grid = b.feature_grid.emplace();
    if (b.points.empty()) {
        return;
    }
    int64_t px0 = b.points[0].x, px1 = px0, py0 = b.points[0].y, py1 = py0;
    for (const Point& p : b.points) {
        px0 = std::min(px0, p.x);
        px1 = std::max(px1, p.x);
        py0 = std::min(py0, p.y);
        py1 = std::max(py1, p.y);
    }
    if (b.features.size() > UINT32_MAX) {
        fatal("too many panel features for the feature grid");
    }
    std::vector<GridBox> boxes;
    boxes.reserve(b.features.size());
    for (size_t i = 0; i < b.features.size(); ++i) {
        const Feature& f = b.features[i];
        const int64_t m = sat_add(conv::py::sat_i64(f.tolerance.value_or(0.0)), 64);
        boxes.push_back(GridBox{sat_add(std::min(f.x1, f.x2), -m), sat_add(std::min(f.y1, f.y2), -m),
                                sat_add(std::max(f.x1, f.x2), m), sat_add(std::max(f.y1, f.y2), m),
                                static_cast<uint32_t>(i)});
    }
    grid = make_grid(px0, py0, px1, py1, 4 * b.features.size(), boxes);
}

// D.x * (P.y - y1) - D.y * (P.x - x1) as a double, the products exact while
// every difference fits in 64 bits; beyond (a segment end near the int64
// limits, far from every point) in doubles.
double side_cross(i128 dx, i128 dy, const Point& P, const Feature& f) {
    const i128 ry = static_cast<i128>(P.y) - f.y1, rx = static_cast<i128>(P.x) - f.x1;
    const i128 lim = static_cast<i128>(1) << 63;
    auto small = [&](i128 v) { return v < lim && v > -lim; };
    if (small(dx) && small(dy) && small(rx) && small(ry)) {
        return static_cast<double>(dx * ry - dy * rx);
    }
    return static_cast<double>(dx) * static_cast<double>(ry) -
           static_cast<double>(dy) * static_cast<double>(rx);
}

Poly& out_poly(Builder& b, size_t k) {
    return b.polygons[b.polygon_map.at(k)];
}

// The panel feature of the side of line L seen from polygon p: the last
// feature (in feature order) along which both ends of L lie, facing p.
const Feature* panel_of(Builder& b, const Line& L, size_t p) {
    if (b.features.empty()) {
        return nullptr;
    }
    const Point& P1 = b.points[L.p1];
    const Point& P2 = b.points[L.p2];
    // A feature along L has P1 within its widened box, so P1's cell holds
    // every feature that can be the answer, in feature order.
    const std::span<const uint32_t> cand = grid_cell(*b.feature_grid, P1.x, P1.y);
    if (cand.empty()) {
        return nullptr;
    }
    // The centre of p, made on first need: most candidates are not along L.
    std::optional<std::pair<double, double>> centre;
    auto centre_of_p = [&]() {
        const Poly& poly = out_poly(b, p);
        double cx = 0, cy = 0;
        if (!poly.vertices.empty()) {
            int64_t sx = 0, sy = 0;
            for (size_t v : poly.vertices) {
                sx += b.points[v].x;
                sy += b.points[v].y;
            }
            cx = static_cast<double>(sx) / static_cast<double>(poly.vertices.size());
            cy = static_cast<double>(sy) / static_cast<double>(poly.vertices.size());
        }
        return std::pair<double, double>{cx, cy};
    };
    const Feature* found = nullptr;
    for (const uint32_t i : cand) {
        const Feature& f = b.features[i];
        const double t = f.tolerance.value_or(0.0);
        // Both ends within the feature's box widened by t (the cheap test
        // first; the conditions have no side effects, so their order does
        // not change the result), then within t of its line.
        bool along = true;
        for (const Point* P : {&P1, &P2}) {
            const double px = static_cast<double>(P->x), py = static_cast<double>(P->y);
            if (!(static_cast<double>(std::min(f.x1, f.x2)) - t <= px) ||
                !(px <= static_cast<double>(std::max(f.x1, f.x2)) + t) ||
                !(static_cast<double>(std::min(f.y1, f.y2)) - t <= py) ||
                !(py <= static_cast<double>(std::max(f.y1, f.y2)) + t)) {
                along = false;
                break;
            }
        }
        if (!along) {
            continue;
        }
        const i128 dx = static_cast<i128>(f.x2) - f.x1, dy = static_cast<i128>(f.y2) - f.y1;
        double dlen = mapgeom::length(static_cast<double>(dx), static_cast<double>(dy));
        if (dlen == 0) {
            dlen = 1;
        }
        for (const Point* P : {&P1, &P2}) {
            const double ac = std::fabs(side_cross(dx, dy, *P, f));
            if (!(ac <= t * dlen)) {
                along = false;
                break;
            }
        }
        // Without a probe no side can be shown to face the panel.
        if (!along || !f.probe) {
            continue;
        }
        if (!centre) {
            centre = centre_of_p();
        }
        const auto [cx, cy] = *centre;
        const double rx = static_cast<double>(internal(f.probe->first));
        const double ry = static_cast<double>(internal(f.probe->second));
        const double ddx = static_cast<double>(dx), ddy = static_cast<double>(dy);
        const double s1 = ddx * (cy - static_cast<double>(f.y1)) - ddy * (cx - static_cast<double>(f.x1));
        const double s2 = ddx * (ry - static_cast<double>(f.y1)) - ddy * (rx - static_cast<double>(f.x1));
        if (s1 * s2 > 0) {
            found = &f;
        }
    }
    return found;
}

// The texture of one section into `out`; a and b are the side's end points
// in p's view. (An out-parameter: sides ask for one or two textures each,
// and the record is large.)
Status wall_tex_at(const Builder& bl, size_t p, std::string_view section, const Point& a, const Point& b,
                   bool facing, size_t q, T& out) {
    const Poly& P = bl.polygons[bl.polygon_map.at(p)];
    // A slot other than the main wall decides: its texture, or no texture.
    auto slot = [&](const Slot& s) {
        if (s.kind == Slot::TEX) {
            out = s.tex;
        }
        return s.kind != Slot::MAIN;
    };
    const bool high = section == "high";
    if (high && facing) {
        const Slot& s = bl.polygons[bl.polygon_map.at(q)].door_face;
        if (slot(s)) {
            return s.kind == Slot::NONE ? err(NO_WALL) : Status{};
        }
    }
    if (high && slot(P.high)) {
        return P.high.kind == Slot::NONE ? err(NO_WALL) : Status{};
    }
    if (section == "low" && slot(P.low)) {
        return P.low.kind == Slot::NONE ? err(NO_WALL) : Status{};
    }
    if (!P.wall) {
        return err(NO_WALL);
    }
    if (const T* t = std::get_if<T>(&P.wall->source)) {
        out = *t;
        return {};
    }
    const auto& fn = std::get<std::shared_ptr<const WallFn>>(P.wall->source);
    if (!fn || !*fn) {
        return err(NO_WALL);
    }
    std::optional<T> got = TRY((*fn)(a, b, section));
    if (!got) {
        return err(NO_TEXTURE);
    }
    out = *got;
    return {};
}

struct Section {
    int64_t shape = 65535, transfer = 0, light = 0;
    std::pair<int64_t, int64_t> offset{0, 0};
};

// Offsets of one section's texture (steps 6 and 7 of the side).
Section place_texture(Builder& b, const T& t, int64_t ref, int64_t bottom, bool landscape_rule, double len,
                      const Point& a, double dx, double dy) {
    Section s;
    s.shape = t.shape;
    s.transfer = t.transfer;
    const int64_t M = wrap_modulus(t.transfer);
    int64_t x, y;
    if (t.x_offset) {
        x = given_offset(*t.x_offset, t.wrap, t.x_period, M);
    } else {
        x = floormod(round_i64((dx * static_cast<double>(a.x) + dy * static_cast<double>(a.y)) / len), 1024);
    }
    if (t.y_offset) {
        y = given_offset(*t.y_offset - static_cast<double>(ref), t.wrap, t.y_period, M);
    } else if (landscape_rule && t.transfer == 9) {
        y = 0;
    } else {
        // (-ref) mod 1024 without negating ref, which may be the lowest int64.
        y = floormod(1024 - floormod(ref, 1024), 1024);
    }
    s.offset = {x, y};
    if (t.wrap && t.x_offset) {
        const double height = static_cast<double>(ref) - static_cast<double>(bottom);
        const double lim = static_cast<double>(M) + 2;
        if (len + static_cast<double>(x) > lim || static_cast<double>(y) + height > lim) {
            ++b.seams;
        }
    }
    return s;
}

// What every side reads of its output polygons, made once per build: the
// internal floor and ceiling heights and the platform (the builder's
// platform_of as a table; -1: none).
struct PolyTable {
    std::vector<std::pair<int64_t, int64_t>> heights;
    std::vector<int64_t> platform;
};

// The heights a side of line L compares: its own polygon p's (f1, c1, widened
// by platform travel), the polygon q across's (f2, c2), and p's own floor and
// ceiling.
struct SideHeights {
    size_t p = 0;
    int64_t qi = -1; // -1: no polygon across
    int64_t p_floor = 0, p_ceiling = 0;
    int64_t f1 = 0, c1 = 0, f2 = 0, c2 = 0;

    bool facing() const { return qi >= 0; }
    bool high() const { return c2 < c1; }
    bool low() const { return f2 > f1; }
    // Whether the side is made: a wall with nothing across, or a section
    // that shows.
    bool shows() const { return !facing() || high() || low(); }
};

SideHeights side_heights(const Builder& b, const Line& L, bool first, const PolyTable& table) {
    SideHeights h;
    h.p = static_cast<size_t>(first ? L.poly1 : L.poly2);
    h.qi = first ? L.poly2 : L.poly1;
    std::tie(h.p_floor, h.p_ceiling) = table.heights.at(h.p);
    int64_t& f1 = h.f1;
    int64_t& c1 = h.c1;
    int64_t& f2 = h.f2;
    int64_t& c2 = h.c2;
    const size_t p = h.p;
    const int64_t qi = h.qi;
    f1 = h.p_floor;
    c1 = h.p_ceiling;
    if (qi >= 0) {
        std::tie(f2, c2) = table.heights.at(static_cast<size_t>(qi));
    }
    if (!b.platforms.empty()) {
        // Platform travel widens the heights so that a side exists for
        // every position of a door or lift.
        if (const int64_t i = table.platform[p]; i >= 0) {
            const Platform& pl = b.platforms[static_cast<size_t>(i)];
            if (pl.flags & platform_flags::ComesFromFloor) {
                f1 = internal(pl.min_height);
            }
            if (pl.flags & platform_flags::ComesFromCeiling) {
                c1 = internal(pl.max_height);
            }
        }
        if (qi >= 0) {
            if (const int64_t i = table.platform[static_cast<size_t>(qi)]; i >= 0) {
                const Platform& pl = b.platforms[static_cast<size_t>(i)];
                const bool fl = pl.flags & platform_flags::ComesFromFloor,
                           ce = pl.flags & platform_flags::ComesFromCeiling;
                const int64_t lo = internal(pl.min_height), hi = internal(pl.max_height);
                if (fl && ce) {
                    // The sum may pass the int64 range; the halved value cannot.
                    const i128 sum = static_cast<i128>(lo) + hi;
                    f2 = c2 = static_cast<int64_t>(sum >> 1);
                } else if (fl) {
                    f2 = hi;
                } else if (ce) {
                    c2 = lo;
                }
            }
        }
    }
    return h;
}

// Makes the side of line li for its first or second owner (step 9); no side
// when the line has a neighbour and neither section shows.
Status make_side(Builder& b, size_t li, bool first, const PolyTable& table) {
    const Line& L = b.lines[li];
    const SideHeights h = side_heights(b, L, first, table);
    if (!h.shows()) {
        return {};
    }
    const size_t p = h.p;
    const int64_t qi = h.qi;
    const int64_t p_floor = h.p_floor, p_ceiling = h.p_ceiling;
    const int64_t f1 = h.f1, c2 = h.c2, f2 = h.f2;
    const Point& a = b.points[first ? L.p1 : L.p2];
    const Point& e = b.points[first ? L.p2 : L.p1];
    const double dx = static_cast<double>(e.x - a.x), dy = static_cast<double>(e.y - a.y);
    double len = mapgeom::length(dx, dy);
    if (len == 0) {
        len = 1;
    }
    const Poly& P = out_poly(b, p);
    Side side;
    const char* primary;
    bool split = false;
    const bool facing = h.facing();
    if (!facing) {
        side.type = 0;
        primary = "full";
    } else {
        const bool high = h.high(), low = h.low();
        if (high && low) {
            side.type = 4;
            primary = "high";
            split = true;
        } else if (high) {
            side.type = 1;
            primary = "high";
        } else {
            side.type = 2;
            primary = "low";
        }
    }
    const size_t q = facing ? static_cast<size_t>(qi) : 0;
    const Feature* panel = panel_of(b, L, p);
    T t;
    TRY_OK(wall_tex_at(b, p, primary, a, e, facing, q, t));
    if (panel) {
        t = panel->texture;
    }
    const std::string_view ps = primary;
    const int64_t ref = ps == "low" ? f2 : p_ceiling;
    const int64_t bottom = ps == "full" ? p_floor : ps == "high" ? c2 : f1;
    const int64_t wall_light = P.wall_light.value_or(8);
    Section s0 = place_texture(b, t, ref, bottom, true, len, a, dx, dy);
    s0.light = wall_light;
    Section s1;
    if (split) {
        T t2;
        TRY_OK(wall_tex_at(b, p, "low", a, e, facing, q, t2));
        s1 = place_texture(b, t2, f2, f1, false, len, a, dx, dy);
        s1.light = wall_light;
    }
    const Section sections[3] = {s0, s1, Section{}};
    for (int k = 0; k < 3; ++k) {
        side.shape[k] = sections[k].shape;
        side.transfer[k] = sections[k].transfer;
        side.light[k] = sections[k].light;
        side.offset[k] = sections[k].offset;
    }
    if (panel) {
        side.flags = 2;
        side.panel_type = panel->bitmap;
        side.panel_permutation = panel->permutation;
        side.act = panel->act;
    }
    side.polygon = p;
    side.line = li;
    const int64_t index = static_cast<int64_t>(b.sides.size());
    b.sides.push_back(side);
    (first ? b.lines[li].side1 : b.lines[li].side2) = index;
    return {};
}

} // namespace

Result<T> Builder::wall_tex(size_t p, std::string_view section, size_t line, bool facing, size_t q) const {
    const Line& L = lines.at(line);
    const bool first = L.poly1 == static_cast<int64_t>(p);
    T t;
    TRY_OK(wall_tex_at(*this, p, section, points.at(first ? L.p1 : L.p2), points.at(first ? L.p2 : L.p1),
                       facing, q, t));
    return t;
}

Status Builder::build() {
    for (size_t entry : polygon_map) {
        if (entry >= polygons.size()) {
            fatal("polygon map entry " + conv::py::utos(entry) + " outside the polygon list");
        }
    }
    // 1. Mesh. The outlines are lent to it, not copied: every record gets its
    // own back, and the record of a final polygon then takes that polygon's
    // ring (step 3). An entry listed twice lends a copy the second time.
    for (size_t entry : polygon_map) {
        for (const RingPt& pt : polygons[entry].ring) {
            if (!mapgeom::coord_ok(pt.x) || !mapgeom::coord_ok(pt.y)) {
                return err("BuildError: polygon point out of range (" + conv::py::repr(pt.x) + ", " +
                           conv::py::repr(pt.y) + ")");
            }
        }
    }
    std::vector<mapgeom::Ring> rings;
    rings.reserve(polygon_map.size());
    {
        constexpr size_t NOT_LENT = SIZE_MAX;
        std::vector<size_t> lent_at(polygons.size(), NOT_LENT); // position of the entry's lent ring
        for (size_t entry : polygon_map) {
            if (lent_at[entry] == NOT_LENT) {
                lent_at[entry] = rings.size();
                rings.push_back(std::move(polygons[entry].ring));
            } else {
                rings.push_back(rings[lent_at[entry]]);
            }
        }
    }
    mapgeom::Output mesh = mapgeom::build_lean(rings, mapgeom::Options{near_tolerance, end_clearance});
    for (size_t i = 0; i < polygon_map.size(); ++i) {
        std::vector<RingPt>& own = polygons[polygon_map[i]].ring;
        if (own.empty() && !rings[i].empty()) {
            own = std::move(rings[i]);
        }
    }
    rings = {};

    // 2. Records for the new pieces.
    std::vector<size_t> source_map = polygon_map;
    polygons.reserve(polygons.size() + mesh.pieces.size());
    for (mapgeom::NewPiece& piece : mesh.pieces) {
        const size_t si = source_map.at(piece.source);
        const std::optional<int64_t> old_split = polygons[si].split_id;
        std::optional<int64_t> group = polygons[si].group_id;
        if (!group) {
            if (!polygons[si].split_id) {
                polygons[si].split_id = ++split_groups;
            }
            group = polygons[si].split_id;
        }
        // The copy takes every field but the outline, which the piece brings.
        std::vector<RingPt> outline = std::move(polygons[si].ring);
        Poly rec = polygons[si];
        polygons[si].ring = std::move(outline);
        rec.ring = std::move(piece.ring);
        rec.group_id = group;
        rec.split_id = old_split;
        source_map.push_back(polygons.size());
        polygons.push_back(std::move(rec));
    }

    // 3. Final polygons.
    std::vector<size_t> new_map;
    new_map.reserve(mesh.polygons.size());
    for (mapgeom::FinalPoly& k : mesh.polygons) {
        const size_t ri = source_map.at(k.source);
        Poly& r = polygons[ri];
        r.ring = std::move(k.source_ring);
        r.vertices = std::move(k.vring);
        r.lines = std::move(k.lines);
        new_map.push_back(ri);
    }
    polygon_map = std::move(new_map);

    // 4. Points and lines.
    points = std::move(mesh.vertices);
    lines.clear();
    lines.reserve(mesh.lines.size());
    for (const mapgeom::Line& ml : mesh.lines) {
        lines.push_back(Line{ml.start, ml.end, ml.poly_a, ml.poly_b, -1, -1});
    }

    // 5. Output index and split groups.
    constexpr size_t NO_OUTPUT = SIZE_MAX;
    std::vector<size_t> out_index(polygons.size(), NO_OUTPUT); // polygons-list entry -> first output polygon
    std::unordered_map<int64_t, std::vector<size_t>> groups;
    for (size_t k = 0; k < polygon_map.size(); ++k) {
        if (out_index[polygon_map[k]] == NO_OUTPUT) {
            out_index[polygon_map[k]] = k;
        }
        if (const auto& g = polygons[polygon_map[k]].group_id) {
            groups[*g].push_back(k);
        }
    }

    // 6. Platforms follow their polygon, or every piece cut from it.
    std::vector<Platform> old = std::move(platforms);
    platforms.clear();
    for (Platform& pl : old) {
        if (!pl.source || *pl.source >= polygons.size()) {
            continue;
        }
        if (const size_t k = out_index[*pl.source]; k != NO_OUTPUT) {
            pl.polygon = k;
            platforms.push_back(pl);
            continue;
        }
        const auto& split = polygons[*pl.source].split_id;
        if (!split) {
            continue;
        }
        if (auto git = groups.find(*split); git != groups.end()) {
            for (size_t k : git->second) {
                Platform copy = pl;
                copy.polygon = k;
                platforms.push_back(copy);
            }
        }
    }

    // 7. Platform polygons.
    platform_of.clear();
    PolyTable table;
    table.platform.assign(polygon_map.size(), -1);
    for (size_t i = 0; i < platforms.size(); ++i) {
        const size_t p = *platforms[i].polygon;
        platform_of[p] = i;
        table.platform[p] = static_cast<int64_t>(i);
        Poly& r = polygons[polygon_map[p]];
        r.type = 5;
        r.permutation = Perm::of(static_cast<int64_t>(i));
    }

    // 8. Permutation references.
    for (size_t k = 0; k < polygon_map.size(); ++k) {
        Poly& r = polygons[polygon_map[k]];
        if (r.permutation.kind != Perm::POLY) {
            continue;
        }
        const int64_t ref = r.permutation.value;
        if (ref >= 0 && static_cast<size_t>(ref) < polygons.size()) {
            if (const size_t k = out_index[static_cast<size_t>(ref)]; k != NO_OUTPUT) {
                r.permutation = Perm::of(static_cast<int64_t>(k));
                continue;
            }
            if (const auto& g = polygons[static_cast<size_t>(ref)].split_id) {
                if (auto git = groups.find(*g); git != groups.end()) {
                    r.permutation = Perm::of(static_cast<int64_t>(git->second.front()));
                    continue;
                }
            }
        }
        r.permutation = Perm::of(-1);
        r.type = 0;
    }

    // 9. Sides. The sides that will be made are counted first (from the
    // heights alone), so that the large list is made once at its size: one
    // side per owner of a line is about twice the sides made, and growing the
    // list touches about twice its memory.
    sides.clear();
    if (!feature_grid) {
        build_feature_grid(*this);
    }
    table.heights.reserve(polygon_map.size());
    for (size_t entry : polygon_map) {
        table.heights.emplace_back(internal(polygons[entry].floor_height),
                                   internal(polygons[entry].ceiling_height));
    }
    // The count notes which sides show (bit 1: the first owner's, bit 2: the
    // second's), so that the heights of a side not made are not worked out twice.
    size_t made = 0;
    std::vector<uint8_t> showing(lines.size(), 0);
    for (size_t li = 0; li < lines.size(); ++li) {
        const Line& l = lines[li];
        for (const bool first : {true, false}) {
            if ((first ? l.poly1 : l.poly2) >= 0 && side_heights(*this, l, first, table).shows()) {
                ++made;
                showing[li] |= first ? 1 : 2;
            }
        }
    }
    sides.reserve(made);
    for (size_t li = 0; li < lines.size(); ++li) {
        if (showing[li] & 1) {
            TRY_OK(make_side(*this, li, true, table));
        }
        if (showing[li] & 2) {
            TRY_OK(make_side(*this, li, false, table));
        }
    }
    return {};
}

} // namespace conv::mapbuild
