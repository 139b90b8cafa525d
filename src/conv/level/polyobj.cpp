// Level conversion, polyobject sectors: the engine has no moving bodies, so
// every polyobject gets a sector of its own (a copy of the one it stands in)
// that the level script moves; one that only ever spins is made solid.
#include "conv/level/steps.h"

#include <algorithm>
#include <cmath>

namespace conv::level {

namespace {

using Action = std::pair<int64_t, std::vector<int64_t>>;

bool moves_polyobject(int64_t s) {
    return s == 2 || s == 3 || s == 4 || s == 6 || s == 7 || s == 8 || s == 59 || (s >= 86 && s <= 93);
}

bool turns(int64_t s) {
    return s == 2 || s == 3 || s == 90 || s == 91;
}

// A spinner turns forever (third argument 0 or 255) or stops, and does
// nothing else; a polyobject with no action at all is not one.
bool spinner(const std::vector<Action>* actions) {
    if (actions == nullptr || actions->empty()) {
        return false;
    }
    for (const auto& [special, args] : *actions) {
        if (!turns(special) && special != 87) {
            return false;
        }
        if (args.size() > 2 && args[2] != 0 && args[2] != 255) {
            return false;
        }
    }
    return true;
}

struct Groups {
    std::unordered_map<int64_t, int64_t> parent;

    int64_t find(int64_t n) const {
        // Links only ever point at a root, so this ends; the bound guards it.
        for (size_t steps = 0; steps <= parent.size(); ++steps) {
            auto it = parent.find(n);
            if (it == parent.end() || it->second == n) {
                return n;
            }
            n = it->second;
        }
        return n;
    }
};

} // namespace

void polyobject_sectors(Work& w) {
    const auto& polys = w.map.polys;
    if (polys.empty()) {
        return;
    }

    std::unordered_map<int64_t, std::vector<Action>> po_actions;
    if (w.extras.acs_calls) {
        for (const auto& [special, args] : *w.extras.acs_calls) {
            // A call without arguments names no polyobject.
            if (moves_polyobject(special) && !args.empty()) {
                po_actions[args[0]].emplace_back(special, args);
            }
        }
    }
    for (const auto& pl : w.map.po_lines) {
        po_actions[pl.number].emplace_back(pl.special, std::vector<int64_t>(pl.args.begin(), pl.args.end()));
    }

    Groups groups;
    for (const auto& p : polys) {
        if (p.mirror != 0 && p.mirror != p.number) {
            const int64_t a = groups.find(p.number), b = groups.find(p.mirror);
            groups.parent[a] = b;
        }
    }

    std::unordered_map<int64_t, std::vector<Action>> group_actions;
    for (const auto& p : polys) {
        auto& dst = group_actions[groups.find(p.number)];
        if (auto it = po_actions.find(p.number); it != po_actions.end()) {
            dst.insert(dst.end(), it->second.begin(), it->second.end());
        }
    }

    const auto doom_sectors = static_cast<int64_t>(w.map.sectors.size());
    for (size_t i = 0; i < polys.size(); ++i) {
        const auto& p = polys[i];
        if (p.points.empty()) {
            continue; // no centre
        }
        double cx = 0, cy = 0;
        for (const auto& point : p.points) {
            cx += point.x;
            cy += point.y;
        }
        cx /= static_cast<double>(p.points.size());
        cy /= static_cast<double>(p.points.size());
        const std::optional<int64_t> host = w.in.sector_at(cx, cy);
        if (!host || *host < 0 || *host >= doom_sectors) {
            continue;
        }
        const int64_t root = groups.find(p.number);
        auto it = group_actions.find(root);
        const bool spins = spinner(it == group_actions.end() ? nullptr : &it->second);

        const auto host_index = static_cast<size_t>(*host);
        auto sec = w.sectors[host_index];
        if (spins) {
            sec.ceil_h = sec.floor_h;
        }
        sec.special = 0;
        sec.tag = 0;
        const auto added = static_cast<int64_t>(w.sectors.size());
        w.sectors.push_back(sec);
        w.open_ceiling.push_back(spins ? sec.floor_h : w.open_ceiling[host_index]);
        w.po_host[added] = *host;
        w.po_sectors.set(added, PolySector{static_cast<int64_t>(i), root, !spins});
    }
}

} // namespace conv::level
