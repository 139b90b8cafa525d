// Fuzz entry point: the bytes as node data of a small map (the first byte
// picks the form: a signature for extended and GL nodes, else the standard
// SEGS/SSECTORS/NODES split), then the BSP walk and the point query.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "conv/level.h"
#include "doommap.h"
#include "wad.h"

namespace {

doommap::DoomMap small_map() {
    doommap::DoomMap m;
    m.vertices = {{0, 0}, {64, 0}, {128, 0}, {128, 128}, {64, 128}, {0, 128}};
    const int64_t lines[][4] = {{0, 5, 0, 65535}, {5, 4, 1, 65535}, {1, 0, 2, 65535}, {4, 3, 3, 65535},
                                {3, 2, 4, 65535}, {2, 1, 5, 65535}, {1, 4, 6, 7}};
    for (const auto& l : lines) {
        doommap::Line d;
        d.v1 = l[0];
        d.v2 = l[1];
        d.front = l[2];
        d.back = l[3];
        m.lines.push_back(d);
    }
    for (int64_t s : {0, 0, 0, 1, 1, 1, 1, 0}) {
        doommap::Side sd;
        sd.sector = s;
        m.sides.push_back(sd);
    }
    m.sectors.resize(2);
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const doommap::DoomMap map = small_map();
    if (size == 0) {
        return 0;
    }
    static constexpr std::string_view SIGS[] = {"XNOD", "ZNOD", "XGLN", "XGL2",
                                                "XGL3", "ZGLN", "ZGL2", "ZGL3"};
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    wad::Lumps lumps;
    if (data[0] < 8) {
        lumps = {{"NODES", std::string(SIGS[data[0]]) + std::string(rest)}};
    } else {
        const size_t third = rest.size() / 3;
        lumps = {{"SEGS", std::string(rest.substr(0, third))},
                 {"SSECTORS", std::string(rest.substr(third, third))},
                 {"NODES", std::string(rest.substr(2 * third))}};
    }
    auto in = conv::level::MapIn::create(map, lumps, false);
    if (in) {
        (void)in->cells();
        for (double x : {-10.0, 10.0, 64.0, 100.0}) {
            (void)in->sector_at(x, 50);
        }
    }
    return 0;
}
