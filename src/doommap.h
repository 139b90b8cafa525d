// Doom map model: the one in-memory form of every input map (Doom, Hexen or
// UDMF), the table of synthesized movers, the UDMF value readers, the line
// special translation, polyobjects, the lowering of parsed UDMF text and the
// decoding of Doom-format map lumps.
// Stage files live in src/doommap/.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "omap.h"
#include "result.h"
#include "udmf.h"

// Texture alignment records of the map model; level conversion and custom
// textures read them.
namespace align {

// One side's alignment: offsets of the upper (top), middle and lower (bottom)
// parts, each already including the side's own offset, then their scales.
struct SideAlign {
    double top_x = 0, top_y = 0, mid_x = 0, mid_y = 0, bottom_x = 0, bottom_y = 0;
    double top_scale_x = 1, top_scale_y = 1, mid_scale_x = 1, mid_scale_y = 1, bottom_scale_x = 1,
           bottom_scale_y = 1;
};

// The floor or ceiling alignment of one sector.
struct FlatAlign {
    double xpan = 0, ypan = 0, xscale = 1, yscale = 1, rotation = 0;
};

} // namespace align

namespace doommap {

// ---- model records ----------------------------------------------------------

// Side number meaning "no side" in a line's front or back field.
constexpr int64_t NO_SIDE = 65535;

// The side number a map file gave for a line's front or back field: the UDMF
// lowering moves numbers from 65535 up one higher (past the copy of side 0
// that takes the "no side" number), so messages undo that move. Pure.
int64_t side_in_file(int64_t side);

struct Vertex {
    double x = 0, y = 0;
};

// Indexes are positions in the model's tables, not checked against their
// sizes.
struct Line {
    int64_t v1 = 0, v2 = 0;
    int64_t flags = 0;   // Doom line flags (8 upper unpegged, 16 lower unpegged, ...)
    int64_t special = 0; // Doom/Boom line type, or a synthesized mover number
    int64_t tag = 0;
    int64_t front = NO_SIDE, back = NO_SIDE;
};

// Texture names are byte strings: the raw 8-byte field for Doom-format maps,
// the Latin-1 bytes of the upper-cased name for UDMF maps; read them with
// conv::py::name.
struct Side {
    std::string upper, lower, middle;
    int64_t x_offset = 0, y_offset = 0;
    int64_t sector = 0;
};

struct Sector {
    std::string floor_tex, ceil_tex;
    int64_t floor_h = 0, ceil_h = 0;
    int64_t light = 0, special = 0, tag = 0;
};

// Flags: 1 skills 1-2, 2 skill 3, 4 skills 4-5, 8 ambush, 16 not single
// player, 32 not deathmatch, 64 not cooperative.
struct Thing {
    int64_t x = 0, y = 0, angle = 0, type = 0, flags = 0;
};

using Args = std::array<int64_t, 5>;

// An ACS script reference: a number or a name.
using Script = std::variant<int64_t, std::string>;

struct SlopeLine {
    int64_t line = 0, floor_mode = 0, ceil_mode = 0;
};

struct PoSeg {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int64_t side = -1; // front side index (-1 none; one higher from 65535 up)
    int64_t flags = 0; // 16 when the lower texture is unpegged
};

// One polyobject, already moved from its anchor to its start spot.
struct Poly {
    std::vector<Vertex> points;
    std::string texture;
    std::vector<PoSeg> segments;
    int64_t number = 0;
    Vertex anchor, spot;
    int64_t mirror = 0;
    bool crush = false, hurt = false;
};

// A line whose special moves a polyobject.
struct PoLine {
    int64_t line = 0, number = 0;
    std::string activation; // "W1", "WR", "S1", "SR"
    int64_t special = 0;
    Args args{};
};

// A line whose special starts an ACS script.
struct AcsLine {
    int64_t line = 0;
    Script script;
    std::vector<int64_t> args;
    std::string activation;
    bool always = false;             // special 226
    std::optional<std::string> lock; // "red", "blue", "yellow" (special 83)
};

struct Spot {
    double x = 0, y = 0, height = 0, angle = 0, pitch = 0;
};

struct TidArgs {
    int64_t type = 0;
    Args args{};
};

// A thing whose special starts an ACS script.
struct AcsThing {
    double x = 0, y = 0;
    Script script;
    std::vector<int64_t> args;
    int64_t tid = 0, type = 0;
};

// A line whose source special has no Doom line type but is kept.
struct KeptLine {
    int64_t line = 0, special = 0;
    Args args{};
    std::string activation;
};

struct MidLine {
    int64_t line = 0;
    bool wrap = false;
    double alpha = 1.0;
};

// The Doom map model. Doom-format maps fill only the first five tables.
struct DoomMap {
    std::vector<Vertex> vertices;
    std::vector<Line> lines;
    std::vector<Side> sides;
    std::vector<Sector> sectors;
    std::vector<Thing> things;
    std::vector<SlopeLine> slope_lines;
    std::vector<int64_t> floor3d_sectors;
    std::vector<Poly> polys;
    std::vector<PoLine> po_lines;
    std::vector<AcsLine> acs_lines;
    std::vector<std::pair<int64_t, Spot>> tid_spots;
    std::vector<std::pair<int64_t, TidArgs>> tid_args;
    std::vector<AcsThing> acs_things;
    std::vector<std::pair<int64_t, int64_t>> thing_tids; // (thing index, thing id)
    std::vector<KeptLine> kept_lines;
    std::vector<int64_t> useback_lines;
    std::vector<MidLine> mid_lines;
    std::vector<align::SideAlign> side_aligns;
    std::vector<std::pair<align::FlatAlign, align::FlatAlign>> flat_aligns; // (floor, ceiling)
};

// Insertion-ordered map with integer keys: a new key is appended, an existing
// key gets the new value in place.
template <class V> struct OrdMap {
    OrderedMap<int64_t, V> m;

    void insert(int64_t key, V value) { m.set(key, std::move(value)); }
    const V* find(int64_t key) const { return m.find(key); }
    size_t size() const { return m.size(); }
    // (key, value) pairs in key order; the map is left empty.
    std::vector<std::pair<int64_t, V>> into_vec() {
        std::vector<std::pair<int64_t, V>> out;
        out.reserve(m.keys.size());
        for (int64_t k : m.keys) {
            out.emplace_back(k, std::move(m.at(k)));
        }
        m = {};
        return out;
    }
};

// ---- synthesized movers -------------------------------------------------------

// First number of a synthesized mover; entry n of the table has 0x20000 + n.
constexpr int64_t SYNTH_BASE = 0x20000;

struct Synth {
    std::string kind;    // "floor" or "ceiling"
    std::string target;  // "+24", "-64" or a target word ("lnf", "hnc", ...)
    std::string trigger; // "W1", "WR", "S1", "SR"
    double speed = 0;
    int64_t number = 0;
};

// Floor and ceiling moves no classic line type expresses, numbered in order of
// creation. Not locked: one thread at a time (the lowering runs map after map;
// each conversion works on its own copy).
struct Synths {
    std::vector<Synth> entries;
    std::map<std::tuple<std::string, std::string, std::string, uint64_t>, int64_t> index;

