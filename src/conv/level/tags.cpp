// Level conversion, step E: the ends of lines that drive platforms back, the
// surfaces the level script moves itself, the engine tags of ACS tags and
// polyobject groups, door tags, the script and polyobject line actions, and
// the key things.
#include "conv/level/steps.h"

#include <algorithm>
#include <map>

#include "conv/tables.h"

namespace conv::level {

namespace {

// Completes the line actions and engine tags once the movers are known. tag_numbering runs the
// helpers in a fixed order on the shared Work tables: line moves first get their ends and the
// remaining platforms of the tag, and only then do script-driven sectors leave sector_movers,
// since the earlier passes look movers up there. Tags used by ACS code and polyobject groups are
// numbered next, because polyobject lines and door tags accept only what already has a number.
void reusable_platforms(Work& w) {
    for (const ExtraMove& e : w.extra_moves) {
        if (e.back && w.sector_movers.count(e.sector) != 0) {
            w.repeat_movers.insert(e.sector);
        }
    }
    if (w.repeat_movers.empty()) {
        return;
    }
    // When extra_moves names the same line and sector twice, the later entry wins.
    std::map<std::pair<int64_t, int64_t>, bool> back_of;
    for (const ExtraMove& e : w.extra_moves) {
        back_of[{e.line, e.sector}] = e.back;
    }
    for (const LineAction& a : w.line_actions) {
        const auto* tag = std::get_if<act::Tag>(&a.action);
        if (tag == nullptr) {
            continue;
        }
        for (int64_t d : bt_get(w.by_tag, tag->key)) {
            if (w.repeat_movers.count(d) == 0) {
                continue;
            }
            // The mover test before the insert above is what keeps at() from throwing here.
            const MoverRec& m = w.sector_movers.at(d);
            auto it = back_of.find({a.line, d});
            // A floor that starts contracted gives x = false for an ordinary line, so "x" extends
            // it; a line marked back gives x = true, so "c" returns it. Starting extended swaps
            // the two, and kinds other than floor and ceiling take the opposite letters.
            const bool x = m.extended != (it != back_of.end() && it->second);
            const bool single = m.kind == "floor" || m.kind == "ceiling";
            set_move(w, a.line, d, (single ? x : !x) ? "c" : "x");
        }
    }
}

// Only lines that already have an entry in line_moves are completed; a tag line without one is
// left as it is.
void shared_tags(Work& w) {
    for (const LineAction& a : w.line_actions) {
        const auto* tag = std::get_if<act::Tag>(&a.action);
        auto moves = w.line_moves.find(a.line);
        if (tag == nullptr || moves == w.line_moves.end()) {
            continue;
        }
        for (int64_t d : bt_get(w.by_tag, tag->key)) {
            const bool platform =
                w.sector_movers.count(d) != 0 || w.door_actions.contains(d) || w.lift_sectors.count(d) != 0;
            const bool listed = std::any_of(moves->second.begin(), moves->second.end(),
                                            [&](const Move& m) { return m.first == d; });
            // The new entry names no end, so the sector is merely activated. Testing the list
            // first keeps ends chosen earlier and avoids a second entry for the sector.
            if (platform && !listed) {
                moves->second.emplace_back(d, std::nullopt);
            }
        }
    }
}

void script_moved(Work& w) {
    for (const auto& [key, specials] : w.acs_movers.items()) {
        const auto& [d, k] = key;
        auto it = w.sector_movers.find(d);
        // One special alone leaves the platform in place; two or more different ones on the same
        // surface hand it to the script. The kind must match exactly, so a "both" mover stays.
        if (specials->size() > 1 && it != w.sector_movers.end() && it->second.kind == k) {
            w.sector_movers.erase(it);
            w.lua_moved_sectors[d] = k;
        }
    }
}

} // namespace

void tag_numbering(Work& w) {
    const doommap::DoomMap& m = w.map;
    // E1, E2.
    reusable_platforms(w);
    // E3.
    shared_tags(w);
    // E4.
    script_moved(w);
    // E5: tags the ACS code addresses, in the pseudo lines' order.
    for (const SpecialLine& e : w.special_lines) {
        // Pseudo lines carry no line index, and a tag that no sector bears uses up no number.
        if (!e.line && w.by_tag.count(TK{0, e.tag}) != 0) {
            mtag(w.tag_numbers, TK{0, e.tag});
        }
    }
    // E6.
    if (w.extras.acs_calls) {
        for (const auto& sl : m.acs_lines) {
            w.line_actions.push_back(
                LineAction{sl.activation, act::Script{sl.args, sl.script, sl.always}, sl.line, sl.lock});
        }
        for (const auto& kl : m.kept_lines) {
            w.line_actions.push_back(LineAction{
                kl.activation, act::Special{std::vector<int64_t>(kl.args.begin(), kl.args.end()), kl.special},
                kl.line, std::nullopt});
        }
    }
    // E7: mirrored polyobjects share their group's tag.
    for (const auto& [sector, rec] : w.po_sectors.items()) {
        // Polyobjects that cannot move get no entry in po_tag_map, which also drops their lines in
        // E8.
        if (rec->movable) {
            const int64_t n = mtag(w.tag_numbers, TK{2, rec->group});
            w.po_tag_map.set(m.polys[static_cast<size_t>(rec->poly)].number, n);
        }
    }
    // E8.
    for (const auto& pl : m.po_lines) {
        if (w.po_tag_map.contains(pl.number)) {
            w.line_actions.push_back(
                LineAction{pl.activation,
                           act::Polyobject{std::vector<int64_t>(pl.args.begin(), pl.args.end()), pl.special},
                           pl.line, std::nullopt});
        }
    }
    // E9.
    for (const auto& [d, action] : w.door_actions.items()) {
        const TK key{0, w.sectors[static_cast<size_t>(d)].tag};
        // Tag 0 means untagged. Testing for an existing number first means that doors never cause
        // a new one to be handed out.
        if (key.value != 0 && w.tag_numbers.contains(key)) {
            w.door_tags[d] = mtag(w.tag_numbers, key);
        }
    }
    // E10: keys placed on the hard skills.
    for (const auto& t : m.things) {
        if ((t.flags & 4) == 0) {
            continue;
        }
        // A thing type missing from the colour table adds no row, and the first matching row
        // decides.
        for (const auto& row : conv::tables::KEY_COLOURS) {
            if (row.type == t.type) {
                w.key_things.push_back(
                    KeyRow{static_cast<double>(t.x), static_cast<double>(t.y), std::string(row.colour)});
                break;
            }
        }
    }
}

} // namespace conv::level
