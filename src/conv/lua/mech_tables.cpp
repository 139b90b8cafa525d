// The Doom mechanisms half of the level script: the action table (walk-over
// lines, used lines, switches), polyobject tags, door groups, switch sides,
// keys, monster teleports and locks, each table followed by the stored chunk
// that reads it. Polygon numbers are those of the finished level.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "conv/level.h"
#include "conv/lua.h"
#include "conv/lua/rows.h"
#include "conv/py.h"

namespace conv::lua {

namespace {

using rows::boolean;
using rows::plain;
using rows::table;

namespace mb = conv::mapbuild;
using conv::py::itos;
using conv::py::utos;

// The record of output polygon p; a polygon map entry outside the records
// is a fault of the level builder.
const mb::Poly& output_polygon(const mb::Builder& b, size_t p) {
    size_t entry = b.polygon_map[p];
    if (entry >= b.polygons.size()) {
        fatal("level script: polygon map entry " + utos(entry) + " of polygon " + utos(p) +
              " is past the polygon records");
    }
    return b.polygons[entry];
}

// Output polygons of one door value, for every value with two or more
// (a door that stayed one polygon needs no syncing); by first appearance.
std::vector<std::vector<size_t>> door_groups(const mb::Builder& b) {
    std::vector<std::vector<size_t>> groups;
    std::unordered_map<int64_t, size_t> group_of;
    for (size_t p = 0; p < b.polygon_map.size(); ++p) {
        const mb::Poly& poly = output_polygon(b, p);
        if (!poly.door) {
            continue;
        }
        auto [it, fresh] = group_of.try_emplace(*poly.door, groups.size());
        if (fresh) {
            groups.emplace_back();
        }
        groups[it->second].push_back(p);
    }
    std::erase_if(groups, [](const std::vector<size_t>& g) { return g.size() < 2; });
    return groups;
}

// Output polygons by lock colour, colours in byte order.
std::map<std::string, std::vector<size_t>> lock_groups(const mb::Builder& b) {
    std::map<std::string, std::vector<size_t>> groups;
    for (size_t p = 0; p < b.polygon_map.size(); ++p) {
        const mb::Poly& poly = output_polygon(b, p);
        if (poly.lock && !poly.lock->empty()) {
            groups[*poly.lock].push_back(p);
        }
    }
    return groups;
}

// Output polygons that stand in a platform, by Doom sector, ascending.
// Polygons without a sector make no group: no move can name them.
std::unordered_map<int64_t, std::vector<size_t>> sector_groups(const mb::Builder& b) {
    std::unordered_set<size_t> platform_entries;
    for (const mb::Platform& pl : b.platforms) {
        if (pl.source) {
            platform_entries.insert(*pl.source);
        }
        if (pl.polygon) {
            if (*pl.polygon >= b.polygon_map.size()) {
                fatal("level script: platform polygon " + utos(*pl.polygon) + " is past the polygon map");
            }
            platform_entries.insert(b.polygon_map[*pl.polygon]);
        }
    }
    std::unordered_map<int64_t, std::vector<size_t>> groups;
    for (size_t p = 0; p < b.polygon_map.size(); ++p) {
        const mb::Poly& poly = output_polygon(b, p);
        if (platform_entries.count(b.polygon_map[p]) != 0 && poly.sector) {
            groups[*poly.sector].push_back(p);
        }
    }
    return groups;
}

// The moves field of an action: every (polygon, end) of the moved sectors,
// sectors in ascending order; written only when some pair has an end letter.
std::string moves_field(const std::vector<std::pair<int64_t, std::optional<std::string>>>& moves,
                        const std::unordered_map<int64_t, std::vector<size_t>>& sectors) {
    std::vector<std::pair<int64_t, std::optional<std::string>>> sorted = moves;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string pairs;
    bool any_end = false;
    for (const auto& [sector, end] : sorted) {
        auto it = sectors.find(sector);
        if (it == sectors.end()) {
            continue;
        }
        for (size_t p : it->second) {
            if (!pairs.empty()) {
                pairs += ',';
            }
            pairs += '{' + utos(p) + ',' + (end ? plain(*end) : std::string("nil")) + '}';
            any_end = any_end || end.has_value();
        }
    }
    return any_end ? ", moves={" + pairs + "}" : std::string();
}

std::string action_row(const conv::level::ActionRec& a, size_t k, bool switched,
                       const std::unordered_map<int64_t, std::vector<size_t>>& sectors) {
    std::string row = "  {tag=" + itos(a.tag) + ", once=" + boolean(a.once) +
                      ", key=" + (a.key ? plain(*a.key) : std::string("nil"));
    if (a.walk) {
        const auto& w = *a.walk;
        row += ", x0=" + f4(w[0]) + ", y0=" + f4(w[1]) + ", x1=" + f4(w[2]) + ", y1=" + f4(w[3]);
    }
    if (a.acs) {
        row += ", acs={" + script_q(a.acs->script) + ",{" + join(a.acs->args) + "}," +
               boolean(a.acs->always) + "}";
    }
    if (a.po && !a.po->empty()) {
        row += ", po={" + join(*a.po) + "}";
    }
    if (a.sp && !a.sp->empty()) {
        row += ", sp={" + join(*a.sp) + "}";
    }
    if (a.tele) {
        row += ", tele={" + f4(a.tele->x) + "," + f4(a.tele->y) + "," +
               fixed(static_cast<double>(a.tele->facing), 2) + "}";
    }
    if (a.exit) {
        row += ", exit=" + itos(*a.exit);
    }
    if (a.moves && !a.moves->empty()) {
        row += moves_field(*a.moves, sectors);
    }
    // A switched action fires through its switch side, not the use ray.
    if (a.used && !switched) {
        const auto& u = *a.used;
        row += ", u0=" + f4(u[0]) + ", u1=" + f4(u[1]) + ", u2=" + f4(u[2]) + ", u3=" + f4(u[3]);
        if (a.ub.value_or(false)) {
            row += ", ub=true";
        }
    }
    row += "},";
    return row;
}

std::string braced_or_nil(const std::optional<std::string>& v) {
    return v ? "{" + *v + "}" : std::string("nil");
}

} // namespace

bool has_mechanisms(const conv::level::LevelOut& level) {
    return !level.acts.empty() || !level.keys.empty() || level.acs || !level.po_tags.empty() ||
           !level.monster_teles.empty() || !door_groups(level.builder).empty();
}

std::string mech_lua(const conv::level::LevelOut& level, const Switches& sw, const Runtime& rt) {
    const mb::Builder& b = level.builder;
    std::vector<std::string> pieces;
    pieces.emplace_back("-- Doom mechanisms (tools/wadmorph): walk-over lines, switches, keys.");

    // Switch sides: the last side of each action wins.
    std::map<int64_t, size_t> switch_side;
    for (size_t i = 0; i < b.sides.size(); ++i) {
        if (b.sides[i].act) {
            switch_side[*b.sides[i].act] = i;
        }
    }

    pieces.emplace_back("local acts = {");
    std::unordered_map<int64_t, std::vector<size_t>> sectors = sector_groups(b);
    for (size_t k = 0; k < level.acts.size(); ++k) {
        bool switched = switch_side.count(static_cast<int64_t>(k)) != 0;
        pieces.push_back(action_row(level.acts[k], k, switched, sectors));
    }
    pieces.emplace_back("}");

    std::vector<std::pair<int64_t, int64_t>> po_tags = level.po_tags;
    std::sort(po_tags.begin(), po_tags.end());
    std::vector<std::string> rows;
    for (const auto& [po, tag] : po_tags) {
        rows.push_back("[" + itos(po) + "]=" + itos(tag));
    }
    pieces.push_back(table("PO_TAGS", rows));
    pieces.emplace_back(rt.doom_po);

    rows.clear();
    for (const std::vector<size_t>& g : door_groups(b)) {
        rows.push_back("{" + join(g) + "}");
    }
    pieces.push_back(table("local door_groups", rows));
    pieces.emplace_back(rt.doom_doors);

    rows.clear();
    for (const auto& [act, side] : switch_side) {
        rows.push_back("[" + utos(side) + "]=" + itos(act + 1));
    }
    pieces.push_back(table("local switch_at", rows));
    // Doom's use range, 64 map units, in world units.
    pieces.push_back("USE_RANGE = " + f4(level.scale * 64 * 0x1p-10));
    pieces.push_back("local TEST_USE = " + braced_or_nil(sw.test_use));
    pieces.push_back("local TEST_BUTTONS = " + boolean(sw.test_buttons));
    pieces.push_back("local START_AT = " + braced_or_nil(sw.start_at));

    rows.clear();
    for (const conv::level::KeyRow& key : level.keys) {
        rows.push_back("{x=" + fixed(key.x, 3) + ", y=" + fixed(key.y, 3) + ", c=" + plain(key.colour) + "}");
    }
    pieces.push_back(table("local keys", rows));

    rows.clear();
    for (const conv::level::MonsterTele& t : level.monster_teles) {
        rows.push_back("{" + f4(t.x1) + "," + f4(t.y1) + "," + f4(t.x2) + "," + f4(t.y2) + "," + f4(t.dx) +
                       "," + f4(t.dy) + "," + fixed(static_cast<double>(t.facing), 1) + "," + itos(t.side) +
                       "," + boolean(t.once) + "}");
    }
    pieces.push_back(table("local monster_teles", rows));

    rows.clear();
    for (const auto& [colour, polys] : lock_groups(b)) {
        rows.push_back(colour + "={" + join(polys) + "}");
    }
    pieces.push_back(table("local locked", rows));
    pieces.emplace_back(rt.doom_mech);

    std::string out;
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) {
            out += '\n';
        }
        out += pieces[k];
    }
    return out;
}

} // namespace conv::lua
