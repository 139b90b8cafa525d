// Exact segment splitting: every segment is cut wherever another touches or
// crosses it, cut points exact, rounded to the integer grid only at the end.
// Whole end points and the cut values they give stay in machine integers;
// GMP rationals appear only where a value does not fit them.
#include <algorithm>
#include <iterator>
#include <numeric>
#include <span>
#include <tuple>
#include <unordered_map>

#include "planar/grid.h"
#include "planar/segs.h"
#include "result.h"

namespace planar {

namespace detail {

XPt SegList::point(const RPt& p) {
    if (p.x.get_den() == 1 && p.y.get_den() == 1 && mpz_fits_slong_p(p.x.get_num_mpz_t()) &&
        mpz_fits_slong_p(p.y.get_num_mpz_t())) {
        return XPt{mpz_get_si(p.x.get_num_mpz_t()), mpz_get_si(p.y.get_num_mpz_t()), -1};
    }
    exact.push_back(p);
    return XPt{0, 0, static_cast<int32_t>(exact.size() - 1)};
}

RPt SegList::rpt(const XPt& p) const {
    if (p.exact >= 0) {
        return exact[static_cast<size_t>(p.exact)];
    }
    return RPt{Q(static_cast<long>(p.x)), Q(static_cast<long>(p.y))};
}

} // namespace detail

namespace {

using detail::SegList;
using detail::XPt;
using i128 = __int128;
using XSeg = std::pair<XPt, XPt>;

// Whole coordinates below 2^62 in magnitude keep every difference, product
// and sum of the pair test inside 128 bits.
constexpr i128 FAST_LIMIT = i128(1) << 62;

// Segments whose box spans more cells than this pair off the grid.
constexpr unsigned __int128 BIG_CELLS = 4096;

bool small(const XPt& p) {
    return p.exact < 0 && p.x > -FAST_LIMIT && p.x < FAST_LIMIT && p.y > -FAST_LIMIT && p.y < FAST_LIMIT;
}

constexpr int64_t NARROW_LIMIT = int64_t(1) << 30;

bool narrow(const XPt& p) {
    return p.exact < 0 && p.x > -NARROW_LIMIT && p.x < NARROW_LIMIT && p.y > -NARROW_LIMIT && p.y < NARROW_LIMIT;
}

int sign(int c) {
    return (c > 0) - (c < 0);
}

int cmp_q(const Q& q, int64_t v) {
    return sign(mpq_cmp_si(q.get_mpq_t(), static_cast<long>(v), 1));
}

// Point order, by value, when at least one of the points is exact.
int cmp_point_exact(const std::vector<RPt>& exact, const XPt& p, const XPt& q) {
    if (p.exact >= 0 && q.exact >= 0) {
        auto c = exact[static_cast<size_t>(p.exact)] <=> exact[static_cast<size_t>(q.exact)];
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (q.exact >= 0) {
        return -cmp_point_exact(exact, q, p);
    }
    const RPt& e = exact[static_cast<size_t>(p.exact)];
    int c = cmp_q(e.x, q.x);
    return c != 0 ? c : cmp_q(e.y, q.y);
}

// Point order, by value; whole points (nearly all) inline.
inline int cmp_point(const std::vector<RPt>& exact, const XPt& p, const XPt& q) {
    if (p.exact < 0 && q.exact < 0) {
        if (p.x != q.x) {
            return p.x < q.x ? -1 : 1;
        }
        return p.y < q.y ? -1 : p.y > q.y ? 1 : 0;
    }
    return cmp_point_exact(exact, p, q);
}

int cmp_seg(const std::vector<RPt>& exact, const XSeg& s, const XSeg& t) {
    const int c = cmp_point(exact, s.first, t.first);
    return c != 0 ? c : cmp_point(exact, s.second, t.second);
}

// The segments of [first, last) that are not a point, smaller end first,
// sorted by (a, b), each once; with room for `room` more.
std::vector<XSeg> normalized(const std::vector<RPt>& exact, const XSeg* first, const XSeg* last, size_t room = 0) {
    std::vector<XSeg> segs;
    segs.reserve(static_cast<size_t>(last - first) + room);
    for (; first != last; ++first) {
        const auto& [p, q] = *first;
        const int c = cmp_point(exact, p, q);
        if (c < 0) {
            segs.push_back({p, q});
        } else if (c > 0) {
            segs.push_back({q, p});
        }
    }
    // Whole segments (exact = -1 at all four ends) compare as four integers.
    auto less = [&](const XSeg& s, const XSeg& t) {
        if ((s.first.exact & s.second.exact & t.first.exact & t.second.exact) == -1) {
            return std::tie(s.first.x, s.first.y, s.second.x, s.second.y) <
                   std::tie(t.first.x, t.first.y, t.second.x, t.second.y);
        }
        return cmp_seg(exact, s, t) < 0;
    };
    std::sort(segs.begin(), segs.end(), less);
    segs.erase(std::unique(segs.begin(), segs.end(),
                           [&](const XSeg& s, const XSeg& t) { return cmp_seg(exact, s, t) == 0; }),
               segs.end());
    return segs;
}

// Nearest integer of num / den (den > 0), ties to even.
int64_t round_frac(i128 num, int64_t den) {
    i128 f = num / den, r = num % den;
    if (r < 0) {
        f -= 1;
        r += den;
    }
    if (2 * r > den || (2 * r == den && (f & 1) != 0)) {
        f += 1;
    }
    if (f < INT64_MIN || f > INT64_MAX) {
        fatal("coordinate out of range");
    }
    return static_cast<int64_t>(f);
}

// Per-segment data of the broad phase and the pair test.
struct Prep {
    bool fast = false;   // both ends whole and small: the test runs in 128 bits
    bool narrow = false; // ... and below 2^30: it runs in 64 bits
    // When den > 0: the ends are (ax, ay) / den and (bx, by) / den, each
    // numerator below 2^62 in magnitude (den is 1 for fast segments).
    int64_t den = 0;
    int64_t ax = 0, ay = 0, bx = 0, by = 0;
    // The box of the broad phase: the floors of the smallest and largest
    // coordinates, clamped to 64 bits. Floor and clamp keep order, so the
    // boxes of two segments whose closed boxes meet meet too.
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

bool apart(const Prep& p, const Prep& q) {
    return p.x1 < q.x0 || q.x1 < p.x0 || p.y1 < q.y0 || q.y1 < p.y0;
}

int64_t floor_clamped(const Q& v) {
    mpz_class f;
    mpz_fdiv_q(f.get_mpz_t(), v.get_num_mpz_t(), v.get_den_mpz_t());
    if (mpz_fits_slong_p(f.get_mpz_t())) {
        return mpz_get_si(f.get_mpz_t());
    }
    return sgn(f) < 0 ? INT64_MIN : INT64_MAX;
}

// Segments as exact points, for the tests that need rationals.
struct RSeg {
    RPt a, b;
};

// One interior split value of a segment: n / d (0 < n < d) when it fits
// 64 bits, else the exact value values[q].
struct Cut {
    uint32_t seg;
    int32_t q;
    int64_t n, d;
};

struct Cuts {
    std::vector<Cut> list;
    std::vector<Q> values;

    // num / den with 0 < num < den.
    void add(uint32_t seg, i128 num, i128 den) {
        if (den <= INT64_MAX) {
            list.push_back(Cut{seg, -1, static_cast<int64_t>(num), static_cast<int64_t>(den)});
            return;
        }
        values.push_back(q_of(num, den));
        list.push_back(Cut{seg, static_cast<int32_t>(values.size() - 1), 0, 1});
    }
    void add(uint32_t seg, Q v) {
        if (mpz_fits_slong_p(v.get_num_mpz_t()) && mpz_fits_slong_p(v.get_den_mpz_t())) {
            list.push_back(Cut{seg, -1, mpz_get_si(v.get_num_mpz_t()), mpz_get_si(v.get_den_mpz_t())});
            return;
        }
        values.push_back(std::move(v));
        list.push_back(Cut{seg, static_cast<int32_t>(values.size() - 1), 0, 1});
    }
    Q value(const Cut& c) const { return c.q >= 0 ? values[static_cast<size_t>(c.q)] : q_of(c.n, c.d); }
    // Numerators and denominators below 2^63: the cross products fit 128 bits.
    int cmp(const Cut& a, const Cut& b) const {
        if (a.q < 0 && b.q < 0) {
            const i128 l = i128(a.n) * b.d, r = i128(b.n) * a.d;
            return l < r ? -1 : l > r ? 1 : 0;
        }
        return sign(::cmp(value(a), value(b)));
    }
};

template <class I>
I dot(I ax, I ay, I bx, I by) {
    return ax * bx + ay * by;
}

// The pair test in machine integers I: 128 bits for ends below 2^62; 64 bits
// for ends below 2^30, where differences stay below 2^31 and every product
// and sum of two below 2^63.
template <class I>
void test_fast(const Prep& s1, const Prep& s2, uint32_t i, uint32_t j, Cuts& cuts) {
    const I a1x = s1.ax, a1y = s1.ay, b1x = s1.bx, b1y = s1.by;
    const I a2x = s2.ax, a2y = s2.ay, b2x = s2.bx, b2y = s2.by;
    if (std::max(a1x, b1x) < std::min(a2x, b2x) || std::max(a2x, b2x) < std::min(a1x, b1x) ||
        std::max(a1y, b1y) < std::min(a2y, b2y) || std::max(a2y, b2y) < std::min(a1y, b1y)) {
        return;
    }
    const I d1x = b1x - a1x, d1y = b1y - a1y;
    const I d2x = b2x - a2x, d2y = b2y - a2y;
    const I wx = a2x - a1x, wy = a2y - a1y;
    I den = d2y * d1x - d2x * d1y;
    if (den == 0) {
        if (wx * d1y != wy * d1x) {
            return;
        }
        const I dd1 = dot(d1x, d1y, d1x, d1y);
        for (const auto& [px, py] : {std::pair{a2x, a2y}, std::pair{b2x, b2y}}) {
            const I tn = dot<I>(px - a1x, py - a1y, d1x, d1y);
            if (tn > 0 && tn < dd1) {
                cuts.add(i, tn, dd1);
            }
        }
        const I dd2 = dot(d2x, d2y, d2x, d2y);
        for (const auto& [qx, qy] : {std::pair{a1x, a1y}, std::pair{b1x, b1y}}) {
            const I un = dot<I>(qx - a2x, qy - a2y, d2x, d2y);
            if (un > 0 && un < dd2) {
                cuts.add(j, un, dd2);
            }
        }
        return;
    }
    I tn = d2y * wx - d2x * wy;
    I un = d1y * wx - d1x * wy;
    if (den < 0) {
        den = -den;
        tn = -tn;
        un = -un;
    }
    if (tn < 0 || tn > den || un < 0 || un > den) {
        return;
    }
    if (tn > 0 && tn < den) {
        cuts.add(i, tn, den);
    }
    if (un > 0 && un < den) {
        cuts.add(j, un, den);
    }
}

const Q& lo(const Q& a, const Q& b) {
    return b < a ? b : a;
}
const Q& hi(const Q& a, const Q& b) {
    return a < b ? b : a;
}

void test_exact(const RSeg& s1, const RSeg& s2, uint32_t i, uint32_t j, Cuts& cuts) {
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
                cuts.add(i, std::move(t));
            }
        }
        const Q dd2 = d2x * d2x + d2y * d2y;
        for (const RPt* q : {&s1.a, &s1.b}) {
            Q u = ((q->x - s2.a.x) * d2x + (q->y - s2.a.y) * d2y) / dd2;
            if (sgn(u) > 0 && u < 1) {
                cuts.add(j, std::move(u));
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
        cuts.add(i, std::move(t));
    }
    if (sgn(u) > 0 && u < 1) {
        cuts.add(j, std::move(u));
    }
}

// Every interior split value of every segment, sorted by segment and value,
// each value once per segment. The segments need not be sorted, but each
// runs from its smaller end point to its larger one. The order of the
// segments changes nothing but the order of the work: the cuts of a segment
// are those of all its pairs, and the edges come out sorted.
struct Split {
    std::vector<XSeg> segs;
    const std::vector<RPt>& exact;
    std::vector<Prep> prep;
    std::unordered_map<uint32_t, RSeg> rsegs;
    Cuts cuts;

    Split(std::vector<XSeg> s, const std::vector<RPt>& e) : segs(std::move(s)), exact(e) { run(); }

    RPt rpt(const XPt& p) const {
        return p.exact >= 0 ? exact[static_cast<size_t>(p.exact)]
                            : RPt{Q(static_cast<long>(p.x)), Q(static_cast<long>(p.y))};
    }
    const RSeg& rseg(uint32_t i) {
        auto it = rsegs.find(i);
        if (it == rsegs.end()) {
            it = rsegs.emplace(i, RSeg{rpt(segs[i].first), rpt(segs[i].second)}).first;
        }
        return it->second;
    }

    Prep prepare(const XSeg& s) const {
        const auto& [a, b] = s;
        Prep p;
        if (a.exact < 0 && b.exact < 0) {
            p.fast = small(a) && small(b);
            p.narrow = narrow(a) && narrow(b);
            p.den = p.fast ? 1 : 0;
            p.ax = a.x;
            p.ay = a.y;
            p.bx = b.x;
            p.by = b.y;
            p.x0 = std::min(a.x, b.x);
            p.x1 = std::max(a.x, b.x);
            p.y0 = std::min(a.y, b.y);
            p.y1 = std::max(a.y, b.y);
            return p;
        }
        // a < b in point order, so a.x <= b.x.
        const RPt ra = rpt(a), rb = rpt(b);
        const bool up = ra.y <= rb.y;
        p.x0 = floor_clamped(ra.x);
        p.x1 = floor_clamped(rb.x);
        p.y0 = floor_clamped(up ? ra.y : rb.y);
        p.y1 = floor_clamped(up ? rb.y : ra.y);
        // Over one denominator (a hole cut's far end: one small one).
        mpz_class den = 1;
        for (const Q* v : {&ra.x, &ra.y, &rb.x, &rb.y}) {
            mpz_lcm(den.get_mpz_t(), den.get_mpz_t(), v->get_den_mpz_t());
        }
        int64_t num[4];
        size_t k = 0;
        for (const Q* v : {&ra.x, &ra.y, &rb.x, &rb.y}) {
            const mpz_class n = v->get_num() * (den / v->get_den());
            if (!mpz_fits_slong_p(n.get_mpz_t())) {
                return p;
            }
            num[k] = mpz_get_si(n.get_mpz_t());
            if (num[k] <= -FAST_LIMIT || num[k] >= FAST_LIMIT) {
                return p;
            }
            ++k;
        }
        if (mpz_fits_slong_p(den.get_mpz_t())) {
            p.den = mpz_get_si(den.get_mpz_t());
            p.ax = num[0];
            p.ay = num[1];
            p.bx = num[2];
            p.by = num[3];
        }
        return p;
    }

    // Both segments over their least common denominator, when every
    // numerator stays below 2^62: cut values are ratios, the same for the
    // scaled segments.
    static bool common_scale(const Prep& pi, const Prep& pj, Prep& si, Prep& sj) {
        if (pi.den <= 0 || pj.den <= 0) {
            return false;
        }
        const i128 g = std::gcd(pi.den, pj.den);
        const i128 mi = pj.den / g, mj = pi.den / g;
        auto scale = [](const Prep& p, i128 m, Prep& out) {
            const i128 v[4] = {p.ax * m, p.ay * m, p.bx * m, p.by * m};
            for (i128 x : v) {
                if (x <= -FAST_LIMIT || x >= FAST_LIMIT) {
                    return false;
                }
            }
            out.ax = static_cast<int64_t>(v[0]);
            out.ay = static_cast<int64_t>(v[1]);
            out.bx = static_cast<int64_t>(v[2]);
            out.by = static_cast<int64_t>(v[3]);
            return true;
        };
        return scale(pi, mi, si) && scale(pj, mj, sj);
    }

    void pair_test(uint32_t i, uint32_t j) {
        const Prep &pi = prep[i], &pj = prep[j];
        if (pi.narrow && pj.narrow) {
            test_fast<int64_t>(pi, pj, i, j, cuts);
        } else if (pi.fast && pj.fast) {
            test_fast<i128>(pi, pj, i, j, cuts);
        } else if (Prep qi, qj; common_scale(pi, pj, qi, qj)) {
            test_fast<i128>(qi, qj, i, j, cuts);
        } else {
            const RSeg si = rseg(i);
            test_exact(si, rseg(j), i, j, cuts);
        }
    }

    void run() {
        const size_t n = segs.size();
        prep.reserve(segs.capacity());
        for (const XSeg& s : segs) {
            prep.push_back(prepare(s));
        }
        // Broad phase: a segment whose box spans very many 256-unit cells (a
        // map-long diagonal at a large scale) is kept out of the grid and
        // paired with every segment whose box meets its own instead: the same
        // pairs, bounded memory.
        std::vector<uint32_t> big;
        std::vector<uint32_t> gridded;
        std::vector<detail::IBox> boxes;
        gridded.reserve(n);
        boxes.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const Prep& p = prep[i];
            const unsigned __int128 cells = (static_cast<unsigned __int128>((p.x1 >> 8) - i128(p.x0 >> 8)) + 1) *
                                            (static_cast<unsigned __int128>((p.y1 >> 8) - i128(p.y0 >> 8)) + 1);
            if (cells > BIG_CELLS) {
                big.push_back(static_cast<uint32_t>(i));
                continue;
            }
            gridded.push_back(static_cast<uint32_t>(i));
            boxes.push_back(detail::IBox{p.x0, p.y0, p.x1, p.y1});
        }
        // The others in a grid whose cell side follows their own size and
        // density (a fixed side holds ever more segments per cell as the
        // scale shrinks). A pair whose boxes meet shares the grid cell of the
        // low corner of their boxes' intersection; testing it only there
        // tests every such pair once, whatever the cell side. Pairs whose
        // boxes are apart meet nothing.
        const detail::BoxGrid grid(boxes);
        for (uint64_t c = 0; c < grid.nx; ++c) {
            // The cell's own column and row numbers fit in 64 bits (they lie
            // between those of the grid's first and last cells).
            const int64_t col = grid.cx0 + static_cast<int64_t>(c);
            for (uint64_t r = 0; r < grid.ny; ++r) {
                const int64_t row = grid.cy0 + static_cast<int64_t>(r);
                const std::span<const uint32_t> cell = grid.cell(c, r);
                for (size_t k = 0; k < cell.size(); ++k) {
                    const uint32_t i = gridded[cell[k]];
                    const Prep& pi = prep[i];
                    for (size_t l = k + 1; l < cell.size(); ++l) {
                        const uint32_t j = gridded[cell[l]];
                        const Prep& pj = prep[j];
                        if (apart(pi, pj) || (std::max(pi.x0, pj.x0) >> grid.k) != col ||
                            (std::max(pi.y0, pj.y0) >> grid.k) != row) {
                            continue;
                        }
                        pair_test(i, j);
                    }
                }
            }
        }
        std::vector<char> is_big(big.empty() ? 0 : n, 0);
        for (uint32_t i : big) {
            is_big[i] = 1;
        }
        for (uint32_t i : big) {
            const Prep& pi = prep[i];
            for (uint32_t j = 0; j < n; ++j) {
                if (j == i || (is_big[j] && j < i) || apart(pi, prep[j])) {
                    continue;
                }
                pair_test(i, j);
            }
        }
        sort_cuts(0);
    }

    // Sorts the cuts from `from` on and merges them into the sorted ones
    // before it, each value once per segment.
    void sort_cuts(size_t from) {
        std::vector<Cut>& list = cuts.list;
        auto less = [&](const Cut& a, const Cut& b) {
            if (a.seg != b.seg) {
                return a.seg < b.seg;
            }
            return cuts.cmp(a, b) < 0;
        };
        std::sort(list.begin() + static_cast<ptrdiff_t>(from), list.end(), less);
        std::inplace_merge(list.begin(), list.begin() + static_cast<ptrdiff_t>(from), list.end(), less);
        list.erase(std::unique(list.begin(), list.end(),
                               [&](const Cut& a, const Cut& b) { return a.seg == b.seg && cuts.cmp(a, b) == 0; }),
                   list.end());
    }

    // Takes in segments not held yet and tests each against every segment:
    // pairs of held segments were tested before and would give the same cuts
    // again. The new segments (few: the hole cuts) go in a grid of their own
    // boxes, in which every held segment looks up its box.
    void add(const std::vector<XSeg>& fresh) {
        const size_t old_n = segs.size(), old_cuts = cuts.list.size();
        std::vector<detail::IBox> boxes;
        boxes.reserve(fresh.size());
        for (const XSeg& s : fresh) {
            segs.push_back(s);
            prep.push_back(prepare(s));
            const Prep& p = prep.back();
            boxes.push_back(detail::IBox{p.x0, p.y0, p.x1, p.y1});
        }
        const detail::BoxGrid grid(boxes);
        std::vector<uint32_t> seen(fresh.size(), UINT32_MAX);
        for (uint32_t i = 0; i < segs.size(); ++i) {
            const Prep& pi = prep[i];
            const i128 c0 = std::max<i128>(grid.col(pi.x0), 0);
            const i128 c1 = std::min<i128>(grid.col(pi.x1), i128(grid.nx) - 1);
            const i128 r0 = std::max<i128>(grid.row(pi.y0), 0);
            const i128 r1 = std::min<i128>(grid.row(pi.y1), i128(grid.ny) - 1);
            for (i128 c = c0; c <= c1; ++c) {
                for (i128 r = r0; r <= r1; ++r) {
                    for (uint32_t k : grid.cell(static_cast<uint64_t>(c), static_cast<uint64_t>(r))) {
                        // New pairs once each: a held segment with every new
                        // one, a new one with the new ones after it.
                        const uint32_t j = static_cast<uint32_t>(old_n + k);
                        if (j <= i || seen[k] == i) {
                            continue;
                        }
                        seen[k] = i;
                        if (apart(pi, prep[j])) {
                            continue;
                        }
                        pair_test(i, j);
                    }
                }
            }
        }
        sort_cuts(old_cuts);
    }

    Pt end_point(const XPt& p) const {
        if (p.exact < 0) {
            return Pt{p.x, p.y};
        }
        const RPt& e = exact[static_cast<size_t>(p.exact)];
        return Pt{round_even(e.x), round_even(e.y)};
    }

    // The rounded point of segment i at an interior cut.
    Pt point_at(uint32_t i, const Cut& c) const {
        const Prep& p = prep[i];
        if (p.fast && c.q < 0) {
            // (a * d + n * (b - a)) / d stays below 2^127 for ends below 2^62.
            return Pt{round_frac(i128(p.ax) * c.d + i128(c.n) * (i128(p.bx) - p.ax), c.d),
                      round_frac(i128(p.ay) * c.d + i128(c.n) * (i128(p.by) - p.ay), c.d)};
        }
        const RPt a = rpt(segs[i].first), b = rpt(segs[i].second);
        const Q t = cuts.value(c);
        Q x = a.x + t * (b.x - a.x);
        Q y = a.y + t * (b.y - a.y);
        return Pt{round_even(x), round_even(y)};
    }

    // Cut points rounded to the grid; consecutive distinct points give edges.
    std::vector<Edge> edges() const {
        std::vector<Edge> out;
        out.reserve(segs.size() + cuts.list.size());
        auto add = [&](const Pt& p, const Pt& q) {
            if (!(p == q)) {
                out.push_back(p < q ? Edge{p, q} : Edge{q, p});
            }
        };
        const std::vector<Cut>& list = cuts.list;
        size_t k = 0;
        for (size_t i = 0; i < segs.size(); ++i) {
            Pt prev = end_point(segs[i].first);
            for (; k < list.size() && list[k].seg == i; ++k) {
                const Pt p = point_at(static_cast<uint32_t>(i), list[k]);
                add(prev, p);
                prev = p;
            }
            add(prev, end_point(segs[i].second));
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
};

} // namespace

namespace detail {

struct SplitState {
    Split split;
    size_t first_n;          // the segments of the first call: split.segs[0, first_n), sorted
    std::vector<XSeg> later; // the segments added since, sorted by (a, b)
    size_t taken;            // segments of the list taken in
};

Arrangement::Arrangement(const SegList& l) : list(l) {}
Arrangement::~Arrangement() = default;

// Room made in the first call for the hole cuts of later ones (about one
// segment in thirty on real levels), so that they seldom move every segment.
size_t room_for_cuts(size_t n) {
    return n / 16 + 64;
}

std::vector<Edge> Arrangement::edges() {
    const XSeg* all = list.segs.data();
    if (!state) {
        const size_t n = list.segs.size();
        std::vector<XSeg> segs = normalized(list.exact, all, all + n, room_for_cuts(n));
        const size_t first_n = segs.size();
        state = std::make_unique<SplitState>(Split(std::move(segs), list.exact), first_n, std::vector<XSeg>{}, n);
        return state->split.edges();
    }
    SplitState& st = *state;
    auto less = [&](const XSeg& s, const XSeg& t) { return cmp_seg(list.exact, s, t) < 0; };
    std::vector<XSeg> fresh = normalized(list.exact, all + st.taken, all + list.segs.size());
    st.taken = list.segs.size();
    const auto held = st.split.segs.begin();
    fresh.erase(std::remove_if(fresh.begin(), fresh.end(),
                               [&](const XSeg& s) {
                                   return std::binary_search(held, held + static_cast<ptrdiff_t>(st.first_n), s, less) ||
                                          std::binary_search(st.later.begin(), st.later.end(), s, less);
                               }),
                fresh.end());
    st.split.add(fresh);
    std::vector<XSeg> merged;
    merged.reserve(st.later.size() + fresh.size());
    std::merge(st.later.begin(), st.later.end(), fresh.begin(), fresh.end(), std::back_inserter(merged), less);
    st.later.swap(merged);
    return st.split.edges();
}

std::vector<Edge> edges_of(const SegList& list) {
    return Arrangement(list).edges();
}

} // namespace detail

std::vector<SplitSet> split_segments(const std::vector<Seg>& segs) {
    SegList list;
    list.segs.reserve(segs.size());
    for (const Seg& s : segs) {
        list.add(s.a, s.b);
    }
    const Split split(list.segs, list.exact);
    std::vector<SplitSet> out(segs.size());
    for (SplitSet& s : out) {
        s.emplace_back(0);
    }
    for (const Cut& c : split.cuts.list) {
        out[c.seg].push_back(split.cuts.value(c));
    }
    for (SplitSet& s : out) {
        s.emplace_back(1);
    }
    return out;
}

std::vector<Edge> edges_of(const std::vector<std::pair<RPt, RPt>>& segments) {
    SegList list;
    list.segs.reserve(segments.size());
    for (const auto& [p, q] : segments) {
        list.add(p, q);
    }
    return detail::edges_of(list);
}

} // namespace planar
