// Level builder: one level in engine terms while it is made (filled by level
// conversion), finished into the engine mesh with lines and sides, objects
// placed in their polygons, and serialised into the level's map chunks. One
// builder per map, used on that map's worker thread only. Stage files live in
// src/conv/mapbuild/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "mapgeom.h"
#include "result.h"

namespace conv::mapbuild {

// ---- units and small records ---------------------------------------------------
//
// World units are doubles; one world unit is 1024 internal units (signed
// 64-bit). World -> internal multiplies by 1024 and rounds half to even.

// Point in internal units (x, y, tag).
using Point = mapgeom::Pt;
// Outline point in world units (x, y, tag).
using RingPt = mapgeom::RPt;

// Bytes of a map chunk or file.
using Bytes = std::string;

// Texture reference.
struct T {
    std::optional<double> x_offset; // internal units; none = from the wall's position
    std::optional<double> y_offset; // internal units; none = from the section's top
    bool wrap = false;              // offsets reduced modulo the periods
    double x_period = 0;            // internal units, read only with wrap
    double y_period = 0;
    int64_t shape = 0;    // collection * 256 + bitmap
    int64_t transfer = 0; // transfer mode; 9 = landscape
};

// The wall function of a custom-texture level: the wall's two end points as
// the side sees them (internal units) and the section name ("high", "low",
// "mid" or "full") -> a texture, no texture (nullopt), or an error text.
using WallFn =
    std::function<Result<std::optional<T>>(const Point& a, const Point& b, std::string_view section)>;

// A polygon's main wall: a fixed texture or the level's shared wall function.
struct Wall {
    std::variant<T, std::shared_ptr<const WallFn>> source;

    static Wall texture(T t) { return Wall{std::move(t)}; }
    static Wall function(std::shared_ptr<const WallFn> f) { return Wall{std::move(f)}; }
};

// Wall-section slot. A fresh slot uses the main wall.
struct Slot {
    enum Kind { MAIN, NONE, TEX };
    Kind kind = MAIN; // MAIN: use the main wall; NONE: no texture given ("KeyError: 'wall'")
    T tex;            // the texture when kind is TEX

    static Slot main() { return Slot{}; }
    static Slot none() { return Slot{NONE, T{}}; }
    static Slot of(T t) { return Slot{TEX, std::move(t)}; }
};

// Polygon permutation: none, a plain value, or a reference to another entry
// of `Builder::polygons` that `Builder::build` turns into its output polygon.
struct Perm {
    enum Kind { NONE, VALUE, POLY };
    Kind kind = NONE;
    int64_t value = 0; // the value, or the polygons-list index for POLY

