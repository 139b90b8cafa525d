// Level conversion, step D: every line special that moves a floor or ceiling
// becomes a mover record of each sector it moves (its heights, speed and
// engine tag), and the lines that start something become line actions.
#include "conv/level/steps.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "conv/tables.h"

namespace conv::level {

namespace {

using Target = std::variant<std::monostate, int64_t, std::string>;

// An empty trigger matches no letter, so callers can test the first letter of a trigger without
// checking its length first.
bool starts(std::string_view s, char c) {
    return !s.empty() && s[0] == c;
}

// A signed step such as "+24" or "-8": a sign and decimal digits only.
std::optional<int64_t> signed_step(std::string_view t) {
    // A sign alone is too short. The test also keeps the read of the first digit below inside the
    // text.
    if (t.size() < 2 || (t[0] != '+' && t[0] != '-')) {
        return std::nullopt;
    }
    int64_t v = 0;
    const char* first = t.data() + 1;
    const char* last = t.data() + t.size();
    // from_chars takes a minus sign itself, so without this test "+-8" would parse as a number.
    if (*first < '0' || *first > '9') {
        return std::nullopt;
    }
    auto [p, ec] = std::from_chars(first, last, v);
    // Trailing characters, as in "24x", leave p short of the end, and a number too large for 64
    // bits sets ec. Both give no step.
    if (ec != std::errc() || p != last) {
        return std::nullopt;
    }
    return t[0] == '-' ? -v : v;
}

// A plain scan of the table. Null means that the special is no locked door, and entry then goes on
// to the generalized ranges.
const conv::tables::LockedRow* locked_row(int64_t special) {
    for (const auto& r : conv::tables::LOCKED_SPECIALS) {
        if (r.special == special) {
            return &r;
        }
    }
    return nullptr;
}

// Turns one special line at a time into records and actions, all kept in w. entry classifies the
// line and finds its sectors, sector handles one line on one sector, and earlier lines matter
// because a sector's existing record changes what a later line does to it.
struct MoverStep {
    Work& w;
    doommap::Synths& synths;
    int64_t nsides;

    // The sector on the back side of the line, which is what a manual door or mover acts on.
    // One-sided lines and side numbers outside the map give none.
    std::optional<int64_t> behind(const SpecialLine& e) const {
        if (e.back == doommap::NO_SIDE || e.back < 0 || e.back >= nsides) {
            return std::nullopt;
        }
        return w.map.sides[static_cast<size_t>(e.back)].sector;
    }

    bool is_door(int64_t d) const { return w.door_actions.contains(d); }
    bool is_lift(int64_t d) const { return w.lift_sectors.count(d) != 0; }
    // False for a sector without a door action, so it can be asked of lifts and plain sectors too.
    bool opens(int64_t d) const {
        const DoorAction* a = w.door_actions.find(d);
        return a != nullptr && conv::tables::stays_open(*a);
    }

    void add_action(std::string trigger, Dt a, int64_t line, std::optional<std::string> key = std::nullopt) {
        w.line_actions.push_back(LineAction{std::move(trigger), std::move(a), line, std::move(key)});
    }

    // Overwrites whatever record the sector has, so callers first make sure there is none. The tag
    // number comes from the same key that the line's action carries, which ties the two together.
    void record(int64_t d, std::string kind, int64_t lo, int64_t hi, bool extended, double speed,
                const TK& key) {
        const int64_t tag = mtag(w.tag_numbers, key);
        w.sector_movers[d] = MoverRec{std::move(kind), lo, hi, extended, speed, tag};
    }

    // Locked doors; true when the entry is done.
    bool locked(const SpecialLine& e, const std::string& colour, const std::string& trigger) {
        if (starts(trigger, 'D')) {
            if (auto b = behind(e)) {
                // A manual locked door needs no line action: the lock sits on the sector behind
                // the line.
                w.door_locks[*b] = colour;
            }
        } else if (e.tag != 0) {
            const TK key{0, e.tag};
            for (int64_t d : bt(w.by_tag, key)) {
                // The lock goes on every sector of the tag, but the line gets a move only for
                // those that are doors. A door that stays open gets the end "c", others get none.
                w.door_locks[d] = colour;
                if (e.line && is_door(d)) {
                    set_move(w, *e.line, d, opens(d) ? std::optional<std::string>("c") : std::nullopt);
                }
            }
            // The key is numbered when the action row is made.
            if (e.line) {
                add_action(trigger, act::Tag{key}, *e.line, colour);
            }
        }
        return true;
    }

