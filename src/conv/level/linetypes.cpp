// Level conversion, step C: the list of line specials (the map's lines, then
// one pseudo line per distinct translated ACS call), which sectors are doors
// and which are lifts, how far lifts lower, and what doors show outside.
#include "conv/level/steps.h"

#include <algorithm>
#include <span>

#include "conv/py.h"
#include "conv/tables.h"

namespace conv::level {

namespace {

const conv::tables::DoorRow* door_row(std::span<const conv::tables::DoorRow> rows, int64_t special) {
    for (const auto& r : rows) {
        if (r.special == special) {
            return &r;
        }
    }
    return nullptr;
}

bool is_lift_special(int64_t special) {
    const auto& l = conv::tables::LIFT_SPECIALS;
    return std::find(l.begin(), l.end(), special) != l.end();
}

// Sorted pseudo lines of the line-special calls the ACS code makes with
// constant arguments: classic types ascending, then synthesized types in
// order of first appearance; ties by tag.
std::vector<SpecialLine> acs_pseudo_lines(Work& w) {
    std::vector<SpecialLine> recs;
    if (!w.extras.acs_calls) {
        return recs;
    }
    doommap::Synths& synths = w.ctx.synths != nullptr ? *w.ctx.synths : w.own_synths;
    for (const auto& [special, args] : *w.extras.acs_calls) {
        doommap::Args a{};
        for (size_t i = 0; i < a.size() && i < args.size(); ++i) {
            a[i] = args[i];
        }
        const doommap::Special t = doommap::doom_special(special, a, false, true, true, synths);
        if (t.kind == 0 && t.tag != 0) {
            recs.push_back(SpecialLine{std::nullopt, doommap::NO_SIDE, doommap::NO_SIDE, 0, t.type, t.tag,
                                       doommap::NO_SIDE, doommap::NO_SIDE});
        }
    }
    std::unordered_map<int64_t, int64_t> rank;
    for (const SpecialLine& r : recs) {
        if (r.special >= SYNTH_BASE) {
            rank.try_emplace(r.special, static_cast<int64_t>(rank.size()));
        }
    }
    std::vector<SpecialLine> unique;
    for (const SpecialLine& r : recs) {
        if (std::find(unique.begin(), unique.end(), r) == unique.end()) {
            unique.push_back(r);
        }
    }
    auto key = [&](const SpecialLine& r) {
        auto it = rank.find(r.special);
        return it != rank.end() ? std::tuple<int, int64_t, int64_t>{1, it->second, r.tag}
                                : std::tuple<int, int64_t, int64_t>{0, r.special, r.tag};
    };
    std::stable_sort(unique.begin(), unique.end(),
                     [&](const SpecialLine& a, const SpecialLine& b) { return key(a) < key(b); });
    return unique;
}

} // namespace

void line_specials(Work& w) {
    const doommap::DoomMap& m = w.map;
    const auto nsides = static_cast<int64_t>(m.sides.size());
    auto present = [&](int64_t side) { return side != doommap::NO_SIDE && side >= 0 && side < nsides; };

    w.special_lines.clear();
    w.special_lines.reserve(m.lines.size());
    for (size_t i = 0; i < m.lines.size(); ++i) {
        const auto& l = m.lines[i];
        w.special_lines.push_back(
            SpecialLine{static_cast<int64_t>(i), l.v1, l.v2, l.flags, l.special, l.tag, l.front, l.back});
    }
    for (SpecialLine& p : acs_pseudo_lines(w)) {
        w.special_lines.push_back(std::move(p));
    }

    // Doors and lifts; the first action a door gets wins. Most lines have no
    // special, and special 0 is in none of the tables: those lines are
    // passed over without the table scans.
    using namespace conv::tables::boom;
    static const bool zero_acts = door_row(conv::tables::MANUAL_DOORS, 0) != nullptr || is_lift_special(0) ||
                                  door_row(conv::tables::TAGGED_DOORS, 0) != nullptr || GenLiftBase <= 0;
    for (const SpecialLine& e : w.special_lines) {
        const int64_t s = e.special, t = e.tag;
        if (s == 0 && !zero_acts) {
            continue;
        }
        const std::optional<int64_t> behind =
            present(e.back) ? std::optional<int64_t>(m.sides[static_cast<size_t>(e.back)].sector)
                            : std::nullopt;
        // A generalized push line acts on the sector behind it.
        const int64_t trigger = field(s, TriggerType, TriggerTypeShift);
        const bool manual = trigger == PushOnce || trigger == PushMany;
        auto tagged = [&]() { return t != 0 ? bt(w.by_tag, TK{0, t}) : std::vector<int64_t>{}; };
        auto door = [&](DoorAction action, bool monsters) {
            if (manual) {
                if (behind) {
                    w.door_actions.setdefault(*behind, action);
                    if (monsters) {
                        w.monster_doors.insert(*behind);
                    }
                }
            } else {
                for (int64_t d : tagged()) {
                    w.door_actions.setdefault(d, action);
                }
            }
        };
        if (s >= GenLiftBase && s < GenLockedBase) {
            // Only the lifts that lower the floor to a neighbour's.
            if (field(s, LiftTarget, LiftTargetShift) <= F2NnF) {
                if (manual) {
                    if (behind) {
                        w.lift_sectors.insert(*behind);
                    }
                } else {
                    for (int64_t d : tagged()) {
                        w.lift_sectors.insert(d);
                    }
                }
            }
        } else if (s >= GenLockedBase && s < GenDoorBase) {
            door(conv::tables::door_action(field(s, LockedKind, LockedKindShift) == ODoor,
                                           field(s, LockedSpeed, LockedSpeedShift) >= SpeedFast),
                 false);
        } else if (s >= GenDoorBase && s < GenCeilingBase) {
            const int64_t kind = field(s, DoorKind, DoorKindShift);
            if (kind == OdCDoor || kind == ODoor) {
                door(conv::tables::door_action(kind == ODoor,
                                               field(s, DoorSpeed, DoorSpeedShift) >= SpeedFast),
                     (s & DoorMonster) != 0 && manual);
            }
        } else if (const auto* manual_door = door_row(conv::tables::MANUAL_DOORS, s);
                   manual_door != nullptr && behind) {
            w.door_actions.setdefault(*behind, manual_door->action);
            if (s == 1 || s == 117) {
                w.monster_doors.insert(*behind);
            }
        } else if (is_lift_special(s)) {
            for (int64_t d : tagged()) {
                w.lift_sectors.insert(d);
            }
        } else if (const auto* tagged_door = door_row(conv::tables::TAGGED_DOORS, s)) {
            for (int64_t d : tagged()) {
                w.door_actions.setdefault(d, tagged_door->action);
            }
        }
    }

    // Lifts are not doors; a lift with no lower neighbour does not move.
    for (int64_t s : w.lift_sectors) {
        w.door_actions.erase(s);
    }
    for (int64_t s : w.lift_sectors) {
        const int64_t floor = w.sectors[static_cast<size_t>(s)].floor_h;
        int64_t low = floor;
        for (int64_t n : nb(w.neighbours, s)) {
            low = std::min(low, w.sectors[static_cast<size_t>(n)].floor_h);
        }
        if (low < floor) {
            w.lift_low[s] = low;
        }
    }
    w.lift_sectors.clear();
    for (const auto& [s, low] : w.lift_low) {
        w.lift_sectors.insert(s);
    }

    // Doors must open.
    OMap<int64_t, DoorAction> doors;
    for (const auto& [s, action] : w.door_actions.items()) {
        const auto i = static_cast<size_t>(s);
        if (w.open_ceiling[i] - w.sectors[i].floor_h >= 9) {
            doors.set(s, *action);
        }
    }
    w.door_actions = std::move(doors);

    // A door shows the upper texture of the first side that faces it from
    // another sector.
    for (const auto& l : m.lines) {
        for (const auto& [inside, outside] : {std::pair{l.back, l.front}, std::pair{l.front, l.back}}) {
            if (!present(inside) || !present(outside)) {
                continue;
            }
            const int64_t d = m.sides[static_cast<size_t>(inside)].sector;
            const auto& out = m.sides[static_cast<size_t>(outside)];
            if (!w.door_actions.contains(d) || out.sector == d || w.door_textures.count(d) != 0) {
                continue;
            }
            std::string name = conv::py::name(out.upper);
            if (!name.empty() && name != "-") {
                w.door_textures.emplace(d, std::move(name));
            }
        }
    }
}

} // namespace conv::level
