// Level conversion: one loaded Doom map becomes one engine level. Stage files
// live in src/conv/level/.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "conv/val.h"
#include "omap.h"
#include "result.h"
#include "rx.h"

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


// ---- texture kinds and texture choice ------------------------------------------

// Mod liquids: upper-cased flat name -> liquid type.
using LiquidMap = std::unordered_map<std::string, int64_t>;

// Kind of a texture name ("door", "switch", "liquid", "light", "wall", "floor"
// or "ceiling") from its upper-cased name and its role ("wall", "floor",
// "ceiling" or "door"). `name` is UTF-8 text. Pure; workers may call it.
std::string_view texture_kind(std::string_view name, std::string_view role);

// Engine shape (collection * 256 | bitmap) for a Doom texture: the texture
// map's entry when it names the texture, else a stable pick from the kind
// table's bitmaps of the texture's kind in `collection`. Errors:
// "invalid literal for int() with base 10: '{}'" for a texture-map number that
// does not parse; "ValueError: shape out of range for texture '{}': collection
// {}, bitmap {} (each must be 0 to 255)" when the parts do not form a 16-bit
// shape. `texture_map` may be null. Pure; workers may call it.
Result<int64_t> texture_choice(std::string_view name, std::string_view role, int64_t collection,
                               const TexMap* texture_map, const TexKinds& kinds);

// The liquid-fall pattern, compiled once per process and shared read-only.
rx::Re fall_re();

// Whether a wall texture is a liquid fall: a mod liquid name, or a name the
// liquid-fall pattern matches. Pure; workers may call it.
bool liquid_wall(std::string_view name, const LiquidMap& liquids);

// ---- movers ----------------------------------------------------------------------

// A mover description: kind "floor", "ceiling", "crusher", "perpetual",
// "stairs" or "donut"; target a code text (floors, ceilings), a signed step
// (stairs) or none; two-letter trigger; speed in map units a tic.
struct Mv {
    std::string kind;
    std::variant<std::monostate, int64_t, std::string> target;
    std::string trigger;
    double speed = 0;
    bool operator==(const Mv&) const = default;
};

// First synthesized mover number: line type 0x20000 + i is entry i of the
// map's synthesized mover table.
constexpr int64_t SYNTH_BASE = 0x20000;

// The mover of a classic Doom/Boom special (the built-in table) or of a Boom
// generalized floor, ceiling, staircase or crusher; none for anything else.
std::optional<Mv> table_mover(int64_t special);

// The mover of a line special: table_mover, else entry (special - 0x20000) of
// the map's synthesized movers (`synths.entries`, records with kind, target,
// trigger and speed), else none. Pure; workers may call it.
template <class Synths> std::optional<Mv> mover_of(int64_t special, const Synths& synths) {
    if (std::optional<Mv> m = table_mover(special)) {
        return m;
    }
    if (special >= SYNTH_BASE && special - SYNTH_BASE < static_cast<int64_t>(synths.entries.size())) {
        const auto& e = synths.entries[static_cast<size_t>(special - SYNTH_BASE)];
        return Mv{std::string(e.kind), std::string(e.target), std::string(e.trigger), e.speed};
    }
    return std::nullopt;
}

// Trigger of a Boom generalized line (special & 7).
std::string_view gen_trigger(int64_t special);
// Key colour of a Boom generalized locked door ((special >> 6) & 7).
std::string_view lock_name(int64_t special);

// A classic locked door: its key colour and trigger.
struct Lock {
    std::string_view colour;
    std::string_view trigger;
};
std::optional<Lock> locked_special(int64_t special);

// Trigger of a classic door, lift or switch-teleport special; none when the
// special is not in that table.
std::optional<std::string_view> door_trigger(int64_t special);
std::optional<std::string_view> lift_trigger(int64_t special);
std::optional<std::string_view> switch_teleport(int64_t special);

// ---- things to objects: item kinds, scenery, facing ------------------------------

// Item actor name -> engine item kind, in first-seen order.
using ItemKinds = std::vector<std::pair<std::string, int64_t>>;

// One actor class as the item rules read it: upper-cased name, editor number,
// parent (or replaced) class.
struct ItemClass {
    std::string_view name;
    std::optional<int64_t> ednum;
    std::optional<std::string_view> parent;
};

// Item kinds of the actor classes (in class order) and of the 27 Doom item
// names: a name seen again keeps its place and takes the later kind; names
// without a kind are left out. Never fails.
ItemKinds item_kinds_of(const std::vector<ItemClass>& classes);
// Engine item kind of one name at parent depth `depth`: a Doom item name
// directly, else the first class of that name by its editor number, else by
// its parent, at most 20 parent steps up. None when nothing gives one.
std::optional<int64_t> item_kind_of(std::string_view name, int64_t depth,
                                    const std::vector<ItemClass>& classes);

// The same over the actor classes of the DECORATE reader ((name, record)
// pairs whose record has `ednum` and `parent`). Called once by the driver.
template <class Classes> std::vector<ItemClass> item_classes(const Classes& classes) {
    std::vector<ItemClass> out;
    out.reserve(classes.size());
    for (const auto& [name, c] : classes) {
        out.push_back(
            ItemClass{name, c.ednum, c.parent ? std::optional<std::string_view>(*c.parent) : std::nullopt});
    }
    return out;
}
template <class Classes> ItemKinds item_kinds(const Classes& classes) {
    return item_kinds_of(item_classes(classes));
}
template <class Classes>
std::optional<int64_t> item_kind(std::string_view name, int64_t depth, const Classes& classes) {
    return item_kind_of(name, depth, item_classes(classes));
}

// Engine item kind of a Doom editor number (the built-in item table).
std::optional<int64_t> doom_item_kind(int64_t ednum);

// Decoration role of a Doom thing type ("light", "barrel", "pool", "corpse",
// "skull", "pillar"), or none.
std::optional<std::string_view> tbl_s(int64_t type);

// Scenery object of a decoration thing in an environment: engine scenery kind
// and object flags (2 for a hanging one). None when the type has no role or
// the environment has no scenery for it.
struct Scenery {
    int64_t kind = 0;
    int64_t flags = 0;
    bool operator==(const Scenery&) const = default;
};
std::optional<Scenery> scenery_of(int64_t type, int64_t environment);

// Engine facing (0 to 511, clockwise) of a Doom angle in whole degrees
// counter-clockwise from east: 0 -> 0, 90 -> 384, 45 -> 448, 1 -> 511.
int64_t facing(int64_t angle);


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
