// Times mesh finishing on a 100 x 100 jittered grid of quads in which every
// third cell is split in two, leaving T-junctions and near-miss vertices on
// its neighbours. Usage: bench_mapgeom [grid size] [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "mapgeom.h"

namespace {

using XY = std::pair<int64_t, int64_t>;

int64_t uni(std::mt19937_64& g, int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(g() % static_cast<uint64_t>(hi - lo + 1));
}

mapgeom::Ring ring(std::initializer_list<XY> pts) {
    mapgeom::Ring r;
    for (auto [x, y] : pts) {
        r.push_back({static_cast<double>(x) / 1024.0, static_cast<double>(y) / 1024.0, 0});
    }
    return r;
}

std::vector<mapgeom::Ring> grid(int n, int64_t cell) {
    std::mt19937_64 g(42);
    std::vector<std::vector<XY>> c(n + 1, std::vector<XY>(n + 1));
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= n; ++j) {
            c[i][j] = {2 * ((i * cell + uni(g, -cell / 5, cell / 5)) / 2),
                       2 * ((j * cell + uni(g, -cell / 5, cell / 5)) / 2)};
        }
    }
    std::vector<mapgeom::Ring> out;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            XY a = c[i][j], b = c[i + 1][j], d = c[i + 1][j + 1], e = c[i][j + 1];
            if ((i * n + j) % 3 == 1) {
                XY m1{(a.first + b.first) / 2, (a.second + b.second) / 2};
                XY m2{(e.first + d.first) / 2, (e.second + d.second) / 2 + ((i + j) % 2 == 0 ? 2 : 0)};
                out.push_back(ring({a, m1, m2, e}));
                out.push_back(ring({m1, b, d, m2}));
            } else {
                out.push_back(ring({a, b, d, e}));
            }
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 100;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::vector<mapgeom::Ring> rings = grid(n, 8192);
    double best = 1e300;
    size_t polys = 0, lines = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        mapgeom::Output o = mapgeom::build(rings, mapgeom::Options{48, 2});
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
        polys = o.polygons.size();
        lines = o.lines.size();
    }
    std::printf("mapgeom::build %dx%d grid: %zu rings -> %zu polygons, %zu lines; best of %d: %.1f ms\n", n,
                n, rings.size(), polys, lines, runs, best * 1000);
    return 0;
}
