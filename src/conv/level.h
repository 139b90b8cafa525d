// Level conversion: one loaded Doom map becomes one engine level. Stage files
// live in src/conv/level/.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "bsp.h"
#include "carve.h"
#include "conv/mapbuild.h"
#include "conv/py.h"
#include "conv/val.h"
#include "doommap.h"
#include "lumps.h"
#include "omap.h"
#include "planar.h"
#include "result.h"
#include "rx.h"

namespace conv::main {
struct Shared;
}
namespace conv::looks {
struct Custom;
struct Looks;
} // namespace conv::looks
namespace walls {
struct Walls;
}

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

// The farthest a vertex (the map's or one the nodes add) may lie from the
// origin on either axis: the reach of the engines' 16.16 fixed-point map
// coordinates. Farther points are refused before the floor is cut, since the
// grid walks of the floor stages grow with the map's extent.
inline constexpr double MAX_COORDINATE = 32768.0;

// Fails with "ValueError: vertex {} lies outside the map area ({}, {}):
// coordinates must be within +/-32768.0" for a point past MAX_COORDINATE.
Status check_coordinates(const MapIn& in);

// Step A: the level scale and origins for the requested scale; with custom
// textures the scale is 64 divided by a whole number. Fails with
// "ValueError: max() arg is an empty sequence" (no vertex) and
// "ValueError: min() arg is an empty sequence" (no sector).
Result<Frame> frame_of(const doommap::DoomMap& map, double scale, bool full_size, bool custom_textures);

// Fails with a text starting "list index out of range" when a line names a
// vertex or side, or a side a sector, that the map does not have.
Status check_map(const doommap::DoomMap& map);

// The 21 static lights of every level: light k has intensity 1 - k/20.
std::vector<conv::mapbuild::Light> static_lights();

// Turns one map into one engine level (steps A to Q). `name` is the map's
// lump name. Error texts of the steps pass through unchanged. Safe on
// workers: each call owns its tables; only ctx.synths is changed.
Result<LevelOut> build_level(std::string_view name, const MapIn& in, const Extras& extras, const Opts& opts,
                             Ctx& ctx);

// ---- level building steps --------------------------------------------------------

// The sector an added polyobject stands for.
struct PolySector {
    int64_t poly = 0;  // index in the Doom map's polyobject list
    int64_t group = 0; // root polyobject number of its mirror group
    bool movable = false;
};

// A floor piece: a convex ring in piece coordinates (internal units) and the
// id of its working sector.
using Piece = planar::Piece;
// A polyobject's hull in internal units (not rounded) and its sector.
using Region = carve::Region;

// A Plane_Align slope of one surface, in Doom map units.
struct Slope {
    double ax = 0, ay = 0; // the line's first vertex
    double nx = 0, ny = 0; // unit normal of the line
    int64_t h_ref = 0, h_own = 0;
    double dmax = 0; // farthest vertex of the sloped sector from the line
};

struct SlopeKeyHash {
    std::size_t operator()(const std::pair<int64_t, char>& k) const {
        return std::hash<int64_t>{}(k.first) * 31 + static_cast<unsigned char>(k.second);
    }
};
// (working sector, 'f' floor or 'c' ceiling) -> slope.
using Slopes = std::unordered_map<std::pair<int64_t, char>, Slope, SlopeKeyHash>;

// A line whose special is considered: a Doom line (with its index) or a
// pseudo line made for a line-special call of the map's ACS code (without).
struct SpecialLine {
    std::optional<int64_t> line;
    int64_t v1 = 0, v2 = 0, flags = 0, special = 0, tag = 0;
    int64_t front = doommap::NO_SIDE, back = doommap::NO_SIDE;
    bool operator==(const SpecialLine&) const = default;
};

// What a line does when it fires.
namespace dt {
struct Tag {
    TK key; // activates the platforms of this tag key
};
struct Teleport {
    int64_t tag; // Doom tag of the destination sectors
};
struct Exit {
    int64_t level;
};
struct Script {
    std::vector<int64_t> args;
    doommap::Script script;
    bool always = false;
};
struct Special {
    std::vector<int64_t> args;
    int64_t special = 0;
};
struct Polyobject {
    std::vector<int64_t> args;
    int64_t special = 0;
};
} // namespace dt
using Dt = std::variant<dt::Tag, dt::Teleport, dt::Exit, dt::Script, dt::Special, dt::Polyobject>;

struct LineAction {
    std::string trigger; // "W1", "SR", ...
    Dt action;
    int64_t line = 0;
    std::optional<std::string> key; // key colour the line needs
};

