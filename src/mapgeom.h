// Polygon mesh finishing: turns a level's independently rounded polygon rings
// into a valid engine mesh (shared integer vertices, healed T-junctions,
// convex polygons of at most 8 vertices, lines owned by at most one polygon
// on each side, overlaps subtracted or removed). Pure: reads only its
// arguments, prints nothing, safe on any thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace mapgeom {

// ---- points and rings ------------------------------------------------------

// Ring point in world units (1 world unit = 1024 internal units). Points with
// different tags are never the same vertex.
struct RPt {
    double x = 0;
    double y = 0;
    int64_t tag = 0;
};
using Ring = std::vector<RPt>;

// Point in internal units.
struct Pt {
    int64_t x = 0;
    int64_t y = 0;
    int64_t tag = 0;
    friend bool operator==(const Pt&, const Pt&) = default;
};
using IRing = std::vector<Pt>;

// Largest magnitude of an internal coordinate the finisher accepts; rings with
// a point beyond it (or a NaN / infinite coordinate) are dropped, which keeps
// every cross product inside 64-bit range.
constexpr int64_t MAX_COORD = int64_t{1} << 30;

// Internal value of a world coordinate: v * 1024 rounded half to even
// (saturating; NaN gives 0).
int64_t to_internal(double v);

// Whether a world coordinate converts to an internal one within MAX_COORD.
// Inline and without the rounding: it is asked for every ring point twice,
// and v * 1024 rounded half to even lies within MAX_COORD exactly when
// |v * 1024| <= MAX_COORD + 0.5 (that half goes to the even MAX_COORD).
inline bool coord_ok(double v) {
    const double s = v * 1024.0;
    return std::isfinite(s) && std::fabs(s) <= static_cast<double>(MAX_COORD) + 0.5;
}

// Euclidean length of (dx, dy) without overflow: the larger magnitude scaled
// out before squaring, with the same compensated sum as Python's hypot
// fallback; 0 for the zero vector.
double length(double dx, double dy);

// ---- records of the result -------------------------------------------------

struct Options {
    // Largest distance of a vertex from another polygon's boundary edge for
    // the near-vertex pass; 0 switches the pass off.
    double near_tolerance = 0;
    // The near-vertex pass ignores a vertex not farther than this from both
    // ends of the edge.
    double end_clearance = 0;
};

// Working polygon of one cycle.
struct Geo {
    IRing ring;                          // oriented ring, before T-junction healing
    std::vector<size_t> edge_map;        // edge i of ring -> source-ring edge
    std::vector<size_t> vring;           // healed ring, vertex-table indexes
    std::vector<size_t> healed_edge_map; // edge i of vring -> source-ring edge
    std::vector<size_t> lines;           // line of each owned edge of vring
};

struct FinalPoly {
    Ring source_ring; // copy of its ring in the ring list (world units)
    IRing ring;
    std::vector<size_t> edge_map;
    std::vector<size_t> vring;
    std::vector<size_t> healed_edge_map;
    std::vector<size_t> lines;
    size_t source = 0; // index of its ring in the ring list
};

struct Line {
    std::optional<size_t> a_edge; // source-ring edge under polygon A's edge
    std::optional<size_t> b_edge; // source-ring edge under polygon B's edge
    size_t start = 0;             // vertex-table indexes
    size_t end = 0;
    int64_t poly_a = -1; // polygon whose vertex ring runs start -> end
    int64_t poly_b = -1; // polygon whose vertex ring runs end -> start
};

// A piece cut during the call; with n input rings, piece j is ring n + j.
struct NewPiece {
    Ring ring;
    size_t source = 0; // ring index of the polygon it was cut from
};

struct Output {
    std::vector<NewPiece> pieces; // every piece made, also ones removed later
    std::vector<FinalPoly> polygons;
    std::vector<Pt> vertices;
    std::vector<Line> lines;
};

// ---- mesh finishing ---------------------------------------------------------

// Finishes the mesh of `rings` (world units, consumed). Never fails: rings it
// cannot repair are dropped.
Output build(std::vector<Ring> rings, const Options& options);

// The same result as build without what level finishing does not read: each
// polygon's ring, edge_map and healed_edge_map are left empty (and not made).
// The rings are lent rather than consumed: on return rings[i] is input ring i
// as it was given, or empty when it is the source ring of a final polygon
// (which then holds it as changed), so that no ring is copied.
Output build_lean(std::vector<Ring>& rings, const Options& options);

// The same result as build, with every working polygon made anew in every
// cycle instead of kept while nothing it depends on changed: the reference
// for checking that reuse.
Output build_from_scratch(std::vector<Ring> rings, const Options& options);

// ---- cutting procedures (used by build; exposed for their own tests) ---------

// Parts of convex ring a outside convex ring b, cut along b's edges, rounded
// to internal units, slivers dropped; every point carries a's first tag.
std::vector<IRing> convex_minus(const IRing& a, const IRing& b);

// Convex parts of a concave polygon whose vertex ring has the points `pts`:
// each part a list of positions into pts, in ring order; nullopt when the
// polygon cannot be cut.
std::optional<std::vector<std::vector<size_t>>> convexify(const IRing& pts);

// Pieces of at most 8 vertices of an over-full polygon (positions into pts);
// none when split_cycle is above 6 or the ring is flat.
std::vector<std::vector<size_t>> split8(const IRing& pts, int split_cycle);

// Whether some point lies more than 4 internal units off the line through its
// two predecessors (the points taken as a cyclic sequence).
bool not_flat(const IRing& pts);

// Near-vertex pass: for every boundary-line end point that lies within the
// near tolerance of another polygon's boundary edge (and away from its ends),
// the rewritten ring (world units) of the polygon owning that edge, as
// (polygon number, ring), in the order the polygons got their first
// insertion.
std::vector<std::pair<size_t, Ring>> heal(const std::vector<Geo>& geos, const std::vector<Pt>& vertices,
                                          const std::vector<Line>& lines, const Options& options);

} // namespace mapgeom
