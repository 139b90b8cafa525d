// Test-side helper of the level-step tests: the two-room map with its BSP and
// a Work record on it, with floor pieces and polygon entries made by hand so
// that a single step can be run and checked.
#pragma once

#include <memory>
#include <optional>

#include "conv/level/steps.h"
#include "level_maps.h"

namespace lvtest {

struct StepLevel {
    doommap::DoomMap map;
    std::optional<conv::level::MapIn> in;
    conv::level::Extras extras;
    conv::level::Opts opts;
    conv::level::Ctx ctx;
    std::optional<conv::level::Work> w;

    // The Work on the current map: scale and origins (scale 16 on the two
    // rooms: origin (64, 64), heights around 64), working sectors, door
    // heights and sectors by tag, and an empty builder.
    conv::level::Work& start() {
        in.emplace(*conv::level::MapIn::create(map, two_rooms_lumps(), false));
        w.emplace("MAP01", *in, extras, opts, ctx);
        w->frame = *conv::level::frame_of(map, opts.scale, opts.full_size, false);
        conv::level::sector_neighbours(*w);
        conv::level::sectors_by_tag(*w);
        w->out.builder = conv::level::new_builder(*w);
        return *w;
    }

    // A polygon entry with a floor-piece record for `sector`; its index.
    size_t piece(int64_t sector, planar::Ring ring) {
        auto& b = w->out.builder;
        b.polygons.emplace_back();
        b.polygons.back().sector = sector;
        b.polygon_map.push_back(b.polygons.size() - 1);
        w->piece_recs.push_back(conv::level::PieceRec{std::move(ring), sector, b.polygons.size() - 1});
        return b.polygons.size() - 1;
    }
};

// The two rooms' floor pieces at scale 16: the left room (sector 0) spans
// internal x -1024..0, the right one (sector 1) 0..1024; both y -1024..1024.
inline planar::Ring left_room() {
    return {{-1024, -1024}, {0, -1024}, {0, 1024}, {-1024, 1024}};
}
inline planar::Ring right_room() {
    return {{0, -1024}, {1024, -1024}, {1024, 1024}, {0, 1024}};
}

inline std::unique_ptr<StepLevel> two_room_level() {
    auto l = std::make_unique<StepLevel>();
    l->map = two_rooms();
    return l;
}

} // namespace lvtest