// How one sector's floor or ceiling moves (Doom heights and speed).
struct MoverRec {
    std::string kind; // "floor", "ceiling", "both", "crusher" or "perpetual"
    int64_t low = 0, high = 0;
    bool extended = false; // starts at the end that closes the sector
    double speed = 0;      // map units per tic
    int64_t engine_tag = 0;
};

// A sector a line drives, with the end it asks for: "x" extend (close), "c"
// contract (open), none: activate.
using Move = std::pair<int64_t, std::optional<std::string>>;

// A further line that moves a sector already moved the same way; back: it
// drives the platform toward its starting end.
struct ExtraMove {
    int64_t line = 0, sector = 0;
    std::string kind;
    bool back = false;
};

// A line mover whose target is the sector's current height.
struct StillMover {
    int64_t line = 0, sector = 0;
    std::string kind, trigger;
    TK key;
};

struct SurfaceHash {
    std::size_t operator()(const std::pair<int64_t, std::string>& k) const {
        return std::hash<int64_t>{}(k.first) * 31 + std::hash<std::string>{}(k.second);
    }
};
// Union-find links of liquid pools: a sector absent or mapped to itself is a root.
using PoolParents = std::unordered_map<int64_t, int64_t>;

struct LightKeyHash {
    std::size_t operator()(const std::array<int64_t, 4>& k) const {
        std::size_t h = 0;
        for (int64_t v : k) {
            h = h * 0x9E3779B97F4A7C15ULL ^ std::hash<int64_t>{}(v);
        }
        return h;
    }
};
// (effect, level, minimum, phase) -> index of the effect light in the builder.
using LightCache = std::unordered_map<std::array<int64_t, 4>, int64_t, LightKeyHash>;

struct LiquidKeyHash {
    std::size_t operator()(const std::pair<int64_t, uint64_t>& k) const {
        return std::hash<int64_t>{}(k.first) * 0x9E3779B97F4A7C15ULL ^ std::hash<uint64_t>{}(k.second);
    }
};
// (liquid type, bit pattern of the 4-decimal surface height) -> liquid index.
using LiquidCache = std::unordered_map<std::pair<int64_t, uint64_t>, int64_t, LiquidKeyHash>;

// (shape, transfer) of a stock texture.
using ShapeTransfer = std::pair<int64_t, int64_t>;
// Working sector -> the stock textures of its full, upper and lower walls,
// for the custom-texture wall model where no Doom side answers.
using Fallbacks = std::unordered_map<int64_t, std::array<ShapeTransfer, 3>>;

// A floor-piece record: the piece's ring, its working sector and the index
// of the polygon entry made from it.
struct PieceRec {
    planar::Ring ring;
    int64_t sector = 0;
    size_t entry = 0;
};


// A teleport destination: internal point and facing in degrees (0 to 359).
struct TeleDest {
    double x = 0, y = 0;
    int64_t facing = 0;
};

// The buttons of a map (switch and shoot lines with a front side) and the
// line specials of those that nothing wires up.
struct Buttons {
    int64_t buttons = 0;
    conv::py::Counter unwired;
};

// The once-filled home of the level's wall model, shared by every polygon's
// wall function; empty until the wall model step fills it.
struct WallsCell {
    std::shared_ptr<const walls::Walls> walls;
};

// The tables of one build_level call. Each step reads the tables of the
// steps before it; nothing here outlives the call except what moves into
// the result.
struct Work {
    Work(std::string_view name_, const MapIn& in_, const Extras& extras_, const Opts& opts_, Ctx& ctx_)
        : name(name_), in(in_), map(*in_.map), extras(extras_), opts(opts_), ctx(ctx_) {}

    std::string name; // the map's lump name
    const MapIn& in;
    const doommap::DoomMap& map;
    const Extras& extras;
    const Opts& opts;
    Ctx& ctx;
    Frame frame;

    // Step B.
    Neighbours neighbours;
    std::vector<doommap::Sector> sectors; // the Doom sectors, then polyobject sectors
    std::vector<int64_t> open_ceiling;    // per working sector: the ceiling of an open door

    // Step C.
    OMap<int64_t, PolySector> po_sectors;
    std::unordered_map<int64_t, int64_t> po_host; // polyobject sector -> Doom sector it stands in
    ByTag by_tag;
    std::vector<SpecialLine> special_lines;  // the Doom lines, then the sorted ACS pseudo lines
    OMap<int64_t, std::string> door_actions; // door sector -> "raise", "open", "raise_fast", "open_fast"
    std::unordered_set<int64_t> monster_doors;
    std::unordered_set<int64_t> lift_sectors;
    std::unordered_map<int64_t, int64_t> lift_low;          // lift sector -> the floor it lowers to
    std::unordered_map<int64_t, std::string> door_textures; // door sector -> face texture
    doommap::Synths own_synths; // stands in when the context brings no table

