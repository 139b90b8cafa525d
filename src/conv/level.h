// Level conversion: one loaded Doom map becomes one engine level. Stage files
// live in src/conv/level/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <functional>
#include <set>
#include <unordered_map>

#include "omap.h"
#include "result.h"

namespace conv::level {

// ---- map kind and texture-kind tables -------------------------------------------



// ---- level input model ----------------------------------------------------------



// ---- ordered maps and tag keys -------------------------------------------------

// Insertion-ordered map: every order that reaches the output passes through
// one of these, so results never depend on a hash seed.
template <class K, class V, class Hash = std::hash<K>> using OMap = OrderedMap<K, V, Hash>;

// Tag key: kind 0 = a Doom tag (the sectors carrying it), 1 = one untagged
// sector behind a manual mover line, 2 = a polyobject group.
struct TK {
    int64_t kind = 0;
    int64_t value = 0;
    bool operator==(const TK&) const = default;
};

struct TKHash {
    std::size_t operator()(const TK& k) const {
        std::size_t h = std::hash<int64_t>{}(k.kind);
        return h ^ (std::hash<int64_t>{}(k.value) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

// Sectors by tag key, each list ascending by sector index.
using ByTag = std::unordered_map<TK, std::vector<int64_t>, TKHash>;
// Engine tag numbers 1, 2, 3, ... in order of first use; 0 means no tag.
using TagNumbers = OMap<TK, int64_t, TKHash>;
// Sector -> the sectors sharing a two-sided line with it.
using Neighbours = std::unordered_map<int64_t, std::set<int64_t>>;

// Copy of the list under `key`; a missing key first gets an empty entry.
std::vector<int64_t> bt(ByTag& by_tag, const TK& key);
// Copy of the list under `key`, or an empty list; never inserts.
std::vector<int64_t> bt_get(const ByTag& by_tag, const TK& key);
// Copy of a sector's neighbour set, or the empty set.
std::set<int64_t> nb(const Neighbours& neighbours, int64_t sector);
// The engine tag of `key`, numbering a new key with the next number.
int64_t mtag(TagNumbers& numbers, const TK& key);

} // namespace conv::level