    // A table holding `entries`, each key indexed to its number (a later
    // entry with the same key wins).
    static Synths make(std::vector<Synth> entries);

    // The number of the entry with exactly this kind, target, trigger and
    // speed (bit for bit), else a new entry numbered 0x20000 + its position.
    int64_t mover(const std::string& kind, const std::string& target, const std::string& trigger,
                  double speed);
};

// ---- UDMF value readers -----------------------------------------------------------

// Last occurrence of `key`, or nullptr.
const udmf::Val* last(const udmf::Keys& keys, std::string_view key);

// Truth of a flag key: Bool its value, Int non-zero, Float non-zero (NaN
// true), Str non-empty; missing false.
bool truth(const udmf::Val& v);
bool flag(const udmf::Keys& keys, std::string_view key);

// Errors: "invalid literal for int() with base 10: '{}'", "int too large: {}",
// "cannot convert float {} to integer" (NaN, inf, -inf). Floats truncate
// toward zero, clamped to the 64-bit range.
Result<int64_t> int_of(const udmf::Val& v);
// Error: "could not convert string to float: '{}'".
Result<double> float_of(const udmf::Val& v);
// Upper-cased Latin-1 bytes of a texture name ("-" when missing). Errors:
// "'latin-1' codec can't encode the upper case of '{}'" (µ, ÿ) and
// "'latin-1' codec can't encode '{}'" (characters above 255).
Result<std::string> name_of(const udmf::Val* v);
Script script_of(const udmf::Val& v);

// A key read by int_of / float_of, `def` when missing.
Result<int64_t> int_key(const udmf::Keys& keys, std::string_view key, int64_t def);
Result<double> float_key(const udmf::Keys& keys, std::string_view key, double def);

// Whether a line is activated by use rather than by crossing.
bool used(const udmf::Keys& line);
// "S" when used else "W", then "R" when repeatspecial else "1".
std::string activation(const udmf::Keys& line);
// arg0..arg4 by int_of, default 0; the first failure is the error.
Result<Args> args_of(const udmf::Keys& keys);
// xpanning, ypanning, xscale, yscale, rotation + suffix ("floor"/"ceiling").
Result<align::FlatAlign> flat_align(const udmf::Keys& keys, std::string_view suffix);

// ---- line special translation ---------------------------------------------------

// Result of a translation. kind 0: type is a Doom/Boom line type or a
// synthesized mover and tag a sector tag; kind 1: tag is a thing id
// (teleport destination); kind 2: no translation (type and tag meaningless).
struct Special {
    int64_t type = 0, kind = 2, tag = 0;
};

Special doom_special(int64_t special, const Args& args, bool used, bool cross, bool repeat, Synths& synths);

// "+n" for n >= 0, "-n" below (the target text of a mover by value).
std::string signed_text(__int128 n);

// ---- polyobjects ------------------------------------------------------------------

// A thing of type 9300 (anchor) to 9303 (start spots); number = its angle.
struct PolyThing {
    int64_t type = 0, number = 0;
    double x = 0, y = 0;
};

// Every polyobject with an anchor, a start spot and lines, by ascending
// number. Errors: the int_of texts; "polyobject {}: line {} names vertex {}
// beyond the vertex table".
Result<std::vector<Poly>> polyobjects(const std::vector<Vertex>& vertices, const std::vector<Side>& sides,
                                      const std::vector<const udmf::Keys*>& lines,
                                      const std::vector<PolyThing>& things);

// ---- UDMF lowering -------------------------------------------------------------------

// Lowers one parsed map text into the model, adding to `synths`. The first
// read that fails ends the call with its text; a vertex position, a sector
// height or a polyobject thing's position that is not finite (NaN, an
// infinity) fails with "ValueError: {vertex|sector|thing} {index} {key} =
// {value} is not a finite number". Maps whose namespace numbers
// line specials as Doom line types ("doom", "heretic", "strife",
// "zdoomtranslated") keep their line and sector types as written.
Result<DoomMap> udmf_map(udmf::Text text, Synths& synths);

// Whether a UDMF namespace numbers specials as Doom line types.
bool doom_numbering(std::string_view ns);

// ---- extent and scale fit ------------------------------------------------------------

// Where a map lies and the largest scale at which it fits the engine's world.
struct Extent {
    // Vertex coordinate ranges; NaN coordinates are passed over (all NaN, or
    // no vertices: NaN).
    double min_x, max_x, min_y, max_y;
    // Lowest and highest sector floor or ceiling height (0 without sectors).
    int64_t lowest = 0, highest = 0;
    // 62000 / the largest of the x span, the y span, the height span and 1:
    // the level is built around its centre, so at this scale its coordinates
    // stay within +/-31000, inside the engine's 16-bit range with room for
    // the mesh's own offsets.
    double fit = 0;
};

// The one scale-fit rule, read by level conversion, the custom-texture scale
// and the map list.
Extent extent(const DoomMap& map);

// ---- Doom-format maps ----------------------------------------------------------------

// Decodes the lumps of a Doom-format map ((name, bytes) as the archive reader
// lists them; the first VERTEXES, LINEDEFS, SIDEDEFS, SECTORS and THINGS
// count) into the model's first five tables. Short lumps give fewer records;
// never fails.
// Views of a lump list's bytes, for the readers that take views.
std::vector<std::pair<std::string, std::string_view>> lump_views(
    const std::vector<std::pair<std::string, std::string>>& lumps);

DoomMap classic_decode(const std::vector<std::pair<std::string, std::string_view>>& lumps);
DoomMap classic_decode(const std::vector<std::pair<std::string, std::string>>& lumps);

} // namespace doommap