    // Step D.
    TagNumbers tag_numbers;
    std::unordered_map<int64_t, MoverRec> sector_movers;
    std::vector<LineAction> line_actions;
    std::unordered_map<int64_t, std::vector<Move>> line_moves; // Doom line -> sectors it drives
    std::unordered_map<int64_t, std::string> door_locks;       // sector -> key colour
    std::vector<ExtraMove> extra_moves;
    OMap<std::pair<int64_t, std::string>, std::set<int64_t>, SurfaceHash> acs_movers;
    std::vector<StillMover> still_movers;

    // Step E.
    std::unordered_set<int64_t> repeat_movers;
    std::unordered_map<int64_t, std::string> lua_moved_sectors; // sector -> "floor" or "ceiling"
    OMap<int64_t, int64_t> po_tag_map;                          // polyobject number -> engine tag
    std::unordered_map<int64_t, int64_t> door_tags;             // door sector -> engine tag
    std::vector<KeyRow> key_things;                             // Doom map units

    // Prepared after step E.
    std::unordered_map<int64_t, std::string> first_mid, first_upper, first_lower;
    conv::mapbuild::T sky;
    std::unordered_map<int64_t, int64_t> min_light; // lowest light level next to a sector

    // Step F.
    std::vector<Cell> cells;
    std::vector<Piece> pieces;
    std::vector<Region> regions;
    Slopes slopes;
    std::shared_ptr<WallsCell> walls_cell;
    bool exact_pieces = false; // the floor came from the exact subdivision

    // Step G.
    std::unordered_set<int64_t> control_sectors; // 3D-floor control sectors: no polygon, no liquid
    OMap<int64_t, double> liquid_depth;          // liquid sector -> depth below its surface, map units
    PoolParents pool_parents;                    // touching liquid sectors of one height
    std::unordered_map<std::string, int64_t> liquid_names; // floor name -> liquid type
    std::unordered_map<int64_t, std::string> type_names;   // liquid type -> floor name (custom textures)

    // Steps H, I.
    LightCache light_cache;
    LiquidCache liquid_cache;
    std::map<int64_t, conv::mapbuild::T> liquid_textures; // liquid type -> first floor texture
    Fallbacks fallback;                                   // custom textures only
    int64_t texture_seams = 0; // custom flat pieces spanning a repeat of their texture
    int64_t sloped_pieces = 0;
    std::vector<PieceRec> piece_recs; // one per polygon entry made, in making order

    // Filled by the per-piece step; become the result's lists in step Q.
    OMap<int64_t, std::pair<std::string, std::vector<int64_t>>> lua_moved;
    OMap<int64_t, std::set<std::string>> kind_classes;

    // Step J.
    int64_t door_count = 0, lift_count = 0, mover_count = 0; // platforms made

    // Step K.
    OMap<std::optional<int64_t>, TeleDest> tele_dests; // sector (none: outside) -> destination
    std::unordered_set<size_t> platform_polys;         // polygon entries that carry a platform
    std::optional<int64_t> switch_bitmap;              // of the level's wall collection
    int64_t teleport_count = 0, exit_count = 0;        // polygons marked

    // Step L.
    int64_t switch_count = 0, walk_count = 0;

    // Step M: none when the map has no button.
    std::optional<Buttons> buttons;

    // Step N.
    std::vector<AcsOut::MonsterTid> monster_tids; // kept when the level has ACS output
    int64_t monster_count = 0, item_count = 0, scenery_count = 0;

    LevelOut out;
};

// Step B: neighbour sets, the working sector list and door-top heights.
void sector_neighbours(Work& w);
// Step C, between the door heights and the sectors by tag: every polyobject
// gets a sector of its own, a copy of the one it stands in.
void polyobject_sectors(Work& w);
// Step C: the working sectors by Doom tag.
void sectors_by_tag(Work& w);
// Before the builder: first wall textures, the sky, neighbour light minima.
void prepare_tables(Work& w);
// Per sector the first middle, upper and lower texture of its sides; a
// polyobject sector takes the polyobject's texture (also as its door face).
void first_textures(Work& w);
// The level collection's first "sky" bitmap, else the song's landscape.
conv::mapbuild::T sky_texture(const TexKinds& kinds, int64_t collection, int64_t song);
// Per sector the lowest light level of the sectors across its two-sided lines.
void neighbour_min_light(Work& w);
// The level builder with its name, static lights and mesh tolerances.
conv::mapbuild::Builder new_builder(const Work& w);
// Step F: floor pieces (exact or from the BSP), polyobject carving, the
// slope table and the walls cell. Prints one line for maps with polyobjects.
void floor_pieces(Work& w);