    static Perm none() { return Perm{}; }
    static Perm of(int64_t v) { return Perm{VALUE, v}; }
    static Perm poly(size_t entry) { return Perm{POLY, static_cast<int64_t>(entry)}; }
};

// An optional value kept on the heap: the size of a pointer when absent, for
// the polygon fields that most polygons leave empty (a polygon record is
// copied for every piece and there is one per engine polygon). Used like
// std::optional: assign a value, std::nullopt or an optional; test it, read
// it through * and ->.
template <class V> struct Rare {
    std::unique_ptr<V> v;

    Rare() = default;
    Rare(std::nullopt_t) {}
    Rare(const V& x) : v(std::make_unique<V>(x)) {}
    Rare(V&& x) : v(std::make_unique<V>(std::move(x))) {}
    Rare(const std::optional<V>& x) : v(x ? std::make_unique<V>(*x) : nullptr) {}
    Rare(std::optional<V>&& x) : v(x ? std::make_unique<V>(std::move(*x)) : nullptr) {}
    Rare(const Rare& o) : v(o.v ? std::make_unique<V>(*o.v) : nullptr) {}
    Rare(Rare&&) noexcept = default;
    Rare& operator=(const Rare& o) {
        if (this != &o) {
            v = o.v ? std::make_unique<V>(*o.v) : nullptr;
        }
        return *this;
    }
    Rare& operator=(Rare&&) noexcept = default;

    bool has_value() const { return v != nullptr; }
    explicit operator bool() const { return v != nullptr; }
    const V& operator*() const { return *v; }
    V& operator*() { return *v; }
    const V* operator->() const { return v.get(); }
    V* operator->() { return v.get(); }

    friend bool operator==(const Rare& a, std::nullopt_t) { return !a.v; }
    friend bool operator==(const Rare& a, const std::optional<V>& b) {
        return a.has_value() == b.has_value() && (!a.v || *a.v == *b);
    }
    // A value: equal when present and equal.
    template <class U> friend bool operator==(const Rare& a, const U& b) { return a.v && *a.v == b; }
};

// ---- polygons -------------------------------------------------------------------

struct Poly {
    std::optional<int64_t> serial;                             // the builder's polygon counter when made
    std::optional<int64_t> floor_light;                        // light index; none = 8
    std::optional<int64_t> ceiling_light;                      // none = 12
    std::optional<int64_t> wall_light;                         // lights this polygon's sides; none = 8
    std::optional<int64_t> media_light;                        // none = the floor light
    std::optional<int64_t> media;                              // liquid index; none = no liquid
    std::optional<int64_t> type;                               // engine polygon type; none = 0; 5 = platform
    std::optional<std::pair<int64_t, int64_t>> floor_origin;   // internal units
    std::optional<std::pair<int64_t, int64_t>> ceiling_origin; // internal units
    Rare<std::array<int64_t, 5>> floor_plane;                  // slope extension: x, y, z, dz/dx, dz/dy
    Rare<std::array<int64_t, 5>> ceiling_plane;
    std::optional<int64_t> sector;     // Doom (working) sector the polygon was made from
    std::optional<int64_t> script_tag; // carried for the level script
    std::optional<int64_t> door;       // polygons with one value move as one door
    Rare<std::string> lock;            // key colour of a locked door
    std::optional<int64_t> group_id;   // on a cut piece: split group of its origin
    std::optional<int64_t> split_id;   // split group given when this polygon was first cut
    std::optional<T> floor_texture;    // none = no texture
    std::optional<T> ceiling_texture;
    Slot high;      // upper sections of this polygon's sides
    Slot low;       // lower sections
    Slot door_face; // upper sections of neighbours' sides facing this polygon
    Perm permutation;
    std::optional<Wall> wall;     // main wall; none = "KeyError: 'wall'" when asked
    std::vector<RingPt> ring;     // outline, world units; final outline after build
    std::vector<size_t> vertices; // final outline as point indexes
    std::vector<size_t> lines;    // lines of the final outline
    Rare<std::string> label;
    double floor_height = 0;   // world units
    double ceiling_height = 0; // world units
    int64_t layer = 0;         // objects are placed only in polygons of their layer
};

// Line flags, as the engine names them.
namespace line_flags {
inline constexpr int64_t Solid = 0x4000;              // nothing passes
inline constexpr int64_t Transparent = 0x2000;        // seen through
inline constexpr int64_t Landscape = 0x1000;          // a side shows the landscape
inline constexpr int64_t Elevation = 0x0800;          // floor or ceiling heights differ across it
inline constexpr int64_t VariableElevation = 0x0400;  // heights across it change (platforms)
inline constexpr int64_t HasTransparentSide = 0x0200; // a side with a transparent texture
} // namespace line_flags

struct Line {
    size_t p1 = 0, p2 = 0; // point indexes; the first owner's side runs p1 -> p2
    int64_t poly1 = -1;    // first owner (output polygon)
    int64_t poly2 = -1;    // second owner, -1 = none
    int64_t side1 = -1;    // side of the first owner, -1 = none
    int64_t side2 = -1;
};

// Sections of a side: 0 primary, 1 secondary, 2 transparent.
struct Side {
    std::optional<int64_t> act; // switch id of the control panel on this side
    int64_t type = 0;           // 0 full, 1 high, 2 low, 4 split
    size_t polygon = 0;         // output polygon
    size_t line = 0;
    std::array<int64_t, 3> shape{65535, 65535, 65535};
    std::array<int64_t, 3> transfer{0, 0, 0};
    std::array<int64_t, 3> light{0, 0, 0};
    std::array<std::pair<int64_t, int64_t>, 3> offset{};
    int64_t flags = 0; // 2 = control panel
    int64_t panel_type = 0;
    int64_t panel_permutation = -1;
};

// ---- level contents ---------------------------------------------------------------

struct Obj {
    std::optional<size_t> fixed_polygon; // polygons-list entry the object is pinned to
    std::optional<int64_t> sector;       // Doom sector under the object
    int64_t type = 0;                    // 0 monster, 1 scenery, 2 item, 3 player start
    int64_t index = 0;                   // kind within the type
    double x = 0, y = 0;                 // world units
    int64_t layer = 0;
    int64_t facing = 0; // 0..511
    double z = 0;       // height, world units
    int64_t flags = 0;
    int64_t polygon = -1; // set by the chunk writer
};

struct LightFn {
    int64_t function = 0;
    int64_t period = 0;
    int64_t delta_period = 0;
    double intensity = 0; // fraction of full light
    double delta_intensity = 0;
};

struct Light {
    // primary active, secondary active, becoming active, primary inactive,
    // secondary inactive, becoming inactive
    std::array<LightFn, 6> fns{};
    int64_t type = 0;
    int64_t phase = 0;
    int64_t flags = 0;
    int64_t tag = 0;
};

struct Platform {
    std::optional<size_t> polygon; // output polygon, set by build
    std::optional<size_t> source;  // polygons-list entry
    int64_t type = 0;
    int64_t speed = 0;
    int64_t delay = 0;
    double min_height = 0; // world units
    double max_height = 0;
    int64_t flags = 0; // static flags; 0x40 the floor moves, 0x80 the ceiling moves
    int64_t tag = 0;
};

struct Liquid {
    int64_t type = 0;
    int64_t light = 0;
    double low = 0, high = 0; // world units
    double direction = 0;     // degrees
    double magnitude = 0;     // world units
    double min_light = 0;     // fraction of full light
    int64_t flags = 0;
};

// What level conversion gives for a new platform, by name so that the
// arguments cannot be swapped: b.platform(entry, {.type = 3, .speed = 75, ...}).
struct PlatformSpec {
    int64_t type = 0;
    int64_t speed = 0;
    int64_t delay = 0;
    double min_height = 0; // world units
    double max_height = 0;
    int64_t flags = 0;
    int64_t tag = 0;
};

// A marked wall segment (a switch panel) applied to the final lines along it.
struct Feature {
    std::optional<std::pair<double, double>> probe; // world point on the panel's side
    std::optional<int64_t> act;                     // switch id copied into the side
    std::optional<double> tolerance;                // internal units; none = 0
    T texture;                                      // the panel's primary texture
    std::string kind;                               // "panel"
    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;         // segment, internal units
    int64_t bitmap = 0;                             // the side's control panel type
    int64_t permutation = 0;                        // the side's control panel permutation
};

// A map chunk: 4-character tag and data. Bytes several levels carry alike
// (a texture collection) are held once in `shared` and come first: the
// chunk's bytes are *shared, then data.
struct Chunk {
    std::string tag;
    Bytes data;
    std::shared_ptr<const Bytes> shared = nullptr;

