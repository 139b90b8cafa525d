// Platforms (step J): every polygon of a movable polyobject, door, mover or
// lift sector gets an engine platform; door polygons get their door group
// and lock for the level script.
#include "conv/level/steps.h"

#include <algorithm>

#include "conv/py.h"
#include "conv/tables.h"

namespace conv::level {

namespace {

using namespace conv::tables::platform_flags;
using conv::tables::DOOM_TICS_PER_SECOND;
using conv::tables::DOOR_SPEED_THIRDS;
using conv::tables::ENGINE_TICKS_PER_SECOND;
using conv::tables::LIFT_SPEED_THIRDS;

// The engine's speeds are internal units a tick; a speed of 0 would never
// arrive, and the field is 16 bits wide.
int64_t speed_of(double v) {
    return std::clamp<int64_t>(conv::py::round_i64(v), 1, 32767);
}

double height(const Work& w, int64_t h) {
    return world_height(w.frame, static_cast<double>(h));
}

int64_t floor_of(const Work& w, int64_t s) {
    return w.sectors[static_cast<size_t>(s)].floor_h;
}

int64_t open_of(const Work& w, int64_t s) {
    return w.open_ceiling[static_cast<size_t>(s)];
}

conv::mapbuild::PlatformSpec polyobject(const Work& w, int64_t s, const PolySector& ps) {
    const doommap::Poly& po = w.map.polys[static_cast<size_t>(ps.poly)];
    conv::mapbuild::PlatformSpec p;
    p.speed = std::max<int64_t>(1, conv::py::round_i64(w.frame.s * DOOR_SPEED_THIRDS / 3));
    p.min_height = height(w, floor_of(w, s));
    p.max_height = height(w, open_of(w, s));
    p.flags = InitiallyExtended | DeactivatesAtEachLevel | ExtendsFloorToCeiling | ComesFromCeiling | IsDoor |
              ((po.crush || po.hurt) ? CausesDamage : ReversesDirectionWhenObstructed);
    p.tag = w.po_tag_map.at(po.number);
    return p;
}

conv::mapbuild::PlatformSpec door(const Work& w, int64_t s, DoorAction action) {
    conv::mapbuild::PlatformSpec p;
    // The scale times the whole speed (not s * thirds / 3 as for polyobjects
    // and lifts): each keeps the rounding its levels have always had.
    p.speed = speed_of(w.frame.s * (static_cast<double>(door_speed_thirds(action)) / 3));
    p.delay = 120;
    p.min_height = height(w, floor_of(w, s));
    p.max_height = height(w, open_of(w, s));
    // "open" doors stay open; "raise" doors close again.
    p.flags = InitiallyExtended | ExtendsFloorToCeiling | ComesFromCeiling | DoesNotActivateParent |
              IsPlayerControllable | ReversesDirectionWhenObstructed | ActivatesAdjacentWhenActivating |
              IsDoor | (stays_open(action) ? DeactivatesAtEachLevel : DeactivatesAtInitialLevel) |
              (w.monster_doors.count(s) != 0 ? IsMonsterControllable : 0);
    auto t = w.door_tags.find(s);
    p.tag = t != w.door_tags.end() ? t->second : 0;
    return p;
}

conv::mapbuild::PlatformSpec mover(const Work& w, int64_t s, const MoverRec& m) {
    conv::mapbuild::PlatformSpec p;
    // Doom's 35 tics a second become the engine's 30 ticks.
    p.speed = speed_of(m.speed * DOOM_TICS_PER_SECOND / ENGINE_TICKS_PER_SECOND * w.frame.s);
    const int64_t extended = m.extended ? InitiallyExtended : 0;
    // A platform that some line drives back must stay usable.
    const int64_t once = w.repeat_movers.count(s) != 0 ? 0 : ActivatesOnlyOnce;
    p.min_height = height(w, m.low);
    p.max_height = height(w, m.high);
    if (m.kind == "floor") {
        p.type = 3;
        p.flags = ComesFromFloor | DeactivatesAtEachLevel | once | extended;
    } else if (m.kind == "perpetual") {
        p.type = 3;
        p.delay = 90;
        p.flags = ComesFromFloor | extended;
    } else if (m.kind == "both") {
        p.flags = ComesFromFloor | ComesFromCeiling | ActivatesOnlyOnce | DeactivatesAtEachLevel | extended;
    } else if (m.kind == "crusher") {
        p.delay = 15;
        p.flags = ComesFromCeiling | CausesDamage;
        p.max_height = height(w, open_of(w, s));
    } else {
        p.flags = ComesFromCeiling | DeactivatesAtEachLevel | once | extended;
    }
    p.tag = m.engine_tag;
    return p;
}

conv::mapbuild::PlatformSpec lift(const Work& w, int64_t s) {
    conv::mapbuild::PlatformSpec p;
    p.type = 3;
    p.speed = std::max<int64_t>(1, conv::py::round_i64(w.frame.s * LIFT_SPEED_THIRDS / 3));
    p.delay = 90;
    p.flags = DeactivatesAtInitialLevel | ComesFromFloor | DoesNotActivateParent | IsPlayerControllable |
              IsMonsterControllable | DelaysBeforeActivation | ActivatesAdjacentWhenActivating;
    const int64_t tag = w.sectors[static_cast<size_t>(s)].tag;
    if (tag != 0) {
        if (const int64_t* n = w.tag_numbers.find(TK{0, tag})) {
            p.tag = *n;
        }
    }
    auto low = w.lift_low.find(s);
    p.min_height = height(w, low != w.lift_low.end() ? low->second : floor_of(w, s));
    p.max_height = height(w, floor_of(w, s));
    return p;
}

} // namespace

int64_t platform_flag(std::string_view name) {
    for (const conv::tables::FlagRow& row : conv::tables::PLATFORM_FLAGS) {
        if (row.name == name) {
            return row.bit;
        }
    }
    fatal("unknown platform flag " + std::string(name));
}

Status platforms(Work& w) {
    auto& b = w.out.builder;
    for (const PieceRec& r : w.piece_recs) {
        const int64_t s = r.sector;
        if (const PolySector* ps = w.po_sectors.find(s)) {
            // A spinning polyobject has no platform; nothing else applies to it.
            if (ps->movable) {
                b.platform(r.entry, polyobject(w, s, *ps));
            }
            continue;
        }
        if (const DoorAction* action = w.door_actions.find(s)) {
            b.platform(r.entry, door(w, s, *action));
            conv::mapbuild::Poly& poly = b.polygons[r.entry];
            if (auto lock = w.door_locks.find(s); lock != w.door_locks.end()) {
                poly.lock = lock->second;
            }
            poly.door = s;
            ++w.door_count;
            continue;
        }
        if (auto m = w.sector_movers.find(s); m != w.sector_movers.end()) {
            b.platform(r.entry, mover(w, s, m->second));
            ++w.mover_count;
            continue;
        }
        if (w.lift_sectors.count(s) != 0) {
            b.platform(r.entry, lift(w, s));
            ++w.lift_count;
        }
    }
    return {};
}

} // namespace conv::level
