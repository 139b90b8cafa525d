// Times the exact floor geometry on every map of the Freedoom IWADs: the
// splitting of the lines (piece space at scale 16) and the faces.
#include <chrono>
#include <cstdio>
#include <string>

#include "conv/py.h"
#include "planar.h"
#include "../tests/testmaps.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void out(const std::string& s) { std::fputs(s.c_str(), stdout); }

} // namespace

int main() {
    using conv::py::fixed;
    using conv::py::utos;
    double total_split = 0;
    size_t maps = 0;
    for (const char* path : testmaps::FREEDOOM) {
        auto wad = testmaps::read_file(path);
        if (!wad) {
            continue;
        }
        for (const testmaps::Map& m : testmaps::read_maps(*wad)) {
            std::vector<std::pair<planar::RPt, planar::RPt>> segs;
            for (const auto& l : m.lines) {
                planar::Pt a = planar::to_piece(m.verts.at(l.v1).x, m.verts.at(l.v1).y, 16.0, 0.0, 0.0);
                planar::Pt b = planar::to_piece(m.verts.at(l.v2).x, m.verts.at(l.v2).y, 16.0, 0.0, 0.0);
                segs.push_back({planar::RPt{planar::Q(static_cast<long>(a.x)), planar::Q(static_cast<long>(a.y))},
                                planar::RPt{planar::Q(static_cast<long>(b.x)), planar::Q(static_cast<long>(b.y))}});
            }
            const double t0 = now();
            std::vector<planar::Edge> edges = planar::edges_of(segs);
            const double t1 = now();
            planar::FaceSet fs = planar::split_faces(edges);
            const double t2 = now();
            total_split += t2 - t0;
            ++maps;
            out(m.name + " lines " + utos(m.lines.size()) + " edges " + utos(edges.size()) + " faces " +
                utos(fs.faces.size()) + " split " + fixed((t1 - t0) * 1000, 2) + " ms faces " +
                fixed((t2 - t1) * 1000, 2) + " ms\n");
        }
    }
    out("maps " + utos(maps) + " splitting and faces " + fixed(total_split * 1000, 1) + " ms\n");
    return maps == 0 ? 1 : 0;
}