    size_t size() const { return (shared ? shared->size() : 0) + data.size(); }
    Bytes bytes() const { return shared ? *shared + data : data; }
};

// A bucket grid over a box of internal coordinates: square cells of 2^shift
// units from (x0, y0), nx across and ny up, each cell with the ids of the
// boxes filed under it in filing order. Cell sizes come from the box and a
// cell budget, so that cells keep few entries however large the level.
struct Grid {
    int64_t x0 = 0, y0 = 0;
    int64_t nx = 0, ny = 0; // no cells when either is 0
    int shift = 0;
    std::vector<size_t> start; // cell c holds ids[start[c] .. start[c + 1])
    std::vector<uint32_t> ids;
};

// A box to file (inclusive bounds, internal units) and its id.
struct GridBox {
    int64_t x0, y0, x1, y1;
    uint32_t id;
};

// The grid over [x0, x1] x [y0, y1] (inclusive) with the smallest
// power-of-two cell that keeps the cell count within `cells` (at least 1),
// and every box filed into the cells it touches, cut to the grid's box; a
// box wholly outside is not filed.
Grid make_grid(int64_t x0, int64_t y0, int64_t x1, int64_t y1, size_t cells,
               const std::vector<GridBox>& boxes);

// The ids filed in the cell of (x, y); none outside the grid.
std::span<const uint32_t> grid_cell(const Grid& g, int64_t x, int64_t y);

// Placement index of `Builder::locate`: output polygons by bounding box.
// The answer is the first polygon in polygon-map order whose 4096-unit cell
// range holds the point's cell and whose inside test passes; a polygon whose
// vertex points do not all lie on one line passes the inside test only
// within its box, so the grid's candidates give that answer whatever its
// cell size. Polygons with all points on one line (or coordinates beyond
// 2^61) are kept apart and tested by their cell range.
struct PlaceIndex {
    // Answers already given, by (x, y, layer) in internal units: the per-map
    // conversion asks for each object's polygon up to three times, and on a
    // large level each answer costs a few cache misses in the polygon records.
    struct Query {
        int64_t x, y, layer;
        friend bool operator==(const Query&, const Query&) = default;
    };
    struct QueryHash {
        size_t operator()(const Query& q) const;
    };
    std::unordered_map<Query, size_t, QueryHash> answers;
    Grid grid;
    // Per output polygon, what the search tests before the polygon itself, in
    // one record (a candidate costs one look into memory): its layer when the
    // index was made and the box of its points.
    struct Box {
        int64_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
        int64_t layer = 0;
    };
    std::vector<Box> box;
    std::vector<size_t> flat;                  // the polygons kept apart, ascending
    std::vector<std::array<int64_t, 4>> cells; // their 4096-unit cell ranges: x0, x1, y0, y1
};

// ---- the builder ----------------------------------------------------------------------

struct Builder {
    std::string name;
    std::vector<Poly> polygons;      // every record, in creation order
    std::vector<size_t> polygon_map; // entry i: the record of output polygon i
    int64_t poly_counter = 0;        // level conversion's serial counter
    std::vector<Obj> objects;
    std::vector<Light> lights;
    std::vector<Platform> platforms;
    std::vector<Liquid> liquids;
    std::vector<Feature> features;
    std::vector<Point> points;                      // after build
    std::vector<Line> lines;                        // after build
    std::vector<Side> sides;                        // after build; side number = position
    std::optional<std::string> lua;                 // the level's Lua text
    std::optional<std::string> mml;                 // the level's MML text
    std::unordered_map<size_t, size_t> platform_of; // output polygon -> platform, after build
    int64_t environment = 0;
    int64_t song = 0;
    int64_t seams = 0; // wall sections whose wrapped texture runs past its modulus
    int64_t entry_flags = 0;
    double near_tolerance = 0; // mesh tolerances, internal units
    double end_clearance = 0;
    int64_t split_groups = 0;         // last split group given out
    std::optional<Grid> feature_grid; // features by their box widened by the tolerance
    std::optional<PlaceIndex> place_index;

