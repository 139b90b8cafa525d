// The extent of a map and the scale that fits it into the engine's world.
#include "doommap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace doommap {

Extent extent(const DoomMap& map) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Extent e{nan, nan, nan, nan};
    // fmin and fmax pass over NaN coordinates.
    for (const Vertex& v : map.vertices) {
        e.min_x = std::fmin(e.min_x, v.x);
        e.max_x = std::fmax(e.max_x, v.x);
        e.min_y = std::fmin(e.min_y, v.y);
        e.max_y = std::fmax(e.max_y, v.y);
    }
    if (!map.sectors.empty()) {
        e.lowest = e.highest = map.sectors[0].floor_h;
        for (const Sector& s : map.sectors) {
            e.lowest = std::min({e.lowest, s.floor_h, s.ceil_h});
            e.highest = std::max({e.highest, s.floor_h, s.ceil_h});
        }
    }
    // Heights are 64-bit: their span is taken without overflow.
    const double z_span = static_cast<double>(static_cast<__int128>(e.highest) - e.lowest);
    double reach = 1.0;
    for (double span : {e.max_x - e.min_x, e.max_y - e.min_y, z_span}) {
        reach = std::fmax(reach, span);
    }
    e.fit = 62000.0 / reach;
    return e;
}

} // namespace doommap
