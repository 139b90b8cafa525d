// Level conversion, per floor piece: the floor, ceiling and wall textures of
// a polygon. Without custom textures each is a stock bitmap of the level's
// collection; skies take the level's sky texture, and liquid falls flow. With
// custom textures the stock choices stay only as the wall model's fallbacks,
// the walls go to the sector's wall function and custom flats get origins.
#include "conv/level/steps.h"

#include <algorithm>
#include <cmath>

#include "conv/py.h"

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

Result<int64_t> choose(const Work& w, std::string_view name, std::string_view role) {
    return texture_choice(name, role, w.opts.collection, w.opts.texture_map,
                          w.ctx.texture_kinds != nullptr ? *w.ctx.texture_kinds : NO_KINDS);
}

// An upper or lower wall slot from the sector's first texture of that role.
Result<Slot> wall_slot(const Work& w, const std::string* name, const LiquidMap& liquids) {
    if (name == nullptr) {
        return Slot::main();
    }
    const int64_t shape = TRY(choose(w, *name, "wall"));
    return Slot::of(plain(shape, liquid_wall(*name, liquids) ? FLOWING : 0));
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

std::optional<FlatLook> custom_flat(const Work& w, int64_t, int64_t) {
    if (w.opts.looks == nullptr) {
        return std::nullopt;
    }
    // The custom-texture pipeline's look lookup (the sector's flat key, then
    // the look table) plugs in here; no caller sets a look table without it.
    fatal("custom flats: the look table lookup is not part of this build");
}

conv::mapbuild::Wall sector_wall(const Work& w, int64_t s) {
    std::shared_ptr<WallsCell> cell = w.walls_cell;
    auto fn = std::make_shared<const conv::mapbuild::WallFn>(
        [cell, s](const conv::mapbuild::Point&, const conv::mapbuild::Point&,
                  std::string_view section) -> Result<std::optional<T>> {
            if (section != "full" && section != "high" && section != "low" && section != "mid") {
                return err("wall kind " + std::string(section));
            }
            if (cell == nullptr || cell->walls == nullptr) {
                return err("walls service not ready");
            }
            // The wall model's answer for sector s plugs in here, together
            // with the wall model step that fills the cell.
            fatal("wall function of sector " + conv::py::itos(s) +
                  ": the wall model is not part of this build");
        });
    return conv::mapbuild::Wall::function(std::move(fn));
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
    const int64_t wall_transfer = mid != nullptr && liquid_wall(wall_name, liquids) ? FLOWING : 0;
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
