// Piece merging: neighbouring polygons of one id joined greedily, longest
// shared edge first, while the result stays convex and within the vertex limit.
#include "planar.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "result.h"

namespace planar {

namespace {

struct DirEdge {
    Pt a, b;
    bool operator==(const DirEdge&) const = default;
};

struct DirEdgeHash {
    size_t operator()(const DirEdge& e) const {
        uint64_t h = static_cast<uint64_t>(e.a.x) * 0x9E3779B97F4A7C15ull;
        for (int64_t v : {e.a.y, e.b.x, e.b.y}) {
            h = (h ^ static_cast<uint64_t>(v)) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 29;
        }
        return static_cast<size_t>(h);
    }
};

struct Candidate {
    __int128 len2;
    Pt a, b;
};

bool has_repeat(Ring r) {
    std::sort(r.begin(), r.end());
    return std::adjacent_find(r.begin(), r.end()) != r.end();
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
    // Owner of every directed edge; a later polygon overwrites.
    std::unordered_map<DirEdge, uint32_t, DirEdgeHash> owner;
    for (size_t p = 0; p < count; ++p) {
        if (!t.alive[p]) {
            continue;
        }
        const Ring& r = t.rings[p];
        for (size_t i = 0; i < r.size(); ++i) {
            owner[DirEdge{r[i], r[(i + 1) % r.size()]}] = static_cast<uint32_t>(p);
        }
    }
    // Shared edges of one id, sorted descending by (squared length, a, b), a total order.
    std::vector<Candidate> cands;
    for (const auto& [e, p] : owner) {
        auto rev = owner.find(DirEdge{e.b, e.a});
        if (rev == owner.end() || !(p < rev->second) || t.ids[p] != t.ids[rev->second]) {
            continue;
        }
        const __int128 dx = __int128(e.a.x) - e.b.x, dy = __int128(e.a.y) - e.b.y;
        cands.push_back(Candidate{dx * dx + dy * dy, e.a, e.b});
    }
    std::sort(cands.begin(), cands.end(), [](const Candidate& x, const Candidate& y) {
        return std::tie(x.len2, x.a, x.b) > std::tie(y.len2, y.a, y.b);
    });
    // Greedy joins; owners are looked up afresh for every candidate.
    for (const Candidate& c : cands) {
        auto ip = owner.find(DirEdge{c.a, c.b});
        auto iq = owner.find(DirEdge{c.b, c.a});
        if (ip == owner.end() || iq == owner.end()) {
            continue;
        }
        const uint32_t p = ip->second, q = iq->second;
        if (p == q || !t.alive[p] || !t.alive[q]) {
            continue;
        }
        const Ring& A = t.rings[p];
        const Ring& B = t.rings[q];
        const size_t na = A.size(), nb = B.size();
        const size_t i = first_pos(A, c.a);
        if (i == na || !(A[(i + 1) % na] == c.b)) {
            continue;
        }
        const size_t j = first_pos(B, c.b);
        if (j == nb || !(B[(j + 1) % nb] == c.a)) {
            continue;
        }
        Ring joined;
        joined.reserve(na + nb - 2);
        for (size_t k = 2; k <= na; ++k) {
            joined.push_back(A[(i + k) % na]);
        }
        for (size_t k = 2; k <= nb; ++k) {
            joined.push_back(B[(j + k) % nb]);
        }
        if (joined.size() > max_verts || has_repeat(joined) || !convex(joined) || area2(joined) == 0) {
            continue;
        }
        for (size_t k = 0; k < joined.size(); ++k) {
            owner[DirEdge{joined[k], joined[(k + 1) % joined.size()]}] = p;
        }
        for (size_t k = 0; k < nb; ++k) {
            auto it = owner.find(DirEdge{B[k], B[(k + 1) % nb]});
            if (it != owner.end() && it->second == q) {
                owner.erase(it);
            }
        }
        owner.erase(DirEdge{c.a, c.b});
        owner.erase(DirEdge{c.b, c.a});
        t.alive[q] = 0;
        t.rings[q].clear();
        t.rings[p] = std::move(joined);
    }
}

} // namespace planar
