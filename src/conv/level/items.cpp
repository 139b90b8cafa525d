// Things to objects: the item kinds of mod and Doom item names, decoration
// roles and their scenery, and the engine facing of a Doom angle.
#include "conv/level/steps.h"

#include <unordered_map>

#include "conv/py.h"
#include "conv/tables.h"

namespace conv::level {

namespace {

// Deeper parent chains are given up on, which also ends a chain that loops.
constexpr int64_t MAX_DEPTH = 20;

std::optional<int64_t> doom_item_number(std::string_view name) {
    for (const auto& r : conv::tables::ITEM_NAMES) {
        if (r.name == name) {
            return r.ednum;
        }
    }
    return std::nullopt;
}

// First class of each name, so that a deep DECORATE stays linear.
using ClassIndex = std::unordered_map<std::string_view, const lumps::ActorClass*>;

ClassIndex index_of(const lumps::ActorClasses& classes) {
    ClassIndex index;
    index.reserve(classes.size());
    for (const auto& [name, c] : classes) {
        index.try_emplace(name, &c);
    }
    return index;
}

std::optional<int64_t> kind_at(std::string_view name, int64_t depth, const ClassIndex& index) {
    while (true) {
        if (std::optional<int64_t> n = doom_item_number(name)) {
            return doom_item_kind(*n);
        }
        auto it = index.find(name);
        if (it == index.end() || depth > MAX_DEPTH) {
            return std::nullopt;
        }
        const lumps::ActorClass& c = *it->second;
        if (c.ednum) {
            if (std::optional<int64_t> k = doom_item_kind(*c.ednum)) {
                return k;
            }
        }
        if (!c.parent || c.parent->empty()) {
            return std::nullopt;
        }
        name = *c.parent;
        ++depth;
    }
}

} // namespace

std::optional<int64_t> doom_item_kind(int64_t ednum) {
    for (const auto& r : conv::tables::ITEM_KINDS) {
        if (r.ednum == ednum) {
            return r.kind;
        }
    }
    return std::nullopt;
}

std::optional<int64_t> item_kind(std::string_view name, int64_t depth, const lumps::ActorClasses& classes) {
    return kind_at(name, depth, index_of(classes));
}

ItemKinds item_kinds(const lumps::ActorClasses& classes) {
    const ClassIndex index = index_of(classes);
    ItemKinds out;
    std::unordered_map<std::string_view, size_t> position;
    auto add = [&](std::string_view name) {
        std::optional<int64_t> k = kind_at(name, 0, index);
        if (!k) {
            return;
        }
        auto [it, fresh] = position.try_emplace(name, out.size());
        if (fresh) {
            out.emplace_back(std::string(name), *k);
        } else {
            out[it->second].second = *k;
        }
    };
    for (const auto& [name, c] : classes) {
        add(name);
    }
    for (const auto& r : conv::tables::ITEM_NAMES) {
        add(r.name);
    }
    return out;
}

std::optional<std::string_view> tbl_s(int64_t type) {
    for (const auto& r : conv::tables::SCENERY_ROLES) {
        if (r.type == type) {
            return r.role;
        }
    }
    return std::nullopt;
}

std::optional<Scenery> scenery_of(int64_t type, int64_t environment) {
    std::optional<std::string_view> role = tbl_s(type);
    if (!role) {
        return std::nullopt;
    }
    for (const auto& r : conv::tables::SCENERY_FOR) {
        if (r.environment == environment && r.role == *role) {
            return Scenery{r.kind, r.hanging ? 2 : 0};
        }
    }
    return std::nullopt;
}

int64_t facing(int64_t angle) {
    // (-angle) mod 360 without negating the angle itself, which may be any
    // 64-bit value in a UDMF map.
    int64_t r = conv::py::floormod(-(angle % 360), 360);
    double f = static_cast<double>(r) * 512.0 / 360.0;
    return conv::py::round_i64(f) & 511;
}

} // namespace conv::level
