// Level conversion, step G and the liquid of each polygon: floors of a liquid
// flat become engine liquids. The polygon's floor sinks below a liquid
// surface at the Doom floor height, by a depth that keeps steps beside the
// pool from opening a gap; touching pools of one height share a depth.
#include "conv/level/steps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "conv/py.h"
#include "lumps.h"
#include "resources.h"

namespace conv::level {

namespace {

const LiquidMap NO_LIQUIDS;

// Python's min and max of two values: the first stands unless the second
// compares smaller (larger), so a NaN second value is ignored.
double py_min(double a, double b) {
    return b < a ? b : a;
}
double py_max(double a, double b) {
    return b > a ? b : a;
}

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits as a number; one too large for 64 bits counts as the largest.
int64_t digits_value(std::string_view s) {
    int64_t v = 0;
    for (char c : s) {
        const int64_t d = c - '0';
        if (v > (std::numeric_limits<int64_t>::max() - d) / 10) {
            return std::numeric_limits<int64_t>::max();
        }
        v = v * 10 + d;
    }
    return v;
}

// Whether a sector's floor moves: such a floor cannot hold a still surface.
bool floor_moves(const Work& w, int64_t s) {
    if (w.lift_low.count(s) != 0 || w.door_actions.contains(s) || w.po_sectors.contains(s)) {
        return true;
    }
    if (auto it = w.lua_moved_sectors.find(s); it != w.lua_moved_sectors.end() && it->second == "floor") {
        return true;
    }
    if (auto it = w.sector_movers.find(s); it != w.sector_movers.end()) {
        const std::string& k = it->second.kind;
        if (k == "floor" || k == "both" || k == "perpetual") {
            return true;
        }
    }
    return w.slopes.count({s, 'f'}) != 0;
}

// The floor height a neighbour can show: its floor, its lift bottom, and the
// two ends of its mover (the first `count` of `h`).
struct Shown {
    std::array<int64_t, 4> h{};
    size_t count = 0;
};
Shown shown_heights(const Work& w, int64_t b) {
    const int64_t floor = w.sectors[static_cast<size_t>(b)].floor_h;
    Shown out;
    out.h[out.count++] = floor;
    auto lift = w.lift_low.find(b);
    out.h[out.count++] = lift != w.lift_low.end() ? lift->second : floor;
    if (auto it = w.sector_movers.find(b); it != w.sector_movers.end()) {
        out.h[out.count++] = it->second.low;
        out.h[out.count++] = it->second.high;
    }
    return out;
}

// The step 341 internal units (about a third of a world unit) is what the
// engine lets a player walk up, so a pool beside a floor within it stays
// shallow enough to wade out of.
void neighbour_depths(Work& w) {
    const auto nsides = static_cast<int64_t>(w.map.sides.size());
    const auto nsec = static_cast<int64_t>(w.map.sectors.size());
    const double step = 341 / w.frame.s;
    for (const auto& l : w.map.lines) {
        if (l.front == doommap::NO_SIDE || l.back == doommap::NO_SIDE || l.front < 0 || l.back < 0 ||
            l.front >= nsides || l.back >= nsides) {
            continue;
        }
        const int64_t s1 = w.map.sides[static_cast<size_t>(l.front)].sector;
        const int64_t s2 = w.map.sides[static_cast<size_t>(l.back)].sector;
        if (s1 == s2 || s1 < 0 || s2 < 0 || s1 >= nsec || s2 >= nsec) {
            continue;
        }
        for (const auto& [a, b] : {std::pair{s1, s2}, std::pair{s2, s1}}) {
            double* depth = w.liquid_depth.find(a);
            if (depth == nullptr) {
                continue;
            }
            const int64_t fa = w.sectors[static_cast<size_t>(a)].floor_h;
            if (w.liquid_depth.contains(b) && fa == w.sectors[static_cast<size_t>(b)].floor_h) {
                w.pool_parents[pool_find(w.pool_parents, a)] = pool_find(w.pool_parents, b);
            }
            const Shown shown = shown_heights(w, b);
            for (size_t k = 0; k < shown.count; ++k) {
                const int64_t h = shown.h[k];
                const auto d = static_cast<double>(static_cast<__int128>(h) - fa);
                if (d < 0) {
                    *depth = py_min(*depth, 2.0);
                } else if (d <= step) {
                    *depth = py_min(*depth, py_max(step - d - 0.25, 0.5));
                }
            }
        }
    }
}

void pool_depths(Work& w) {
    std::unordered_map<int64_t, double> pool;
    for (int64_t s : w.liquid_depth.keys) {
        const int64_t r = pool_find(w.pool_parents, s);
        auto [it, fresh] = pool.try_emplace(r, 8.0);
        it->second = py_min(it->second, w.liquid_depth.at(s));
    }
    for (int64_t s : w.liquid_depth.keys) {
        w.liquid_depth.at(s) = pool.at(pool_find(w.pool_parents, s));
    }
}

// Liquid types by flat name. With custom textures each type has one texture,
// so every liquid flat needs a type of its own: the most used flats keep
// theirs, later ones take the first free type.
void liquid_types(Work& w, const std::vector<int64_t>& candidate_pieces) {
    const LiquidMap& mod = w.ctx.liquids != nullptr ? *w.ctx.liquids : NO_LIQUIDS;
    OMap<std::string, int64_t> counts;
    for (int64_t s : candidate_pieces) {
        counts.setdefault(conv::py::name(w.sectors[static_cast<size_t>(s)].floor_tex), 0) += 1;
    }
    std::vector<std::string> names = counts.keys;
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::string& a, const std::string& b) { return counts.at(a) > counts.at(b); });
    const bool custom = w.opts.looks != nullptr;
    for (const std::string& name : names) {
        std::optional<int64_t> t = liquid_media(name, mod);
        if (!t) {
            fatal("liquid flat without a liquid type: " + name);
        }
        if (custom) {
            if (w.type_names.count(*t) != 0) {
                for (int64_t free : {0, 3, 4, 2, 1}) {
                    if (w.type_names.count(free) == 0) {
                        t = free;
                        break;
                    }
                }
            }
            w.liquid_names[name] = *t;
            w.type_names.try_emplace(*t, name);
        } else {
            w.liquid_names[name] = *t;
        }
    }
}

