// Exact planar geometry of a level's floor in piece space: the arrangement of
// the level's lines (exact rational cut points rounded to the integer grid at
// the end), its faces and holes, and the integer kernels the later stages
// reuse. Stage files live in src/planar/. Every function here is pure and may
// be called from any worker thread.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <gmpxx.h>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bsp.h"

namespace planar {

// ---- exact numbers ------------------------------------------------------------

using Q = mpq_class;

// GMP has no 128-bit constructor or accessor.
mpz_class mpz_of(__int128 v);
// The value when it fits the signed 128-bit range.
std::optional<__int128> i128_of(const mpz_class& z);
// Rational num / den, reduced (den != 0).
Q q_of(__int128 num, __int128 den);

// Nearest integer, ties to even; stops the run with "coordinate out of range"
// when the result does not fit 64 bits.
int64_t round_even(const Q& r);
// floor(r / 256): the broad-phase cell number of a coordinate. A result beyond
// 64 bits is an internal failure.
int64_t floor_div(const Q& r);

// ---- points, edges and rings --------------------------------------------------

// Exact point in piece space; ordered by x, then y.
struct RPt {
    Q x, y;
};
bool operator==(const RPt& a, const RPt& b);
std::strong_ordering operator<=>(const RPt& a, const RPt& b);

// A point with whole coordinates in the signed 128-bit range.
struct I2 {
    __int128 x, y;
    bool operator==(const I2&) const = default;
};

// Both coordinates when they are whole numbers that fit 128 bits.
std::optional<I2> as_int(const RPt& p);

// Integer point of piece space.
struct Pt {
    int64_t x, y;
    bool operator==(const Pt&) const = default;
    auto operator<=>(const Pt&) const = default;
};

// Integer edge: a < b, never equal. Lists are ordered by (a, b).
struct Edge {
    Pt a, b;
    bool operator==(const Edge&) const = default;
    auto operator<=>(const Edge&) const = default;
};

// Closed implicitly from the last point back to the first.
using Ring = std::vector<Pt>;

// Piece-space point of a map point: X = round(s * (x - ox)),
// Y = round(-((y - oy) * s)), halves to even, saturating (NaN gives 0).
Pt to_piece(double x, double y, double scale, double ox, double oy);

// Twice the signed area (positive: counterclockwise with Y up), exact.
__int128 area2(const Ring& ring);
// No vertex turns clockwise (straight and repeated points pass).
bool convex(const Ring& ring);

// Even-odd test of the point (px, py) against an integer ring (a point on a
// crossing's right counts as outside).
bool inside_ring(const Ring& ring, double px, double py);

// ---- segment splitting ----------------------------------------------------------

// A segment prepared for splitting: a < b in point order.
struct Seg {
    RPt a, b;
    std::optional<I2> ai, bi;
};

// Values t in [0, 1] along a segment, increasing, each once, holding 0 and 1.
using SplitSet = std::vector<Q>;

// One split set per segment, same order: every point where another segment
// touches or crosses it.
std::vector<SplitSet> split_segments(const std::vector<Seg>& segs);

// The sorted unique integer edges of the arrangement of the segments.
std::vector<Edge> edges_of(const std::vector<std::pair<RPt, RPt>>& segments);

// ---- faces and holes ------------------------------------------------------------

struct FaceSet {
    // Counterclockwise rings in traced order; a face's index is its position.
    std::vector<Ring> faces;
    // Hole rings (clockwise) of each face that received any.
    std::map<std::size_t, std::vector<Ring>> holes;
    // Keys of `holes` in the order each face received its first hole.
    std::vector<std::size_t> holed;
};

// The closed boundary rings of the graph of a sorted unique edge list, before
// cleaning, in traced order.
std::vector<Ring> faces(const std::vector<Edge>& edges);

// Faces of the graph with each hole attached to the smallest enclosing face
// of another connected piece; antennas cut out, unplaced holes dropped.
FaceSet split_faces(const std::vector<Edge>& edges);

// ---- hole bridging and ear clipping ---------------------------------------------

// Joins the (clockwise) holes into the (counterclockwise) face ring through
// bridge edges; none when some hole's ray meets no edge of the ring.
std::optional<Ring> bridge(const Ring& face, const std::vector<Ring>& holes);

// A triangle as three indices into the clipped ring: previous corner, clipped
// corner, next corner.
using Tri = std::array<std::size_t, 3>;

// Triangles of a ring by ear clipping, exact; none when a ring has neither an
// ear nor a straight corner left.
std::optional<std::vector<Tri>> ear_clip(const Ring& ring);

// ---- piece merging --------------------------------------------------------------

// Polygons by number (0, 1, ... in order of creation) with their cell ids;
// merging clears the rings of the numbers it merges away.
struct PolyTable {
    std::vector<Ring> rings;
    std::vector<uint64_t> ids;
    std::vector<char> alive;
};

// Joins neighbouring polygons of one id, longest shared edge first, while the
// result is convex, has no repeated point, non-zero area and at most
// `max_verts` points. A merged polygon keeps the lower number and its id.
void merge(PolyTable& table, std::size_t max_verts);

// ---- planar pieces --------------------------------------------------------------

// A BSP cell: a convex polygon in map units and the id pieces found in it carry.
struct Cell {
    uint64_t id;
    bsp::Poly poly;
};

struct Input {
    bsp::Poly verts;                                  // map units
    std::vector<std::pair<uint32_t, uint32_t>> lines; // indices into verts
    std::vector<Cell> cells;
    double scale = 1.0; // piece units per map unit
    double ox = 0.0, oy = 0.0;
    std::size_t max_verts = 8; // level conversion always merges up to 8
};

// A convex ring of piece space with the id of its sector or cell.
struct Piece {
    Ring ring;
    uint64_t id;
    bool operator==(const Piece&) const = default;
};

// The cells filed in a grid of 128-map-unit squares, with each cell's
// extent (map units) for a quick rejection; NaN-free cells only (others get
// an infinite one). The x bounds are widened by far more than the rounding
// of the even-odd test's crossing points. The squares' lists sit in one
// array: square s lists items[off[s] .. off[s + 1]), in increasing cell
// index. Squares are numbered column by column over the box of the filed
// ones (sx0, sy0, nx by ny) when that box is small next to the filings;
// otherwise `keys` holds the filed squares, sorted, and s is the position.
struct CellIndex {
    struct Extent {
        double y0, y1, x0, x1;
    };
    int64_t sx0 = 0, sy0 = 0;
    uint64_t nx = 0, ny = 0;
    std::vector<std::pair<int64_t, int64_t>> keys;
    std::vector<uint32_t> off{0};
    std::vector<uint32_t> items;
    std::vector<Extent> extent;
};
CellIndex cell_index(const Input& in);
// The id of the first cell (in input order) whose even-odd test holds the map
// point of the piece-space point (X, Y).
std::optional<uint64_t> cell_at(const CellIndex& index, const Input& in, double X, double Y);

// The floor area covered by the cells, cut along the level's lines into
// convex counterclockwise pieces of at most `max_verts` points, each tagged
// with the cell under it; faces that cannot be triangulated are replaced by
// the cells inside them (in the cells' own point order). Never fails; the
// result may cover less than the cells. A line index outside `verts` is an
// internal failure ("line vertex index out of range").
std::vector<Piece> planar_pieces(const Input& in);

} // namespace planar
