// Times the exact floor geometry on every map of the Freedoom IWADs: the
// splitting of the lines (piece space at scale 16) and the faces, then the
// whole planar pieces, and tells which maps take the exact pieces (area
// within 1 % of the cells').
#include <chrono>
#include <cstdio>
#include <string>

#include "../tests/testmaps.h"
#include "conv/py.h"
#include "planar.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void out(const std::string& s) {
    std::fputs(s.c_str(), stdout);
}

} // namespace

int main() {
    using conv::py::fixed;
    using conv::py::utos;
    double total_split = 0, total_pieces = 0;
    size_t maps = 0, exact = 0;
    for (const auto& [file, wad_maps] : testmaps::freedoom_maps()) {
        for (const testmaps::Map& m : wad_maps) {
            std::vector<std::pair<planar::RPt, planar::RPt>> segs;
            for (const auto& l : m.lines) {
                planar::Pt a = planar::to_piece(m.verts.at(l.v1).x, m.verts.at(l.v1).y, 16.0, 0.0, 0.0);
                planar::Pt b = planar::to_piece(m.verts.at(l.v2).x, m.verts.at(l.v2).y, 16.0, 0.0, 0.0);
                segs.push_back(
                    {planar::RPt{planar::Q(static_cast<long>(a.x)), planar::Q(static_cast<long>(a.y))},
                     planar::RPt{planar::Q(static_cast<long>(b.x)), planar::Q(static_cast<long>(b.y))}});
            }
            const double t0 = now();
            std::vector<planar::Edge> edges = planar::edges_of(segs);
            const double t1 = now();
            planar::FaceSet fs = planar::split_faces(edges);
            const double t2 = now();
            total_split += t2 - t0;
            ++maps;
            const planar::Input in = testmaps::planar_input(m, 16.0);
            const double t3 = now();
            std::vector<planar::Piece> pieces = planar::planar_pieces(in);
            const double t4 = now();
            total_pieces += t4 - t3;
            const double ratio = testmaps::pieces_area(pieces, in.scale) / testmaps::cells_area(in);
            const bool taken = std::fabs(ratio - 1) < 0.01;
            exact += taken;
            out(file + " " + m.name + " lines " + utos(m.lines.size()) + " edges " + utos(edges.size()) + " faces " +
                utos(fs.faces.size()) + " split " + fixed((t1 - t0) * 1000, 2) + " ms faces " +
                fixed((t2 - t1) * 1000, 2) + " ms pieces " + utos(pieces.size()) + " in " +
                fixed((t4 - t3) * 1000, 2) + " ms area ratio " + fixed(ratio, 5) +
                (taken ? " exact" : " BSP") + "\n");
        }
    }
    out("maps " + utos(maps) + " splitting and faces " + fixed(total_split * 1000, 1) +
        " ms, planar pieces " + fixed(total_pieces * 1000, 1) + " ms, exact pieces taken on " + utos(exact) +
        "\n");
    return maps == 0 ? 1 : 0;
}
