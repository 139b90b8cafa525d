// Times the level input on every Freedoom map: reading the node lumps, the
// BSP walk that gives the subsector cells, and the floor pieces (exact and
// BSP way) at scale 16; tells which way each map's floor takes.
#include <chrono>
#include <cstdio>
#include <string>

#include "../tests/level_maps.h"
#include "conv/level/steps.h"
#include "conv/py.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void out(const std::string& s) {
    std::fputs(s.c_str(), stdout);
}

std::string ms(double seconds) {
    return conv::py::fixed(seconds * 1000, 2) + " ms";
}

} // namespace

int main() {
    using conv::py::utos;
    double t_read = 0, t_cells = 0, t_floors = 0;
    size_t maps = 0, exact = 0;
    for (const auto& wad : lvtest::freedoom()) {
        for (const auto& lm : wad.maps) {
            const double t0 = now();
            auto in = conv::level::MapIn::create(lm.map, lm.lumps, lm.udmf);
            const double t1 = now();
            if (!in) {
                out(lm.name + ": " + in.error() + "\n");
                continue;
            }
            const auto cells = in->cells();
            const double t2 = now();
            conv::level::Extras extras;
            conv::level::Opts opts;
            conv::level::Ctx ctx;
            conv::level::Work w(lm.name, *in, extras, opts, ctx);
            w.frame = *conv::level::frame_of(lm.map, 16, false, false);
            conv::level::sector_neighbours(w);
            conv::level::polyobject_sectors(w);
            conv::level::floor_pieces(w);
            const double t3 = now();
            t_read += t1 - t0;
            t_cells += t2 - t1;
            t_floors += t3 - t2;
            ++maps;
            exact += w.exact_pieces ? 1 : 0;
            out(lm.name + " subsectors " + utos(in->subsectors.size()) + " cells " + utos(cells.size()) +
                " read " + ms(t1 - t0) + " cells " + ms(t2 - t1) + " floors " + ms(t3 - t2) + " (" +
                (w.exact_pieces ? "exact" : "bsp") + ", " + utos(w.pieces.size()) + " pieces)\n");
        }
    }
    out("maps " + utos(maps) + ": read " + ms(t_read) + ", cells " + ms(t_cells) + ", floors " +
        ms(t_floors) + ", exact pieces on " + utos(exact) + "\n");
    return maps == 0 ? 1 : 0;
}