// Snap distance of the weld grid and tolerance of T-junction repair, in
// piece units, at level scale s.
int64_t snap_distance(double s);
double junction_tolerance(double s);
// The BSP way: cells welded to a shared grid, collinear corners and slivers
// removed, T-junctions repaired, each piece within the engine's limits.
std::vector<Piece> bsp_pieces(const std::vector<Cell>& cells, const Frame& f);
// The ring with the points of `others` that lie on its edges (within `tol`)
// inserted in order along each edge.
planar::Ring with_junctions(const planar::Ring& ring, const std::vector<Piece>& others, double tol);
// Convex hull by the monotone chain, both chains whole (the end points
// appear twice); empty when it has at most 2 points.
std::vector<carve::DP> hull(std::vector<carve::DP> pts);

// C: the special lines (with the ACS pseudo lines), door and lift sectors,
// lift bottoms, door face textures.
void line_specials(Work& w);
// D: a mover record per moving sector, the line actions, line moves and
// door locks. Numbers the first engine tags.
void movers(Work& w);
// E: re-usable platforms, line ends, script-moved surfaces, the engine tags
// of ACS tags and polyobject groups, door tags, script and polyobject line
// actions, key things.
void tag_numbering(Work& w);

// The height that a mover's target ("lnc", "hnf8", "+24", ...) reaches for
// working sector s; none when the target has no height.
std::optional<int64_t> target_height(const Work& w, int64_t s, std::string_view kind,
                                     const std::variant<std::monostate, int64_t, std::string>& target);
// A staircase from `start`: each next sector across a two-sided line with the
// start's floor texture, one step higher each; at most 65 sectors.
std::vector<std::pair<int64_t, int64_t>> staircase(const Work& w, int64_t start, int64_t step);
// In line_moves[line], the entry of `sector` gets `end`, or is appended.
void set_move(Work& w, int64_t line, int64_t sector, std::optional<std::string> end);

// P: the wall model of custom-texture levels from the Doom map, the look
// table, the working sectors with their custom flats, the polyobject outlines
// and the fallbacks (moved in), stored in the walls cell when it is empty.
// Never fails.
Status wall_model(Work& w);

// ---- lights, liquids, wall and flat textures, level polygons ---------------------

// G: the liquid sectors with their depths and pools, and the liquid type of
// each liquid flat. Never fails.
Status liquids(Work& w);
// H, I: one polygon entry per floor piece (3D-floor control sectors and
// slivers excepted) with its light, textures, heights, slopes, damage type
// and liquid; the floor-piece records and the script-moved polygons. Fails
// with the texture-choice error texts.
Status level_polygons(Work& w);

// Engine liquid type (0 water, 1 lava, 2 goo, 3 sewage; others from the mod
// table) of a flat name: the mod liquid table, then SLIME<n> (n < 9 sewage,
// n < 13 lava, larger n no liquid), then the liquid words. Pure.
std::optional<int64_t> liquid_media(std::string_view name, const LiquidMap& liquids);

// Root of a sector's pool; halves the path on the way.
int64_t pool_find(PoolParents& parents, int64_t sector);

// Light index of a piece of working sector s with light level `level` and
// sector special `special`: a static light 0..20, or an effect light shared by
// every piece of the same effect, level, minimum and phase (appended to the
// builder's lights and the light cache when new).
int64_t light_index(Work& w, int64_t s, int64_t level, int64_t special);

// Height in map units of surface 'f' or 'c' of sector s at the centre of
// `ring` (internal units): `base` unless the slope table has the surface.
double slope_height(const Work& w, int64_t s, char surface, double base, const planar::Ring& ring);
// The slope chunk's plane of a sloped surface: point x, y, z in internal
// units and the gradients along x and y in 16.16; none when not sloped.
std::optional<std::array<int64_t, 5>> slope_plane(const Work& w, int64_t s, char surface,
                                                  const planar::Ring& ring);

// What the flat steps read of a custom flat.
struct FlatLook {
    int64_t shape = 0;
    int64_t transfer = 0;
    bool uneven = false; // its size fits none of the repeat periods
    double width = 0;    // map units of one repeat
    double height = 0;
};

// The custom flats of one piece: floor (part 0) and ceiling (part 1).
struct FlatLooks {
    std::optional<FlatLook> floor, ceiling;
};

