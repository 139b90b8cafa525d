// Exact segment splitting: every segment is cut wherever another touches or
// crosses it, cut points exact, rounded to the integer grid only at the end.
#include "planar.h"

#include <algorithm>

#include "result.h"

namespace planar {

namespace {

// Whole coordinates below 2^62 in magnitude keep every difference, product
// and sum of the pair test inside 128 bits.
constexpr __int128 FAST_LIMIT = __int128(1) << 62;

// Segments whose box spans more cells than this pair off the grid.
constexpr unsigned __int128 BIG_CELLS = 4096;

bool small(const I2& p) {
    return p.x > -FAST_LIMIT && p.x < FAST_LIMIT && p.y > -FAST_LIMIT && p.y < FAST_LIMIT;
}

int64_t to_i64(__int128 v) {
    if (v < INT64_MIN || v > INT64_MAX) {
        fatal("coordinate out of range");
    }
    return static_cast<int64_t>(v);
}

int64_t cell_of(__int128 v) {
    __int128 c = v >> 8; // arithmetic shift: floor division by 256
    if (c < INT64_MIN || c > INT64_MAX) {
        fatal("cell number out of range");
    }
    return static_cast<int64_t>(c);
}

// Per-segment data of the broad phase and the pair test.
struct Prep {
    bool fast = false;
    I2 a{}, b{}; // when fast
    int64_t cx0 = 0, cx1 = 0, cy0 = 0, cy1 = 0;
};

Prep prepare(const Seg& s) {
    Prep p;
    if (s.ai && s.bi && small(*s.ai) && small(*s.bi)) {
        p.fast = true;
        p.a = *s.ai;
        p.b = *s.bi;
        p.cx0 = cell_of(std::min(p.a.x, p.b.x));
        p.cx1 = cell_of(std::max(p.a.x, p.b.x));
        p.cy0 = cell_of(std::min(p.a.y, p.b.y));
        p.cy1 = cell_of(std::max(p.a.y, p.b.y));
        return p;
    }
    // a < b in point order, so a.x <= b.x.
    const bool up = s.a.y <= s.b.y;
    p.cx0 = floor_div(s.a.x);
    p.cx1 = floor_div(s.b.x);
    p.cy0 = floor_div(up ? s.a.y : s.b.y);
    p.cy1 = floor_div(up ? s.b.y : s.a.y);
    return p;
}

// Interior split values of one segment, increasing, each once.
void insert(std::vector<Q>& set, Q v) {
    auto it =
        std::lower_bound(set.begin(), set.end(), v, [](const Q& a, const Q& b) { return cmp(a, b) < 0; });
    if (it != set.end() && *it == v) {
        return;
    }
    set.insert(it, std::move(v));
}

__int128 dot(__int128 ax, __int128 ay, __int128 bx, __int128 by) {
    return ax * bx + ay * by;
}

void test_fast(const Prep& s1, const Prep& s2, std::vector<Q>& t1, std::vector<Q>& t2) {
    const I2 &a1 = s1.a, &b1 = s1.b, &a2 = s2.a, &b2 = s2.b;
    if (std::max(a1.x, b1.x) < std::min(a2.x, b2.x) || std::max(a2.x, b2.x) < std::min(a1.x, b1.x) ||
        std::max(a1.y, b1.y) < std::min(a2.y, b2.y) || std::max(a2.y, b2.y) < std::min(a1.y, b1.y)) {
        return;
    }
    const __int128 d1x = b1.x - a1.x, d1y = b1.y - a1.y;
    const __int128 d2x = b2.x - a2.x, d2y = b2.y - a2.y;
    const __int128 wx = a2.x - a1.x, wy = a2.y - a1.y;
    __int128 den = d2y * d1x - d2x * d1y;
    if (den == 0) {
        if (wx * d1y != wy * d1x) {
            return;
        }
        const __int128 dd1 = dot(d1x, d1y, d1x, d1y);
        for (const I2* p : {&a2, &b2}) {
            __int128 tn = dot(p->x - a1.x, p->y - a1.y, d1x, d1y);
            if (tn > 0 && tn < dd1) {
                insert(t1, q_of(tn, dd1));
            }
        }
        const __int128 dd2 = dot(d2x, d2y, d2x, d2y);
        for (const I2* q : {&a1, &b1}) {
            __int128 un = dot(q->x - a2.x, q->y - a2.y, d2x, d2y);
            if (un > 0 && un < dd2) {
                insert(t2, q_of(un, dd2));
            }
        }
        return;
    }
    __int128 tn = d2y * wx - d2x * wy;
    __int128 un = d1y * wx - d1x * wy;
    if (den < 0) {
        den = -den;
        tn = -tn;
        un = -un;
    }
    if (tn < 0 || tn > den || un < 0 || un > den) {
        return;
    }
    if (tn > 0 && tn < den) {
        insert(t1, q_of(tn, den));
    }
    if (un > 0 && un < den) {
        insert(t2, q_of(un, den));
    }
}

const Q& lo(const Q& a, const Q& b) {
    return b < a ? b : a;
}
const Q& hi(const Q& a, const Q& b) {
    return a < b ? b : a;
}

void test_exact(const Seg& s1, const Seg& s2, std::vector<Q>& t1, std::vector<Q>& t2) {
    if (hi(s1.a.x, s1.b.x) < lo(s2.a.x, s2.b.x) || hi(s2.a.x, s2.b.x) < lo(s1.a.x, s1.b.x) ||
        hi(s1.a.y, s1.b.y) < lo(s2.a.y, s2.b.y) || hi(s2.a.y, s2.b.y) < lo(s1.a.y, s1.b.y)) {
        return;
    }
    const Q d1x = s1.b.x - s1.a.x, d1y = s1.b.y - s1.a.y;
    const Q d2x = s2.b.x - s2.a.x, d2y = s2.b.y - s2.a.y;
    const Q wx = s2.a.x - s1.a.x, wy = s2.a.y - s1.a.y;
    const Q den = d2y * d1x - d2x * d1y;
    if (sgn(den) == 0) {
        if (wx * d1y != wy * d1x) {
            return;
        }
        const Q dd1 = d1x * d1x + d1y * d1y;
        for (const RPt* p : {&s2.a, &s2.b}) {
            Q t = ((p->x - s1.a.x) * d1x + (p->y - s1.a.y) * d1y) / dd1;
            if (sgn(t) > 0 && t < 1) {
                insert(t1, std::move(t));
            }
        }
        const Q dd2 = d2x * d2x + d2y * d2y;
        for (const RPt* q : {&s1.a, &s1.b}) {
            Q u = ((q->x - s2.a.x) * d2x + (q->y - s2.a.y) * d2y) / dd2;
            if (sgn(u) > 0 && u < 1) {
                insert(t2, std::move(u));
            }
        }
        return;
    }
    Q t = (d2y * wx - d2x * wy) / den;
    Q u = (d1y * wx - d1x * wy) / den;
    if (sgn(t) < 0 || t > 1 || sgn(u) < 0 || u > 1) {
        return;
    }
    if (sgn(t) > 0 && t < 1) {
        insert(t1, std::move(t));
    }
    if (sgn(u) > 0 && u < 1) {
        insert(t2, std::move(u));
    }
}

// One entry of the broad-phase grid: a segment filed in a 256-unit cell.
struct CellEntry {
    int64_t cx, cy;
    uint32_t seg;
};

// Point order with the whole-number fast path where both sides have it.
int cmp_point(const RPt& p, const std::optional<I2>& pi, const RPt& q, const std::optional<I2>& qi) {
    if (pi && qi) {
        if (pi->x != qi->x) {
            return pi->x < qi->x ? -1 : 1;
        }
        if (pi->y != qi->y) {
            return pi->y < qi->y ? -1 : 1;
        }
        return 0;
    }
    auto c = p <=> q;
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

Pt point_at(const Seg& s, const Q& t) {
    if (sgn(t) == 0 && s.ai) {
        return Pt{to_i64(s.ai->x), to_i64(s.ai->y)};
    }
    if (t == 1 && s.bi) {
        return Pt{to_i64(s.bi->x), to_i64(s.bi->y)};
    }
    Q x = s.a.x + t * (s.b.x - s.a.x);
    Q y = s.a.y + t * (s.b.y - s.a.y);
    return Pt{round_even(x), round_even(y)};
}

} // namespace

std::vector<SplitSet> split_segments(const std::vector<Seg>& segs) {
    const size_t n = segs.size();
    std::vector<Prep> prep;
    prep.reserve(n);
    for (const Seg& s : segs) {
        prep.push_back(prepare(s));
    }
    // Broad phase: every segment is filed in every 256-unit cell of its box;
    // sorting the entries groups each cell's segments in increasing index.
    // A segment whose box spans very many cells (a map-long diagonal at a
    // large scale) is kept out of the grid and paired with every segment
    // whose box meets its own instead: the same pairs, bounded memory.
    std::vector<CellEntry> grid;
    std::vector<uint32_t> big;
    auto pair_test = [&](std::vector<std::vector<Q>>& inner, uint32_t i, uint32_t j) {
        const Prep &pi = prep[i], &pj = prep[j];
        if (pi.fast && pj.fast) {
            test_fast(pi, pj, inner[i], inner[j]);
        } else {
            test_exact(segs[i], segs[j], inner[i], inner[j]);
        }
    };
    for (size_t i = 0; i < n; ++i) {
        const Prep& p = prep[i];
        const unsigned __int128 cells =
            (static_cast<unsigned __int128>(p.cx1 - static_cast<__int128>(p.cx0)) + 1) *
            (static_cast<unsigned __int128>(p.cy1 - static_cast<__int128>(p.cy0)) + 1);
        if (cells > BIG_CELLS) {
            big.push_back(static_cast<uint32_t>(i));
            continue;
        }
        for (int64_t cx = p.cx0;; ++cx) {
            for (int64_t cy = p.cy0;; ++cy) {
                grid.push_back(CellEntry{cx, cy, static_cast<uint32_t>(i)});
                if (cy == p.cy1) {
                    break;
                }
            }
            if (cx == p.cx1) {
                break;
            }
        }
    }
    std::sort(grid.begin(), grid.end(), [](const CellEntry& a, const CellEntry& b) {
        if (a.cx != b.cx) {
            return a.cx < b.cx;
        }
        if (a.cy != b.cy) {
            return a.cy < b.cy;
        }
        return a.seg < b.seg;
    });
    std::vector<std::vector<Q>> inner(n);
    for (size_t lo = 0; lo < grid.size();) {
        size_t hi = lo + 1;
        while (hi < grid.size() && grid[hi].cx == grid[lo].cx && grid[hi].cy == grid[lo].cy) {
            ++hi;
        }
        const int64_t cx = grid[lo].cx, cy = grid[lo].cy;
        for (size_t k = lo; k < hi; ++k) {
            const uint32_t i = grid[k].seg;
            for (size_t l = k + 1; l < hi; ++l) {
                const uint32_t j = grid[l].seg;
                const Prep &pi = prep[i], &pj = prep[j];
                // A pair whose boxes overlap shares the cell of the low corner
                // of their boxes' intersection; testing it only there tests
                // every pair once. Pairs whose boxes are apart meet nothing.
                if (std::max(pi.cx0, pj.cx0) != cx || std::max(pi.cy0, pj.cy0) != cy) {
                    continue;
                }
                pair_test(inner, i, j);
            }
        }
        lo = hi;
    }
    std::vector<char> is_big(big.empty() ? 0 : n, 0);
    for (uint32_t i : big) {
        is_big[i] = 1;
    }
    for (uint32_t i : big) {
        const Prep& pi = prep[i];
        for (uint32_t j = 0; j < n; ++j) {
            if (j == i || (is_big[j] && j < i)) {
                continue;
            }
            const Prep& pj = prep[j];
            if (pi.cx1 < pj.cx0 || pj.cx1 < pi.cx0 || pi.cy1 < pj.cy0 || pj.cy1 < pi.cy0) {
                continue;
            }
            pair_test(inner, i, j);
        }
    }
    std::vector<SplitSet> out(n);
    for (size_t i = 0; i < n; ++i) {
        SplitSet& s = out[i];
        s.reserve(inner[i].size() + 2);
        s.emplace_back(0);
        for (Q& t : inner[i]) {
            s.push_back(std::move(t));
        }
        s.emplace_back(1);
    }
    return out;
}

std::vector<Edge> edges_of(const std::vector<std::pair<RPt, RPt>>& segments) {
    // Non-degenerate segments, smaller end first, with their whole-number forms
    // (made first, so sorting can use them).
    std::vector<Seg> segs;
    segs.reserve(segments.size());
    for (const auto& [p, q] : segments) {
        std::optional<I2> pi = as_int(p), qi = as_int(q);
        int c = cmp_point(p, pi, q, qi);
        if (c == 0) {
            continue;
        }
        if (c < 0) {
            segs.push_back(Seg{p, q, pi, qi});
        } else {
            segs.push_back(Seg{q, p, qi, pi});
        }
    }
    // Sorted by (a, b), each segment once in either direction.
    auto cmp_seg = [](const Seg& s, const Seg& t) {
        int c = cmp_point(s.a, s.ai, t.a, t.ai);
        if (c == 0) {
            c = cmp_point(s.b, s.bi, t.b, t.bi);
        }
        return c;
    };
    std::sort(segs.begin(), segs.end(), [&](const Seg& s, const Seg& t) { return cmp_seg(s, t) < 0; });
    segs.erase(
        std::unique(segs.begin(), segs.end(), [&](const Seg& s, const Seg& t) { return cmp_seg(s, t) == 0; }),
        segs.end());
    // Cut points rounded to the grid; consecutive distinct points give edges.
    std::vector<SplitSet> sets = split_segments(segs);
    std::vector<Edge> edges;
    edges.reserve(segs.size() + segs.size() / 4);
    for (size_t i = 0; i < segs.size(); ++i) {
        std::optional<Pt> prev;
        for (const Q& t : sets[i]) {
            Pt p = point_at(segs[i], t);
            if (prev && !(*prev == p)) {
                edges.push_back(*prev < p ? Edge{*prev, p} : Edge{p, *prev});
            }
            prev = p;
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

} // namespace planar
