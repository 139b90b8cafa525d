// Level conversion: one loaded Doom map becomes one engine level. This
// header is what the rest of the system may use: the map input with its BSP,
// the inputs and result of build_level, and the texture-kind, item-kind and
// map-kind services the driver calls. The steps of build_level and the tables
// they share are internal to src/conv/level/ (src/conv/level/steps.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bsp.h"
#include "conv/mapbuild.h"
#include "conv/val.h"
#include "doommap.h"
#include "lumps.h"
#include "omap.h"
#include "result.h"
#include "rx.h"

namespace conv::main {
struct Shared;
}
namespace conv::looks {
struct Custom;
struct Looks;
} // namespace conv::looks

namespace conv::level {

// ---- map kind and texture-kind tables -------------------------------------------

// Offsets 0, size, 2*size, ... of the whole records of `size` bytes in a lump
// of `length` bytes (a trailing partial record is left out; none for size 0).
std::vector<size_t> classic_map(size_t size, size_t length);

// Whether a map's lumps (name, bytes) carry BSP nodes: the first NODES lump is
// not empty and starts with an extended or GL node signature, or else the
// first SSECTORS lump is not empty; an empty NODES lump counts when SSECTORS
// holds exactly one subsector (a one-subsector map has no node). Never fails;
// safe on workers.
bool has_nodes(const std::vector<std::pair<std::string, std::string_view>>& lumps);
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

// Child numbers from this value up name subsector (child - SUBSECTOR_BIT).
inline constexpr int64_t SUBSECTOR_BIT = int64_t{1} << 40;

struct Seg {
    int64_t v1 = 0, v2 = 0; // indexes into MapIn::vertices
    int64_t line = 0;       // index into the Doom map's lines
    int64_t side = 0;       // 0: along the line's front side, else its back side
};

struct Subsector {
    int64_t count = 0; // segs first .. first + count - 1
    int64_t first = 0;
};

// Partition line through (x, y) with direction (dx, dy); a child below
// SUBSECTOR_BIT is a node index.
struct Node {
    double x = 0, y = 0, dx = 0, dy = 0;
    int64_t right = 0, left = 0;
};

// The convex floor polygon of a subsector (or a spill piece), counter-
// clockwise in map units, with its Doom sector.
struct Cell {
    bsp::Poly polygon;
    int64_t sector = 0;
};

// One map with its BSP. Built once per map on its worker and never changed;
// `map` is borrowed from the loaded map and must outlive this record.
struct MapIn {
    std::vector<doommap::Vertex> vertices; // the map's, then those the nodes add
    std::vector<Seg> segs;                 // subsector by subsector, no mini-segs
    std::vector<Subsector> subsectors;
    std::vector<Node> nodes; // the last node is the root
    const doommap::DoomMap* map = nullptr;
    bool udmf = false;

    // Reads the map's node lumps in the standard, extended (XNOD, ZNOD) or GL
    // (XGLN, XGL2, XGL3, ZGLN, ZGL2, ZGL3) form. Fails with
    // "ValueError: no standard BSP nodes (this map needs a node builder first)",
    // "'SEGS'", "unpack_from requires a bigger buffer", "zlib: {}", or, for node
    // data that names entries it does not have, a vertex block claiming more map
    // vertices than the map has, or a node tree that is not a tree, a text
    // starting "list index out of range" or "ValueError: ". Safe on workers.
    static Result<MapIn> create(const doommap::DoomMap& map,
                                const std::vector<std::pair<std::string, std::string_view>>& lumps, bool udmf);
    static Result<MapIn> create(const doommap::DoomMap& map,
                                const std::vector<std::pair<std::string, std::string>>& lumps, bool udmf);

    // The floor cells: the polygon of every subsector in walk order, then the
    // spill pieces that fill floor no subsector covers. Pure; never fails.
    std::vector<Cell> cells() const;

    // The sector under a point by the node tree, or none.
    std::optional<int64_t> sector_at(double x, double y) const;

