// The buttons of a level and the specials nothing wires up (step M), the
// level MML text and the statistics of the summary line (step O).
#include "conv/level/steps.h"

#include <algorithm>
#include <unordered_set>

#include "conv/tables.h"

namespace conv::level {

namespace {

// Callers index w.map.sides right after this test, so the sentinel, negative numbers and numbers
// past the end all count as no side.
bool has_side(const Work& w, int64_t side) {
    return side != doommap::NO_SIDE && side >= 0 && side < static_cast<int64_t>(w.map.sides.size());
}

// One tagged sector holding a destination is enough. bt_get gives an empty list for an unknown tag
// and inserts nothing, so asking leaves by_tag as it was.
bool has_destination(const Work& w, int64_t tag) {
    for (int64_t s : bt_get(w.by_tag, TK{0, tag})) {
        if (w.tele_dests.contains(std::optional<int64_t>(s))) {
            return true;
        }
    }
    return false;
}

std::string itos(int64_t v) {
    return conv::py::itos(v);
}

} // namespace

// The first source that knows the special wins: the fixed button table, then the movers
// (synthesized ones included), then the generalized trigger bits, then the one-shot switches,
// which all give "S1".
std::optional<std::string> button_trigger(int64_t special, const doommap::Synths& synths) {
    for (const auto& r : conv::tables::BUTTON_TRIGGERS) {
        if (r.special == special) {
            return std::string(r.trigger);
        }
    }
    if (std::optional<Mv> m = mover_of(special, synths)) {
        return m->trigger;
    }
    // Generalized specials that mover_of knows have already returned above; the rest of the range,
    // such as lifts and doors, takes its trigger from the low three bits.
    if (special >= conv::tables::boom::GenCrusherBase && special < conv::tables::boom::GenEnd) {
        return std::string(gen_trigger(special));
    }
    for (int64_t s : conv::tables::ONE_SHOT_SWITCHES) {
        if (s == special) {
            return std::string("S1");
        }
    }
    return std::nullopt;
}

// Needs line_actions, tele_dests, door_actions and lift_sectors complete, since a line missing
// from them is counted as unwired.
Status unwired_specials(Work& w) {
    // Synthesized line types are entry numbers in this table, so it has to be the same one the
    // earlier steps numbered them from.
    const doommap::Synths& synths = w.ctx.synths != nullptr ? *w.ctx.synths : w.own_synths;
    std::unordered_set<int64_t> wired;
    for (const LineAction& a : w.line_actions) {
        wired.insert(a.line);
    }
    Buttons found;
    // Lines share few specials: each one's trigger is looked up once.
    std::unordered_map<int64_t, std::optional<std::string>> triggers;
    for (size_t i = 0; i < w.map.lines.size(); ++i) {
        const doommap::Line& l = w.map.lines[i];
        const int64_t t = l.special;
        // The fresh flag, not the stored value, tells whether a special was looked up, so one
        // without a trigger is also looked up only once.
        auto [known, fresh] = triggers.try_emplace(t);
        if (fresh) {
            known->second = button_trigger(t, synths);
        }
        const std::optional<std::string>& trig = known->second;
        if (!trig || trig->starts_with("W") || !has_side(w, l.front)) {
            continue;
        }
        // A generalized lift or (locked) door used on itself is a door, not a
        // button.
        if (t >= conv::tables::boom::GenLiftBase && t < conv::tables::boom::GenCeilingBase &&
            trig->starts_with("D")) {
            continue;
        }
        // A switch teleport with nowhere to go is left out of the count.
        if ((t == 174 || t == 195 || t == 209 || t == 210) && !has_destination(w, l.tag)) {
            continue;
        }
        // Counted before the wiring test, so the unwired total can't exceed the buttons and the
        // subtraction in level_mml stays at zero or above.
        ++found.buttons;
        bool ok = wired.count(static_cast<int64_t>(i)) != 0;
        // A line with no action of its own still works when the sector behind it is a door or
        // lift.
        if (!ok && has_side(w, l.back)) {
            const int64_t s = w.map.sides[static_cast<size_t>(l.back)].sector;
            ok = w.door_actions.contains(s) || w.lift_sectors.count(s) != 0;
        }
        if (!ok) {
            found.unwired.add(t);
        }
    }
    // With no buttons w.buttons is left alone, and level_mml writes its button rows only when it
    // is set.
    if (found.buttons != 0) {
        w.buttons = std::move(found);
    }
    return {};
}

std::optional<std::string> level_mml_text(int64_t monsters, int64_t items, int64_t scenery,
                                          const std::map<int64_t, conv::mapbuild::T>& liquids) {
    std::string pieces;
    // Crowded levels overflow the engine's default object and monster slots.
    if (monsters > 150 || items + monsters + scenery > 250) {
        // With 160 monsters, 50 items and 20 scenery objects this gives 20 + 2 * 210 + 512 = 952
        // objects and 160 + 256 = 416 monster slots. Both are capped at 32767, the largest signed
        // 16-bit number.
        const int64_t objects = std::min<int64_t>(scenery + 2 * (items + monsters) + 512, 32767);
        const int64_t monster_slots = std::min<int64_t>(monsters + 256, 32767);
        pieces += "<dynamic_limits><objects value=\"" + itos(objects) + "\"/><monsters value=\"" +
                  itos(monster_slots) +
                  "\"/><paths value=\"64\"/><projectiles value=\"512\"/><effects value=\"512\"/>"
                  "<rendered value=\"2048\"/><global_collision value=\"1024\"/>"
                  "<local_collision value=\"256\"/></dynamic_limits>";
    }
    if (!liquids.empty()) {
        std::string body;
        for (const auto& [index, tex] : liquids) {
            // The low eight bits of shape are the frame and the five above them the collection:
            // 0x1203 gives coll 18, frame 3. Higher bits are dropped.
            body += "<liquid index=\"" + itos(index) + "\" coll=\"" + itos((tex.shape >> 8) & 31) +
                    "\" frame=\"" + itos(tex.shape & 255) + "\"><damage type=\"-1\"/></liquid>";
        }
        pieces += "<liquids>" + body + "</liquids>";
    }
    if (pieces.empty()) {
        return std::nullopt;
    }
    return "<marathon>" + pieces + "</marathon>";
}

// Runs once the counters and out.keys are final, because it copies their values. The assignment to
// stats replaces any earlier list, and the optional rows are then appended in a fixed order.
Status level_mml(Work& w) {
    w.out.builder.mml = level_mml_text(w.monster_count, w.item_count, w.scenery_count, w.liquid_textures);

    auto& stats = w.out.stats;
    stats = {{"doors", w.door_count},         {"lifts", w.lift_count},
             {"movers", w.mover_count},       {"switches", w.switch_count},
             {"walk_lines", w.walk_count},    {"keys", static_cast<int64_t>(w.out.keys.size())},
             {"teleports", w.teleport_count}, {"exits", w.exit_count},
             {"monsters", w.monster_count},   {"items", w.item_count}};
    if (w.buttons) {
        int64_t unwired = 0;
        for (const auto& [special, n] : w.buttons->unwired.pairs) {
            unwired += n;
        }
        // With 12 buttons of which 3 are unwired, the row is "of 12 buttons wired" with the value
        // 9.
        stats.emplace_back("of " + itos(w.buttons->buttons) + " buttons wired", w.buttons->buttons - unwired);
        if (!w.buttons->unwired.pairs.empty()) {
            std::string list;
            auto common = w.buttons->unwired.most_common();
            // At most eight specials are named, but the row's value stays the full unwired total,
            // so the listed counts may add up to less.
            for (size_t i = 0; i < common.size() && i < 8; ++i) {
                list += (i == 0 ? "" : ", ") + std::string("special ") + itos(common[i].first) + " x" +
                        itos(common[i].second);
            }
            stats.emplace_back("(not wired: " + list + ")", unwired);
        }
    }
    if (w.scenery_count != 0) {
        stats.emplace_back("scenery", w.scenery_count);
    }
    if (w.texture_seams != 0) {
        stats.emplace_back("floor or ceiling pieces across a texture seam", w.texture_seams);
    }
    if (w.sloped_pieces != 0) {
        stats.emplace_back("sloped pieces", w.sloped_pieces);
    }
    return {};
}

} // namespace conv::level
