// Piece merging: neighbouring polygons of one id joined greedily, longest
// shared edge first, while the result stays convex and within the vertex limit.
#include "planar.h"
#include "planar/segs.h"

#include <algorithm>
#include <tuple>

#include "result.h"

namespace planar {

namespace {

// An edge with its smaller end first.
struct EdgeKey {
    Pt a, b;
    bool operator==(const EdgeKey&) const = default;
};

size_t edge_key_hash(const EdgeKey& e) {
    uint64_t h = static_cast<uint64_t>(e.a.x) * 0x9E3779B97F4A7C15ull;
    for (int64_t v : {e.a.y, e.b.x, e.b.y}) {
        h = (h ^ static_cast<uint64_t>(v)) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
    }
    return static_cast<size_t>(h);
}

struct Candidate {
    __int128 len2;
    Pt a, b;
    uint32_t ab, ba; // the numbers of the edge a -> b and of its reverse
    uint64_t group;  // the polygons' id, or 0 for all (see below)
};

// Rings here are short (at most the vertex limit): pairwise, no copy.
bool has_repeat(const Ring& r) {
    for (size_t i = 1; i < r.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (r[i] == r[j]) {
                return true;
            }
        }
    }
    return false;
}

size_t first_pos(const Ring& r, const Pt& p) {
    return static_cast<size_t>(std::find(r.begin(), r.end(), p) - r.begin());
}

} // namespace