    // The root child of the walk: the last node, or the only subsector of node
    // data without nodes; none when there is nothing to walk.
    std::optional<int64_t> root() const;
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

// ---- item kinds ------------------------------------------------------------------

// Item actor name -> engine item kind, in first-seen order.
using ItemKinds = std::vector<std::pair<std::string, int64_t>>;

// Item kinds of the DECORATE actor classes (in class order) and of the 27
// Doom item names: a name seen again keeps its place and takes the later
// kind; names without a kind are left out. Never fails; called once by the
// driver.
ItemKinds item_kinds(const lumps::ActorClasses& classes);

// ---- level result records -------------------------------------------------------

// One row of the level script's action table.
struct ActionRec {
    struct Tele {
        double x = 0, y = 0; // world point
        int64_t facing = 0;  // degrees
    };
    struct Acs {
        std::vector<int64_t> args;
        doommap::Script script;
        bool always = false;
    };
    std::optional<Tele> tele;
    std::optional<int64_t> exit;
    std::optional<std::array<double, 4>> used; // world points of the line's ends
    std::optional<std::array<double, 4>> walk;
    std::string letter; // the trigger's first letter; empty: no trigger geometry
    std::optional<std::string> key;
    std::optional<std::vector<int64_t>> po; // special, then its arguments
    std::optional<std::vector<int64_t>> sp;
    std::optional<Acs> acs;
    std::optional<std::vector<std::pair<int64_t, std::optional<std::string>>>> moves;
    int64_t tag = 0;
    int64_t line = 0;
    bool once = false;
    std::optional<bool> ub; // unset when the action has no used segment
};

// A teleport line that moves monsters (engine teleporters move only players).
struct MonsterTele {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0; // world points of the line's ends
    double dx = 0, dy = 0;                 // destination world point
    int64_t facing = 0;
    int64_t side = 1; // sign of the line's front side
    bool once = false;
};

// The per-level tables of the ACS interpreter.
struct AcsOut {
    struct Thing {
        std::vector<int64_t> args;
        doommap::Script script;
        double x = 0, y = 0;
        int64_t tid = 0;
        bool death = false;
    };
    struct Tid {
        int64_t tid = 0;
        double x = 0, y = 0, z = 0, yaw = 0, pitch = 0;
    };
    struct PathRow {
        double x = 0, y = 0, z = 0, yaw = 0, pitch = 0;
        int64_t ticks = 0;
    };
    struct MonsterTid {
        int64_t tid = 0;
        double x = 0, y = 0;
        int64_t health = 0;
    };
    Exits exits;
    std::vector<std::pair<int64_t, int64_t>> tags; // (Doom tag, engine tag)
    std::vector<Thing> things;
    std::vector<Tid> tids;
    std::vector<std::pair<std::string, int64_t>> spawn_items;
    std::vector<std::pair<int64_t, std::vector<PathRow>>> paths;
    std::vector<MonsterTid> monster_tids;
};

// A key thing: a point (world units in the result, map units in step E) and
// its colour.
struct KeyRow {
    double x = 0, y = 0;
    std::string colour;
};

// The converted level.
struct LevelOut {
    std::optional<AcsOut> acs;
    conv::mapbuild::Builder builder;
    std::vector<ActionRec> acts;
    std::vector<MonsterTele> monster_teles;
    std::vector<std::pair<int64_t, int64_t>> po_tags; // (polyobject number, engine tag)
    std::vector<KeyRow> keys;
    // Doom tag -> (surface, polygon entries) of the surfaces the script moves.
    std::vector<std::pair<int64_t, std::pair<std::string, std::vector<int64_t>>>> lua_moved;
    std::vector<std::pair<int64_t, std::set<std::string>>> kind_classes; // monster kind -> classes
    std::vector<std::pair<std::string, int64_t>> stats;
    double scale = 0;
    int64_t cell_count = 0;
    int64_t starts = 0;
};

// ---- level builder frame: inputs, scale and result ------------------------------

// The map's look table from the custom-texture step.
using LookTable = std::pair<std::unordered_map<std::string, conv::looks::Custom>, conv::looks::Looks>;

// The map's options.
struct Opts {
    Exits exits;
    double scale = 16;       // requested internal units per Doom map unit
    int64_t collection = 18; // the level's wall collection
    int64_t song = 1;
    int64_t environment = 1; // collection - 17, at least 0
    const TexMap* texture_map = nullptr;
    const LookTable* looks = nullptr; // present only with custom textures
    bool deathmatch = false;
    bool full_size = false;
};

// The run's context; everything but `synths` is shared read-only.
struct Ctx {
    const std::unordered_map<int64_t, std::string>* sprite_classes = nullptr;
    const conv::main::Shared* shared = nullptr;
    // The run's texture-kind table (the settings record's); none reads as empty.
    const TexKinds* texture_kinds = nullptr;
    const LiquidMap* liquids = nullptr;
    doommap::Synths* synths = nullptr; // this map's own copy; translation may append
    bool scenery = false;
    bool bsp_pieces = false; // floors always from the BSP cells
};

// Extra input of the map.
struct Extras {
    std::optional<std::string> title;
    // Line-special calls with constant arguments in the map's ACS code;
    // present when the map has ACS modules.
    std::optional<std::vector<std::pair<int64_t, std::vector<int64_t>>>> acs_calls;
    std::optional<ItemKinds> item_kinds;
    std::unordered_map<int64_t, int64_t> monster_kinds;
    std::unordered_map<int64_t, int64_t> monster_health;
};

// The level's scale and origins: a Doom point (x, y) lies at internal point
// ((x - x0) * s, -(y - y0) * s); a Doom height h at (h - z0) * s / 1024 world units.
struct Frame {
    double s = 1;
    double x0 = 0, y0 = 0, z0 = 0;
};

// Step A: the level scale and origins for the requested scale; with custom
// textures the scale is 64 divided by a whole number, which the driver's
// custom-texture scale must match. Fails with
// "ValueError: max() arg is an empty sequence" (no vertex) and
// "ValueError: min() arg is an empty sequence" (no sector).
Result<Frame> frame_of(const doommap::DoomMap& map, double scale, bool full_size, bool custom_textures);

// Turns one map into one engine level (steps A to Q). `name` is the map's
// lump name. Error texts of the steps pass through unchanged. Safe on
// workers: each call owns its tables; only ctx.synths is changed.
Result<LevelOut> build_level(std::string_view name, const MapIn& in, const Extras& extras, const Opts& opts,
                             Ctx& ctx);

} // namespace conv::level
