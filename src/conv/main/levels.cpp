// Level order and exits: the maps with nodes follow their MAPINFO next-map
// chains, and every map's exits become positions in that order (256 for the
// end of the game), following the Doom and Doom II rules where MAPINFO is
// silent.
#include "conv/main/run.h"

#include <algorithm>
#include <unordered_set>

#include "conv/level.h"
#include "conv/main/cli.h"
#include "conv/py.h"
#include "rx.h"

namespace conv::main {

namespace {

// Past this many names an exit chain is taken to lead nowhere (a chain of
// missing maps, or a MAPINFO loop that never meets the level order).
constexpr int EXIT_LOOKS = 40;
constexpr int64_t END_OF_GAME = 256;

// The episode map each secret level of Doom returns to.
constexpr int64_t EPISODE_RETURNS[] = {4, 6, 7, 3};

std::optional<std::string> present(const std::optional<std::string>& s) {
    return s && !s->empty() ? s : std::nullopt;
}

bool requested(const std::vector<std::string>& names, const std::string& name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// The MAPINFO next of a name (present and not empty), or none.
std::optional<std::string> mapinfo_next(const Chains& chains, const std::string& name) {
    auto it = chains.by_name.find(name);
    if (it == chains.by_name.end()) {
        return std::nullopt;
    }
    return it->second.first;
}

int64_t digits(std::string_view text) {
    int64_t v = 0;
    for (char c : text) {
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

Chains chains_of(const std::vector<MapFacts>& maps) {
    Chains c;
    for (const MapFacts& m : maps) {
        c.by_name.try_emplace(m.name, present(m.next), present(m.secretnext));
    }
    return c;
}

std::optional<std::string> next_map(const Chains& chains, std::string_view name, bool secret) {
    auto it = chains.by_name.find(std::string(name));
    if (it != chains.by_name.end()) {
        const auto& [n, s] = it->second;
        if (n || s) {
            std::string target = secret && s ? *s : n ? *n : "END";
            if (target.compare(0, 3, "END") == 0) {
                target = "END";
            }
            return target;
        }
    }
    if (auto m = rx::find(re("^MAP(\\d\\d)$"), name)) {
        int64_t k = digits(m->str(1));
        int64_t to = 0;
        if (secret) {
            to = k == 15 ? 31 : k == 31 ? 32 : k == 32 ? 16 : k + 1;
        } else {
            to = k == 31 || k == 32 ? 16 : k + 1;
        }
        std::string num = py::itos(to);
        return "MAP" + (num.size() < 2 ? "0" + num : num);
    }
    if (auto m = rx::find(re("^E(\\d)M(\\d)$"), name)) {
        int64_t e = digits(m->str(1));
        int64_t map = digits(m->str(2));
        std::string ep = "E" + py::itos(e) + "M";
        if (map == 9) {
            return ep + py::itos(e >= 1 && e <= 4 ? EPISODE_RETURNS[e - 1] : 10);
        }
        return ep + (secret ? "9" : py::itos(map + 1));
    }
    return std::nullopt;
}

LevelOrder order_of(std::vector<std::string> names) {
    LevelOrder o;
    o.names = std::move(names);
    for (size_t k = 0; k < o.names.size(); ++k) {
        o.first.try_emplace(o.names[k], static_cast<int64_t>(k));
    }
    return o;
}

std::vector<std::string> level_order(const std::vector<MapFacts>& maps,
                                     const std::vector<std::string>& names) {
    // 1. The requested maps with nodes, in archive order.
    std::vector<std::string> l0;
    for (const MapFacts& m : maps) {
        if (requested(names, m.name) && m.nodes) {
            l0.push_back(m.name);
        }
    }
    Chains chains = chains_of(maps);
    // 2-3. Chains start at maps that are nobody's successor. A map without a
    // MAPINFO next leads to its default next (MAPnn+1, ExMy+1), so a single
    // link back from the last map (freedm's MAP30 -> MAP01) does not put the
    // last map first.
    std::unordered_set<std::string> in_l0(l0.begin(), l0.end());
    std::unordered_set<std::string> successors;
    bool chained = false;
    for (const std::string& n : l0) {
        if (auto next = mapinfo_next(chains, n)) {
            successors.insert(*next);
            chained = true;
        } else if (auto fallback = next_map(chains, n, false)) {
            successors.insert(*fallback);
        }
    }
    if (!chained) {
        return l0;
    }
    std::vector<std::string> listed;
    std::unordered_set<std::string> is_listed;
    for (const std::string& n : l0) {
        if (successors.count(n) != 0 || !mapinfo_next(chains, n)) {
            continue;
        }
        std::optional<std::string> c = n;
        while (c && in_l0.count(*c) != 0 && is_listed.count(*c) == 0) {
            listed.push_back(*c);
            is_listed.insert(*c);
            c = mapinfo_next(chains, *c);
        }
    }
    for (const std::string& n : l0) {
        if (is_listed.count(n) == 0) {
            listed.push_back(n);
        }
    }
    return listed;
}

std::vector<size_t> work_list(const std::vector<MapFacts>& maps, const std::vector<std::string>& names,
                              const LevelOrder& order) {
    std::vector<std::pair<int64_t, size_t>> keyed;
    for (size_t i = 0; i < maps.size(); ++i) {
        if (!requested(names, maps[i].name)) {
            continue;
        }
        auto it = order.first.find(maps[i].name);
        int64_t pos = it == order.first.end() ? static_cast<int64_t>(order.names.size()) : it->second;
        keyed.emplace_back(pos, i);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<size_t> out;
    out.reserve(keyed.size());
    for (const auto& k : keyed) {
        out.push_back(k.second);
    }
    return out;
}

std::optional<int64_t> resolve_exit(const Chains& chains, const LevelOrder& order,
                                    std::optional<std::string> target) {
    for (int look = 0; look < EXIT_LOOKS; ++look) {
        if (!target) {
            return std::nullopt;
        }
        if (*target == "END") {
            return END_OF_GAME;
        }
        if (auto it = order.first.find(*target); it != order.first.end()) {
            return it->second;
        }
        // Successors always follow the normal exit, also after a secret one.
        target = next_map(chains, *target, false);
    }
    return std::nullopt;
}

conv::level::Exits exits_of(const Chains& chains, const LevelOrder& order, std::string_view name) {
    conv::level::Exits e;
    e.normal = resolve_exit(chains, order, next_map(chains, name, false));
    e.secret = resolve_exit(chains, order, next_map(chains, name, true));
    e.levels.reserve(order.names.size());
    for (size_t k = 0; k < order.names.size(); ++k) {
        e.levels.emplace_back(order.names[k], static_cast<int64_t>(k));
    }
    return e;
}

} // namespace conv::main