// The custom flat of (s, part) from the map's look table (a polyobject sector
// reads its host's flat key); none without custom textures or look.
std::optional<FlatLook> custom_flat(const Work& w, int64_t s, int64_t part);
// The wall function of sector s, sharing the level's walls cell. Answers
// "wall kind {}" for an unknown section and "walls service not ready" while
// the cell is empty; then the wall model's answer.
conv::mapbuild::Wall sector_wall(const Work& w, int64_t s);

// Texture origin (x, y) in internal units of a custom flat with transfer
// mode `transfer` on a piece of sector s (part 0 floor, 1 ceiling); counts a
// piece spanning a repeat of an uneven flat in w.texture_seams.
std::pair<int64_t, int64_t> flat_origin(Work& w, int64_t transfer, int64_t s, int64_t part,
                                        const std::optional<FlatLook>& look, const planar::Ring& ring);

// Floor, ceiling, main wall and wall-section textures of a polygon entry of
// sector s. `custom` levels keep the stock choices as fallbacks and give the
// walls to the wall function. Fails with the texture-choice error texts.
Status polygon_textures(Work& w, int64_t s, const planar::Ring& ring, const FlatLooks& looks, bool custom,
                        conv::mapbuild::Poly& p);

// The liquid of a polygon of sector s whose floor flat is `floor_name`: sets
// the entry's media and media light and lowers `floor` (world units) by the
// sector's depth. Nothing for a sector without depth or a polygon at most
// 0.05 high.
void polygon_liquid(Work& w, int64_t s, const std::string& floor_name, double& floor, double ceiling,
                    int64_t light, conv::mapbuild::Poly& p);

// ---- platforms, teleports, switches, objects, MML and statistics -----------------

// A Doom point in internal units ((x - x0) * s, -(y - y0) * s) and in world
// units (the internal point / 1024); a Doom height in world units.
std::pair<double, double> internal_point(const Frame& f, double x, double y);
std::pair<double, double> world_point(const Frame& f, double x, double y);
double world_height(const Frame& f, double h);

// Bit of a platform flag name ("InitiallyActive" 0x1 ... "IsDoor" 0x4000000).
// An unknown name is a fault of the program and stops the run.
int64_t pf(std::string_view name);

// Whether both ends of one edge of `ring` lie within 3 internal units of the
// segment a-b (and at most 3 units past its ends). False for an empty ring or
// a segment shorter than 1 unit. Pure.
bool ring_touches(const planar::Ring& ring, std::pair<double, double> a, std::pair<double, double> b);

// Even-odd test of a point against an integer ring: an edge counts when
// exactly one end lies strictly below the point and the point lies strictly
// left of the edge's crossing. Pure.
bool ring_contains(const planar::Ring& ring, double x, double y);

// Trigger of a line special for the button count ("W1", "SR", ...), from the
// fixed switch table, the mover tables, the Boom generalized trigger bits and
// the one-shot switches; none for a special that no line use fires.
std::optional<std::string> button_trigger(int64_t special, const doommap::Synths& synths);

// Camera path rows of one path follower: `points` are (x, y, z, yaw, pitch,
// travel, hold) in world units, degrees and eighths of a second; `linear`
// and `face` are the follower's flag bits 0 and 3. Pure.
struct PathPoint {
    double x = 0, y = 0, z = 0, yaw = 0, pitch = 0;
    int64_t travel = 0, hold = 0;
};
std::vector<AcsOut::PathRow> path_rows(std::vector<PathPoint> points, bool linear, bool face);

// The level MML text from the object counts and the liquid textures; none
// when the level needs neither raised limits nor liquid textures. Pure.
std::optional<std::string> level_mml_text(int64_t monsters, int64_t items, int64_t scenery,
                                          const std::map<int64_t, conv::mapbuild::T>& liquids);

// J: a platform for every polygon of a door, lift, mover or movable
// polyobject sector; door polygons get their door group and lock.
Status platforms(Work& w);
// K: teleport destinations, monster-teleport rows, teleporter and exit
// polygons, and the switch bitmap of the wall collection.
Status teleports_and_exits(Work& w);
// L: the action records with their trigger geometry and switch panels, then
// the ACS output when the map has ACS modules.
Status switches_and_acs(Work& w);
// The ACS output of a map with ACS modules (run by switches_and_acs).
AcsOut acs_output(Work& w);
// M: the buttons of the map and the specials of the unwired ones.
Status unwired_specials(Work& w);
// N: key items, monsters, items and scenery (player starts come after the
// statistics).
Status things_to_objects(Work& w);
// O: the level MML and the statistics list.
Status level_mml(Work& w);
// N, after O: the player starts and the entry-point flags.
void player_starts(Work& w);

} // namespace conv::level
