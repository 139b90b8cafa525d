// Level conversion: one loaded Doom map becomes one engine level. Stage files
// live in src/conv/level/.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "conv/val.h"
#include "doommap.h"
#include "lumps.h"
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

// The mod liquid table of the liquids lumps::read_mod_liquids found (the
// driver passes them sorted); a later entry for a name wins.
LiquidMap liquid_map(const lumps::Liquids& liquids);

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
using doommap::SYNTH_BASE;

// The mover of a classic Doom/Boom special (the built-in table) or of a Boom
// generalized floor, ceiling, staircase or crusher; none for anything else.
std::optional<Mv> table_mover(int64_t special);

// The mover of a line special: table_mover, else entry (special - 0x20000) of
// the map's synthesized movers, else none. Pure; workers may call it.
std::optional<Mv> mover_of(int64_t special, const doommap::Synths& synths);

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

// Item kinds of the DECORATE actor classes (in class order) and of the 27
// Doom item names: a name seen again keeps its place and takes the later
// kind; names without a kind are left out. Never fails; called once by the
// driver.
ItemKinds item_kinds(const lumps::ActorClasses& classes);
// Engine item kind of one name at parent depth `depth`: a Doom item name
// directly, else the first class of that name by its editor number, else by
// its parent, at most 20 parent steps up. None when nothing gives one.
std::optional<int64_t> item_kind(std::string_view name, int64_t depth, const lumps::ActorClasses& classes);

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

} // namespace conv::level