    // Applies one mover to one sector. handled is shared by all sectors of the line and is only
    // ever set to true here, so one sector that moves is enough for entry to give the line its
    // action.
    void sector(const SpecialLine& e, const Mv& mv, int64_t d, const TK& key, const std::string& trigger,
                bool& handled) {
        const std::string& k = mv.kind;
        const bool surface = k == "floor" || k == "ceiling";
        const int64_t floor = w.sectors[static_cast<size_t>(d)].floor_h;
        const int64_t ceil = w.sectors[static_cast<size_t>(d)].ceil_h;

        // 1. Doors and lifts keep their own platforms; a line that moves
        // them drives those.
        if (is_door(d) || is_lift(d)) {
            // Stairs, donuts, crushers and perpetual movers skip doors and lifts without marking
            // the line as handled.
            if (surface && e.line) {
                const auto* code = std::get_if<std::string>(&mv.target);
                if (k == "ceiling" && is_door(d) && code != nullptr &&
                    (*code == "floor" || *code == "floor8")) {
                    // A ceiling sent down to the floor closes the door, so set_move replaces an
                    // end that the line may already have for it.
                    set_move(w, *e.line, d, "x");
                } else {
                    auto& moves = w.line_moves[*e.line];
                    // Unlike the closing case above, an end already stored for this sector is
                    // kept; only a missing entry is added.
                    const bool listed = std::any_of(moves.begin(), moves.end(),
                                                    [&](const Move& move) { return move.first == d; });
                    if (!listed) {
                        moves.emplace_back(d, is_door(d) ? std::optional<std::string>("c") : std::nullopt);
                    }
                }
                mtag(w.tag_numbers, key);
                handled = true;
            }
            return;
        }

        // 2. Surfaces the ACS code moves with synthesized specials.
        if (e.special >= SYNTH_BASE && !e.line && surface) {
            // Collected before the test for an existing record, so a second special on the same
            // surface is listed even though it makes no record.
            w.acs_movers.setdefault({d, k}, {}).insert(e.special);
        }

        // 3. A sector that already moves.
        MoverRec* m = nullptr;
        if (auto it = w.sector_movers.find(d); it != w.sector_movers.end()) {
            m = &it->second;
            // True only for a floor mover meeting a ceiling record or the reverse, the one pair
            // that may still be merged in step 4. Any other second mover leaves the first record
            // as it is.
            const bool other_surface =
                surface && (m->kind == "floor" || m->kind == "ceiling") && m->kind != k;
            if (!other_surface) {
                if (e.line) {
                    // The line still gets its action, even where its kind differs from the
                    // record's and no extra move is listed.
                    handled = true;
                    if (k == m->kind && surface) {
                        const int64_t current = k == "floor" ? floor : ceil;
                        // A target that cannot be worked out counts as the present height, which
                        // sets the flag of the extra move.
                        const int64_t h = target_height(w, d, k, mv.target).value_or(current);
                        // True when the recorded move goes up. The flag below is then set if this
                        // line wants no change or the opposite way. With a floor at 0 recorded to
                        // rise to 64, a line to -32 gives true and a line to 128 gives false.
                        const bool toward = k == "ceiling" ? m->extended : !m->extended;
                        w.extra_moves.push_back(
                            ExtraMove{*e.line, d, k, h == current || ((h > current) != toward)});
                    }
                }
                return;
            }
        }

        // 4. New records.
        if (k == "stairs") {
            const int64_t step =
                std::holds_alternative<int64_t>(mv.target) ? std::get<int64_t>(mv.target) : 0;
            for (const auto& [n, h] : staircase(w, d, step)) {
                // The staircase ends at the first sector that is taken, since the steps beyond it
                // would rise without it.
                if (is_door(n) || is_lift(n) || w.sector_movers.count(n) != 0) {
                    break;
                }
                const int64_t f = w.sectors[static_cast<size_t>(n)].floor_h;
                // A step already at its height needs no record, but the stairs go on. From floor 0
                // with step 8 the heights are 8, 16, 24; a second sector already at 16 is passed
                // over and the third still goes to 24.
                if (h == f) {
                    continue;
                }
                record(n, "floor", std::min(f, h), std::max(f, h), h < f, mv.speed, key);
                handled = true;
            }
        } else if (k == "donut") {
            std::optional<int64_t> pool;
            // The pool is the first neighbour that is free to move, so the order of the neighbour
            // list decides.
            for (int64_t n : nb(w.neighbours, d)) {
                if (w.sector_movers.count(n) == 0 && !is_door(n) && !is_lift(n)) {
                    pool = n;
                    break;
                }
            }
            std::optional<int64_t> outer;
            if (pool) {
                // The outer sector only lends its floor height and is not moved, so it may be a
                // door, a lift or a mover itself.
                for (int64_t n : nb(w.neighbours, *pool)) {
                    if (n != d) {
                        outer = n;
                        break;
                    }
                }
            }
            if (pool && outer) {
                const int64_t h = w.sectors[static_cast<size_t>(*outer)].floor_h;
                // Both floors meet at the outer height. With the middle at 64, the pool at -16 and
                // the outer floor at 0, the middle gets 0 to 64 and is extended, and the pool gets
                // -16 to 0 and is not.
                for (int64_t s : {d, *pool}) {
                    const int64_t f = w.sectors[static_cast<size_t>(s)].floor_h;
                    if (f != h) {
                        record(s, "floor", std::min(f, h), std::max(f, h), h < f, mv.speed, key);
                        handled = true;
                    }
                }
            }
        } else if (k == "crusher") {
            // The low end stays 8 above the floor, so a sector 8 units high or less has no room to
            // move. Floor 0 and ceiling 128 give the range 8 to 128.
            if (ceil > floor + 8) {
                record(d, "crusher", floor + 8, ceil, false, mv.speed, key);
                // Without the line's action nothing would ever start it.
                handled = true;
            }
        } else if (k == "perpetual") {
            // The sector's own floor is part of the range, so the start always lies within it
            // before the ceiling limits the top.
            int64_t lo = floor, hi = floor;
            for (int64_t n : nb(w.neighbours, d)) {
                lo = std::min(lo, w.sectors[static_cast<size_t>(n)].floor_h);
                hi = std::max(hi, w.sectors[static_cast<size_t>(n)].floor_h);
            }
            // Own floor 0, neighbours at -32 and 96 and a ceiling at 64 give -32 to 64. Level
            // surroundings leave hi equal to lo, and no record is made.
            hi = std::min(hi, ceil);
            if (hi > lo) {
                record(d, "perpetual", lo, hi, floor >= hi, mv.speed, key);
                handled = true;
            }
        } else {
            std::optional<int64_t> target = target_height(w, d, k, mv.target);
            if (!target) {
                return;
            }
            int64_t h = *target;
            const int64_t c = k == "floor" ? floor : ceil;
            // The moving surface stops at the opposite one, so a target beyond it cannot turn the
            // sector inside out.
            if (k == "floor") {
                h = std::min(h, ceil);
            } else {
                h = std::max(h, floor);
            }
            if (h == c) {
                if (e.line) {
                    // Another line further on may still make a record for this sector, so the
                    // decision waits until movers has gone through all lines.
                    w.still_movers.push_back(StillMover{*e.line, d, k, trigger, key});
                }
                return;
            }
            const int64_t lo = std::min(c, h), hi = std::max(c, h);
            // Extended means that the move widens the sector: a floor going down or a ceiling
            // going up. A floor from 64 to 0 gives lo 0, hi 64 and true.
            const bool direction = k == "floor" ? h < c : h > c;
            // A record can exist here only if it moves the other surface, because step 3 has
            // returned for the rest. When the two directions differ, that first record stands and
            // this line is not handled.
            if (m != nullptr) {
                // A floor and a ceiling moving the same way become one
                // platform: from the floor's low end to the ceiling's high end.
                if (direction == m->extended) {
                    // Either surface may have come first, so the low end is picked from the floor
                    // and the high end from the ceiling. A floor range of 0 to 64 and a ceiling
                    // range of 128 to 192 become 0 to 192, with the faster speed and the first
                    // record's tag.
                    const bool floor_first = m->kind == "floor";
                    *m = MoverRec{"both",      floor_first ? m->low : lo,    floor_first ? hi : m->high,
                                  m->extended, std::max(mv.speed, m->speed), m->engine_tag};
                    handled = true;
                }
            } else {
                record(d, k, lo, hi, direction, mv.speed, key);
                handled = true;
            }
        }
    }

