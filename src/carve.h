// Carving of floor pieces by convex regions, and the engine's polygon limits
// (at most 8 vertices, no slivers). Piece-space coordinates; pure functions,
// safe on any worker thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "planar.h"

namespace carve {

// A point of a region or fragment ring (piece space, not rounded).
struct DP {
    double x, y;
    bool operator==(const DP&) const = default;
};

// A convex ring of either orientation with the id its inside is handed to.
// Fewer than 3 points cut nothing, but the id still counts as a region id.
struct Region {
    std::vector<DP> ring;
    uint64_t id;
};

// The ring itself when it has at most 8 points, else parts of at most 8 cut
// along diagonals (best smaller half first); parts of area below 32 are left
// out, so the result may be empty.
std::vector<planar::Ring> split8(const planar::Ring& ring);

// The ring without repeated consecutive points; none when fewer than 3 remain,
// the perimeter is 0, or it is a sliver (2 * area / perimeter < 3).
std::optional<planar::Ring> fix_convex(const planar::Ring& ring);

// Each piece cut by the regions it overlaps: the part inside a region gets
// the region's id, the rest keeps the piece's id; pieces of a region id are
// never cut. Neighbouring rings get the new vertices inserted into their
// edges, and the rings that gain vertices pass through split8 and fix_convex.
// Zero-length edges of a region (repeated points) cut nothing.
std::vector<planar::Piece> carve(const std::vector<planar::Piece>& pieces,
                                 const std::vector<Region>& regions);

} // namespace carve
