// Walls of a level: the hypotenuse rule every length uses, and the wall
// model of custom-texture levels, a compact copy of the Doom map from which
// the wall function answers each wall section of the finished mesh with the
// texture of the Doom side under it, lined up as in Doom.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "conv/looks.h"
#include "conv/mapbuild.h"
#include "result.h"

namespace walls {

// ---- hypotenuse ---------------------------------------------------------------

// sqrt(a² + b²) by a fixed sequence of double operations, so that lengths are
// bit-identical everywhere: m = max(|a|, |b|); 0 or infinity gives m; a NaN
// gives infinity when the other is infinite, else NaN.
double py_hypot(double a, double b);

// ---- wall model -----------------------------------------------------------------

// (shape, transfer) of a texture.
using Tex = std::pair<int64_t, int64_t>;
// A point in Doom map units.
using DPt = std::pair<double, double>;

// One Doom line; a side of -1 is none.
struct Line {
    int64_t v1 = 0, v2 = 0;
    int64_t flags = 0;
    int64_t special = 0;
    int64_t front = -1, back = -1;
};

// Parts of a side, in the order of its offsets and scales.
enum Part { TOP = 0, MID = 1, BOTTOM = 2 };

// One Doom side: per part (top, middle, bottom) its offset and scale, the
// wall looks of its parts and its sector.
struct Side {
    std::array<DPt, 3> offsets{};
    std::array<DPt, 3> scales{DPt{1, 1}, DPt{1, 1}, DPt{1, 1}};
    size_t top = 0, bottom = 0, mid = 0; // indexes into Walls::looks
    int64_t sector = 0;
};

// One working sector: its custom flats, heights (map units) and skies.
struct Sector {
    std::optional<Tex> floor, ceiling;
    double floor_height = 0, ceiling_height = 0;
    bool floor_sky = false, ceiling_sky = false;
};

// One distinct side-part key.
struct WallLook {
    std::optional<conv::looks::Custom> custom;
    bool none = false;   // no texture ("" or "-")
    bool sky = false;    // F_SKY*, SKY1-4, RSKY1-3
    bool liquid = false; // a liquid fall
};

// A polyobject's outline (internal units) and the custom texture of its
// sector's first middle texture.
struct PoRing {
    std::vector<DPt> outline;
    std::optional<Tex> tex;
};

// A polyobject segment (Doom units) with the side and line flags it came from.
struct PoSeg {
    DPt a, b;
    int64_t side = 0;
    int64_t flags = 0;
};

// Which side of a line a wall section lies along.
enum Facing { FRONT, BACK };

struct CellHash {
    size_t operator()(const std::pair<int64_t, int64_t>& k) const {
        return std::hash<int64_t>{}(k.first) * 0x9E3779B97F4A7C15ULL ^ std::hash<int64_t>{}(k.second);
    }
};

// The wall model of one level. Fill every field but the grid, then `make`.
struct Walls {
    std::vector<DPt> vertices;
    std::vector<Line> lines;
    std::vector<Side> sides;
    std::vector<Sector> sectors;
    std::vector<WallLook> looks;
    std::vector<PoRing> po_rings;
    std::vector<PoSeg> po_segs;
    std::unordered_set<int64_t> liquid_sectors;
    std::unordered_map<int64_t, std::pair<bool, double>> line_map; // line -> (wraps, alpha)
    std::unordered_map<int64_t, std::array<Tex, 3>> fallback;      // sector -> full, high, low
    std::unordered_map<int64_t, int64_t> flowing{{0, 34}, {26, 35}, {27, 36}};
    Tex sky{0, 0};
    double S = 1, X0 = 0, Y0 = 0, Z0 = 0;

    // Lines by 64-unit cell of their bounding box, in line order. Lines
    // spanning more than WIDE_CELLS cells are kept in `wide` instead, with
    // their cell box, and searched for every cell in that box.
    std::unordered_map<std::pair<int64_t, int64_t>, std::vector<uint32_t>, CellHash> grid;
    struct Wide {
        uint32_t line;
        int64_t x0, y0, x1, y1;
    };
    std::vector<Wide> wide;

    // The model with its grid. Lines with a coordinate that is not finite
    // are left out of the grid.
    static Walls make(Walls w);

    // The line under the section a-b (Doom points) and the side facing
    // `sector`: the nearest line (within 3 units, the section's middle
    // projecting within 1% of its ends) of the middle's cell, a line of
    // another sector counting 100 units farther; the first of equals.
    std::optional<std::pair<int64_t, Facing>> line_at(int64_t sector, DPt a, DPt b) const;

    // Where that side of the line starts: v1 for the front, v2 for the back.
    DPt ends(int64_t line, Facing side) const;

    // The flowing variant of a transfer mode, or the mode itself.
    int64_t flows(int64_t transfer) const;
};

inline constexpr int64_t WIDE_CELLS = 1024;

// The wall function's answer for sector s: the texture of section "full",
// "high", "low" or "mid" between mesh points p1 and p2 (internal units), no
// texture, or the error "wall kind {}" for another section name.
Result<std::optional<conv::mapbuild::T>> wall(const Walls& w, int64_t s, const conv::mapbuild::Point& p1,
                                              const conv::mapbuild::Point& p2, std::string_view section);

} // namespace walls
