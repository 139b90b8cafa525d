// Things to objects: key items, monsters, items and scenery in thing order,
// then (after the statistics) the player starts and entry-point flags.
#include "conv/level/steps.h"

#include <unordered_map>

#include "conv/tables.h"

namespace conv::level {

namespace {

// Returns a pointer into the table, or nullptr when the type has no row; callers take nullptr as a
// sign to try the other kinds of thing.
const conv::tables::MonsterRow* builtin_monster(int64_t type) {
    for (const auto& r : conv::tables::MONSTERS) {
        if (r.ednum == type) {
            return &r;
        }
    }
    return nullptr;
}

conv::mapbuild::Obj object_at(const Work& w, const doommap::Thing& t, int64_t type, int64_t index) {
    conv::mapbuild::Obj o;
    const auto [x, y] = world_point(w.frame, static_cast<double>(t.x), static_cast<double>(t.y));
    // The sector is looked up with the untouched map coordinates, while the object stores the
    // converted ones. Facing and flags are left for the caller to fill in.
    o.sector = w.in.sector_at(static_cast<double>(t.x), static_cast<double>(t.y));
    o.type = type;
    o.index = index;
    o.x = x;
    o.y = y;
    return o;
}

// A monster of `kind`: its object, its class for the monster collections and
// its thing-id row.
void place_monster(Work& w, size_t index, const doommap::Thing& t, int64_t kind,
                   const conv::tables::MonsterRow* builtin,
                   const std::unordered_map<int64_t, int64_t>& tids) {
    // Classes are gathered only when a sprite table is supplied. A type missing from it is entered
    // under its own number as text, so it still counts as a class of its own.
    if (w.ctx.sprite_classes != nullptr) {
        std::set<std::string>& classes = w.kind_classes.setdefault(kind, {});
        auto c = w.ctx.sprite_classes->find(t.type);
        classes.insert(c != w.ctx.sprite_classes->end() ? c->second : conv::py::itos(t.type));
    }
    conv::mapbuild::Obj o = object_at(w, t, 0, kind);
    o.facing = facing(t.angle);
    // Only bit 8, Doom's ambush flag, is carried over; the skill and multiplayer bits have done
    // their work by now.
    o.flags = t.flags & 8;
    w.out.builder.objects.push_back(o);
    ++w.monster_count;

    // Thing ids are keyed by position in the map's thing list, so the index passed in must be that
    // position and not a count of monsters placed.
    auto tid = tids.find(static_cast<int64_t>(index));
    if (tid == tids.end()) {
        return;
    }
    // Zero means unknown at each stage: the built-in row is tried first, then the extra health
    // table, then 100. A monster passed without a built-in row starts at the second stage.
    int64_t health = builtin != nullptr ? builtin->health : 0;
    if (health == 0) {
        auto h = w.extras.monster_health.find(t.type);
        health = h != w.extras.monster_health.end() ? h->second : 0;
    }
    if (health == 0) {
        health = 100;
    }
    w.monster_tids.push_back(AcsOut::MonsterTid{tid->second, o.x, o.y, health});
}

} // namespace

std::pair<double, double> internal_point(const Frame& f, double x, double y) {
    // Y is negated because the two systems run in opposite directions. With s = 16, a point 64
    // units right of and above the origin becomes (1024, -1024) here and (1, -1) in world_point.
    return {(x - f.x0) * f.s, -((y - f.y0) * f.s)};
}

std::pair<double, double> world_point(const Frame& f, double x, double y) {
    return {(x - f.x0) * f.s / 1024, -((y - f.y0) * f.s / 1024)};
}

double world_height(const Frame& f, double h) {
    // Heights share the scale and the 1024 divisor with world_point but keep their sign.
    return (h - f.z0) * f.s / 1024;
}

Status things_to_objects(Work& w) {
    auto& objects = w.out.builder.objects;
    // 1. Keys are items the level script watches; they have no sector so
    // that they are placed where they stand.
    for (const KeyRow& k : w.key_things) {
        const auto [x, y] = world_point(w.frame, k.x, k.y);
        conv::mapbuild::Obj o;
        o.type = 2;
        o.index = 25;
        o.x = x;
        o.y = y;
        objects.push_back(o);
        w.out.keys.push_back(KeyRow{x, y, k.colour});
    }

    std::unordered_map<int64_t, int64_t> tids;
    for (const auto& [index, tid] : w.map.thing_tids) {
        // If an index is listed twice, its first id is kept.
        tids.try_emplace(index, tid);
    }
    // 2. Things placed on the hardest skills; multiplayer-only things only
    // in deathmatch.
    for (size_t i = 0; i < w.map.things.size(); ++i) {
        const doommap::Thing& t = w.map.things[i];
        // Bit 4 marks the hard skills and bit 16 multiplayer only: flags 7 are kept, 3 are
        // skipped, and 20 pass only in deathmatch.
        if ((t.flags & 4) == 0 || ((t.flags & 16) != 0 && !w.opts.deathmatch)) {
            continue;
        }
        // The tests run from built-in monster to added monster, item and scenery, and the first
        // match ends the search, so a type is never placed twice.
        const conv::tables::MonsterRow* builtin = builtin_monster(t.type);
        if (builtin != nullptr) {
            place_monster(w, i, t, builtin->kind, builtin, tids);
            continue;
        }
        if (auto mod = w.extras.monster_kinds.find(t.type); mod != w.extras.monster_kinds.end()) {
            place_monster(w, i, t, mod->second, nullptr, tids);
            continue;
        }
        if (std::optional<int64_t> kind = doom_item_kind(t.type)) {
            objects.push_back(object_at(w, t, 2, *kind));
            ++w.item_count;
            continue;
        }
        if (!w.ctx.scenery) {
            continue;
        }
        if (std::optional<Scenery> sc = scenery_of(t.type, w.opts.environment)) {
            const auto [x, y] = world_point(w.frame, static_cast<double>(t.x), static_cast<double>(t.y));
            w.out.builder.obj(sc->kind, x, y, sc->flags);
            // This relies on obj() having just appended the scenery object, so nothing may be
            // added to the list in between.
            objects.back().sector = w.in.sector_at(static_cast<double>(t.x), static_cast<double>(t.y));
            ++w.scenery_count;
        }
    }
    if (w.out.acs) {
        // Copied after the loop, once every monster's row has been collected.
        w.out.acs->monster_tids = w.monster_tids;
    }
    return {};
}

void player_starts(Work& w) {
    std::vector<const doommap::Thing*> starts;
    for (const doommap::Thing& t : w.map.things) {
        if (t.type == 1) {
            // Each type 1 thing replaces the one before, so a map with three of them starts the
            // player at the third. Unlike other things, starts are taken without looking at their
            // skill flags.
            starts.assign(1, &t);
        }
    }
    if (w.opts.deathmatch) {
        for (const doommap::Thing& t : w.map.things) {
            if (t.type == 2 || t.type == 3 || t.type == 4 || t.type == 11) {
                starts.push_back(&t);
            }
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        // The start's number wraps within 0 to 7, so a ninth start gets 0 again; the count stored
        // below is not wrapped.
        conv::mapbuild::Obj o = object_at(w, *starts[k], 3, static_cast<int64_t>(k) & 7);
        o.facing = facing(starts[k]->angle);
        w.out.builder.objects.push_back(o);
    }
    w.out.starts = static_cast<int64_t>(starts.size());
    w.out.builder.entry_flags = w.opts.deathmatch ? 6 : 1;
}

} // namespace conv::level
