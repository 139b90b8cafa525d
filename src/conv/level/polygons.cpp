// Level conversion, steps H and I: every floor piece becomes one polygon
// entry of the level builder, with its light, textures, heights, slopes,
// damage type and liquid; slivers are dropped. Also the floor-piece records
// and the script-moved polygons that later steps read.
#include "conv/level/steps.h"

#include <cmath>

#include "conv/py.h"

namespace conv::level {

namespace {

// The ring's centre in Doom map coordinates.
std::pair<double, double> doom_centre(const Frame& f, const planar::Ring& ring) {
    __int128 sx = 0, sy = 0;
    for (const planar::Pt& p : ring) {
        sx += p.x;
        sy += p.y;
    }
    const auto n = static_cast<double>(ring.size());
    const double mx = static_cast<double>(sx) / n, my = static_cast<double>(sy) / n;
    return {mx / f.s + f.x0, f.y0 - my / f.s};
}

// Boom generalized damage (bits 0x20, 0x40 of a special above 31) and
// Doom's damaging specials 4, 5, 7 and 16.
bool hurts(int64_t special) {
    if (special > 31) {
        return (special & 0x60) != 0;
    }
    return special == 4 || special == 5 || special == 7 || special == 16;
}

// Engine polygon types of damaging floors: flat and sloped.
constexpr int64_t HURT_FLAT = 19;
constexpr int64_t HURT_SLOPED = 20;

// A ring with fewer than 3 distinct points or under 32 square internal
// units cannot be a polygon of the engine's mesh.
bool sliver(const planar::Ring& ring) {
    // Three distinct points: a second one unlike the first, then a third
    // unlike both (no set of the ring's points needed).
    size_t second = 1;
    while (second < ring.size() && ring[second] == ring[0]) {
        ++second;
    }
    size_t third = second + 1;
    while (third < ring.size() && (ring[third] == ring[0] || ring[third] == ring[second])) {
        ++third;
    }
    if (third >= ring.size()) {
        return true;
    }
    const __int128 a = planar::area2(ring);
    return (a < 0 ? -a : a) < 64;
}

} // namespace

double slope_height(const Work& w, int64_t s, char surface, double base, const planar::Ring& ring) {
    auto it = w.slopes.find({s, surface});
    if (it == w.slopes.end() || ring.empty()) {
        return base;
    }
    const Slope& sl = it->second;
    const auto [dx, dy] = doom_centre(w.frame, ring);
    double t = std::fabs(sl.nx * (dx - sl.ax) + sl.ny * (dy - sl.ay));
    if (sl.dmax < t) {
        t = sl.dmax; // a NaN limit leaves t as it is
    }
    const auto rise = static_cast<double>(static_cast<__int128>(sl.h_own) - sl.h_ref);
    return static_cast<double>(sl.h_ref) + t * rise / sl.dmax;
}

std::optional<std::array<int64_t, 5>> slope_plane(const Work& w, int64_t s, char surface,
                                                  const planar::Ring& ring) {
    auto it = w.slopes.find({s, surface});
    if (it == w.slopes.end() || ring.empty()) {
        return std::nullopt;
    }
    const Slope& sl = it->second;
    const Frame& f = w.frame;
    const auto [dx, dy] = doom_centre(f, ring);
    double k = static_cast<double>(static_cast<__int128>(sl.h_own) - sl.h_ref) / sl.dmax;
    if (sl.nx * (dx - sl.ax) + sl.ny * (dy - sl.ay) < 0) {
        k = -k;
    }
    using conv::py::round_i64;
    return std::array<int64_t, 5>{round_i64((sl.ax - f.x0) * f.s), round_i64((f.y0 - sl.ay) * f.s),
                                  round_i64((static_cast<double>(sl.h_ref) - f.z0) * f.s),
                                  round_i64(sl.nx * k * 65536), round_i64(-sl.ny * k * 65536)};
}

namespace {

// What the polygon step asks of a sector, the same for every piece of it:
// worked out at its first piece.
struct SectorFacts {
    bool known = false;
    bool control = false; // a 3D-floor control sector: no entry
    int64_t light = 0;
    bool floor_sloped = false, ceiling_sloped = false;
    std::optional<int64_t> lift_low;
    bool door = false;
    const std::string* moved = nullptr; // "floor" or "ceiling" when the script moves it
    // With stock textures, the sector's first entry, whose texture choices
    // the later entries take.
    std::optional<size_t> first_entry;
};

SectorFacts facts_of(Work& w, int64_t s, const doommap::Sector& sec) {
    SectorFacts k;
    k.known = true;
    k.control = w.control_sectors.count(s) != 0;
    if (k.control) {
        return k;
    }
    k.light = light_index(w, s, sec.light, sec.special);
    k.floor_sloped = w.slopes.count({s, 'f'}) != 0;
    k.ceiling_sloped = w.slopes.count({s, 'c'}) != 0;
    if (auto it = w.lift_low.find(s); it != w.lift_low.end()) {
        k.lift_low = it->second;
    }
    k.door = w.door_actions.contains(s);
    if (auto it = w.lua_moved_sectors.find(s); it != w.lua_moved_sectors.end()) {
        k.moved = &it->second;
    }
    return k;
}

} // namespace

Status level_polygons(Work& w) {
    const Frame& f = w.frame;
    const bool custom = w.opts.looks != nullptr;
    auto& b = w.out.builder;
    // At most one entry per piece (the records are large): the entries are
    // made in place and stay where they are.
    b.polygons.reserve(b.polygons.size() + w.pieces.size());
    std::vector<SectorFacts> facts(w.sectors.size());
    // Nothing reads the pieces after this step: each kept ring moves into
    // its floor-piece record instead of being copied.
    for (Piece& piece : w.pieces) {
        const auto s = static_cast<int64_t>(piece.id);
        const doommap::Sector& sec = w.sectors[static_cast<size_t>(s)];
        SectorFacts& k = facts[static_cast<size_t>(s)];
        // 1. 3D-floor control sectors. 3. Light (made at the sector's first
        // piece, as every piece of it gets the same).
        if (!k.known) {
            k = facts_of(w, s, sec);
        }
        if (k.control) {
            continue;
        }
        // 2. Sector data. 4. Damage.
        const int64_t hf0 = sec.floor_h;
        const int64_t open = w.open_ceiling[static_cast<size_t>(s)];
        const int64_t light = k.light;
        const bool hurt = hurts(sec.special);

        // 5. A fresh entry. 6. Textures: stock textures depend on the sector
        // alone, so a sector's later entries take its first entry's choices.
        conv::mapbuild::Poly& p = b.polygons.emplace_back();
        p.floor_light = light;
        p.ceiling_light = light;
        p.wall_light = light;
        if (!custom && k.first_entry) {
            const conv::mapbuild::Poly& seen = b.polygons[*k.first_entry];
            p.floor_texture = seen.floor_texture;
            p.ceiling_texture = seen.ceiling_texture;
            p.wall = seen.wall;
            p.high = seen.high;
            p.low = seen.low;
            p.door_face = seen.door_face;
        } else {
            const FlatLooks looks{custom_flat(w, s, 0), custom_flat(w, s, 1)};
            if (Status st = polygon_textures(w, s, piece.ring, looks, custom, p); !st) {
                b.polygons.pop_back();
                return st;
            }
        }

        // 7. Type.
        if (hurt) {
            p.type = k.floor_sloped ? HURT_SLOPED : HURT_FLAT;
        }

        // 8. Heights: a lift stands at its bottom, a door is built open.
        double hf = slope_height(w, s, 'f', static_cast<double>(hf0), piece.ring);
        if (k.lift_low) {
            hf = static_cast<double>(*k.lift_low);
        }
        const double hc = slope_height(w, s, 'c', static_cast<double>(open), piece.ring);

        // 9. Slopes; a moving surface stays flat in the engine.
        if (k.floor_sloped || k.ceiling_sloped) {
            ++w.sloped_pieces;
            if (!k.lift_low && !k.door) {
                p.floor_plane = slope_plane(w, s, 'f', piece.ring);
                p.ceiling_plane = slope_plane(w, s, 'c', piece.ring);
            }
        }

        // 10. Slivers.
        if (sliver(piece.ring)) {
            b.polygons.pop_back();
            continue;
        }

        // 11. World heights: a tall sector keeps room to stand in even at a
        // small scale, and no polygon is flat.
        double floor = (hf - f.z0) * f.s / 1024;
        double ceiling = (hc - f.z0) * f.s / 1024;
        if (static_cast<__int128>(open) - hf0 > 55 && ceiling - floor < 0.85) {
            ceiling = floor + 0.85;
        }
        if (ceiling - floor < 0.05) {
            ceiling = floor + 0.05;
        }

        // 12. Liquid.
        // (Only a liquid sector reads its floor flat's name.)
        polygon_liquid(w, s, w.liquid_depth.contains(s) ? conv::py::name(sec.floor_tex) : std::string(), floor,
                       ceiling, light, p);

        // 13. Outline and heights.
        p.floor_height = floor;
        p.ceiling_height = ceiling;
        p.sector = s;
        p.ring.reserve(piece.ring.size());
        for (const planar::Pt& corner : piece.ring) {
            p.ring.push_back(conv::mapbuild::RingPt{static_cast<double>(corner.x) / 1024,
                                                    static_cast<double>(corner.y) / 1024, 0});
        }

        // 14, 15, 16. Serial, the builder's lists, the floor-piece record.
        ++b.poly_counter;
        p.serial = b.poly_counter;
        const size_t index = b.polygons.size() - 1;
        if (!custom && !k.first_entry) {
            k.first_entry = index;
        }
        b.polygon_map.push_back(index);
        w.piece_recs.push_back(PieceRec{std::move(piece.ring), s, index});

        // 17. Polygons the level script moves by value, under the Doom tag.
        if (k.moved != nullptr) {
            auto& moved = w.lua_moved.setdefault(sec.tag, {*k.moved, {}});
            moved.second.push_back(static_cast<int64_t>(index));
        }
    }
    return {};
}

} // namespace conv::level
