// Object placement: the output polygon under a world point, through a lazily
// built grid of the polygons' bounding boxes.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "conv/mapbuild.h"
#include "conv/py.h"

namespace conv::mapbuild {

namespace {

using i128 = __int128;

int64_t place_cell(int64_t v) {
    return v >> 12;
} // floor division by 4096

// Whether the vertex points of a ring all lie on one line (one point counts),
// or some coordinate of its box (x0, x1, y0, y1) is too large for the exact
// test below; such a ring's inside test may pass outside its box.
bool flat_ring(const std::vector<size_t>& vs, const std::vector<Point>& points,
               const std::array<int64_t, 4>& box) {
    constexpr int64_t LIMIT = int64_t{1} << 61;
    if (box[0] <= -LIMIT || box[1] >= LIMIT || box[2] <= -LIMIT || box[3] >= LIMIT) {
        return true;
    }
    const Point& o = points[vs[0]];
    const Point* d = nullptr;
    for (size_t v : vs) {
        const Point& q = points[v];
        if (d == nullptr) {
            if (q.x != o.x || q.y != o.y) {
                d = &q;
            }
            continue;
        }
        const i128 c =
            static_cast<i128>(d->x - o.x) * (q.y - o.y) - static_cast<i128>(d->y - o.y) * (q.x - o.x);
        if (c != 0) {
            return false;
        }
    }
    return true;
}

void build_place_index(Builder& b) {
    PlaceIndex& index = b.place_index.emplace();
    const size_t n = b.polygon_map.size();
    index.box.resize(n);
    std::vector<GridBox> boxes;
    boxes.reserve(n);
    int64_t gx0 = INT64_MAX, gx1 = INT64_MIN, gy0 = INT64_MAX, gy1 = INT64_MIN;
    for (size_t k = 0; k < n; ++k) {
        const Poly& p = b.polygons[b.polygon_map[k]];
        index.box[k].layer = p.layer;
        if (p.vertices.empty()) {
            continue;
        }
        int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
        for (size_t v : p.vertices) {
            const Point& q = b.points.at(v);
            x0 = std::min(x0, q.x);
            x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y);
            y1 = std::max(y1, q.y);
        }
        if (flat_ring(p.vertices, b.points, {x0, x1, y0, y1})) {
            index.flat.push_back(k);
            index.cells.push_back({place_cell(x0), place_cell(x1), place_cell(y0), place_cell(y1)});
            continue;
        }
        if (k > UINT32_MAX) {
            fatal("too many output polygons for the placement index");
        }
        boxes.push_back(GridBox{x0, y0, x1, y1, static_cast<uint32_t>(k)});
        index.box[k] = {x0, x1, y0, y1, p.layer};
        gx0 = std::min(gx0, x0);
        gx1 = std::max(gx1, x1);
        gy0 = std::min(gy0, y0);
        gy1 = std::max(gy1, y1);
    }
    // About one cell per polygon: a cell then holds the few polygons of its
    // neighbourhood at any level size.
    index.grid = make_grid(gx0, gy0, gx1, gy1, boxes.size(), boxes);
}

// The first output polygon of `layer` holding the internal point (X, Y), or
// none.
std::optional<size_t> find_polygon(const Builder& bl, const PlaceIndex& index, int64_t X, int64_t Y,
                                   int64_t layer) {
    auto inside = [&](size_t k) {
        const std::vector<size_t>& vs = bl.polygons[bl.polygon_map[k]].vertices;
        for (size_t i = 0; i < vs.size(); ++i) {
            const Point& a = bl.points[vs[i]];
            const Point& b = bl.points[vs[(i + 1) % vs.size()]];
            // 128 bits: a saturated query point must not overflow.
            const i128 c = static_cast<i128>(b.x - a.x) * (static_cast<i128>(Y) - a.y) -
                           static_cast<i128>(b.y - a.y) * (static_cast<i128>(X) - a.x);
            if (c < 0) {
                return false;
            }
        }
        return true;
    };
    // The first in polygon-map order of the grid's candidates and the
    // polygons kept apart, both ascending.
    const std::span<const uint32_t> cand = grid_cell(index.grid, X, Y);
    const int64_t cx = place_cell(X), cy = place_cell(Y);
    size_t i = 0, j = 0;
    while (i < cand.size() || j < index.flat.size()) {
        if (j == index.flat.size() || (i < cand.size() && cand[i] < index.flat[j])) {
            const size_t k = cand[i++];
            // The box test first: it needs no look at the polygon record.
            const PlaceIndex::Box& bx = index.box[k];
            if (bx.layer == layer && bx.x0 <= X && X <= bx.x1 && bx.y0 <= Y && Y <= bx.y1 && inside(k)) {
                return k;
            }
            continue;
        }
        const size_t k = index.flat[j];
        const std::array<int64_t, 4>& c = index.cells[j++];
        if (index.box[k].layer == layer && c[0] <= cx && cx <= c[1] && c[2] <= cy && cy <= c[3] && inside(k)) {
            return k;
        }
    }
    return std::nullopt;
}

} // namespace

size_t PlaceIndex::QueryHash::operator()(const Query& q) const {
    auto mix = [](uint64_t z) {
        z += 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };
    return static_cast<size_t>(
        mix(mix(mix(static_cast<uint64_t>(q.x)) ^ static_cast<uint64_t>(q.y)) ^ static_cast<uint64_t>(q.layer)));
}

Result<size_t> Builder::locate(double x, double y, int64_t layer) {
    if (!place_index) {
        build_place_index(*this);
    }
    PlaceIndex& index = *place_index;
    const int64_t X = conv::py::round_i64(x * 1024.0);
    const int64_t Y = conv::py::round_i64(y * 1024.0);
    // The answer depends on the internal point and the layer only (the text
    // of the error on the world point too: errors are not kept).
    const PlaceIndex::Query query{X, Y, layer};
    if (const auto it = index.answers.find(query); it != index.answers.end()) {
        return it->second;
    }
    const std::optional<size_t> found = find_polygon(*this, index, X, Y, layer);
    if (!found) {
        return err("BuildError: no polygon at " + conv::py::repr(x) + "," + conv::py::repr(y) + " layer " +
                   conv::py::itos(layer));
    }
    index.answers.emplace(query, *found);
    return *found;
}

} // namespace conv::mapbuild