    // Classifies one line and stops at the first case that fits: locks, then tagged doors and
    // lifts, then exits and teleports, then movers. The order matters, since a special found in an
    // earlier table never reaches the later ones.
    void entry(const SpecialLine& e) {
        const int64_t s = e.special, t = e.tag;
        // Most lines have no special; special 0 is in none of the tables (a
        // synthesized mover starts far above it), so such a line does nothing.
        static const bool zero_acts = table_mover(0) || door_trigger(0) || lift_trigger(0) ||
                                      locked_row(0) != nullptr || switch_teleport(0) ||
                                      conv::tables::boom::GenLiftBase <= 0 || SYNTH_BASE <= 0;
        if (s == 0 && !zero_acts) {
            return;
        }
        const std::optional<Mv> mv = mover_of(s, synths);

        // 2. The trigger.
        std::optional<std::string> trigger;
        bool door_or_lift = false;
        using namespace conv::tables::boom;
        const bool gen_lift = s >= GenLiftBase && s < GenLockedBase;
        // Generalized doors that open first; the kinds that close first are
        // no doors here.
        const int64_t door_kind = field(s, DoorKind, DoorKindShift);
        // Each generalized range includes its base and ends just before the next base. Other door
        // kinds leave the trigger to the mover branch below.
        const bool gen_door =
            s >= GenDoorBase && s < GenCeilingBase && (door_kind == OdCDoor || door_kind == ODoor);
        if (auto door = door_trigger(s)) {
            trigger = std::string(*door);
            door_or_lift = true;
        } else if (auto lift = lift_trigger(s)) {
            trigger = std::string(*lift);
            door_or_lift = true;
        } else if (gen_lift || gen_door) {
            trigger = std::string(gen_trigger(s));
            door_or_lift = true;
        } else if (const auto* locked_door = locked_row(s)) {
            locked(e, std::string(locked_door->colour), std::string(locked_door->trigger));
            return;
        } else if (s >= GenLockedBase && s < GenDoorBase) {
            locked(e, std::string(lock_name(s)), std::string(gen_trigger(s)));
            return;
        } else if (mv) {
            // Reached only when no door, lift or lock table knows the special, so a mover that
            // passes those tables always has a trigger by step 6.
            trigger = mv->trigger;
        }

        // 4. Door and lift lines drive the doors and lifts of their tag.
        if (door_or_lift && t != 0 && e.line && !starts(*trigger, 'D')) {
            const TK key{0, t};
            std::vector<int64_t> targets;
            for (int64_t d : bt(w.by_tag, key)) {
                if (is_door(d) || is_lift(d)) {
                    targets.push_back(d);
                }
            }
            if (targets.empty()) {
                // A tagged door or lift line whose tag holds neither ends here and is not tried as
                // a mover.
                return;
            }
            const std::optional<int64_t> b = behind(e);
            if ((starts(*trigger, 'S') || starts(*trigger, 'G')) && b &&
                std::find(targets.begin(), targets.end(), *b) != targets.end()) {
                return; // a switch on the door itself: the door opens by use
            }
            mtag(w.tag_numbers, key);
            add_action(*trigger, act::Tag{key}, *e.line);
            for (int64_t d : targets) {
                set_move(w, *e.line, d,
                         is_door(d) && opens(d) ? std::optional<std::string>("c") : std::nullopt);
            }
            return;
        }

        // 5. Switch exits and switch teleports.
        if (e.line) {
            if (s == 11 || s == 51) {
                const std::optional<int64_t> target = s == 11 ? w.opts.exits.normal : w.opts.exits.secret;
                // Without a configured exit the line falls through to the mover step.
                if (target) {
                    add_action("S1", act::Exit{*target}, *e.line);
                    return;
                }
            } else if (auto teleport = switch_teleport(s); teleport && t != 0) {
                add_action(std::string(*teleport), act::Teleport{t}, *e.line);
                return;
            }
        }

        // 6. Movers.
        if (!mv) {
            return;
        }
        // A manual mover line acts like a switch on the sector behind it.
        std::string line_trigger = *trigger;
        // The first number tells the two sorts of key apart: 0 for a map tag, 1 for a single
        // sector. Tag 5 and sector 5 thus never share a number.
        TK key{0, t};
        if (starts(line_trigger, 'D') && e.line) {
            const std::optional<int64_t> b = behind(e);
            if (!b) {
                return;
            }
            key = TK{1, *b};
            // The sector key is entered like a tag with one member, so the loop below and other
            // lookups by key find it.
            w.by_tag[key] = {*b};
            // Only the first letter changes: "DR" becomes "SR" and "D1" becomes "S1".
            line_trigger = std::string("S") + line_trigger.substr(1, 1);
        } else if (t == 0 || starts(line_trigger, 'D')) {
            // Tag 0 marks untagged sectors and must not move them all. A manual trigger without a
            // line has no sector behind it.
            return;
        }
        bool handled = false;
        for (int64_t d : bt(w.by_tag, key)) {
            sector(e, *mv, d, key, line_trigger, handled);
        }
        // One action serves all sectors of the key. A line that moved nothing gets none here,
        // though movers may add one later for a surface that was already in place.
        if (handled && e.line) {
            mtag(w.tag_numbers, key);
            add_action(line_trigger, act::Tag{key}, *e.line);
        }
    }
};

// One height for each sector in the same order; no sectors give an empty list.
std::vector<int64_t> heights(const Work& w, const std::vector<int64_t>& sectors, bool floors) {
    std::vector<int64_t> out;
    out.reserve(sectors.size());
    for (int64_t n : sectors) {
        const auto& sec = w.sectors[static_cast<size_t>(n)];
        out.push_back(floors ? sec.floor_h : sec.ceil_h);
    }
    return out;
}

} // namespace

// Gives an absolute height from the map's own sector heights, so movers recorded earlier do not
// change the result. A numeric target, such as the step of stairs, or an unknown code gives none.
std::optional<int64_t> target_height(const Work& w, int64_t s, std::string_view kind, const Target& target) {
    const auto* code = std::get_if<std::string>(&target);
    if (code == nullptr) {
        return std::nullopt;
    }
    const auto& sec = w.sectors[static_cast<size_t>(s)];
    const int64_t floor = sec.floor_h, ceil = sec.ceil_h;
    const std::vector<int64_t>& around = nb(w.neighbours, s);
    const std::vector<int64_t> floors_around = heights(w, around, true),
                               ceilings_around = heights(w, around, false);
    // The sector's own height takes part here but not in highest below. For own 64 and neighbours
    // 0 and 32, lowest gives 0 and highest gives 32, so a floor can sink to its highest neighbour.
    auto lowest = [](int64_t own, const std::vector<int64_t>& v) {
        return v.empty() ? own : std::min(own, *std::min_element(v.begin(), v.end()));
    };
    auto highest = [](int64_t own, const std::vector<int64_t>& v) {
        return v.empty() ? own : *std::max_element(v.begin(), v.end());
    };
    // Next above: the lowest height above own; next below: the highest under.
    auto next_above = [](int64_t own, const std::vector<int64_t>& v) {
        // Equal heights do not count. From 0 with neighbours at 0, 24 and 64 the result is 24;
        // with nothing above, the surface keeps its own height.
        std::optional<int64_t> best;
        for (int64_t h : v) {
            if (h > own && (!best || h < *best)) {
                best = h;
            }
        }
        return best.value_or(own);
    };
    auto next_below = [](int64_t own, const std::vector<int64_t>& v) {
        std::optional<int64_t> best;
        for (int64_t h : v) {
            if (h < own && (!best || h > *best)) {
                best = h;
            }
        }
        return best.value_or(own);
    };
    const std::string& c = *code;
    if (c == "lnc") {
        return lowest(ceil, ceilings_around);
    }
    if (c == "lnc8") {
        // May fall below the sector's floor in a low room; sector limits the result afterwards.
        return lowest(ceil, ceilings_around) - 8;
    }
    if (c == "hnc") {
        return highest(ceil, ceilings_around);
    }
    if (c == "nnc") {
        return next_above(ceil, ceilings_around);
    }
    if (c == "nlc") {
        return next_below(ceil, ceilings_around);
    }
    if (c == "lnf") {
        return lowest(floor, floors_around);
    }
    if (c == "hnf") {
        return highest(floor, floors_around);
    }
    if (c == "hnf8") {
        return highest(floor, floors_around) + 8;
    }
    if (c == "nnf") {
        return next_above(floor, floors_around);
    }
    if (c == "nlf") {
        return next_below(floor, floors_around);
    }
    if (c == "floor") {
        return floor;
    }
    if (c == "floor8") {
        return floor + 8;
    }
    if (c == "ceiling") {
        return ceil;
    }
    if (auto step = signed_step(c)) {
        // The step counts from the surface that moves: "+24" on a floor at 8 gives 32. Any kind
        // other than "floor" uses the ceiling.
        return (kind == "floor" ? floor : ceil) + *step;
    }
    return std::nullopt;
}

// Follows the stairs from sector to sector and returns each with its target height, the start
// first and already one step up. Heights build on the start's floor, not on each sector's own:
// floor 16 and step 8 give 24, 32, 40.
std::vector<std::pair<int64_t, int64_t>> staircase(const Work& w, int64_t start, int64_t step) {
    const doommap::DoomMap& m = w.map;
    const auto nsides = static_cast<int64_t>(m.sides.size());
    const std::string& flat = w.sectors[static_cast<size_t>(start)].floor_tex;
    std::vector<std::pair<int64_t, int64_t>> steps;
    // Visited sectors are never entered again, so a ring of equal flats comes to an end.
    std::unordered_set<int64_t> seen{start};
    int64_t h = w.sectors[static_cast<size_t>(start)].floor_h;
    int64_t s = start;
    for (;;) {
        h += step;
        steps.emplace_back(s, h);
        std::optional<int64_t> next;
        for (const auto& l : m.lines) {
            if (l.front == doommap::NO_SIDE || l.back == doommap::NO_SIDE || l.front < 0 || l.back < 0 ||
                l.front >= nsides || l.back >= nsides) {
                continue;
            }
            // Only lines whose front faces the current sector lead on, so the way a line is drawn
            // decides the direction of the stairs.
            if (m.sides[static_cast<size_t>(l.front)].sector != s) {
                continue;
            }
            const int64_t n = m.sides[static_cast<size_t>(l.back)].sector;
            if (seen.count(n) == 0 && w.sectors[static_cast<size_t>(n)].floor_tex == flat) {
                next = n;
                // The first fitting line in map order wins, so the stairs never branch.
                break;
            }
        }
        // The limit is tested after the current step is stored, so the list holds at most 65
        // entries.
        if (!next || steps.size() >= 65) {
            return steps;
        }
        seen.insert(*next);
        s = *next;
    }
}

// Keeps one entry for each sector of a line: a second call replaces the end, even with none, and
// does not add a duplicate.
void set_move(Work& w, int64_t line, int64_t sector, std::optional<std::string> end) {
    auto& moves = w.line_moves[line];
    for (Move& move : moves) {
        if (move.first == sector) {
            move.second = std::move(end);
            return;
        }
    }
    moves.emplace_back(sector, std::move(end));
}

void movers(Work& w) {
    MoverStep step{w, w.ctx.synths != nullptr ? *w.ctx.synths : w.own_synths,
                   static_cast<int64_t>(w.map.sides.size())};
    // Line order matters: the first line to move a sector makes its record, and later ones join
    // it, merge with it or leave it.
    for (const SpecialLine& e : w.special_lines) {
        step.entry(e);
    }
    // A line whose mover finds its sector already there still drives the
    // platform another line made.
    std::unordered_set<int64_t> done;
    for (const LineAction& a : w.line_actions) {
        done.insert(a.line);
    }
    for (const StillMover& sm : w.still_movers) {
        // This runs after all entries, so a record made by a later line is found too. A merged
        // record of kind "both" does not match a single surface.
        auto it = w.sector_movers.find(sm.sector);
        if (it == w.sector_movers.end() || it->second.kind != sm.kind) {
            continue;
        }
        w.extra_moves.push_back(ExtraMove{sm.line, sm.sector, sm.kind, true});
        // False if the line already has an action, from the first pass or from another sector of
        // its own. Each sector gets its extra move, but the line gets no second action here.
        if (done.insert(sm.line).second) {
            mtag(w.tag_numbers, sm.key);
            w.line_actions.push_back(LineAction{sm.trigger, act::Tag{sm.key}, sm.line, std::nullopt});
        }
    }
}

} // namespace conv::level
