// Test-side fixture of the per-piece level steps: a row of square rooms, one
// sector each, joined by two-sided lines, with the level's tables made up to
// the floor pieces (one piece per room) so that a test can set the tables of
// the earlier steps and run the liquid and polygon steps on them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "conv/level/steps.h"
#include "conv/tables.h"
#include "doommap.h"
#include "planar.h"

namespace lvtest {

struct Strip {
    doommap::DoomMap map;
    conv::level::MapIn in;
    conv::level::Extras extras;
    conv::level::Opts opts;
    conv::level::Ctx ctx;
    conv::level::TexKinds kinds = conv::level::tex_kinds_of(conv::tables::INFINITY_KINDS);
    conv::level::LiquidMap liquids;
    conv::level::TexMap texture_map;
    std::unique_ptr<conv::level::Work> w;

    Strip() = default;
    Strip(const Strip&) = delete;
    Strip& operator=(const Strip&) = delete;

    // Sector i of the rooms, before `start`.
    doommap::Sector& sector(size_t i) { return map.sectors[i]; }
    // The first side of room i (an outer wall), before `start`.
    doommap::Side& side_of(size_t i) {
        for (auto& sd : map.sides) {
            if (sd.sector == static_cast<int64_t>(i)) {
                return sd;
            }
        }
        return map.sides.front();
    }

    // The tables of the steps before the liquids: working sectors, door
    // heights, sectors by tag, first textures, sky, neighbour light, the
    // builder and one piece per room (rooms of `map` in sector order).
    conv::level::Work& start() {
        in.map = &map;
        ctx.texture_kinds = &kinds;
        ctx.liquids = &liquids;
        if (!texture_map.empty()) {
            opts.texture_map = &texture_map;
        }
        w = std::make_unique<conv::level::Work>("MAP01", in, extras, opts, ctx);
        auto f = conv::level::frame_of(map, opts.scale, opts.full_size, false);
        w->frame = *f;
        conv::level::sector_neighbours(*w);
        conv::level::sectors_by_tag(*w);
        conv::level::prepare_tables(*w);
        w->out.builder = conv::level::new_builder(*w);
        for (size_t i = 0; i < map.sectors.size(); ++i) {
            w->pieces.push_back(room_piece(i));
        }
        w->walls_cell = std::make_shared<conv::level::WallsCell>();
        return *w;
    }

    // Room i's floor piece in internal units.
    conv::level::Piece room_piece(size_t i) const {
        const double x0 = 64.0 * static_cast<double>(i), x1 = x0 + 64;
        planar::Ring r;
        for (const auto& [x, y] : {std::pair{x0, 0.0}, {x1, 0.0}, {x1, 128.0}, {x0, 128.0}}) {
            r.push_back(planar::to_piece(x, y, w->frame.s, w->frame.x0, w->frame.y0));
        }
        return conv::level::Piece{r, static_cast<uint64_t>(i)};
    }
};

// `n` rooms 64 wide and 128 deep along x, floors at 0 and ceilings at 128,
// light 160, flats FLAT1 and CEIL1_1; the line between rooms i and i + 1
// has its front side in room i. The outer walls' sides come first, room by
// room; the shared lines' sides follow.
inline std::unique_ptr<Strip> strip(size_t n) {
    auto s = std::make_unique<Strip>();
    doommap::DoomMap& m = s->map;
    for (size_t i = 0; i <= n; ++i) {
        m.vertices.push_back({64.0 * static_cast<double>(i), 0});
        m.vertices.push_back({64.0 * static_cast<double>(i), 128});
    }
    auto side = [&](int64_t sector) {
        doommap::Side sd;
        sd.sector = sector;
        m.sides.push_back(sd);
        return static_cast<int64_t>(m.sides.size() - 1);
    };
    auto line = [&](int64_t a, int64_t b, int64_t front, int64_t back) {
        doommap::Line l;
        l.v1 = a;
        l.v2 = b;
        l.front = front;
        l.back = back;
        m.lines.push_back(l);
    };
    for (size_t i = 0; i < n; ++i) {
        const auto sec = static_cast<int64_t>(i);
        const auto bl = static_cast<int64_t>(2 * i), tl = bl + 1, br = bl + 2, tr = bl + 3;
        line(br, bl, side(sec), doommap::NO_SIDE);
        line(tl, tr, side(sec), doommap::NO_SIDE);
        if (i == 0) {
            line(bl, tl, side(sec), doommap::NO_SIDE);
        }
        if (i + 1 == n) {
            line(tr, br, side(sec), doommap::NO_SIDE);
        }
        doommap::Sector sector;
        sector.floor_tex = "FLAT1";
        sector.ceil_tex = "CEIL1_1";
        sector.ceil_h = 128;
        sector.light = 160;
        m.sectors.push_back(sector);
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        const auto sec = static_cast<int64_t>(i);
        const auto br = static_cast<int64_t>(2 * i + 2), tr = br + 1;
        const int64_t f = side(sec), b = side(sec + 1);
        line(br, tr, f, b);
    }
    return s;
}

} // namespace lvtest
