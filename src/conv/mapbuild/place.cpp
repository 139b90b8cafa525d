// Object placement: the output polygon under a world point, through a lazily
// built grid of the polygons' bounding boxes.
#include <algorithm>

#include "conv/mapbuild.h"
#include "conv/py.h"

namespace conv::mapbuild {

namespace {

int64_t place_cell(int64_t v) {
    return v >> 12;
} // floor division by 4096

} // namespace

Result<size_t> Builder::locate(double x, double y, int64_t layer) {
    if (!place_index) {
        auto& index = place_index.emplace();
        for (size_t k = 0; k < polygon_map.size(); ++k) {
            const Poly& p = polygons[polygon_map[k]];
            if (p.vertices.empty()) {
                continue;
            }
            int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
            for (size_t v : p.vertices) {
                const Point& q = points.at(v);
                x0 = std::min(x0, q.x);
                x1 = std::max(x1, q.x);
                y0 = std::min(y0, q.y);
                y1 = std::max(y1, q.y);
            }
            for (int64_t cx = place_cell(x0); cx <= place_cell(x1); ++cx) {
                for (int64_t cy = place_cell(y0); cy <= place_cell(y1); ++cy) {
                    index[Cell3{p.layer, cx, cy}].push_back(k);
                }
            }
        }
    }
    const int64_t X = conv::py::round_i64(x * 1024.0);
    const int64_t Y = conv::py::round_i64(y * 1024.0);
    auto it = place_index->find(Cell3{layer, place_cell(X), place_cell(Y)});
    if (it != place_index->end()) {
        for (size_t k : it->second) {
            const std::vector<size_t>& vs = polygons[polygon_map[k]].vertices;
            bool inside = true;
            for (size_t i = 0; i < vs.size() && inside; ++i) {
                const Point& a = points[vs[i]];
                const Point& b = points[vs[(i + 1) % vs.size()]];
                // 128 bits: a saturated query point must not overflow.
                const __int128 c = static_cast<__int128>(b.x - a.x) * (static_cast<__int128>(Y) - a.y) -
                                   static_cast<__int128>(b.y - a.y) * (static_cast<__int128>(X) - a.x);
                inside = c >= 0;
            }
            if (inside) {
                return k;
            }
        }
    }
    return err("BuildError: no polygon at " + conv::py::repr(x) + "," + conv::py::repr(y) + " layer " +
               conv::py::itos(layer));
}

} // namespace conv::mapbuild
