// Exact planar geometry of a level's floor in piece space: the arrangement of
// the level's lines (exact rational cut points rounded to the integer grid at
// the end), its faces and holes, and the integer kernels the later stages
// reuse. Stage files live in src/planar/. Every function here is pure and may
// be called from any worker thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <gmpxx.h>
#include <map>
#include <optional>
#include <utility>
#include <vector>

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

} // namespace planar
