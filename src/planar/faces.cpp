// Faces and holes: the closed boundary rings of the planar graph of the split
// edges, cleaned of antennas, with holes attached to the smallest enclosing
// face of another connected piece.
#include "planar/grid.h"
#include "planar/segs.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "result.h"

namespace planar {

namespace {

// The planar graph of an edge list, neighbours in compressed rows: the
// neighbours of vertex v sit at slots off[v] .. off[v + 1] - 1, in angle order.
struct Graph {
    detail::PointIds ids; // the vertices, numbered: vertex v is ids.keys[v]
    std::vector<uint32_t> off;
    std::vector<uint32_t> nbr;
    // For the slot of v -> w: the position of v in w's neighbour list.
    std::vector<uint32_t> back;
};

// Differences "in 64-bit integers", wrapping as the machine does, without
// signed overflow.
int64_t diff64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

Graph build_graph(const std::vector<Edge>& edges) {
    Graph g;
    g.ids = detail::PointIds(edges.size());
    std::vector<uint32_t> deg;
    std::vector<std::pair<uint32_t, uint32_t>> ends;
    ends.reserve(edges.size());
    auto id = [&](const Pt& p) {
        const uint32_t v = g.ids.id(p);
        if (v == deg.size()) {
            deg.push_back(0);
        }
        return v;
    };
    // Sorted edges come in runs of one first point: it is looked up once a run.
    uint32_t p = 0;
    for (size_t k = 0; k < edges.size(); ++k) {
        const Edge& e = edges[k];
        if (k == 0 || !(e.a == edges[k - 1].a)) {
            p = id(e.a);
        }
        const uint32_t q = id(e.b);
        ++deg[p];
        ++deg[q];
        ends.emplace_back(p, q);
    }
    const size_t nv = g.ids.keys.size();
    g.off.assign(nv + 1, 0);
    for (size_t v = 0; v < nv; ++v) {
        g.off[v + 1] = g.off[v] + deg[v];
    }
    // Each edge fills one slot in either end's row; `mate` pairs them.
    g.nbr.assign(g.off[nv], 0);
    std::vector<uint32_t> mate(g.off[nv]);
    std::vector<uint32_t> fill(g.off.begin(), g.off.end() - 1);
    for (const auto& [p, q] : ends) {
        const uint32_t sp = fill[p]++, sq = fill[q]++;
        g.nbr[sp] = q;
        g.nbr[sq] = p;
        mate[sp] = sq;
        mate[sq] = sp;
    }
    // Angle order, stable on equal angles; `pos` is where each filled slot
    // ends up within its row.
    std::vector<uint32_t> pos(g.nbr.size());
    std::vector<std::pair<double, uint32_t>> tmp;
    for (size_t v = 0; v < nv; ++v) {
        const Pt c = g.ids.keys[v];
        tmp.clear();
        for (uint32_t s = g.off[v]; s < g.off[v + 1]; ++s) {
            const Pt n = g.ids.keys[g.nbr[s]];
            tmp.emplace_back(
                std::atan2(static_cast<double>(diff64(n.y, c.y)), static_cast<double>(diff64(n.x, c.x))), s);
        }
        // Stable insertion sort: rows are short.
        for (size_t k = 1; k < tmp.size(); ++k) {
            const std::pair<double, uint32_t> t = tmp[k];
            size_t j = k;
            for (; j > 0 && t.first < tmp[j - 1].first; --j) {
                tmp[j] = tmp[j - 1];
            }
            tmp[j] = t;
        }
        for (size_t k = 0; k < tmp.size(); ++k) {
            pos[tmp[k].second] = static_cast<uint32_t>(k);
        }
    }
    // Rows rewritten in angle order; the reverse position of slot v -> w is
    // where the edge's slot in w's row went (one slot per neighbour: the
    // edges are unique).
    std::vector<uint32_t> nbr(g.nbr.size());
    g.back.assign(g.nbr.size(), 0);
    for (size_t v = 0; v < nv; ++v) {
        for (uint32_t s = g.off[v]; s < g.off[v + 1]; ++s) {
            const uint32_t at = g.off[v] + pos[s];
            nbr[at] = g.nbr[s];
            g.back[at] = pos[mate[s]];
        }
    }
    g.nbr.swap(nbr);
    return g;
}

std::vector<Ring> trace(const Graph& g) {
    std::vector<Ring> rings;
    Ring walk;
    std::vector<char> traced(g.nbr.size(), 0);
    const size_t nv = g.ids.keys.size();
    for (size_t v = 0; v < nv; ++v) {
        for (uint32_t s0 = g.off[v]; s0 < g.off[v + 1]; ++s0) {
            if (traced[s0]) {
                continue;
            }
            // Traced into a reused buffer: one allocation per ring.
            walk.clear();
            uint32_t from = static_cast<uint32_t>(v);
            uint32_t s = s0;
            while (!traced[s]) {
                traced[s] = 1;
                walk.push_back(g.ids.keys[from]);
                const uint32_t to = g.nbr[s];
                const uint32_t k = g.off[to + 1] - g.off[to];
                const uint32_t i = g.back[s];
                s = g.off[to] + (i == 0 ? k - 1 : i - 1);
                from = to;
            }
            rings.emplace_back(walk.begin(), walk.end());
        }
    }
    return rings;
}

std::vector<uint32_t> component_roots(const Graph& g) {
    const size_t nv = g.ids.keys.size();
    constexpr uint32_t NONE = UINT32_MAX;
    std::vector<uint32_t> root(nv, NONE);
    std::vector<uint32_t> stack;
    for (size_t v = 0; v < nv; ++v) {
        if (root[v] != NONE) {
            continue;
        }
        root[v] = static_cast<uint32_t>(v);
        stack.assign(1, static_cast<uint32_t>(v));
        while (!stack.empty()) {
            uint32_t u = stack.back();
            stack.pop_back();
            for (uint32_t s = g.off[u]; s < g.off[u + 1]; ++s) {
                if (root[g.nbr[s]] == NONE) {
                    root[g.nbr[s]] = static_cast<uint32_t>(v);
                    stack.push_back(g.nbr[s]);
                }
            }
        }
    }
    return root;
}

// Cuts antennas and repeated points out of a traced ring; false when it
// falls below 3 points. Each scan finds the first position that needs a
// removal, exactly as a restart from position 0 after every removal would,
// but skips the positions [1, start) whose neighbourhoods are unchanged since
// they were last found clean; position 0 is always looked at again.
bool clean_ring(Ring& r) {
    if (r.size() < 3) {
        return false;
    }
    enum { NONE, TIP, DUP };
    auto needs = [&r](size_t i) {
        const size_t n = r.size();
        const Pt& prev = r[i == 0 ? n - 1 : i - 1];
        const Pt& next = r[i + 1 == n ? 0 : i + 1];
        if (prev == next) {
            return TIP;
        }
        return prev == r[i] ? DUP : NONE;
    };
    size_t start = 1;
    for (;;) {
        const size_t n = r.size();
        size_t i = 0;
        int kind = needs(0);
        for (size_t k = start; kind == NONE && k < n; ++k) {
            kind = needs(k);
            i = k;
        }
        if (kind == NONE) {
            return true;
        }
        if (kind == TIP) {
            if (n - 2 < 3) {
                return false;
            }
            if (i == n - 1) {
                r.erase(r.begin() + static_cast<ptrdiff_t>(n - 1));
                r.erase(r.begin());
                start = r.size() - 1;
            } else {
                r.erase(r.begin() + static_cast<ptrdiff_t>(i + 1));
                r.erase(r.begin() + static_cast<ptrdiff_t>(i));
                start = i == 0 ? (start > 3 ? start - 2 : 1) : std::max<size_t>(1, i - 1);
            }
        } else {
            if (n - 1 < 3) {
                return false;
            }
            r.erase(r.begin() + static_cast<ptrdiff_t>(i));
            start = i == 0 ? (start > 2 ? start - 1 : 1) : std::max<size_t>(1, i - 1);
        }
    }
}

struct Box {
    int64_t x0, y0, x1, y1;
    __int128 area;
};

} // namespace

bool inside_ring(const Ring& ring, double px, double py) {
    const size_t n = ring.size();
    bool in = false;
    for (size_t i = 0; i < n; ++i) {
        const Pt& a = ring[i == 0 ? n - 1 : i - 1];
        const Pt& b = ring[i];
        const double ay = static_cast<double>(a.y), by = static_cast<double>(b.y);
        if ((py < ay) != (py < by)) {
            double xc =
                (py - ay) * static_cast<double>(diff64(b.x, a.x)) / static_cast<double>(diff64(b.y, a.y)) +
                static_cast<double>(a.x);
            if (px < xc) {
                in = !in;
            }
        }
    }
    return in;
}

std::vector<Ring> faces(const std::vector<Edge>& edges) {
    return trace(build_graph(edges));
}

FaceSet split_faces(const std::vector<Edge>& edges) {
    const Graph g = build_graph(edges);
    std::vector<Ring> rings = trace(g);
    const std::vector<uint32_t> root = component_roots(g);
    auto root_of = [&](const Pt& p) {
        const uint32_t v = g.ids.find(p);
        if (v == UINT32_MAX) {
            fatal("no entry found for key");
        }
        return root[v];
    };

    FaceSet out;
    std::vector<Ring> holes;
    std::vector<Box> boxes;
    for (Ring& r : rings) {
        if (!clean_ring(r)) {
            continue;
        }
        __int128 a = area2(r);
        if (a > 0) {
            out.faces.push_back(std::move(r));
            boxes.push_back(Box{0, 0, 0, 0, a});
        } else if (a < 0) {
            holes.push_back(std::move(r));
        }
    }
    std::vector<detail::IBox> fboxes;
    fboxes.reserve(out.faces.size());
    for (size_t f = 0; f < out.faces.size(); ++f) {
        const Ring& r = out.faces[f];
        Box& b = boxes[f];
        b.x0 = b.x1 = r[0].x;
        b.y0 = b.y1 = r[0].y;
        for (const Pt& p : r) {
            b.x0 = std::min(b.x0, p.x);
            b.x1 = std::max(b.x1, p.x);
            b.y0 = std::min(b.y0, p.y);
            b.y1 = std::max(b.y1, p.y);
        }
        fboxes.push_back(detail::IBox{b.x0, b.y0, b.x1, b.y1});
    }
    // Every face whose box holds a hole's first point is listed in that
    // point's cell, in face order: the smallest enclosing face, the first of
    // equal ones, does not depend on the grid.
    const detail::BoxGrid grid(fboxes);
    for (Ring& h : holes) {
        const Pt p0 = h[0];
        const std::span<const uint32_t> cell = grid.at(p0.x, p0.y);
        if (cell.empty()) {
            continue;
        }
        const uint32_t hroot = root_of(p0);
        const double px = static_cast<double>(p0.x) + 0.01, py = static_cast<double>(p0.y) + 0.003;
        std::optional<uint32_t> best;
        for (uint32_t f : cell) {
            const Box& b = boxes[f];
            if (p0.x < b.x0 || p0.x > b.x1 || p0.y < b.y0 || p0.y > b.y1) {
                continue;
            }
            if (root_of(out.faces[f][0]) == hroot) {
                continue;
            }
            if (!inside_ring(out.faces[f], px, py)) {
                continue;
            }
            if (!best || b.area < boxes[*best].area) {
                best = f;
            }
        }
        if (!best) {
            continue;
        }
        auto [it, fresh] = out.holes.try_emplace(*best);
        if (fresh) {
            out.holed.push_back(*best);
        }
        it->second.push_back(std::move(h));
    }
    return out;
}

} // namespace planar
