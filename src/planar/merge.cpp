// Piece merging: neighbouring polygons of one id joined greedily, longest
// shared edge first, while the result stays convex and within the vertex limit.
#include "planar.h"

#include <algorithm>
#include <tuple>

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

// Owner of each directed edge, open-addressed with backward-shift deletion:
// no allocation per edge.
struct Owners {
    struct Slot {
        DirEdge e;
        uint32_t owner;
        bool used;
    };
    std::vector<Slot> slots;
    size_t count = 0;

    explicit Owners(size_t expected) {
        size_t cap = 16;
        while (cap < 2 * expected + 2) {
            cap *= 2;
        }
        slots.assign(cap, Slot{{}, 0, false});
    }
    size_t mask() const { return slots.size() - 1; }
    size_t home(const DirEdge& e) const { return DirEdgeHash{}(e) & mask(); }
    // The slot of e, or of the empty slot where it would go.
    size_t locate(const DirEdge& e) const {
        size_t at = home(e);
        while (slots[at].used && !(slots[at].e == e)) {
            at = (at + 1) & mask();
        }
        return at;
    }
    const uint32_t* find(const DirEdge& e) const {
        const Slot& s = slots[locate(e)];
        return s.used ? &s.owner : nullptr;
    }
    void set(const DirEdge& e, uint32_t owner) {
        if (2 * (count + 1) > slots.size()) {
            grow();
        }
        Slot& s = slots[locate(e)];
        if (!s.used) {
            s = Slot{e, owner, true};
            ++count;
        } else {
            s.owner = owner;
        }
    }
    void erase(const DirEdge& e) {
        size_t at = locate(e);
        if (!slots[at].used) {
            return;
        }
        slots[at].used = false;
        --count;
        // Entries after the hole that would not be found past it move back.
        for (size_t next = (at + 1) & mask(); slots[next].used; next = (next + 1) & mask()) {
            const size_t h = home(slots[next].e);
            // Whether h lies cyclically in (at, next]: then the entry stays.
            const bool stays = at <= next ? (h > at && h <= next) : (h > at || h <= next);
            if (!stays) {
                slots[at] = slots[next];
                slots[next].used = false;
                at = next;
            }
        }
    }
    void grow() {
        std::vector<Slot> old = std::move(slots);
        slots.assign(old.size() * 2, Slot{{}, 0, false});
        for (const Slot& s : old) {
            if (s.used) {
                slots[locate(s.e)] = s;
            }
        }
    }
};

struct Candidate {
    __int128 len2;
    Pt a, b;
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
    // Owner of every directed edge; a later polygon overwrites.
    size_t edges = 0;
    for (size_t p = 0; p < count; ++p) {
        edges += t.alive[p] ? t.rings[p].size() : 0;
    }
    Owners owner(edges);
    for (size_t p = 0; p < count; ++p) {
        if (!t.alive[p]) {
            continue;
        }
        const Ring& r = t.rings[p];
        for (size_t i = 0; i < r.size(); ++i) {
            owner.set(DirEdge{r[i], r[i + 1 == r.size() ? 0 : i + 1]}, static_cast<uint32_t>(p));
        }
    }
    // Shared edges of one id, sorted descending by (squared length, a, b), a total order.
    std::vector<Candidate> cands;
    for (const Owners::Slot& s : owner.slots) {
        if (!s.used) {
            continue;
        }
        const DirEdge& e = s.e;
        const uint32_t p = s.owner;
        const uint32_t* rev = owner.find(DirEdge{e.b, e.a});
        if (rev == nullptr || !(p < *rev) || t.ids[p] != t.ids[*rev]) {
            continue;
        }
        const __int128 dx = __int128(e.a.x) - e.b.x, dy = __int128(e.a.y) - e.b.y;
        cands.push_back(Candidate{dx * dx + dy * dy, e.a, e.b});
    }
    std::sort(cands.begin(), cands.end(), [](const Candidate& x, const Candidate& y) {
        return std::tie(x.len2, x.a, x.b) > std::tie(y.len2, y.a, y.b);
    });
    // Greedy joins; owners are looked up afresh for every candidate.
    Ring joined;
    for (const Candidate& c : cands) {
        const uint32_t* ip = owner.find(DirEdge{c.a, c.b});
        const uint32_t* iq = owner.find(DirEdge{c.b, c.a});
        if (ip == nullptr || iq == nullptr) {
            continue;
        }
        const uint32_t p = *ip, q = *iq;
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
        joined.clear();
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
            owner.set(DirEdge{joined[k], joined[(k + 1) % joined.size()]}, p);
        }
        for (size_t k = 0; k < nb; ++k) {
            const DirEdge e{B[k], B[(k + 1) % nb]};
            const uint32_t* it = owner.find(e);
            if (it != nullptr && *it == q) {
                owner.erase(e);
            }
        }
        owner.erase(DirEdge{c.a, c.b});
        owner.erase(DirEdge{c.b, c.a});
        t.alive[q] = 0;
        t.rings[q].clear();
        t.rings[p].swap(joined);
    }
}

} // namespace planar
