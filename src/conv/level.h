// Level conversion: one loaded Doom map becomes one engine level. Stage files
// live in src/conv/level/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <functional>
#include <set>
#include <unordered_map>

#include "conv/val.h"
#include "omap.h"
#include "result.h"

namespace conv::level {

// ---- map kind and texture-kind tables -------------------------------------------

// Offsets 0, size, 2*size, ... of the whole records of `size` bytes in a lump
// of `length` bytes (a trailing partial record is left out; none for size 0).
std::vector<size_t> classic_map(size_t size, size_t length);

// Whether a map's lumps (name, bytes) carry BSP nodes: the first NODES lump is
// not empty and starts with an extended or GL node signature, or else the
// first SSECTORS lump is not empty. Never fails; safe on workers.
bool has_nodes(const std::vector<std::pair<std::string, std::string>>& lumps);

// One collection's kinds: (kind name, bitmap numbers) in table order.
using TexKindList = std::vector<std::pair<std::string, std::vector<int64_t>>>;
// Texture-kind table: (collection, kinds) in table order.
using TexKinds = std::vector<std::pair<int64_t, TexKindList>>;
// Texture map of --texture-map: upper-cased texture name -> choice text.
using TexMap = std::unordered_map<std::string, std::string>;

// The list form of a texture-kind table value (a built-in table of
// conv::tables). A table of the wrong shape is a fault of the program and
// stops the run with the value accessors' messages.
TexKinds tex_kinds_of(const conv::val::V& table);


// ---- level input model ----------------------------------------------------------



// ---- exits -------------------------------------------------------------------

// One map's exit targets. An index is a position in the run's level order;
// 256 marks the end of the game.
struct Exits {
    std::optional<int64_t> normal;                       // next level
    std::optional<int64_t> secret;                       // secret next level
    std::vector<std::pair<std::string, int64_t>> levels; // (map name, index) of the level order
};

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