void merge(PolyTable& t, std::size_t max_verts) {
    const size_t count = t.rings.size();
    if (t.ids.size() != count || t.alive.size() != count) {
        fatal("no entry found for key");
    }
    // Every directed edge of a live ring gets a number once; joins only
    // ever hand on edges of the two rings they join, so from then on the
    // owners are looked up by number. `edge_of` holds the number of each
    // ring edge (ring p's edge k at first[p] + k). An edge and its reverse
    // share one key, the edge with its smaller end first, whose number u
    // gives them 2u (from the smaller end) and 2u + 1: one lookup finds
    // both. Which numbers the edges get changes nothing else: the
    // candidates are put in a total order below.
    size_t edges = 0;
    for (size_t p = 0; p < count; ++p) {
        edges += t.alive[p] ? t.rings[p].size() : 0;
    }
    constexpr uint32_t NONE = UINT32_MAX;
    // Most edges of a level's triangles are shared: about one key for two.
    detail::Ids<EdgeKey, edge_key_hash> ids(edges / 2 + edges / 8 + 16);
    std::vector<uint32_t> owner; // by number; NONE when absent or erased
    owner.reserve(2 * ids.keys.capacity());
    std::vector<uint32_t> edge_of;
    edge_of.reserve(2 * edges);
    std::vector<size_t> first(count, 0);
    // Owner of every directed edge; a later polygon overwrites.
    bool shared_edge = false; // some directed edge lies in two polygons
    for (size_t p = 0; p < count; ++p) {
        if (!t.alive[p]) {
            continue;
        }
        const Ring& r = t.rings[p];
        first[p] = edge_of.size();
        for (size_t i = 0; i < r.size(); ++i) {
            const Pt& a = r[i];
            const Pt& b = r[i + 1 == r.size() ? 0 : i + 1];
            const bool back = b < a;
            const uint32_t u = ids.id(back ? EdgeKey{b, a} : EdgeKey{a, b});
            if (2 * size_t(u) == owner.size()) {
                owner.push_back(NONE);
                owner.push_back(NONE);
            }
            const uint32_t e = 2 * u + (back ? 1 : 0);
            shared_edge = shared_edge || (owner[e] != NONE && owner[e] != p);
            owner[e] = static_cast<uint32_t>(p);
            edge_of.push_back(e);
        }
    }
    // Shared edges of one id, sorted descending by (squared length, a, b), a total order.
    // Each is taken from the side of the lower-numbered polygon.
    std::vector<Candidate> cands;
    for (uint32_t u = 0; u < ids.keys.size(); ++u) {
        const uint32_t p0 = owner[2 * u], p1 = owner[2 * u + 1];
        if (p0 == NONE || p1 == NONE || p0 == p1 || t.ids[p0] != t.ids[p1]) {
            continue;
        }
        const EdgeKey& d = ids.keys[u];
        const __int128 dx = __int128(d.a.x) - d.b.x, dy = __int128(d.a.y) - d.b.y;
        if (p0 < p1) {
            cands.push_back(Candidate{dx * dx + dy * dy, d.a, d.b, 2 * u, 2 * u + 1, 0});
        } else {
            cands.push_back(Candidate{dx * dx + dy * dy, d.b, d.a, 2 * u + 1, 2 * u, 0});
        }
    }
    // A join reads and writes only the state of polygons of its own id (the
    // owners of their edges, their rings) as long as no directed edge lies
    // in two polygons: then the joins of one id, in their order, come out
    // the same whatever joins of other ids run between them. Taking the
    // candidates id by id keeps each run among polygons made close together
    // (a level's sector by sector), not all over the level's memory.
    if (!shared_edge) {
        for (Candidate& c : cands) {
            c.group = t.ids[owner[c.ab]];
        }
    }
    std::sort(cands.begin(), cands.end(), [](const Candidate& x, const Candidate& y) {
        if (x.group != y.group) {
            return x.group < y.group;
        }
        return std::tie(x.len2, x.a, x.b) > std::tie(y.len2, y.a, y.b);
    });
    // Greedy joins; owners are looked up afresh for every candidate.
    Ring joined;
    std::vector<uint32_t> joined_edges;
    for (const Candidate& c : cands) {
        const uint32_t p = owner[c.ab], q = owner[c.ba];
        if (p == NONE || q == NONE || p == q || !t.alive[p] || !t.alive[q]) {
            continue;
        }
        const Ring& A = t.rings[p];
        const Ring& B = t.rings[q];
        const size_t na = A.size(), nb = B.size();
        // The joined ring has na + nb - 2 points: too many, and it is not built.
        if (na + nb - 2 > max_verts) {
            continue;
        }
        const size_t i = first_pos(A, c.a);
        if (i == na || !(A[(i + 1) % na] == c.b)) {
            continue;
        }
        const size_t j = first_pos(B, c.b);
        if (j == nb || !(B[(j + 1) % nb] == c.a)) {
            continue;
        }
        // A from after b round to a, then B from after a round to b. Each
        // point's edge to the next one is its own ring's edge, except at a
        // (B's edge a -> B[j + 2]) and at b (A's edge b -> A[i + 2]).
        joined.clear();
        joined_edges.clear();
        for (size_t k = 2; k <= na; ++k) {
            joined.push_back(A[(i + k) % na]);
            joined_edges.push_back(k < na ? edge_of[first[p] + (i + k) % na] : edge_of[first[q] + (j + 1) % nb]);
        }
        for (size_t k = 2; k <= nb; ++k) {
            joined.push_back(B[(j + k) % nb]);
            joined_edges.push_back(k < nb ? edge_of[first[q] + (j + k) % nb] : edge_of[first[p] + (i + 1) % na]);
        }
        if (has_repeat(joined) || !convex(joined) || area2(joined) == 0) {
            continue;
        }
        for (uint32_t e : joined_edges) {
            owner[e] = p;
        }
        for (size_t k = 0; k < nb; ++k) {
            const uint32_t e = edge_of[first[q] + k];
            if (owner[e] == q) {
                owner[e] = NONE;
            }
        }
        owner[c.ab] = NONE;
        owner[c.ba] = NONE;
        t.alive[q] = 0;
        t.rings[q].clear();
        t.rings[p].swap(joined);
        first[p] = edge_of.size();
        edge_of.insert(edge_of.end(), joined_edges.begin(), joined_edges.end());
    }
}

} // namespace planar
