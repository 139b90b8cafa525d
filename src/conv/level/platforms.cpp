// Platforms (step J): every polygon of a movable polyobject, door, mover or
// lift sector gets an engine platform; door polygons get their door group
// and lock for the level script.
#include "conv/level/steps.h"

#include <algorithm>

#include "conv/py.h"
#include "conv/tables.h"

namespace conv::level {

namespace {

// The engine's speeds are internal units a tick; a speed of 0 would never
// arrive, and the field is 16 bits wide.
int64_t speed_of(double v) {
    return std::clamp<int64_t>(conv::py::round_i64(v), 1, 32767);
}

// The flag bits of every case, looked up once per level.
struct Flags {
    int64_t extended, each_level, initial_level, floor_to_ceiling, from_floor, from_ceiling, damage,
        no_parent, once, player, monster, reverses, delays, adjacent, door;
    Flags()
        : extended(pf("InitiallyExtended")), each_level(pf("DeactivatesAtEachLevel")),
          initial_level(pf("DeactivatesAtInitialLevel")), floor_to_ceiling(pf("ExtendsFloorToCeiling")),
          from_floor(pf("ComesFromFloor")), from_ceiling(pf("ComesFromCeiling")), damage(pf("CausesDamage")),
          no_parent(pf("DoesNotActivateParent")), once(pf("ActivatesOnlyOnce")),
          player(pf("IsPlayerControllable")), monster(pf("IsMonsterControllable")),
          reverses(pf("ReversesDirectionWhenObstructed")), delays(pf("DelaysBeforeActivation")),
          adjacent(pf("ActivatesAdjacentWhenActivating")), door(pf("IsDoor")) {}
};

double height(const Work& w, int64_t h) {
    return world_height(w.frame, static_cast<double>(h));
}

int64_t floor_of(const Work& w, int64_t s) {
    return w.sectors[static_cast<size_t>(s)].floor_h;
}

int64_t open_of(const Work& w, int64_t s) {
    return w.open_ceiling[static_cast<size_t>(s)];
}

conv::mapbuild::PlatformSpec polyobject(const Work& w, const Flags& f, int64_t s, const PolySector& ps) {
    const doommap::Poly& po = w.map.polys[static_cast<size_t>(ps.poly)];
    conv::mapbuild::PlatformSpec p;
    p.speed = std::max<int64_t>(1, conv::py::round_i64(w.frame.s * 7 / 3));
    p.min_height = height(w, floor_of(w, s));
    p.max_height = height(w, open_of(w, s));
    p.flags = f.extended | f.each_level | f.floor_to_ceiling | f.from_ceiling | f.door |
              ((po.crush || po.hurt) ? f.damage : f.reverses);
    p.tag = w.po_tag_map.at(po.number);
    return p;
}

conv::mapbuild::PlatformSpec door(const Work& w, const Flags& f, int64_t s, const std::string& action) {
    const bool fast = action.ends_with("_fast");
    conv::mapbuild::PlatformSpec p;
    p.speed = speed_of(w.frame.s * (fast ? 28.0 / 3 : 7.0 / 3));
    p.delay = 120;
    p.min_height = height(w, floor_of(w, s));
    p.max_height = height(w, open_of(w, s));
    // "open" doors stay open; "raise" doors close again.
    p.flags = f.extended | f.floor_to_ceiling | f.from_ceiling | f.no_parent | f.player | f.reverses |
              f.adjacent | f.door | (action.starts_with("open") ? f.each_level : f.initial_level) |
              (w.monster_doors.count(s) != 0 ? f.monster : 0);
    auto t = w.door_tags.find(s);
    p.tag = t != w.door_tags.end() ? t->second : 0;
    return p;
}

conv::mapbuild::PlatformSpec mover(const Work& w, const Flags& f, int64_t s, const MoverRec& m) {
    conv::mapbuild::PlatformSpec p;
    // Doom's 35 tics a second become the engine's 30 ticks.
    p.speed = speed_of(m.speed * 35 / 30 * w.frame.s);
    const int64_t e = m.extended ? f.extended : 0;
    // A platform that some line drives back must stay usable.
    const int64_t o = w.repeat_movers.count(s) != 0 ? 0 : f.once;
    p.min_height = height(w, m.low);
    p.max_height = height(w, m.high);
    if (m.kind == "floor") {
        p.type = 3;
        p.flags = f.from_floor | f.each_level | o | e;
    } else if (m.kind == "perpetual") {
        p.type = 3;
        p.delay = 90;
        p.flags = f.from_floor | e;
    } else if (m.kind == "both") {
        p.flags = f.from_floor | f.from_ceiling | f.once | f.each_level | e;
    } else if (m.kind == "crusher") {
        p.delay = 15;
        p.flags = f.from_ceiling | f.damage;
        p.max_height = height(w, open_of(w, s));
    } else {
        p.flags = f.from_ceiling | f.each_level | o | e;
    }
    p.tag = m.engine_tag;
    return p;
}

conv::mapbuild::PlatformSpec lift(const Work& w, const Flags& f, int64_t s) {
    conv::mapbuild::PlatformSpec p;
    p.type = 3;
    p.speed = std::max<int64_t>(1, conv::py::round_i64(w.frame.s * 14 / 3));
    p.delay = 90;
    p.flags = f.initial_level | f.from_floor | f.no_parent | f.player | f.monster | f.delays | f.adjacent;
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

int64_t pf(std::string_view name) {
    const conv::val::V* v = conv::tables::PLATFORM_FLAGS.get_s(std::string(name));
    if (v == nullptr) {
        fatal("unknown platform flag " + std::string(name));
    }
    return v->i();
}

Status platforms(Work& w) {
    const Flags f;
    auto& b = w.out.builder;
    for (const PieceRec& r : w.piece_recs) {
        const int64_t s = r.sector;
        if (const PolySector* ps = w.po_sectors.find(s)) {
            // A spinning polyobject has no platform; nothing else applies to it.
            if (ps->movable) {
                b.platform(r.entry, polyobject(w, f, s, *ps));
            }
            continue;
        }
        if (const std::string* action = w.door_actions.find(s)) {
            b.platform(r.entry, door(w, f, s, *action));
            conv::mapbuild::Poly& poly = b.polygons[r.entry];
            if (auto lock = w.door_locks.find(s); lock != w.door_locks.end()) {
                poly.lock = lock->second;
            }
            poly.door = s;
            ++w.door_count;
            continue;
        }
        if (auto m = w.sector_movers.find(s); m != w.sector_movers.end()) {
            b.platform(r.entry, mover(w, f, s, m->second));
            ++w.mover_count;
            continue;
        }
        if (w.lift_sectors.count(s) != 0) {
            b.platform(r.entry, lift(w, f, s));
            ++w.lift_count;
        }
    }
    return {};
}

} // namespace conv::level
