// Walls of a level: the hypotenuse rule, and the wall model's line search and
// wall function for custom-texture levels.
#include "walls.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "conv/py.h"

namespace walls {

// Works on ratios to the larger magnitude m, so the squares can neither overflow nor vanish for
// very large or very small lengths. The wall code takes its lengths from here, both to accept a
// line and to place a texture along it.
double py_hypot(double a, double b) {
    const double fa = std::fabs(a), fb = std::fabs(b);
    // NaN is settled first because the comparison that picks m below would give a result depending
    // on argument order.
    if (std::isnan(a) || std::isnan(b)) {
        return std::isinf(a) || std::isinf(b) ? std::numeric_limits<double>::infinity()
                                              : std::numeric_limits<double>::quiet_NaN();
    }
    const double m = fa > fb ? fa : fb;
    // Zero would divide 0 by 0 below, and infinity would divide infinity by infinity; both would
    // turn a clear answer into NaN.
    if (m == 0.0 || std::isinf(m)) {
        return m;
    }
    // Scaled by the larger magnitude, with the rounding errors of the sum of
    // squares folded back in.
    const double ra = fa / m, rb = fb / m;
    // Both ratios are at most 1, so adding to a start of 1.0 lets each rounding error be recovered
    // exactly: x + (1 - f) for the first sum, y + (f - g) for the second. For 3 and 4, m = 4, x =
    // 0.5625, y = 1, g = 2.5625, and 4 * sqrt(1.5625) = 5. The operations must keep this order;
    // simplified algebraically, the error terms cancel to nothing.
    const double x = ra * ra;
    const double f = x + 1.0;
    const double y = rb * rb;
    const double g = y + f;
    return m * std::sqrt((g - 1.0) + ((x + (1.0 - f)) + (y + (f - g))));
}

namespace {

using conv::mapbuild::T;

constexpr double CELL = 64;

int64_t cell_of(double v) {
    // Floor rather than truncation keeps cells equally wide across zero: -1 falls in cell -1, 63
    // in cell 0, 64 in cell 1.
    return conv::py::sat_i64(std::floor(v / CELL));
}

T plain(const Tex& t) {
    T out;
    out.shape = t.first;
    out.transfer = t.second;
    return out;
}

// Distance of p from the line through v1 with direction d of length len.
double distance(DPt p, DPt v1, DPt d, double len) {
    // The cross product of d with the vector from v1 to p, divided by the length. Callers skip
    // very short lines first, so len is not zero here.
    return std::fabs(d.second * (p.first - v1.first) - d.first * (p.second - v1.second)) / len;
}

const Sector& sector_at(const Walls& w, int64_t s) {
    if (s < 0 || static_cast<size_t>(s) >= w.sectors.size()) {
        fatal("wall model: sector " + conv::py::itos(s) + " out of range");
    }
    return w.sectors[static_cast<size_t>(s)];
}

const Side& side_at(const Walls& w, int64_t side) {
    if (side < 0 || static_cast<size_t>(side) >= w.sides.size()) {
        fatal("wall model: side " + conv::py::itos(side) + " out of range");
    }
    return w.sides[static_cast<size_t>(side)];
}

const WallLook& look_at(const Walls& w, size_t look) {
    if (look >= w.looks.size()) {
        fatal("wall model: look " + conv::py::utos(look) + " out of range");
    }
    return w.looks[look];
}

// An aligned texture: `along` map units from where the side starts, its top
// edge at `top` before the look's own offset (map units).
T aligned(const Walls& w, const conv::looks::Custom& c, double along, DPt offset, double top,
          int64_t transfer) {
    T t;
    // `along` is a distance within the wall, so only the scale S applies to it, while `top` is an
    // absolute height and needs Z0 taken off. With S = 1, along 32, a side offset of 16 at x_scale
    // 2 and no look offset, x_offset is 32 + 8 = 40. The vertical side offset is already part of
    // `top`, added by the callers.
    t.x_offset = w.S * (along + (offset.first / c.x_scale - c.x_offset));
    t.y_offset = w.S * ((top - c.y_offset) - w.Z0);
    t.wrap = c.uneven;
    t.x_period = w.S * c.width;
    t.y_period = w.S * c.height;
    t.shape = c.shape;
    t.transfer = transfer;
    return t;
}

std::optional<T> fallback(const Walls& w, int64_t s, std::string_view section) {
    auto it = w.fallback.find(s);
    if (it == w.fallback.end()) {
        return std::nullopt;
    }
    // The order must match the array in Walls::fallback: full, high, low. A sector without an
    // entry gets no texture.
    const size_t k = section == "full" ? 0 : section == "high" ? 1 : 2;
    return plain(it->second[k]);
}

// The see-through middle of a two-sided line.
std::optional<T> mid(const Walls& w, int64_t s, DPt a, DPt b) {
    const auto found = w.line_at(s, a, b);
    if (!found) {
        return std::nullopt;
    }
    const auto [li, facing] = *found;
    const Line& line = w.lines[static_cast<size_t>(li)];
    const int64_t self = facing == FRONT ? line.front : line.back;
    const int64_t other = facing == FRONT ? line.back : line.front;
    // A side of -1 (a line found for another sector with no side here) has
    // no sector to read.
    if (self == -1 || other == -1) {
        return std::nullopt;
    }
    const Side& this_side = side_at(w, self);
    // line_at may return a line that belongs to another sector, reported as FRONT. Such a line
    // must not lend its middle texture to this section.
    if (this_side.sector != s) {
        return std::nullopt;
    }
    const WallLook& L = look_at(w, this_side.mid);
    if (L.none || L.sky || !L.custom) {
        return std::nullopt;
    }
    const conv::looks::Custom& c = *L.custom;
    const Sector& here = sector_at(w, this_side.sector);
    const Sector& there = sector_at(w, side_at(w, other).sector);
    // The opening runs from the higher floor to the lower ceiling: floors 0 and 24 with ceilings
    // 128 and 96 leave 24 to 96.
    const double lo = std::max(here.floor_height, there.floor_height);
    const double hi = std::min(here.ceiling_height, there.ceiling_height);
    // A line without an entry in line_map counts as not wrapping and fully opaque.
    std::pair<bool, double> wa{false, 1.0};
    if (auto it = w.line_map.find(li); it != w.line_map.end()) {
        wa = it->second;
    }
    const auto [wraps, alpha] = wa;
    if (hi <= lo || alpha < 0.9) {
        return std::nullopt;
    }
    // A window too tall for one copy of the texture shows none.
    if (!wraps && hi - lo > c.source_height + 8) {
        return std::nullopt;
    }
    const DPt e = w.ends(li, facing);
    const double along = py_hypot(a.first - e.first, a.second - e.second);
    // With flag 0x10 the texture stands on the bottom of the opening, otherwise it hangs from the
    // top. In an opening of 24 to 96, a texture 64 high has its top at 88 with the flag and at 96
    // without.
    const double ref = (line.flags & 0x10) != 0 ? c.source_height + lo : hi;
    const DPt off = this_side.offsets[MID];
    const double top = ref + off.second / c.y_scale;
    // A single copy covers top - source_height to top. When the side's offset pushes it wholly
    // above or wholly below the opening, nothing would be visible.
    if (!wraps && (top - hi >= c.source_height || top - lo <= 0)) {
        return std::nullopt;
    }
    T t = aligned(w, c, along, off, top, L.liquid ? w.flows(c.transfer) : c.transfer);
    return t;
}

// A section along a polyobject's outline: the texture of the polyobject
// segment under it, else its sector's texture; none when neither is found.
std::optional<std::optional<T>> polyobject(const Walls& w, int64_t s, const conv::mapbuild::Point& p1,
                                           const conv::mapbuild::Point& p2, DPt a, DPt b) {
    // The outlines are in internal units, so this test uses the raw mesh points. The segments
    // further down are in Doom units and are tested with a and b instead.
    const DPt m{(static_cast<double>(p1.x) + static_cast<double>(p2.x)) / 2,
                (static_cast<double>(p1.y) + static_cast<double>(p2.y)) / 2};
    const PoRing* ring = nullptr;
    for (const PoRing& r : w.po_rings) {
        const size_t n = r.outline.size();
        for (size_t i = 0; i < n && ring == nullptr; ++i) {
            // The modulo joins the last point back to the first, closing the outline.
            const DPt p = r.outline[i], q = r.outline[(i + 1) % n];
            const DPt d{q.first - p.first, q.second - p.second};
            const double len = py_hypot(d.first, d.second);
            if (len < 1) {
                continue;
            }
            // t is the position of the middle's projection along the edge, 0 at p and 1 at q. For
            // an edge from (0,0) to (100,0) and a middle at (25,1), t is 0.25 and the distance 1,
            // so the ring matches.
            const double t = (d.first * (m.first - p.first) + d.second * (m.second - p.second)) / (len * len);
            if (distance(m, p, d, len) <= 2 && t >= 0 && t <= 1) {
                ring = &r;
            }
        }
        if (ring != nullptr) {
            break;
        }
    }
    if (ring == nullptr) {
        return std::nullopt;
    }
    const DPt md{(a.first + b.first) / 2, (a.second + b.second) / 2};
    for (const PoSeg& seg : w.po_segs) {
        const DPt d{seg.b.first - seg.a.first, seg.b.second - seg.a.second};
        const double len = py_hypot(d.first, d.second);
        if (len < 0.1) {
            continue;
        }
        const double t =
            (d.first * (md.first - seg.a.first) + d.second * (md.second - seg.a.second)) / (len * len);
        // Written as a negated acceptance so that a NaN distance or position skips the segment
        // instead of matching it.
        if (!(distance(md, seg.a, d, len) <= 0.3 && t >= 0 && t <= 1)) {
            continue;
        }
        const Side& side = side_at(w, seg.side);
        // The middle texture is preferred and the top one stands in for it. `part` follows the
        // choice so that the offsets read below belong to the same texture.
        Part part = MID;
        const WallLook* L = &look_at(w, side.mid);
        if (L->none) {
            part = TOP;
            L = &look_at(w, side.top);
            if (L->none) {
                continue;
            }
        }
        if (L->sky || !L->custom) {
            continue;
        }
        const conv::looks::Custom& c = *L->custom;
        const Sector& sec = sector_at(w, s);
        // Heights come from the sector being built, s, not from the sector of the segment's side.
        const double ref = (seg.flags & 0x10) != 0 ? c.source_height + sec.floor_height : sec.ceiling_height;
        const double along = py_hypot(a.first - seg.a.first, a.second - seg.a.second);
        const DPt off = side.offsets[part];
        return std::optional<T>(aligned(w, c, along, off, ref + off.second / c.y_scale, c.transfer));
    }
    if (ring->tex) {
        return std::optional<T>(plain(*ring->tex));
    }
    return std::nullopt;
}

// Transfer mode of a scrolling wall (Doom types 48 and 85) on its front side.
int64_t scrolled(int64_t transfer, int64_t special) {
    // Maps 0, 26 and 27 to 28, 29 and 30; type 85 then moves these on to 31, 32 and 33. Mode 26 on
    // a type 85 line thus becomes 29 and then 32, while a mode outside these ranges passes through
    // unchanged.
    int64_t t = transfer == 0 ? 28 : transfer == 26 ? 29 : transfer == 27 ? 30 : transfer;
    if (special == 85 && t >= 28 && t <= 30) {
        t += 3;
    }
    return t;
}

// A whole, upper or lower wall.
std::optional<T> section_wall(const Walls& w, int64_t s, const conv::mapbuild::Point& p1,
                              const conv::mapbuild::Point& p2, std::string_view section, DPt a, DPt b) {
    // 1, 2. Polyobject outlines.
    if (!w.po_rings.empty()) {
        // The outer optional says whether the polyobject step has an answer. An empty one lets the
        // search go on to the Doom lines.
        if (auto on_po = polyobject(w, s, p1, p2, a, b)) {
            return *on_po;
        }
    }
    // 3, 4. The Doom line under the section.
    const auto found = w.line_at(s, a, b);
    if (!found) {
        return fallback(w, s, section);
    }
    const auto [li, facing] = *found;
    const Line& line = w.lines[static_cast<size_t>(li)];
    const int64_t self = facing == FRONT ? line.front : line.back;
    const int64_t other = facing == FRONT ? line.back : line.front;
    if (self == -1) {
        // A line with no side here (a malformed line): the sector's stock wall.
        return fallback(w, s, section);
    }
    const Side& this_side = side_at(w, self);
    // This is the sector of the side that was found, which differs from s when line_at settled for
    // another sector's line. The stock fallback still goes by s.
    const Sector& here = sector_at(w, this_side.sector);
    const Sector* there = other == -1 ? nullptr : &sector_at(w, side_at(w, other).sector);
    const bool two_sided = there != nullptr;

    // 5. The part and its look.
    auto part_look = [&](Part p) -> const WallLook& {
        return look_at(w, p == TOP ? this_side.top : p == MID ? this_side.mid : this_side.bottom);
    };
    std::vector<Part> order;
    if (section == "high") {
        order = {TOP, MID};
    } else if (section == "low") {
        order = {BOTTOM, MID};
    } else {
        order = {MID, TOP, BOTTOM};
    }
    Part part = order.back();
    // Stops at the first part that has a texture, so an upper wall without a top texture borrows
    // the middle one and its offsets. If no part has one, L ends up as a look with `none` set and
    // the branch for bare sides below takes over.
    for (Part p : order) {
        part = p;
        if (!part_look(p).none) {
            break;
        }
    }
    const WallLook& L = part_look(part);

    // 6. Skies.
    const bool h = here.ceiling_sky || (there != nullptr && there->ceiling_sky);
    const bool g = here.floor_sky || (there != nullptr && there->floor_sky);
    if (L.sky) {
        return plain(w.sky);
    }
    if (L.none) {
        // Sky is tested before the flats, and a sky in either adjoining sector is enough.
        if ((section == "high" && h) || (section == "low" && g) || (section == "full" && (h || g))) {
            return plain(w.sky);
        }
        // 7. No texture on the side: the flats around it.
        if (section == "low" && two_sided && w.liquid_sectors.contains(side_at(w, other).sector) &&
            there->floor) {
            return plain({there->floor->first, w.flows(there->floor->second)});
        }
        if (section == "high" && here.ceiling) {
            return plain(*here.ceiling);
        }
        if (section == "low" && here.floor) {
            return plain(*here.floor);
        }
        return fallback(w, s, section);
    }
    if (!L.custom) {
        // 9. A texture the collection lacks: the sector's stock wall.
        return fallback(w, s, section);
    }
    // 8. The side's own texture, pegged as in Doom.
    const conv::looks::Custom& c = *L.custom;
    const DPt e = w.ends(li, facing);
    const double along = py_hypot(a.first - e.first, a.second - e.second);
    double ref = 0;
    // `ref` is the height of the texture's top edge. For an upper wall, flag 0x08 hangs it from
    // this sector's ceiling; otherwise its bottom rests on the neighbour's ceiling, so a height of
    // 64 over a ceiling of 96 gives 160.
    if (section == "high" && two_sided) {
        ref = (line.flags & 0x08) != 0 ? here.ceiling_height : c.source_height + there->ceiling_height;
    } else if (section == "low" && two_sided) {
        // With flag 0x10 a lower wall is measured from this sector's ceiling, so its pattern lines
        // up with a wall hanging from there; without it, the texture starts at the neighbour's
        // floor.
        ref = (line.flags & 0x10) != 0 ? here.ceiling_height : there->floor_height;
    } else {
        ref = (line.flags & 0x10) != 0 ? here.floor_height + c.source_height : here.ceiling_height;
    }
    int64_t transfer = c.transfer;
    // Scrolling takes precedence over the liquid variant and applies to the front side only.
    if ((line.special == 48 || line.special == 85) && facing == FRONT) {
        transfer = scrolled(c.transfer, line.special);
    } else if (L.liquid) {
        transfer = w.flows(c.transfer);
    }
    const DPt off = this_side.offsets[part];
    return aligned(w, c, along, off, ref + off.second / c.y_scale, transfer);
}

} // namespace

// Clears both indexes before filling them, so a model can be passed through again. Lines are filed
// in ascending order, which line_at relies on when it merges the two lists, and their vertex
// indexes are checked here because line_at uses them unchecked.
Walls Walls::make(Walls w) {
    w.grid.clear();
    w.wide.clear();
    for (size_t i = 0; i < w.lines.size(); ++i) {
        const Line& line = w.lines[i];
        if (line.v1 < 0 || line.v2 < 0 || static_cast<size_t>(line.v1) >= w.vertices.size() ||
            static_cast<size_t>(line.v2) >= w.vertices.size()) {
            fatal("wall model: line " + conv::py::utos(i) + " names a vertex the map does not have");
        }
        const DPt a = w.vertices[static_cast<size_t>(line.v1)], b = w.vertices[static_cast<size_t>(line.v2)];
        // A line without a finite position lies in no cell.
        if (!std::isfinite(a.first) || !std::isfinite(a.second) || !std::isfinite(b.first) ||
            !std::isfinite(b.second)) {
            continue;
        }
        // The whole bounding box is filed, not just the cells the line crosses: a line from
        // (10,10) to (130,70) covers columns 0 to 2 and rows 0 to 1, six cells.
        const int64_t x0 = cell_of(std::min(a.first, b.first)), x1 = cell_of(std::max(a.first, b.first));
        const int64_t y0 = cell_of(std::min(a.second, b.second)), y1 = cell_of(std::max(a.second, b.second));
        const auto index = static_cast<uint32_t>(i);
        // A line over a huge box is searched for every cell of the box
        // rather than filed in each of them.
        const double cells = (static_cast<double>(x1) - static_cast<double>(x0) + 1) *
                             (static_cast<double>(y1) - static_cast<double>(y0) + 1);
        if (cells > static_cast<double>(WIDE_CELLS)) {
            w.wide.push_back({index, x0, y0, x1, y1});
            continue;
        }
        for (int64_t cx = x0; cx <= x1; ++cx) {
            for (int64_t cy = y0; cy <= y1; ++cy) {
                w.grid[{cx, cy}].push_back(index);
            }
        }
    }
    return w;
}

std::optional<std::pair<int64_t, Facing>> Walls::line_at(int64_t sector, DPt a, DPt b) const {
    if (grid.empty() && wide.empty()) {
        return std::nullopt;
    }
    const DPt m{(a.first + b.first) / 2, (a.second + b.second) / 2};
    if (!std::isfinite(m.first) || !std::isfinite(m.second)) {
        return std::nullopt;
    }
    const int64_t cx = cell_of(m.first), cy = cell_of(m.second);
    // Static, so the reference bound to it below outlives this statement and an empty cell needs
    // no special case.
    static const std::vector<uint32_t> NONE;
    auto it = grid.find({cx, cy});
    const std::vector<uint32_t>& filed = it == grid.end() ? NONE : it->second;

    std::optional<std::pair<int64_t, Facing>> held;
    double held_d = 0;
    auto consider = [&](uint32_t index) {
        const Line& line = lines[index];
        const DPt v1 = vertices[static_cast<size_t>(line.v1)], v2 = vertices[static_cast<size_t>(line.v2)];
        const DPt d{v2.first - v1.first, v2.second - v1.second};
        const double len = py_hypot(d.first, d.second);
        if (len < 1e-6) {
            return;
        }
        // Taking the worst of both ends and the middle demands that the whole section lies along
        // the line. A section that starts on the line but ends 5 units off has D = 5 and is
        // rejected, though its middle is only 2.5 away.
        double D = std::max({distance(a, v1, d, len), distance(b, v1, d, len), distance(m, v1, d, len)});
        const double t = (d.first * (m.first - v1.first) + d.second * (m.second - v1.second)) / (len * len);
        if (!(D <= 3 && t >= -0.01 && t <= 1.01)) {
            return;
        }
        // A negative index other than -1 turns into a huge unsigned value and fails the size
        // check, so a bad side simply does not match.
        auto belongs = [&](int64_t side) {
            return side != -1 && static_cast<size_t>(side) < sides.size() &&
                   sides[static_cast<size_t>(side)].sector == sector;
        };
        Facing facing = FRONT;
        if (belongs(line.front)) {
            facing = FRONT;
        } else if (belongs(line.back)) {
            facing = BACK;
        } else {
            // Added after the 3-unit limit, so another sector's line stays a candidate but loses
            // to any line of this sector: 2.9 beats 0 + 100. Its facing stays FRONT, which callers
            // must not read as ownership.
            D += 100;
        }
        // The strict comparison keeps the earlier line on a tie, which makes the order of the
        // calls below matter.
        if (!held || D < held_d) {
            held = std::pair{static_cast<int64_t>(index), facing};
            held_d = D;
        }
    };
    // The cell's lines and the wide lines over it, together in line order.
    size_t i = 0;
    // Merges two ascending lists; a line is in only one of them. With 2 and 7 filed in the cell
    // and 5 wide, the order is 2, 5, 7, the same as if the wide line had been filed.
    for (const Wide& wl : wide) {
        if (cx < wl.x0 || cx > wl.x1 || cy < wl.y0 || cy > wl.y1) {
            continue;
        }
        while (i < filed.size() && filed[i] < wl.line) {
            consider(filed[i++]);
        }
        consider(wl.line);
    }
    while (i < filed.size()) {
        consider(filed[i++]);
    }
    return held;
}

DPt Walls::ends(int64_t line, Facing side) const {
    const Line& l = lines[static_cast<size_t>(line)];
    // The back side runs the opposite way, so its texture is measured from v2.
    return vertices[static_cast<size_t>(side == FRONT ? l.v1 : l.v2)];
}

int64_t Walls::flows(int64_t transfer) const {
    auto it = flowing.find(transfer);
    return it == flowing.end() ? transfer : it->second;
}

Result<std::optional<conv::mapbuild::T>> wall(const Walls& w, int64_t s, const conv::mapbuild::Point& p1,
                                              const conv::mapbuild::Point& p2, std::string_view section) {
    // Checked up front because the helpers treat any unknown name as one of the known ones.
    if (section != "full" && section != "high" && section != "low" && section != "mid") {
        return err("wall kind " + std::string(section));
    }
    // Undoes the mesh transform: scale, shift and a flipped y axis. With S = 2, X0 = 100 and Y0 =
    // 50, the mesh point (20, 30) is the Doom point (110, 35).
    const DPt a{static_cast<double>(p1.x) / w.S + w.X0, w.Y0 - static_cast<double>(p1.y) / w.S};
    const DPt b{static_cast<double>(p2.x) / w.S + w.X0, w.Y0 - static_cast<double>(p2.y) / w.S};
    if (section == "mid") {
        return mid(w, s, a, b);
    }
    return section_wall(w, s, p1, p2, section, a, b);
}

} // namespace walls
