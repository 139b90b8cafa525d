// The tables of one build_level call: what each step of level conversion
// fills and the later steps read (Work), and the records they hold. Internal
// to the stage files in src/conv/level/ and their tests.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "carve.h"
#include "conv/level.h"
#include "conv/mapbuild.h"
#include "conv/py.h"
#include "conv/tables.h"
#include "doommap.h"
#include "planar.h"

namespace walls {
struct Walls;
}

namespace conv::level {

// What a door sector does when it opens (raise, open, raise_fast, open_fast).
using conv::tables::DoorAction;

// ---- tag tables -------------------------------------------------------------------

// Sectors by tag key, each list ascending by sector index.
using ByTag = std::unordered_map<TK, std::vector<int64_t>, TKHash>;
// Engine tag numbers 1, 2, 3, ... in order of first use; 0 means no tag.
using TagNumbers = OMap<TK, int64_t, TKHash>;
// Sector -> the sectors sharing a two-sided line with it, ascending, each once.
using Neighbours = std::unordered_map<int64_t, std::vector<int64_t>>;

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

// What a line does when it fires: one of these acts.
namespace act {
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
} // namespace act
using Dt = std::variant<act::Tag, act::Teleport, act::Exit, act::Script, act::Special, act::Polyobject>;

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
    std::vector<SpecialLine> special_lines; // the Doom lines, then the sorted ACS pseudo lines
    OMap<int64_t, DoorAction> door_actions; // door sector -> what it does when it opens
    std::unordered_set<int64_t> monster_doors;
    std::unordered_set<int64_t> lift_sectors;
    std::unordered_map<int64_t, int64_t> lift_low;          // lift sector -> the floor it lowers to
    std::unordered_map<int64_t, std::string> door_textures; // door sector -> face texture
    doommap::Synths own_synths;                             // stands in when the context brings no table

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
    // Texture choices by role ("floor", "wall", "door", "ceiling") and
    // liquid-wall tests, by texture name: every polygon of a sector asks the
    // same questions, and the answers depend on nothing else of the level.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    template <class V> using ByName = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;
    std::array<ByName<int64_t>, 4> chosen_shapes;
    ByName<bool> liquid_walls;
    LightCache light_cache;
    LiquidCache liquid_cache;
    // Bit pattern of a liquid polygon's floor -> that floor to 4 decimals:
    // the pieces of one pool share their floors, and the decimal text of
    // each is made once.
    std::unordered_map<uint64_t, double> surface_heights;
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

} // namespace conv::level
