// Level conversion, per floor piece: the floor, ceiling and wall textures of
// a polygon. Without custom textures each is a stock bitmap of the level's
// collection; skies take the level's sky texture, and liquid falls flow. With
// custom textures the stock choices stay only as the wall model's fallbacks,
// the walls go to the sector's wall function and custom flats get origins;
// the last step builds the wall model those wall functions answer from.
#include "conv/level/steps.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "align.h"
#include "conv/looks.h"
#include "conv/py.h"
#include "walls.h"

namespace conv::level {

namespace {

using conv::mapbuild::Slot;
using conv::mapbuild::T;

const TexKinds NO_KINDS;
const LiquidMap NO_LIQUIDS;

T plain(int64_t shape, int64_t transfer) {
    T t;
    t.shape = shape;
    t.transfer = transfer;
    return t;
}

// Flowing variant of transfer mode 0, as the wall model's flowing table has it.
constexpr int64_t FLOWING = 34;
constexpr int64_t LANDSCAPE = 9;

bool is_sky(const std::string& name) {
    return name.starts_with("F_SKY");
}

const std::string* entry(const std::unordered_map<int64_t, std::string>& m, int64_t s) {
    auto it = m.find(s);
    return it == m.end() ? nullptr : &it->second;
}

int role_slot(std::string_view role) {
    return role == "floor" ? 0 : role == "wall" ? 1 : role == "door" ? 2 : role == "ceiling" ? 3 : -1;
}

Result<int64_t> choose(Work& w, std::string_view name, std::string_view role) {
    const int slot = role_slot(role);
    if (slot >= 0) {
        auto& seen = w.chosen_shapes[static_cast<size_t>(slot)];
        if (auto it = seen.find(name); it != seen.end()) {
            return it->second;
        }
    }
    const int64_t shape = TRY(texture_choice(name, role, w.opts.collection, w.opts.texture_map,
                                             w.ctx.texture_kinds != nullptr ? *w.ctx.texture_kinds : NO_KINDS));
    if (slot >= 0) {
        w.chosen_shapes[static_cast<size_t>(slot)].emplace(name, shape);
    }
    return shape;
}

// liquid_wall against the level's liquid map, once per name.
bool level_liquid_wall(Work& w, std::string_view name, const LiquidMap& liquids) {
    if (auto it = w.liquid_walls.find(name); it != w.liquid_walls.end()) {
        return it->second;
    }
    const bool flows = liquid_wall(name, liquids);
    w.liquid_walls.emplace(name, flows);
    return flows;
}

// An upper or lower wall slot from the sector's first texture of that role.
Result<Slot> wall_slot(Work& w, const std::string* name, const LiquidMap& liquids) {
    if (name == nullptr) {
        return Slot::main();
    }
    const int64_t shape = TRY(choose(w, *name, "wall"));
    return Slot::of(plain(shape, level_liquid_wall(w, *name, liquids) ? FLOWING : 0));
}

// Repeat period of a flat origin by transfer mode: the scrolling and flowing
// modes 26 to 36 move their textures over 1024, 2048 or 4096 units.
int64_t origin_period(int64_t transfer) {
    static constexpr int64_t PERIODS[11] = {2048, 4096, 1024, 2048, 4096, 1024, 2048, 4096, 1024, 2048, 4096};
    return transfer >= 26 && transfer <= 36 ? PERIODS[transfer - 26] : 1024;
}

// a modulo m with the remainder's sign made non-negative (m positive or
// negative: |m| is added to a negative remainder).
double wrap_mod(double a, double m) {
    double c = std::fmod(a, m);
    if (c < 0) {
        c += std::fabs(m);
    }
    return c;
}

} // namespace

std::optional<FlatLook> custom_flat(const Work& w, int64_t s, int64_t part) {
    if (w.opts.looks == nullptr) {
        return std::nullopt;
    }
    int64_t host = s;
    if (auto it = w.po_host.find(s); it != w.po_host.end()) {
        host = it->second;
    }
    const conv::looks::Looks& keys = w.opts.looks->second;
    std::string key;
    if (host >= 0 && static_cast<size_t>(host) < keys.sectors.size()) {
        key = keys.sectors[static_cast<size_t>(host)][static_cast<size_t>(part)];
    } else {
        const doommap::Sector& sec = w.sectors.at(static_cast<size_t>(host));
        key = conv::py::name(part == 0 ? sec.floor_tex : sec.ceil_tex);
    }
    const conv::looks::Custom* c = conv::looks::find(w.opts.looks->first, conv::looks::FLAT, key);
    if (c == nullptr) {
        return std::nullopt;
    }
    return FlatLook{c->shape, c->transfer, c->uneven, c->width, c->height};
}

conv::mapbuild::Wall sector_wall(const Work& w, int64_t s) {
    std::shared_ptr<WallsCell> cell = w.walls_cell;
    auto fn = std::make_shared<const conv::mapbuild::WallFn>(
        [cell, s](const conv::mapbuild::Point& a, const conv::mapbuild::Point& b,
                  std::string_view section) -> Result<std::optional<T>> {
            if (section != "full" && section != "high" && section != "low" && section != "mid") {
                return err("wall kind " + std::string(section));
            }
            if (cell == nullptr || cell->walls == nullptr) {
                return err("walls service not ready");
            }
            return walls::wall(*cell->walls, s, a, b, section);
        });
    return conv::mapbuild::Wall::function(std::move(fn));
}

namespace {

bool sky_name(const std::string& base) {
    static const char* const SKIES[] = {"SKY1", "SKY2", "SKY3", "SKY4", "RSKY1", "RSKY2", "RSKY3"};
    if (base.starts_with("F_SKY")) {
        return true;
    }
    for (const char* n : SKIES) {
        if (base == n) {
            return true;
        }
    }
    return false;
}

// Boom's translucent lines (type 260): the line itself when its tag is 0,
// else every line carrying its tag.
std::unordered_map<int64_t, std::pair<bool, double>> classic_line_map(const doommap::DoomMap& map) {
    std::unordered_set<int64_t> tags;
    for (const doommap::Line& l : map.lines) {
        if (l.special == 260 && l.tag != 0) {
            tags.insert(l.tag);
        }
    }
    std::unordered_map<int64_t, std::pair<bool, double>> out;
    for (size_t i = 0; i < map.lines.size(); ++i) {
        const doommap::Line& l = map.lines[i];
        if ((l.special == 260 && l.tag == 0) || (l.tag != 0 && tags.contains(l.tag))) {
            out[static_cast<int64_t>(i)] = {false, 0.75};
        }
    }
    return out;
}

int64_t side_or_none(int64_t side, size_t count) {
    return side == doommap::NO_SIDE || side < 0 || static_cast<size_t>(side) >= count ? -1 : side;
}

} // namespace

Status wall_model(Work& w) {
    const LiquidMap& liquids = w.ctx.liquids != nullptr ? *w.ctx.liquids : NO_LIQUIDS;
    const conv::looks::Table& table = w.opts.looks->first;
    const conv::looks::Looks& keys = w.opts.looks->second;
    walls::Walls m;

    // 1. Wall looks, one per distinct key in order of first use.
    std::unordered_map<std::string, size_t> interned;
    auto intern = [&](const std::string& key) {
        auto [it, fresh] = interned.try_emplace(key, m.looks.size());
        if (fresh) {
            const std::string base = align::Look::parse(key).first;
            walls::WallLook look;
            if (const conv::looks::Custom* c = conv::looks::find(table, conv::looks::WALL, key)) {
                look.custom = *c;
            }
            look.none = base.empty() || base == "-";
            look.sky = sky_name(base);
            look.liquid = liquid_wall(base, liquids);
            m.looks.push_back(std::move(look));
        }
        return it->second;
    };
    // 2. Sides. Looks made for another map of the same name may have fewer
    // sides: the rest take their plain texture names.
    for (size_t i = 0; i < w.map.sides.size(); ++i) {
        const doommap::Side& sd = w.map.sides[i];
        const std::array<std::string, 3> own{conv::py::name(sd.upper), conv::py::name(sd.middle),
                                             conv::py::name(sd.lower)};
        const std::array<std::string, 3>& k = i < keys.sides.size() ? keys.sides[i] : own;
        walls::Side side;
        side.top = intern(k[0]);
        side.bottom = intern(k[2]);
        side.mid = intern(k[1]);
        if (i < w.map.side_aligns.size()) {
            const align::SideAlign& a = w.map.side_aligns[i];
            side.offsets = {walls::DPt{a.top_x, a.top_y}, {a.mid_x, a.mid_y}, {a.bottom_x, a.bottom_y}};
            side.scales = {walls::DPt{a.top_scale_x, a.top_scale_y},
                           {a.mid_scale_x, a.mid_scale_y},
                           {a.bottom_scale_x, a.bottom_scale_y}};
        } else {
            const walls::DPt own{static_cast<double>(sd.x_offset), static_cast<double>(sd.y_offset)};
            side.offsets = {own, own, own};
        }
        side.sector = sd.sector;
        m.sides.push_back(side);
    }
    // 3. Working sectors with their custom flats.
    for (size_t i = 0; i < w.sectors.size(); ++i) {
        const doommap::Sector& sec = w.sectors[i];
        walls::Sector out;
        if (auto f = custom_flat(w, static_cast<int64_t>(i), 0)) {
            out.floor = walls::Tex{f->shape, f->transfer};
        }
        if (auto c = custom_flat(w, static_cast<int64_t>(i), 1)) {
            out.ceiling = walls::Tex{c->shape, c->transfer};
        }
        out.floor_height = static_cast<double>(sec.floor_h);
        out.ceiling_height = static_cast<double>(sec.ceil_h);
        out.floor_sky = sec.floor_tex.starts_with("F_SKY");
        out.ceiling_sky = sec.ceil_tex.starts_with("F_SKY");
        m.sectors.push_back(out);
    }
    // 4. Wrapping and translucent middles.
    if (w.in.udmf) {
        for (const doommap::MidLine& ml : w.map.mid_lines) {
            m.line_map[ml.line] = {ml.wrap, ml.alpha};
        }
    } else {
        m.line_map = classic_line_map(w.map);
    }
    // 5. Polyobject outlines with their sector's texture.
    for (const Region& r : w.regions) {
        walls::PoRing ring;
        for (const carve::DP& p : r.ring) {
            ring.outline.emplace_back(p.x, p.y);
        }
        const auto sector = static_cast<int64_t>(r.id);
        if (const std::string* name = entry(w.first_mid, sector)) {
            auto it = table.find(conv::looks::table_key(conv::looks::WALL, *name));
            if (it != table.end()) {
                ring.tex = walls::Tex{it->second.shape, it->second.transfer};
            }
        }
        m.po_rings.push_back(std::move(ring));
    }
    // 6. Lines.
    const size_t nsides = w.map.sides.size();
    for (const doommap::Line& l : w.map.lines) {
        m.lines.push_back(walls::Line{l.v1, l.v2, l.flags, l.special, side_or_none(l.front, nsides),
                                      side_or_none(l.back, nsides)});
    }
    // 7. Liquid sectors.
    for (int64_t s : w.liquid_depth.keys) {
        m.liquid_sectors.insert(s);
    }
    // 8. Polyobject segments, polyobject by polyobject.
    for (const auto& [sector, rec] : w.po_sectors.items()) {
        for (const doommap::PoSeg& seg : w.map.polys[static_cast<size_t>(rec->poly)].segments) {
            if (side_or_none(seg.side, nsides) == -1) {
                continue;
            }
            m.po_segs.push_back(walls::PoSeg{{seg.x1, seg.y1}, {seg.x2, seg.y2}, seg.side, seg.flags});
        }
    }
    // 9. The rest, and the grid.
    for (const doommap::Vertex& v : w.map.vertices) {
        m.vertices.emplace_back(v.x, v.y);
    }
    m.fallback = std::move(w.fallback);
    m.sky = walls::Tex{w.sky.shape, w.sky.transfer};
    m.S = w.frame.s;
    m.X0 = w.frame.x0;
    m.Y0 = w.frame.y0;
    m.Z0 = w.frame.z0;
    if (w.walls_cell != nullptr && w.walls_cell->walls == nullptr) {
        w.walls_cell->walls = std::make_shared<const walls::Walls>(walls::Walls::make(std::move(m)));
    }
    return {};
}

std::pair<int64_t, int64_t> flat_origin(Work& w, int64_t transfer, int64_t s, int64_t part,
                                        const std::optional<FlatLook>& look, const planar::Ring& ring) {
    const int64_t e = origin_period(transfer);
    const double S = w.frame.s;

    int64_t host = s;
    if (auto it = w.po_host.find(s); it != w.po_host.end()) {
        host = it->second;
    }
    align::FlatAlign fa;
    if (host >= 0 && static_cast<size_t>(host) < w.map.flat_aligns.size()) {
        const auto& pair = w.map.flat_aligns[static_cast<size_t>(host)];
        fa = part == 0 ? pair.first : pair.second;
    }

    // Quarter turns only; any other rotation keeps the panning straight.
    double r = std::fmod(fa.rotation, 360.0);
    if (r < 0) {
        r += 360;
    }
    const double quarters = std::round(r / 90);
    int64_t k = 0;
    if (std::fabs(r - 90 * quarters) < 0.01) {
        k = conv::py::floormod(conv::py::sat_i64(quarters), 4);
    }
    double xp = fa.xpan, yp = fa.ypan;
    switch (k) {
    case 1:
        std::tie(xp, yp) = std::pair{-fa.ypan, fa.xpan};
        break;
    case 2:
        std::tie(xp, yp) = std::pair{-fa.xpan, -fa.ypan};
        break;
    case 3:
        std::tie(xp, yp) = std::pair{fa.ypan, -fa.xpan};
        break;
    default:
        break;
    }
    const double X = S * w.frame.x0 + S * xp;
    const double Y = S * yp - S * w.frame.y0;

    if (look && look->uneven && !ring.empty()) {
        int64_t minx = ring[0].x, maxx = ring[0].x, miny = ring[0].y, maxy = ring[0].y;
        for (const planar::Pt& p : ring) {
            minx = std::min(minx, p.x);
            maxx = std::max(maxx, p.x);
            miny = std::min(miny, p.y);
            maxy = std::max(maxy, p.y);
        }
        // An uneven flat repeats at its own size, not at the period: start
        // it at the repeat under the piece, so that the piece shows one copy.
        const double W = look->width * S;
        double c = wrap_mod(X + static_cast<double>(minx), W);
        if (W - c < 1.01) {
            c = 0;
        }
        const double H = look->height * S;
        double d = wrap_mod(Y + static_cast<double>(miny), H);
        if (H - d < 1.01) {
            d = 0;
        }
        const int64_t ox = conv::py::floormod(conv::py::round_i64(c - static_cast<double>(minx)), e);
        const int64_t oy = conv::py::floormod(conv::py::round_i64(d - static_cast<double>(miny)), e);
        if (c + static_cast<double>(maxx - minx) > static_cast<double>(e + 2) ||
            d + static_cast<double>(maxy - miny) > static_cast<double>(e + 2)) {
            ++w.texture_seams;
        }
        return {ox, oy};
    }
    return {conv::py::floormod(conv::py::round_i64(X), e), conv::py::floormod(conv::py::round_i64(Y), e)};
}

Status polygon_textures(Work& w, int64_t s, const planar::Ring& ring, const FlatLooks& looks, bool custom,
                        conv::mapbuild::Poly& p) {
    const LiquidMap& liquids = w.ctx.liquids != nullptr ? *w.ctx.liquids : NO_LIQUIDS;
    const doommap::Sector& sec = w.sectors[static_cast<size_t>(s)];
    const std::string F = conv::py::name(sec.floor_tex);
    const std::string K = conv::py::name(sec.ceil_tex);

    // 1. Floor.
    if (looks.floor) {
        p.floor_texture = plain(looks.floor->shape, looks.floor->transfer);
    } else {
        p.floor_texture = plain(TRY(choose(w, F, "floor")), 0);
    }

    // 2. Main wall: the first middle texture, else the floor flat's name. A
    // flat name never flows: only a wall texture is a fall.
    const std::string* mid = entry(w.first_mid, s);
    const std::string& wall_name = mid != nullptr ? *mid : F;
    const int64_t wall_shape = TRY(choose(w, wall_name, "wall"));
    const int64_t wall_transfer = mid != nullptr && level_liquid_wall(w, wall_name, liquids) ? FLOWING : 0;
    p.wall = conv::mapbuild::Wall::texture(plain(wall_shape, wall_transfer));

    // 3, 4. Upper and lower walls.
    p.high = TRY(wall_slot(w, entry(w.first_upper, s), liquids));
    p.low = TRY(wall_slot(w, entry(w.first_lower, s), liquids));

    // 5. What a door shows its neighbours.
    if (w.door_actions.contains(s) || w.po_sectors.contains(s)) {
        const std::string* face = entry(w.door_textures, s);
        const std::string name = face != nullptr ? *face : "DOOR" + conv::py::itos(s);
        p.door_face = Slot::of(plain(TRY(choose(w, name, "door")), 0));
    }

    // 6. Ceiling. 7. A sky floor.
    if (is_sky(K)) {
        p.ceiling_texture = w.sky;
    } else if (looks.ceiling) {
        p.ceiling_texture = plain(looks.ceiling->shape, looks.ceiling->transfer);
    } else {
        p.ceiling_texture = plain(TRY(choose(w, K, "ceiling")), 0);
    }
    if (is_sky(F)) {
        p.floor_texture = w.sky;
    }
    if (!custom) {
        return {};
    }

    // 8. The stock choices stay as the wall model's fallbacks.
    const ShapeTransfer main{wall_shape, wall_transfer};
    auto pair_of = [&](const Slot& slot) {
        return slot.kind == Slot::TEX ? ShapeTransfer{slot.tex.shape, slot.tex.transfer} : main;
    };
    w.fallback[s] = {main, pair_of(p.high), pair_of(p.low)};
    // 9, 10. Every wall section goes to the wall function.
    p.wall = sector_wall(w, s);
    p.high = Slot::main();
    p.low = Slot::main();
    p.door_face = Slot::main();
    // 11. Flat origins; a landscape has none.
    if (p.floor_texture->transfer != LANDSCAPE) {
        p.floor_origin = flat_origin(w, p.floor_texture->transfer, s, 0, looks.floor, ring);
    }
    if (p.ceiling_texture->transfer != LANDSCAPE) {
        p.ceiling_origin = flat_origin(w, p.ceiling_texture->transfer, s, 1, looks.ceiling, ring);
    }
    return {};
}

} // namespace conv::level