    // Appends a scenery object (type 1) of kind `index` at (x, y) world units.
    void obj(int64_t index, double x, double y, int64_t flags);

    // Appends `f` with its segment taken from the world points (x1, y1) and
    // (x2, y2), each coordinate * 1024 rounded half to even; drops the feature
    // grid so that it is rebuilt.
    void feature(Feature f, double x1, double y1, double x2, double y2);

    // Appends a platform for the polygons-list entry `source`; its output
    // polygon stays none until build.
    void platform(size_t source, const PlatformSpec& spec);

    // Finishes the level once: the mesh (mapgeom::build), polygon records for
    // cut pieces, the final polygon order, points, lines, platforms,
    // permutations and every side with its textures and control panel.
    // Errors: "KeyError: 'wall'", "'NoneType' object has no attribute 'd' (a
    // wall function gave no texture)", a wall function's own text, and
    // "BuildError: polygon point out of range ({}, {})" for an outline point
    // that is not a number or lies beyond 2^20 world units.
    Status build();

    // Texture of a section ("high", "low", "full") of output polygon p's side
    // on line `line`; q, the polygon across, is read only when `facing`.
    Result<T> wall_tex(size_t p, std::string_view section, size_t line, bool facing, size_t q) const;

    // Output polygon of layer `layer` containing the world point (x, y), the
    // boundary counted as inside; first in polygon-map order. Only after
    // build. Error: "BuildError: no polygon at {},{} layer {}".
    Result<size_t> locate(double x, double y, int64_t layer);

    // The level's chunk list; stores each object's polygon into it. Errors:
    // "error: 'h' format requires -32768 <= number <= 32767", "error: argument
    // out of range", "error: 'H' format requires 0 <= number <= 65535", the
    // error of locate and of conv::py::mac_roman.
    Result<std::vector<Chunk>> chunks();
};

// ---- chunk field encoders --------------------------------------------------------------

// Appends the low 16 bits of v, big-endian. Inline: the chunk writers call
// it for nearly every field.
inline void beu16(Bytes& out, int64_t v) {
    const auto u = static_cast<uint16_t>(v);
    const char b[2] = {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
    out.append(b, 2);
}

// Exactly `width` bytes: the Mac OS Roman bytes of text cut to width - 1,
// NUL-padded. Error: that of conv::py::mac_roman.
Result<Bytes> macstr(std::string_view text, size_t width);

} // namespace conv::mapbuild