// The surface height as a 4-decimal number, so that floors that agree to 4
// decimals share one liquid.
double four_decimals(double h) {
    if (!std::isfinite(h)) {
        return h;
    }
    const std::string text = conv::py::fixed(h, 4);
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

} // namespace

std::optional<int64_t> liquid_media(std::string_view name, const LiquidMap& liquids) {
    const std::string u = resources::upper(name);
    if (auto it = liquids.find(u); it != liquids.end()) {
        return it->second;
    }
    if (u.size() > 5 && u.starts_with("SLIME") && all_digits(std::string_view(u).substr(5))) {
        // Freedoom's SLIME01-08 are sewage, SLIME09-12 lava; the rest are
        // walls and floors of rock.
        const int64_t n = digits_value(std::string_view(u).substr(5));
        if (n < 9) {
            return 3;
        }
        if (n < 13) {
            return 1;
        }
        return std::nullopt;
    }
    return lumps::liquid_word(u);
}

int64_t pool_find(PoolParents& parents, int64_t sector) {
    int64_t s = sector;
    for (;;) {
        auto it = parents.find(s);
        if (it == parents.end() || it->second == s) {
            return s;
        }
        const int64_t p = it->second;
        auto up = parents.find(p);
        const int64_t grand = (up == parents.end()) ? p : up->second;
        it->second = grand;
        s = grand;
    }
}

Status liquids(Work& w) {
    const LiquidMap& mod = w.ctx.liquids != nullptr ? *w.ctx.liquids : NO_LIQUIDS;
    // 1. Control sectors of 3D floors draw nothing of their own.
    w.control_sectors.clear();
    w.control_sectors.insert(w.map.floor3d_sectors.begin(), w.map.floor3d_sectors.end());

    // 2. Candidates, depth 8 until a neighbour says otherwise.
    w.liquid_depth = {};
    w.pool_parents.clear();
    // Decided once per sector (0 not yet, 1 no, 2 yes); whether a flat is a
    // liquid, once per flat field.
    std::vector<int64_t> candidate_pieces;
    std::vector<uint8_t> is_candidate(w.sectors.size(), 0);
    std::unordered_map<std::string_view, bool> flat_liquid;
    for (const Piece& piece : w.pieces) {
        const auto s = static_cast<int64_t>(piece.id);
        uint8_t& decided = is_candidate[static_cast<size_t>(s)];
        if (decided == 0) {
            const std::string& field = w.sectors[static_cast<size_t>(s)].floor_tex;
            auto [known, fresh] = flat_liquid.try_emplace(field, false);
            if (fresh) {
                known->second = liquid_media(conv::py::name(field), mod).has_value();
            }
            const bool yes = known->second && !floor_moves(w, s) && w.control_sectors.count(s) == 0;
            decided = yes ? 2 : 1;
            if (yes) {
                w.liquid_depth.setdefault(s, 8.0);
            }
        }
        if (decided == 2) {
            candidate_pieces.push_back(s);
        }
    }

    // 3. Neighbours, 4. pools.
    if (!w.liquid_depth.empty()) {
        neighbour_depths(w);
    }
    pool_depths(w);

    // 5. Types by flat name.
    w.liquid_names.clear();
    w.type_names.clear();
    liquid_types(w, candidate_pieces);

    // 6. The polygons step lists the script-moved polygons afresh.
    w.lua_moved = {};
    return {};
}

void polygon_liquid(Work& w, int64_t s, const std::string& floor_name, double& floor, double ceiling,
                    int64_t light, conv::mapbuild::Poly& p) {
    const double* depth = w.liquid_depth.find(s);
    if (depth == nullptr || !(ceiling - floor > 0.05)) {
        return;
    }
    auto named = w.liquid_names.find(floor_name);
    if (named == w.liquid_names.end()) {
        fatal("liquid sector " + conv::py::itos(s) + " without a liquid type");
    }
    const int64_t t = named->second;
    auto [known, fresh_floor] = w.surface_heights.try_emplace(std::bit_cast<uint64_t>(floor), 0.0);
    if (fresh_floor) {
        known->second = four_decimals(floor);
    }
    const double surface = known->second;
    const auto bits = std::bit_cast<uint64_t>(surface);
    auto [it, fresh] = w.liquid_cache.try_emplace({t, bits}, 0);
    if (fresh) {
        it->second = static_cast<int64_t>(w.out.builder.liquids.size());
        w.out.builder.liquids.push_back(conv::mapbuild::Liquid{t, light, floor, floor, 0, 0, 0, 0});
    }
    if (w.liquid_textures.count(t) == 0 && p.floor_texture) {
        w.liquid_textures.emplace(t, *p.floor_texture);
    }
    floor -= *depth * w.frame.s / 1024;
    p.media = it->second;
    p.media_light = light;
}

} // namespace conv::level
