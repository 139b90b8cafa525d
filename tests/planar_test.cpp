/*
 * Checks a planar geometry library step by step: exact numbers, splitting segments into rounded
 * edges, tracing faces and holes, bridging and ear clipping, merging triangles, and the pieces
 * built from all of these. Small tables hold results worked out by hand. Random inputs are
 * compared with slow, plain rewrites of the same steps kept beside the tests, and the generators
 * have fixed seeds, so a failing trial comes back on the next run. Results are mostly compared as
 * text from the show overloads, which makes order and starting vertex part of what is checked.
 * Tests on real maps skip themselves when no maps are found.
 */
#include "planar.h"
#include "planar/segs.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "result.h"
#include "testmaps.h"

using namespace planar;

namespace {

RPt rp(int64_t x, int64_t y) {
    return RPt{Q(static_cast<long>(x)), Q(static_cast<long>(y))};
}
// Builds a point from two fractions. GMP does not reduce a rational made from a numerator and a
// denominator, yet its comparisons and arithmetic expect reduced values, so 2/4 would not compare
// equal to 1/2 without the two canonicalize calls. The denominators must not be zero.
RPt rq(long xn, long xd, long yn, long yd) {
    RPt p{Q(xn, xd), Q(yn, yd)};
    p.x.canonicalize();
    p.y.canonicalize();
    return p;
}

using SegList = std::vector<std::pair<RPt, RPt>>;

// Turns rows of x1, y1, x2, y2 into exact segments. Nothing is sorted, turned round or dropped
// here, so zero-length rows and reversed duplicates reach the code under test just as the table
// gives them.
SegList segs_of(const std::vector<std::array<int64_t, 4>>& v) {
    SegList out;
    for (const auto& s : v) {
        out.push_back({rp(s[0], s[1]), rp(s[2], s[3])});
    }
    return out;
}

// Builds the expected edges as written, without ordering them. Since they are compared as text
// with sorted output, a table row must give the smaller end point first and the rows must ascend:
// {0, 4, 2, 2} has to stand before {2, 2, 4, 0}.
std::vector<Edge> edges(const std::vector<std::array<int64_t, 4>>& v) {
    std::vector<Edge> out;
    for (const auto& s : v) {
        out.push_back(Edge{Pt{s[0], s[1]}, Pt{s[2], s[3]}});
    }
    return out;
}

std::string show(const std::vector<Edge>& es) {
    std::string s;
    for (const Edge& e : es) {
        s += "(" + std::to_string(e.a.x) + "," + std::to_string(e.a.y) + ")-(" + std::to_string(e.b.x) + "," +
             std::to_string(e.b.y) + ") ";
    }
    return s;
}

// Prints the ring from its stored first point. The same ring rotated by one position gives another
// text, so a comparison through this function also fixes where a ring starts and which way it
// runs.
std::string show(const Ring& r) {
    std::string s;
    for (const Pt& p : r) {
        s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    }
    return s;
}

// ---- brute-force oracle: all pairs, points on lines by Cramer's rule --------

struct Line3 {
    Q a, b, c; // a x + b y = c
};

// The coefficients are the direction from p to q turned by a right angle, and c follows from p; q
// then satisfies the equation too. For (0, 0) and (4, 2) this gives 2x - 4y = 0, which (2, 1)
// fulfils. Equal points would give 0 = 0 for the whole plane, so callers drop such segments first.
Line3 line_of(const RPt& p, const RPt& q) {
    Line3 l{q.y - p.y, p.x - q.x, 0};
    l.c = l.a * p.x + l.b * p.y;
    return l;
}

// A box test alone does not put p on the segment; it decides that only for a point already known
// to lie on the line through a and b. The bounds are inclusive, so touching at an end point
// counts.
bool in_box(const RPt& p, const RPt& a, const RPt& b) {
    return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
           p.y <= std::max(a.y, b.y);
}

// Cuts each segment at its own ends and at its meeting points with the other segments, sorts these
// exact points, and only then rounds them and links neighbours into edges. Rounding earlier could
// change the order of the cuts or move a later intersection. The cost is quadratic, which is fine
// for about ten segments.
std::vector<Edge> oracle_edges(const SegList& in) {
    // Unordered unique non-degenerate segments.
    std::vector<std::pair<RPt, RPt>> segs;
    // The pair is copied, so the swap below leaves the input alone. Putting the smaller point
    // first makes a reversed duplicate equal to its original, and it is also what lets a plain
    // sort of the cut points follow the segment later on.
    for (auto [p, q] : in) {
        if (p == q) {
            continue;
        }
        if (q < p) {
            std::swap(p, q);
        }
        bool dup = false;
        for (const auto& s : segs) {
            dup = dup || (s.first == p && s.second == q);
        }
        if (!dup) {
            segs.push_back({p, q});
        }
    }
    std::set<Edge> out;
    for (size_t i = 0; i < segs.size(); ++i) {
        const auto& [a, b] = segs[i];
        const Line3 li = line_of(a, b);
        std::vector<RPt> pts{a, b};
        for (size_t j = 0; j < segs.size(); ++j) {
            if (j == i) {
                continue;
            }
            const auto& [c, d] = segs[j];
            const Line3 lj = line_of(c, d);
            const Q det = li.a * lj.b - lj.a * li.b;
            if (det == 0) {
                // The lines are parallel here, so one end point of the other segment settles
                // whether both lines are the same.
                if (li.a * c.x + li.b * c.y != li.c) {
                    continue; // parallel, apart
                }
                // On a common line only the other segment's ends can cut this one. For (0,0)-(4,0)
                // and (2,0)-(6,0) the first gets (2,0) now, and the second gets (4,0) when the
                // roles of i and j change. The shared stretch (2,0)-(4,0) then comes from both and
                // is kept once by the set.
                for (const RPt* e : {&c, &d}) {
                    if (in_box(*e, a, b)) {
                        pts.push_back(*e);
                    }
                }
                continue;
            }
            // Worked for the diagonals (0,0)-(4,4) and (0,4)-(4,0): the lines are 4x - 4y = 0 and
            // -4x - 4y = -16, det is -16 - 16 = -32, x is -64 / -32 = 2 and y is -64 / -32 = 2.
            RPt x{(li.c * lj.b - lj.c * li.b) / det, (li.a * lj.c - lj.a * li.c) / det};
            // Two lines that are not parallel meet somewhere, perhaps beyond the end of either
            // segment, so the point has to lie in both boxes to be a cut.
            if (in_box(x, a, b) && in_box(x, c, d)) {
                pts.push_back(x);
            }
        }
        // Along the segment = point order, since a < b.
        std::sort(pts.begin(), pts.end());
        std::vector<Pt> rounded;
        for (const RPt& p : pts) {
            rounded.push_back(Pt{round_even(p.x), round_even(p.y)});
        }
        // Neighbouring points may be equal after rounding, either because two exact cuts round
        // together or because a meeting point is also an end point and was collected twice. Such
        // pairs would be edges of no length and are left out.
        for (size_t k = 1; k < rounded.size(); ++k) {
            Pt p = rounded[k - 1], q = rounded[k];
            if (p == q) {
                continue;
            }
            // The end points are ordered again because rounding can reverse them: with x compared
            // first, (3.4, 5) comes before (3.45, -1), but rounded they are (3, 5) and (3, -1),
            // the larger one first. Without this the same edge could enter the set in both
            // directions.
            out.insert(p < q ? Edge{p, q} : Edge{q, p});
        }
    }
    return std::vector<Edge>(out.begin(), out.end());
}

// Random small sets rich in collinear overlaps, T-junctions, shared end
// points and reversed duplicates; `halves` adds half-integer end points.
SegList random_segments(std::mt19937& rng, bool halves) {
    // The small coordinate range makes coincidences frequent. Of the six kinds, 0 to 3 give a
    // reversed copy, a horizontal, a vertical and a piece of the main diagonal, while 4 and 5 both
    // give a general segment.
    std::uniform_int_distribution<int> coord(0, 8), count(2, 9), kind(0, 5);
    SegList out;
    const int n = count(rng);
    // With halves set, about one coordinate in six becomes v + 1/2. The second coordinate handed
    // to rq is drawn and thrown away, but it still advances the generator, so dropping it would
    // change the later sets of a given seed.
    auto coordq = [&]() {
        long v = coord(rng);
        if (halves && kind(rng) == 0) {
            return rq(2 * v + 1, 2, coord(rng), 1).x;
        }
        return Q(v);
    };
    for (int i = 0; i < n; ++i) {
        const int k = kind(rng);
        // While the list is empty there is nothing to copy, so kind 0 falls through to the general
        // segment at the end of the chain.
        if (k == 0 && !out.empty()) {
            auto s = out[std::uniform_int_distribution<size_t>(0, out.size() - 1)(rng)];
            out.push_back({s.second, s.first});
        } else if (k == 1) {
            Q y = coordq();
            out.push_back({RPt{coordq(), y}, RPt{coordq(), y}});
        } else if (k == 2) {
            Q x = coordq();
            out.push_back({RPt{x, coordq()}, RPt{x, coordq()}});
        } else if (k == 3) {
            // Both numbers may be equal, which gives a zero-length segment on purpose: the
            // splitter has to ignore it.
            long a = coord(rng), b = coord(rng);
            out.push_back({rp(a, a), rp(b, b)});
        } else {
            out.push_back({RPt{coordq(), coordq()}, RPt{coordq(), coordq()}});
        }
    }
    return out;
}

// Traced rings cleaned the plain way: restart at position 0 after each removal.
std::optional<Ring> clean_naive(Ring r) {
    if (r.size() < 3) {
        return std::nullopt;
    }
    for (;;) {
        const size_t n = r.size();
        bool removed = false;
        for (size_t i = 0; i < n && !removed; ++i) {
            const Pt prev = r[(n + i - 1) % n], cur = r[i], next = r[(i + 1) % n];
            // The ring goes to cur and straight back, so cur is the tip of an antenna. The tip and
            // one of the two equal points are removed, which leaves the foot in the ring once. A
            // longer antenna shrinks by one step per pass of the outer loop.
            if (prev == next) {
                if (n - 2 < 3) {
                    return std::nullopt;
                }
                // The tip is the last point, so its twin to remove is at position 0. From
                // (0,0)(4,0)(4,4)(0,4)(0,0)(1,1) the last point and then the first are erased,
                // leaving (4,0)(4,4)(0,4)(0,0). The back goes first because erasing the front
                // would shift its index.
                if (i == n - 1) {
                    r.erase(r.begin() + (n - 1));
                    r.erase(r.begin());
                } else {
                    // The higher position is erased first so that i still names the tip
                    // afterwards.
                    r.erase(r.begin() + i + 1);
                    r.erase(r.begin() + i);
                }
                removed = true;
            } else if (prev == cur) {
                // A repeated point costs one vertex, not two, so a ring of four may still become a
                // triangle here, while the antenna case above needs at least five points to go on.
                if (n - 1 < 3) {
                    return std::nullopt;
                }
                r.erase(r.begin() + i);
                removed = true;
            }
        }
        if (!removed) {
            return r;
        }
    }
}

} // namespace

// ---- exact numbers ------------------------------------------------------------

TEST(PlanarExact, Mpz128RoundTrip) {
    // The all-ones unsigned value shifted right by one is 2^127 - 1. The minimum is then formed as
    // -max - 1, because +2^127 itself has no signed 128-bit value that could be negated.
    const __int128 max = static_cast<__int128>((~static_cast<unsigned __int128>(0)) >> 1);
    const __int128 min = -max - 1;
    const __int128 rows[] = {0,
                             1,
                             -1,
                             INT64_MAX,
                             INT64_MIN,
                             __int128(1) << 64,
                             -(__int128(1) << 64),
                             (__int128(1) << 100) + 12345,
                             max,
                             min};
    for (__int128 v : rows) {
        mpz_class z = mpz_of(v);
        auto back = i128_of(z);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == v);
    }
    // The round trip would also succeed if both conversions shared one mistake, such as swapped
    // halves, so two values are compared with their decimal text. 2^64 has an empty low half and
    // the minimum has only its top bit set.
    EXPECT_EQ(mpz_of(__int128(1) << 64).get_str(), "18446744073709551616");
    EXPECT_EQ(mpz_of(min).get_str(), "-170141183460469231731687303715884105728");
    mpz_class two127 = mpz_class(1) << 127;
    // The signed range is lopsided: 2^127 is already too large, -2^127 is the last value that
    // fits, and one below it is out again.
    EXPECT_FALSE(i128_of(two127).has_value());
    EXPECT_TRUE(i128_of(mpz_class(-two127)).has_value());
    EXPECT_FALSE(i128_of(mpz_class(-two127 - 1)).has_value());
    // The quotient must come out reduced and with its sign on the numerator: 6 / -4 becomes -3/2,
    // and 2^80 / 2^79 becomes 2 although both operands need more than 64 bits.
    EXPECT_EQ(q_of(6, -4).get_str(), "-3/2");
    EXPECT_EQ(q_of(__int128(1) << 80, __int128(1) << 79).get_str(), "2");
}

TEST(PlanarExact, RoundEvenAndFloorDiv) {
    // In each row n/d is the value, round its nearest integer with ties to even, and cell the
    // number of the 256-wide square holding it. 511/2 = 255.5 rounds to 256 but stays in cell 0,
    // so the cell comes from the exact value, not the rounded one. Negative values go down: -5/2
    // is in cell -1, and -257 in cell -2.
    struct Row {
        long n, d;
        int64_t round, cell;
    };
    const Row rows[] = {
        {5, 2, 2, 0},        {7, 2, 4, 0},        {-5, 2, -2, -1},  {-7, 2, -4, -1},  {1, 3, 0, 0},
        {2, 3, 1, 0},        {-1, 3, 0, -1},      {-2, 3, -1, -1},  {256, 1, 256, 1}, {255, 1, 255, 0},
        {-256, 1, -256, -1}, {-257, 1, -257, -2}, {511, 2, 256, 0}, {513, 2, 256, 1}, {0, 1, 0, 0},
    };
    for (const Row& r : rows) {
        Q q(r.n, r.d);
        q.canonicalize();
        EXPECT_EQ(round_even(q), r.round) << r.n << "/" << r.d;
        EXPECT_EQ(floor_div(q), r.cell) << r.n << "/" << r.d;
    }
    FatalScope scope;
    // 2^70 has no 64-bit result, so the call has to stop with an error instead of returning a
    // wrapped number. Coming back normally is the failure. The largest 64-bit integer, tested
    // last, must still be accepted.
    Q huge(mpz_class(1) << 70);
    try {
        (void)round_even(huge);
        ADD_FAILURE() << "no stop";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "coordinate out of range");
    }
    EXPECT_EQ(round_even(Q(mpz_class(INT64_MAX))), INT64_MAX);
}

TEST(PlanarExact, AsIntAndToPiece) {
    // An integer form exists only if both coordinates are whole and fit in 128 bits: one half in x
    // alone is enough to refuse, and so is 2^130.
    EXPECT_TRUE(as_int(rp(3, -4)) == (I2{3, -4}));
    EXPECT_FALSE(as_int(rq(1, 2, 3, 1)).has_value());
    EXPECT_FALSE(as_int(RPt{Q(mpz_class(1) << 130), Q(0)}).has_value());
    // The expected point is ((x - ox) * s, (oy - y) * s) rounded with ties to even, so y changes
    // sign: 1.5, -2.5 gives 2, 2. A NaN becomes 0 and a value far out of range stops at the end of
    // the 64-bit range, which for y = 1e300 is the negative end.
    struct Row {
        double x, y, s, ox, oy;
        Pt want;
    };
    const Row rows[] = {
        {1.0, 1.0, 16.0, 0.0, 0.0, {16, -16}},
        {0.5, 0.5, 1.0, 0.0, 0.0, {0, 0}}, // halves to even
        {1.5, -2.5, 1.0, 0.0, 0.0, {2, 2}},
        {10.0, 10.0, 1.0, 0.5, 0.5, {10, -10}}, // 9.5 -> 10, -9.5 -> -10
        {11.0, 11.0, 1.0, 0.5, 0.5, {10, -10}}, // 10.5 -> 10
        {std::nan(""), 1e300, 1.0, 0.0, 0.0, {0, INT64_MIN}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(to_piece(r.x, r.y, r.s, r.ox, r.oy), r.want) << r.x << "," << r.y;
    }
}

TEST(PlanarKernels, AreaAndConvexity) {
    const Ring sq{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Ring rev(sq.rbegin(), sq.rend());
    // The area is kept doubled so that it is an integer for integer corners: the unit square gives
    // 2. Counterclockwise is positive, and rings with fewer than three points give 0.
    EXPECT_TRUE(area2(sq) == 2);
    EXPECT_TRUE(area2(rev) == -2);
    EXPECT_TRUE(area2({}) == 0);
    EXPECT_TRUE(area2({{5, 7}}) == 0);
    // The doubled area of this triangle is 2^122, so the products have to be formed in 128 bits
    // although the coordinates themselves fit in 64.
    const __int128 big = __int128(1) << 61;
    EXPECT_TRUE(area2({{0, 0}, {int64_t(big), 0}, {0, int64_t(big)}}) == big * big);
    struct Row {
        // Convex here includes the direction: a clockwise triangle counts as not convex. Straight
        // corners, repeated points and rings too short to have an area all pass, so code that
        // needs a real polygon has to check size, area and repeated points separately.
        Ring ring;
        bool convex;
    };
    const Row rows[] = {
        {{{0, 0}, {4, 0}, {0, 4}}, true},
        {{{0, 0}, {0, 4}, {4, 0}}, false},
        {{{0, 0}, {2, 0}, {4, 0}, {4, 4}}, true},         // straight corner
        {{{0, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 4}}, true}, // repeated point
        {{{0, 0}, {4, 0}, {1, 1}, {0, 4}}, false},        // reflex corner
        {{}, true},
        {{{1, 1}, {2, 2}}, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(convex(r.ring), r.convex) << show(r.ring);
    }
}

// ---- segment splitting ----------------------------------------------------------

TEST(PlanarSplit, Cases) {
    struct Row {
        const char* what;
        SegList in;
        std::vector<std::array<int64_t, 4>> want;
    };
    const Row rows[] = {
        {"empty", {}, {}},
        {"zero length only", segs_of({{1, 1, 1, 1}, {3, 2, 3, 2}}), {}},
        {"reversed duplicate", segs_of({{0, 0, 5, 3}, {5, 3, 0, 0}}), {{0, 0, 5, 3}}},
        {"crossing at the middles",
         segs_of({{0, 0, 4, 4}, {0, 4, 4, 0}}),
         {{0, 0, 2, 2}, {0, 4, 2, 2}, {2, 2, 4, 0}, {2, 2, 4, 4}}},
        {"crossing at a tie rounds to even",
         segs_of({{0, 0, 5, 1}, {0, 1, 5, 0}}),
         {{0, 0, 2, 0}, {0, 1, 2, 0}, {2, 0, 5, 0}, {2, 0, 5, 1}}},
        {"T-junction cuts only the other",
         segs_of({{0, 0, 4, 0}, {2, 0, 2, 3}}),
         {{0, 0, 2, 0}, {2, 0, 2, 3}, {2, 0, 4, 0}}},
        {"common end point cuts nothing",
         segs_of({{0, 0, 4, 0}, {4, 0, 4, 4}}),
         {{0, 0, 4, 0}, {4, 0, 4, 4}}},
        {"collinear overlap",
         segs_of({{0, 0, 4, 0}, {2, 0, 6, 0}}),
         {{0, 0, 2, 0}, {2, 0, 4, 0}, {4, 0, 6, 0}}},
        {"collinear containment",
         segs_of({{0, 0, 6, 6}, {2, 2, 4, 4}}),
         {{0, 0, 2, 2}, {2, 2, 4, 4}, {4, 4, 6, 6}}},
        {"parallel apart, boxes overlapping",
         segs_of({{0, 0, 4, 4}, {1, 0, 5, 4}}),
         {{0, 0, 4, 4}, {1, 0, 5, 4}}},
        {"touching boxes only", segs_of({{0, 0, 2, 2}, {2, 3, 4, 5}}), {{0, 0, 2, 2}, {2, 3, 4, 5}}},
        {"long segments across many cells",
         segs_of({{-5000, -5000, 5000, 5000}, {-5000, 5000, 5000, -5000}, {-5000, 0, 5000, 0}}),
         {{-5000, -5000, 0, 0},
          {-5000, 0, 0, 0},
          {-5000, 5000, 0, 0},
          {0, 0, 5000, -5000},
          {0, 0, 5000, 0},
          {0, 0, 5000, 5000}}},
        {"negative coordinates",
         segs_of({{-3, -1, -3, -9}, {-7, -5, 1, -5}}),
         {{-7, -5, -3, -5}, {-3, -9, -3, -5}, {-3, -5, -3, -1}, {-3, -5, 1, -5}}},
    };
    // The tie row shows the rounding: (0,0)-(5,1) and (0,1)-(5,0) meet at (2.5, 0.5), both
    // coordinates go to the even neighbour, and the four edges therefore meet in (2, 0), which
    // lies on neither original line.
    for (const Row& r : rows) {
        std::vector<Edge> got = edges_of(r.in);
        EXPECT_EQ(show(got), show(edges(r.want))) << r.what;
    }
}

TEST(PlanarSplit, CutPointsThatRoundTogetherGiveNoZeroEdge) {
    // The horizontal is cut at x = 3.4 and x = 3.45, both rounding to 3.
    SegList in{
        {rp(0, 0), rp(10, 0)}, {rq(17, 5, -1, 1), rq(17, 5, 1, 1)}, {rq(69, 20, -1, 1), rq(69, 20, 1, 1)}};
    // The stretch between the two cuts would run from (3, 0) to (3, 0) and has to vanish. Both
    // verticals also round onto x = 3 and become the same two edges, so three segments leave only
    // four edges.
    std::vector<Edge> got = edges_of(in);
    EXPECT_EQ(show(got), show(edges({{0, 0, 3, 0}, {3, -1, 3, 0}, {3, 0, 3, 1}, {3, 0, 10, 0}})));
}

TEST(PlanarSplit, SplitSetsOfPreparedSegments) {
    std::vector<Seg> segs;
    // A prepared segment carries its exact ends and, where they exist, the same ends as integers.
    // The fourth row repeats the first, to show that a copy brings no cuts beyond the ends it
    // shares.
    for (auto [a, b] : segs_of({{0, 0, 4, 0}, {1, -1, 1, 1}, {3, 0, 3, 2}, {0, 0, 4, 0}})) {
        segs.push_back(Seg{a, b, as_int(a), as_int(b)});
    }
    // Rational end points take the exact path.
    segs.push_back(Seg{rq(1, 2, -1, 1), rq(1, 2, 1, 1), std::nullopt, std::nullopt});
    auto sets = split_segments(segs);
    ASSERT_EQ(sets.size(), 5u);
    auto text = [](const SplitSet& s) {
        std::string t;
        for (const Q& q : s) {
            t += q.get_str() + " ";
        }
        return t;
    };
    // The sets hold positions along a segment, 0 at its first end and 1 at its second. On
    // (0,0)-(4,0) the crossings at x = 1/2 and x = 1 are 1/8 and 1/4, and the vertical starting at
    // x = 3 gives 3/4. That vertical itself keeps only 0 and 1, as it is met at its own end.
    EXPECT_EQ(text(sets[0]),
              "0 1/8 1/4 3/4 1 "); // two crossings, a T-junction, the collinear copy adds nothing
    EXPECT_EQ(text(sets[1]), "0 1/2 1 ");
    EXPECT_EQ(text(sets[2]), "0 1 ");
    EXPECT_EQ(text(sets[3]), "0 1/8 1/4 3/4 1 ");
    EXPECT_EQ(text(sets[4]), "0 1/2 1 ");
}

TEST(PlanarSplit, MatchesAllPairsOracle) {
    std::mt19937 rng(12345);
    // The moduli 3 and 4 are independent, so half-integer ends occur both with and without the
    // magnification. Multiplied by 50000, a half such as 17/2 becomes the integer 425000.
    for (int trial = 0; trial < 600; ++trial) {
        SegList in = random_segments(rng, trial % 3 == 0);
        // Every fourth set is blown up so that its segments span thousands of
        // broad-phase cells.
        if (trial % 4 == 1) {
            for (auto& s : in) {
                for (RPt* p : {&s.first, &s.second}) {
                    p->x *= 50000;
                    p->y *= 50000;
                }
            }
            // One short segment is left at its original size among the huge ones, so a segment
            // covering a cell or two is also paired with ones that cross very many.
            in.push_back({rp(3, 3), rp(5, 4)});
        }
        std::vector<Edge> got = edges_of(in);
        std::vector<Edge> want = oracle_edges(in);
        ASSERT_EQ(show(got), show(want)) << "trial " << trial;
    }
}

TEST(PlanarSplit, GrowingListGivesTheEdgesOfTheWholeList) {
    // Segments added batch by batch (repeats, reversals, points and
    // half-integer ends among them) give after each batch the edges of the
    // whole list at once, though only pairs with a new segment are tested.
    std::mt19937 rng(4242);
    for (int trial = 0; trial < 300; ++trial) {
        const long scale = trial % 4 == 1 ? 50000 : 1;
        // A class of the library with an add method, not the vector alias SegList used elsewhere
        // in these tests. The arrangement is made over it while it is still empty and takes in
        // later additions when edges() is called, so the list has to live as long as the
        // arrangement.
        planar::detail::SegList list;
        planar::detail::Arrangement grown(list);
        SegList all;
        for (int batch = 0; batch < 4; ++batch) {
            SegList more = random_segments(rng, trial % 2 == 0);
            for (auto& [a, b] : more) {
                for (RPt* p : {&a, &b}) {
                    p->x *= scale;
                    p->y *= scale;
                }
            }
            // One earlier segment is added again unchanged, so a duplicate also arrives in a later
            // batch than its original. The first batch is left out because the list is empty then,
            // and size() - 1 would wrap round to a huge bound.
            if (batch > 0) {
                more.push_back(all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(rng)]);
            }
            for (const auto& [a, b] : more) {
                list.add(a, b);
                all.push_back({a, b});
            }
            // Asking for the edges after each batch is the point of the test: results kept from
            // the previous call must be updated by the new segments, including old edges that now
            // need another cut. The right side starts from nothing each time.
            ASSERT_EQ(show(grown.edges()), show(edges_of(all))) << "trial " << trial << " batch " << batch;
        }
    }
}

TEST(PlanarSplit, ShuffleReverseAndEvenTranslation) {
    std::mt19937 rng(777);
    for (int trial = 0; trial < 200; ++trial) {
        SegList in = random_segments(rng, trial % 2 == 0);
        std::vector<Edge> base = edges_of(in);
        SegList shuffled = in;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        for (auto& s : shuffled) {
            std::swap(s.first, s.second);
        }
        ASSERT_EQ(show(edges_of(shuffled)), show(base)) << trial;
        // The shift has to be even because ties go to even numbers: 2.5 rounds to 2 and 4.5 to 4,
        // which agrees with a shift of 2, but a shift of 1 would turn 2.5 into 3.5, which rounds
        // to 4 instead of 3.
        const long dx = 2 * std::uniform_int_distribution<long>(-50000, 50000)(rng);
        const long dy = 2 * std::uniform_int_distribution<long>(-50000, 50000)(rng);
        SegList moved = in;
        for (auto& s : moved) {
            for (RPt* p : {&s.first, &s.second}) {
                p->x += dx;
                p->y += dy;
            }
        }
        std::vector<Edge> want = base;
        // Moving the expected edges by one common offset keeps their order, so they can be
        // compared without sorting them again.
        for (Edge& e : want) {
            e.a.x += dx;
            e.b.x += dx;
            e.a.y += dy;
            e.b.y += dy;
        }
        ASSERT_EQ(show(edges_of(moved)), show(want)) << trial;
    }
}

TEST(PlanarSplit, FarOutCoordinatesMatchTheOracle) {
    // Magnified sets cut at values whose denominators pass 2^63 or whose
    // ends straddle 2^30 (64-bit or 128-bit pair test); sets moved past 2^62
    // leave the 128-bit pair test; half-integer ends take the
    // rational path. Each path must agree with the all-pairs oracle, also
    // where one segment of a pair takes another path than the other.
    struct Row {
        const char* what;
        long scale;
        Q offset;
    };
    // Three times this is above 2^62 but below 2^63, so the moved sets leave the range of the
    // 128-bit test while their rounded coordinates still fit in 64 bits.
    const Q two61(mpz_class(1) << 61);
    const Row rows[] = {
        {"magnified by 2^27, astride the 64-bit test's 2^30", 1L << 27, Q(0)},
        {"magnified by 2^40", 1L << 40, Q(0)},
        {"moved past 2^62", 1, Q(3) * two61},
        {"magnified and moved to -2^62", 1L << 20, Q(-2) * two61},
    };
    std::mt19937 rng(4242);
    // In the first row coordinate 8 lands exactly on 2^30, and 17/2 lies beyond it, so one set has
    // segments on both sides of that limit. Halves become integers when magnified; in the row with
    // scale 1 they stay fractions.
    for (const Row& r : rows) {
        for (int trial = 0; trial < 150; ++trial) {
            SegList in = random_segments(rng, trial % 2 == 0);
            for (auto& s : in) {
                for (RPt* p : {&s.first, &s.second}) {
                    p->x = p->x * r.scale + r.offset;
                    p->y = p->y * r.scale - r.offset / 2;
                }
            }
            // A small segment near the set mixes paths within pairs.
            RPt a{Q(3 * r.scale) + r.offset, Q(3 * r.scale) - r.offset / 2};
            // The extra 1 takes this end off the multiples of the scale, so its crossings with the
            // magnified segments need not reduce to small fractions.
            RPt b{Q(5 * r.scale) + r.offset + 1, Q(4 * r.scale) - r.offset / 2};
            in.push_back({a, b});
            ASSERT_EQ(show(edges_of(in)), show(oracle_edges(in))) << r.what << ", trial " << trial;
        }
    }
}

// ---- faces and holes ------------------------------------------------------------

TEST(PlanarFaces, Cases) {
    // Faces are counterclockwise rings in the order found. The map goes from a face's index to the
    // clockwise rings of its holes, and holed lists the indices that have any. In the last row the
    // middle square is both a hole of the outer face and a face of its own, and the inner square
    // belongs to the middle one only.
    struct Row {
        const char* what;
        std::vector<std::array<int64_t, 4>> segs;
        std::vector<Ring> faces;
        std::map<size_t, std::vector<Ring>> holes;
        std::vector<size_t> holed;
    };
    const Row rows[] = {
        {"empty", {}, {}, {}, {}},
        {"single edge", {{0, 0, 5, 5}}, {}, {}, {}},
        {"square",
         {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 1, 1}, {1, 0, 1, 1}},
         {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
         {},
         {}},
        {"antenna inside a square: the tip sits at the ring's end",
         {{0, 0, 4, 0}, {4, 0, 4, 4}, {4, 4, 0, 4}, {0, 4, 0, 0}, {0, 0, 1, 1}},
         {{{4, 0}, {4, 4}, {0, 4}, {0, 0}}},
         {},
         {}},
        {"two squares sharing an edge",
         {{0, 0, 2, 0}, {2, 0, 4, 0}, {4, 0, 4, 2}, {4, 2, 2, 2}, {2, 2, 0, 2}, {0, 2, 0, 0}, {2, 0, 2, 2}},
         {{{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {{2, 0}, {4, 0}, {4, 2}, {2, 2}}},
         {},
         {}},
        {"square in a square",
         {{0, 0, 10, 0},
          {10, 0, 10, 10},
          {10, 10, 0, 10},
          {0, 10, 0, 0},
          {3, 3, 6, 3},
          {6, 3, 6, 6},
          {6, 6, 3, 6},
          {3, 6, 3, 3}},
         {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{3, 3}, {6, 3}, {6, 6}, {3, 6}}},
         {{0, {{{3, 3}, {3, 6}, {6, 6}, {6, 3}}}}},
         {0}},
        {"three nested squares",
         {{0, 0, 20, 0},
          {20, 0, 20, 20},
          {20, 20, 0, 20},
          {0, 20, 0, 0},
          {2, 2, 18, 2},
          {18, 2, 18, 18},
          {18, 18, 2, 18},
          {2, 18, 2, 2},
          {5, 5, 10, 5},
          {10, 5, 10, 10},
          {10, 10, 5, 10},
          {5, 10, 5, 5}},
         {{{0, 0}, {20, 0}, {20, 20}, {0, 20}},
          {{2, 2}, {18, 2}, {18, 18}, {2, 18}},
          {{5, 5}, {10, 5}, {10, 10}, {5, 10}}},
         {{0, {{{2, 2}, {2, 18}, {18, 18}, {18, 2}}}}, {1, {{{5, 5}, {5, 10}, {10, 10}, {10, 5}}}}},
         {0, 1}},
    };
    for (const Row& r : rows) {
        FaceSet fs = split_faces(edges_of(segs_of(r.segs)));
        ASSERT_EQ(fs.faces.size(), r.faces.size()) << r.what;
        for (size_t i = 0; i < r.faces.size(); ++i) {
            EXPECT_EQ(show(fs.faces[i]), show(r.faces[i])) << r.what;
        }
        ASSERT_EQ(fs.holes.size(), r.holes.size()) << r.what;
        for (const auto& [f, hs] : r.holes) {
            // The presence of the key is asserted before the map is indexed, because operator[]
            // would quietly add an empty entry for a missing face.
            ASSERT_TRUE(fs.holes.count(f)) << r.what;
            ASSERT_EQ(fs.holes[f].size(), hs.size()) << r.what;
            for (size_t i = 0; i < hs.size(); ++i) {
                EXPECT_EQ(show(fs.holes[f][i]), show(hs[i])) << r.what;
            }
        }
        EXPECT_EQ(fs.holed, r.holed) << r.what;
    }
}

TEST(PlanarFaces, FigureEightHoleKeepsItsSharedVertex) {
    // Two squares touching at (2, 2), inside a larger square: their common
    // outer ring passes (2, 2) twice and stays so as a hole.
    FaceSet fs = split_faces(edges_of(segs_of({{-2, -2, 6, -2},
                                               {6, -2, 6, 6},
                                               {6, 6, -2, 6},
                                               {-2, 6, -2, -2},
                                               {0, 0, 2, 0},
                                               {2, 0, 2, 2},
                                               {2, 2, 0, 2},
                                               {0, 2, 0, 0},
                                               {2, 2, 4, 2},
                                               {4, 2, 4, 4},
                                               {4, 4, 2, 4},
                                               {2, 4, 2, 2}})));
    // The three faces are the large one and the two small squares. The hole has eight positions
    // for seven different points, and its doubled area is -2 * (4 + 4) = -16, negative because
    // holes run clockwise. A cleaning step that cut the ring at its repeated point would break
    // these counts.
    ASSERT_EQ(fs.faces.size(), 3u);
    ASSERT_EQ(fs.holed, std::vector<size_t>{0});
    const Ring& h = fs.holes[0].at(0);
    EXPECT_EQ(h.size(), 8u);
    EXPECT_EQ(std::count(h.begin(), h.end(), Pt{2, 2}), 2);
    EXPECT_TRUE(area2(h) == -16);
}

TEST(PlanarFaces, EveryDirectedEdgeInExactlyOneTracedRing) {
    std::mt19937 rng(99);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<Edge> es = edges_of(random_segments(rng, false));
        std::map<std::pair<Pt, Pt>, int> seen;
        // These are the traced rings before any cleaning, outer boundaries and antennas included.
        // A lone edge gives a ring of two points, and the wrap to the first point counts both of
        // its directions.
        for (const Ring& r : faces(es)) {
            for (size_t i = 0; i < r.size(); ++i) {
                ++seen[{r[i], r[(i + 1) % r.size()]}];
            }
        }
        // The two checks need each other: the loop below shows that both directions of an edge
        // occur once, and the size shows that no ring uses a step that is not an edge. A direction
        // that is missing would read as 0 in the loop.
        ASSERT_EQ(seen.size(), 2 * es.size()) << trial;
        for (const Edge& e : es) {
            ASSERT_EQ((seen[{e.a, e.b}]), 1) << trial;
            ASSERT_EQ((seen[{e.b, e.a}]), 1) << trial;
        }
    }
}

TEST(PlanarFaces, CleaningMatchesRestartingScan) {
    // Random trees hanging off squares give long and branching antennas,
    // some across the start of a ring.
    std::mt19937 rng(4242);
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<std::array<int64_t, 4>> segs{{0, 0, 8, 0}, {8, 0, 8, 8}, {8, 8, 0, 8}, {0, 8, 0, 0}};
        std::uniform_int_distribution<int> c(-3, 11), n(1, 12);
        std::vector<Pt> nodes{{0, 0}, {8, 0}, {8, 8}, {0, 8}};
        const int k = n(rng);
        for (int i = 0; i < k; ++i) {
            // A new point is joined to a point already there, so the drawing stays in one
            // connected part. Points range from -3 to 11 against a square from 0 to 8, so branches
            // grow inwards and outwards and may cross the sides.
            Pt from = nodes[std::uniform_int_distribution<size_t>(0, nodes.size() - 1)(rng)];
            Pt to{c(rng), c(rng)};
            segs.push_back({from.x, from.y, to.x, to.y});
            nodes.push_back(to);
        }
        std::vector<Edge> es = edges_of(segs_of(segs));
        std::vector<Ring> want;
        for (const Ring& r : faces(es)) {
            auto cleaned = clean_naive(r);
            // Outer boundaries are traced clockwise and fall out by their negative area, and rings
            // that are nothing but antennas give no value at all. What remains keeps the order of
            // tracing, which the faces under test must share.
            if (cleaned && area2(*cleaned) > 0) {
                want.push_back(*cleaned);
            }
        }
        FaceSet got = split_faces(es);
        ASSERT_EQ(got.faces.size(), want.size()) << trial;
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(show(got.faces[i]), show(want[i])) << trial;
        }
    }
}

TEST(PlanarFaces, HolesGoToTheSmallestEnclosingFace) {
    // Random nested, non-touching rectangles; every rectangle is its own piece.
    struct Rect {
        int64_t x0, y0, x1, y1;
    };
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 60; ++trial) {
        std::vector<Rect> rects;
        std::function<void(Rect, int)> gen = [&](Rect r, int depth) {
            rects.push_back(r);
            // Recursion ends by depth or when a side is under 40, where three children with their
            // margins would have little room left.
            if (depth == 0 || r.x1 - r.x0 < 40 || r.y1 - r.y0 < 40) {
                return;
            }
            const int kids = std::uniform_int_distribution<int>(0, 3)(rng);
            // Each child gets its own vertical strip of width w. With 5000 and three children, w
            // is 1666, and margins of 1 to 6 on each side leave neighbours at least 2 apart and at
            // least 1 from the parent, so no two rectangles touch. The max only avoids a division
            // by zero when there are no children.
            const int64_t w = (r.x1 - r.x0) / std::max(kids, 1);
            for (int k = 0; k < kids; ++k) {
                std::uniform_int_distribution<int64_t> m(1, 6);
                Rect c{r.x0 + k * w + m(rng), r.y0 + m(rng), r.x0 + (k + 1) * w - m(rng), r.y1 - m(rng)};
                if (c.x1 - c.x0 > 4 && c.y1 - c.y0 > 4) {
                    gen(c, depth - 1);
                }
            }
        };
        gen(Rect{0, 0, 5000 + trial, 3000}, 4);
        std::vector<std::array<int64_t, 4>> segs;
        for (const Rect& r : rects) {
            segs.push_back({r.x0, r.y0, r.x1, r.y0});
            segs.push_back({r.x1, r.y0, r.x1, r.y1});
            segs.push_back({r.x1, r.y1, r.x0, r.y1});
            segs.push_back({r.x0, r.y1, r.x0, r.y0});
        }
        FaceSet fs = split_faces(edges_of(segs_of(segs)));
        ASSERT_EQ(fs.faces.size(), rects.size());
        // Finds the face made from a rectangle by comparing text, which works because the face
        // starts at its lower left corner. If none matches, the failure is recorded and 0 is
        // returned so that the test can run on and report the rest.
        auto face_of = [&](const Rect& r) {
            Ring want{{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
            for (size_t f = 0; f < fs.faces.size(); ++f) {
                if (show(fs.faces[f]) == show(want)) {
                    return f;
                }
            }
            ADD_FAILURE() << "missing face";
            return size_t(0);
        };
        size_t placed = 0;
        for (size_t i = 0; i < rects.size(); ++i) {
            const Rect& r = rects[i];
            std::optional<size_t> parent;
            for (size_t j = 0; j < rects.size(); ++j) {
                const Rect& o = rects[j];
                // The plain definition of the parent: among the rectangles strictly around this
                // one, the one of least area. Only the outermost rectangle has none, and it is no
                // hole.
                if (j != i && o.x0 < r.x0 && o.y0 < r.y0 && o.x1 > r.x1 && o.y1 > r.y1 &&
                    (!parent ||
                     (o.x1 - o.x0) * (o.y1 - o.y0) <
                         (rects[*parent].x1 - rects[*parent].x0) * (rects[*parent].y1 - rects[*parent].y0))) {
                    parent = j;
                }
            }
            if (!parent) {
                continue;
            }
            ++placed;
            const auto& hs = fs.holes[face_of(rects[*parent])];
            // The same corners as the face of this rectangle, but clockwise. One rectangle thus
            // appears twice in the result, once as a face and once as a hole of its parent.
            Ring hole{{r.x0, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}, {r.x1, r.y0}};
            EXPECT_TRUE(
                std::any_of(hs.begin(), hs.end(), [&](const Ring& h) { return show(h) == show(hole); }))
                << "trial " << trial << " rect " << i;
        }
        // The loop above proves that the expected holes are there; the total proves that there are
        // no others, for example a rectangle listed under its grandparent as well. The last check
        // ties the list of holed faces to the keys of the map.
        size_t total = 0;
        for (const auto& [f, hs] : fs.holes) {
            total += hs.size();
        }
        EXPECT_EQ(total, placed);
        EXPECT_EQ(fs.holed.size(), fs.holes.size());
    }
}

// ---- real maps ------------------------------------------------------------------

TEST(PlanarFreedoom, SplittingAndFacesOnEveryMap) {
    size_t maps = 0;
    for (const auto& [file, wad_maps] : testmaps::freedoom_maps()) {
        for (const testmaps::Map& m : wad_maps) {
            ++maps;
            SegList segs;
            for (const auto& l : m.lines) {
                Pt a = to_piece(m.verts.at(l.v1).x, m.verts.at(l.v1).y, 16.0, 0.0, 0.0);
                Pt b = to_piece(m.verts.at(l.v2).x, m.verts.at(l.v2).y, 16.0, 0.0, 0.0);
                segs.push_back({rp(a.x, a.y), rp(b.x, b.y)});
            }
            std::vector<Edge> es = edges_of(segs);
            ASSERT_FALSE(es.empty()) << m.name;
            // Strictly ascending edges with the smaller end first rule out duplicates, reversed
            // copies and zero-length edges in one pass.
            for (size_t i = 0; i < es.size(); ++i) {
                ASSERT_TRUE(es[i].a < es[i].b) << m.name;
                if (i > 0) {
                    ASSERT_TRUE(es[i - 1] < es[i]) << m.name;
                }
            }
            size_t directed = 0;
            for (const Ring& r : faces(es)) {
                directed += r.size();
            }
            EXPECT_EQ(directed, 2 * es.size()) << m.name;
            FaceSet fs = split_faces(es);
            EXPECT_FALSE(fs.faces.empty()) << m.name;
            for (const Ring& f : fs.faces) {
                ASSERT_GT(area2(f), 0) << m.name;
            }
            // A hole must run clockwise and be smaller than the face that holds it. The index is
            // asserted first because the area check below reads the face through it.
            for (const auto& [f, hs] : fs.holes) {
                ASSERT_LT(f, fs.faces.size());
                for (const Ring& h : hs) {
                    ASSERT_LT(area2(h), 0) << m.name;
                    ASSERT_LT(-area2(h), area2(fs.faces[f])) << m.name;
                }
            }
        }
    }
    if (maps == 0) {
        GTEST_SKIP() << "Freedoom IWADs not installed (Debian package freedoom)";
    }
}

// ---- hole bridging and ear clipping ---------------------------------------------

namespace {

// Prints positions in the ring, not coordinates. In a bridged ring two positions may hold the same
// point, and this text tells them apart.
std::string show(const std::vector<Tri>& ts) {
    std::string s;
    for (const Tri& t : ts) {
        s += "(" + std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]) + ")";
    }
    return s;
}

// Adds signed areas, so a triangle turned the wrong way would lower the sum. Equality with the
// ring's own area shows an exact cover only together with a check that the triangles are positive.
__int128 tri_area2(const Ring& r, const std::vector<Tri>& ts) {
    __int128 s = 0;
    for (const Tri& t : ts) {
        s += area2(Ring{r[t[0]], r[t[1]], r[t[2]]});
    }
    return s;
}

} // namespace

TEST(PlanarEars, Cases) {
    struct Row {
        const char* what;
        Ring ring;
        // An empty text and no value differ: the flat triangle is finished successfully with
        // nothing to emit, while the clockwise square cannot be clipped at all.
        std::optional<std::string> want;
    };
    const Row rows[] = {
        {"square", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, "(3,0,1)(1,2,3)"},
        {"straight corner", {{0, 0}, {2, 0}, {4, 0}, {4, 4}, {0, 4}}, "(4,0,1)(4,1,2)(2,3,4)"},
        {"triangle", {{0, 0}, {4, 0}, {0, 4}}, "(0,1,2)"},
        {"flat triangle", {{0, 0}, {2, 0}, {4, 0}}, ""},
        {"clockwise square: no ear, no straight corner", {{0, 0}, {0, 4}, {4, 4}, {4, 0}}, std::nullopt},
        // (5, 2) lies inside the corners at positions 0 and 1.
        {"reflex corner blocks", {{0, 0}, {10, 0}, {10, 10}, {5, 2}, {0, 10}}, "(1,2,3)(0,1,3)(0,3,4)"},
        // (2, 2) lies on the diagonal (4,0)-(0,4) of the corner at position 0.
        {"point on the open diagonal blocks",
         {{0, 0}, {4, 0}, {2, 2}, {4, 4}, {0, 4}},
         "(0,1,2)(4,0,2)(2,3,4)"},
    };
    // The square shows the order of work: position 0 is an ear and gives (previous, itself, next)
    // = (3,0,1), and the remaining three give (1,2,3). In the reflex row positions 0 and 1 are
    // blocked, so the first ear is position 2. After a cut the scan starts again at the front.
    for (const Row& r : rows) {
        auto got = ear_clip(r.ring);
        ASSERT_EQ(got.has_value(), r.want.has_value()) << r.what;
        if (got) {
            EXPECT_EQ(show(*got), *r.want) << r.what;
        }
    }
}

TEST(PlanarEars, BridgingOneAndTwoHoles) {
    const Ring face{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // The hole is joined at its rightmost vertex (6, 4) to the face's corner (10, 0). The ring
    // walks in along that cut, round the hole clockwise and back out, so both ends of the cut
    // appear twice and the cut itself has no width.
    auto one = bridge(face, {{{6, 4}, {4, 4}, {4, 6}, {6, 6}}});
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(
        show(*one),
        show(Ring{{0, 0}, {10, 0}, {6, 4}, {4, 4}, {4, 6}, {6, 6}, {6, 4}, {10, 0}, {10, 10}, {0, 10}}));
    auto tris = ear_clip(*one);
    ASSERT_TRUE(tris.has_value());
    // Four corners, four hole corners and two repeats make ten positions, and a ring of n
    // positions needs n - 2 triangles. The doubled area is 200 for the room less 8 for the 2 by 2
    // hole.
    EXPECT_EQ(tris->size(), 8u);
    EXPECT_TRUE(tri_area2(*one, *tris) == 200 - 8); // repeated points do not block each other

    // The hole reaching further right is bridged first, the other one then
    // bridges into the grown ring.
    const Ring wide{{0, 0}, {20, 0}, {20, 10}, {0, 10}};
    const std::vector<Ring> holes{{{4, 3}, {4, 5}, {6, 5}, {6, 3}}, {{12, 6}, {12, 8}, {14, 8}, {14, 6}}};
    auto two = bridge(wide, holes);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(show(*two), show(Ring{{0, 0},
                                    {20, 0},
                                    {6, 3},
                                    {4, 3},
                                    {4, 5},
                                    {6, 5},
                                    {6, 3},
                                    {20, 0},
                                    {14, 6},
                                    {12, 6},
                                    {12, 8},
                                    {14, 8},
                                    {14, 6},
                                    {20, 0},
                                    {20, 10},
                                    {0, 10}}));
    auto t2 = ear_clip(*two);
    ASSERT_TRUE(t2.has_value());
    EXPECT_TRUE(tri_area2(*two, *t2) == 400 - 8 - 8);

    // A vertex inside the triangle M, I, P takes the bridge: the smallest angle.
    const Ring notch{{0, 0}, {6, 0}, {8, 1}, {9, 0}, {10, 0}, {10, 10}, {0, 10}};
    // Seen from the hole's rightmost vertex (3, 2), the point (8, 1) is 1 down over 5 across, a
    // flatter line than 2 down over 7 across to the wall's end (10, 0). A bridge to the wall's end
    // could run across the notch.
    auto n = bridge(notch, {{{3, 2}, {2, 2}, {2, 3}, {3, 3}}});
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(show(*n), show(Ring{{0, 0},
                                  {6, 0},
                                  {8, 1},
                                  {3, 2},
                                  {2, 2},
                                  {2, 3},
                                  {3, 3},
                                  {3, 2},
                                  {8, 1},
                                  {9, 0},
                                  {10, 0},
                                  {10, 10},
                                  {0, 10}}));

    // Nothing to the right: no bridge.
    EXPECT_FALSE(bridge(face, {{{22, 4}, {20, 4}, {20, 6}, {22, 6}}}).has_value());
}

TEST(PlanarEars, RandomStarPolygonsTriangulateExactly) {
    // Star-shaped rings around the origin: simple, counterclockwise, with
    // straight corners and reflex ones; triangles cover the area exactly.
    std::mt19937 rng(31);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = std::uniform_int_distribution<int>(3, 40)(rng);
        Ring r;
        for (int k = 0; k < n; ++k) {
            const double a = 2 * 3.14159265358979323846 * k / n;
            const double rad = std::uniform_int_distribution<int>(3, 60)(rng);
            r.push_back(Pt{std::lround(rad * std::cos(a)), std::lround(rad * std::sin(a))});
        }
        // Rounding can make neighbours with a small radius equal or fold the ring into a spike,
        // and widely differing radii can leave no positive area. Such rings are not the simple
        // counterclockwise input this test promises, so they are skipped; a ring that cleaning
        // leaves at full length is kept.
        if (area2(r) <= 0 || !(clean_naive(r) && clean_naive(r)->size() == r.size())) {
            continue;
        }
        auto tris = ear_clip(r);
        ASSERT_TRUE(tris.has_value()) << show(r);
        EXPECT_TRUE(tri_area2(r, *tris) == area2(r)) << show(r);
        for (const Tri& t : *tris) {
            EXPECT_GT(area2(Ring{r[t[0]], r[t[1]], r[t[2]]}), 0) << show(r);
        }
        // Magnified past 2^30 the tests run in 128 bits instead of 64; every
        // sign is the same, and so are the triangles.
        Ring big = r;
        for (Pt& p : big) {
            p.x *= int64_t(1) << 25;
            p.y *= int64_t(1) << 25;
        }
        // Triangles are triples of positions, so the results of both sizes can be compared
        // directly, without scaling anything back.
        EXPECT_EQ(ear_clip(big), tris) << show(r);
    }
}

// ---- piece merging --------------------------------------------------------------

namespace {

// The three vectors run in parallel: ring, id and alive flag share one index, and that index is
// the number by which a polygon is known in the expected texts.
PolyTable table_of(const std::vector<std::pair<Ring, uint64_t>>& polys) {
    PolyTable t;
    for (const auto& [r, id] : polys) {
        t.rings.push_back(r);
        t.ids.push_back(id);
        t.alive.push_back(1);
    }
    return t;
}

std::string show(const PolyTable& t) {
    std::string s;
    for (size_t i = 0; i < t.rings.size(); ++i) {
        // Polygons used up by a join are skipped but keep their numbers, so the text also tells
        // which of the two partners survived.
        if (t.alive[i]) {
            s += std::to_string(i) + ":" + show(t.rings[i]) + " ";
        }
    }
    return s;
}

} // namespace

TEST(PlanarMerge, Cases) {
    // Together the two triangles form a square. The edge between them runs (4,0) to (0,4) in the
    // first and back in the second; opposite directions are what makes two polygons neighbours.
    const Ring t0{{0, 4}, {0, 0}, {4, 0}}, t1{{4, 0}, {4, 4}, {0, 4}};
    struct Row {
        const char* what;
        std::vector<std::pair<Ring, uint64_t>> polys;
        std::string want;
    };
    const Row rows[] = {
        {"two triangles of one id", {{t0, 1}, {t1, 1}}, "0:(0,0)(4,0)(4,4)(0,4) "},
        {"different ids", {{t0, 1}, {t1, 2}}, "0:(0,4)(0,0)(4,0) 1:(4,0)(4,4)(0,4) "},
        {"clockwise corner refused",
         {{{{0, 0}, {4, 0}, {2, 1}}, 1}, {{{2, 1}, {4, 0}, {4, 4}}, 1}},
         "0:(0,0)(4,0)(2,1) 1:(2,1)(4,0)(4,4) "},
        {"straight corner accepted",
         {{{{0, 0}, {2, 0}, {2, 2}}, 1}, {{{2, 0}, {4, 0}, {2, 2}}, 1}},
         "0:(0,0)(2,0)(4,0)(2,2) "},
        {"shared edge in the same direction",
         {{t0, 1}, {{{4, 0}, {0, 4}, {4, 4}}, 1}},
         "0:(0,4)(0,0)(4,0) 1:(4,0)(0,4)(4,4) "},
        {"several joins in a row",
         {{{{0, 0}, {2, 0}, {2, 2}}, 1}, {{{0, 0}, {2, 2}, {0, 2}}, 1}, {{{2, 0}, {4, 0}, {2, 2}}, 1}},
         "0:(0,2)(0,0)(2,0)(4,0)(2,2) "},
    };
    for (const Row& r : rows) {
        PolyTable t = table_of(r.polys);
        merge(t, 8);
        EXPECT_EQ(show(t), r.want) << r.what;
    }
    // Equal lengths: the edge with the larger first point, (4,0)-(2,2), is
    // tried before (2,2)-(0,0); with a limit of 4 the second join is refused.
    PolyTable tie = table_of(
        {{{{0, 0}, {4, 0}, {2, 2}}, 1}, {{{0, 0}, {2, 2}, {0, 2}}, 1}, {{{4, 0}, {4, 2}, {2, 2}}, 1}});
    // The first join gives 3 + 3 - 2 = 4 points, just within the limit, and the second would give
    // 4 + 3 - 2 = 5. Which triangle is left over therefore shows which of the two equally long
    // edges was tried first.
    merge(tie, 4);
    EXPECT_EQ(show(tie), "0:(0,0)(4,0)(4,2)(2,2) 1:(0,0)(2,2)(0,2) ");
}

TEST(PlanarMerge, VertexLimitAndRepeatedPoints) {
    // A convex 10-gon fanned into triangles of one id stays in at least two
    // pieces of at most 8 points.
    Ring ten;
    for (int k = 0; k < 10; ++k) {
        const double a = 2 * 3.14159265358979323846 * k / 10;
        ten.push_back(Pt{std::lround(1000 * std::cos(a)), std::lround(1000 * std::sin(a))});
    }
    std::vector<std::pair<Ring, uint64_t>> fan;
    // A fan from the first corner gives eight triangles. Their join is convex, so only the limit
    // of 8 points keeps the ten corners from becoming one polygon. The area sum checks that
    // nothing is lost in the process.
    for (int k = 1; k + 1 < 10; ++k) {
        fan.push_back({Ring{ten[0], ten[k], ten[k + 1]}, 3});
    }
    PolyTable t = table_of(fan);
    merge(t, 8);
    size_t alive = 0;
    __int128 total = 0;
    for (size_t i = 0; i < t.rings.size(); ++i) {
        if (t.alive[i]) {
            ++alive;
            EXPECT_LE(t.rings[i].size(), 8u);
            EXPECT_TRUE(convex(t.rings[i]));
            total += area2(t.rings[i]);
        }
    }
    EXPECT_GE(alive, 2u);
    EXPECT_TRUE(total == area2(ten));
    // Two triangles whose join would pass (0, 0) twice.
    PolyTable rep = table_of({{{{0, 0}, {4, 0}, {4, 4}}, 1}, {{{4, 4}, {4, 0}, {0, 0}}, 1}});
    merge(rep, 8);
    EXPECT_EQ(show(rep), "0:(0,0)(4,0)(4,4) 1:(4,4)(4,0)(0,0) ");
}

namespace {

// Merging as plainly stated: owners of directed edges in an ordered map, all
// candidates in one global order, every lookup afresh.
void merge_naive(PolyTable& t, size_t max_verts) {
    using DE = std::pair<Pt, Pt>;
    // If a directed edge occurs in two polygons, the one with the higher number overwrites the
    // other here. This rule decides results when triangles are doubled, so the merge under test
    // has to follow it too.
    std::map<DE, size_t> owner;
    for (size_t p = 0; p < t.rings.size(); ++p) {
        const Ring& r = t.rings[p];
        for (size_t i = 0; t.alive[p] && i < r.size(); ++i) {
            owner[{r[i], r[(i + 1) % r.size()]}] = p;
        }
    }
    std::vector<std::tuple<__int128, Pt, Pt>> cands;
    for (const auto& [e, p] : owner) {
        auto rev = owner.find({e.second, e.first});
        // Asking for the lower polygon number first lists a neighbouring pair once, with the edge
        // in the direction it has in that polygon. Only neighbours with equal ids are candidates.
        if (rev != owner.end() && p < rev->second && t.ids[p] == t.ids[rev->second]) {
            const __int128 dx = e.first.x - e.second.x, dy = e.first.y - e.second.y;
            cands.emplace_back(dx * dx + dy * dy, e.first, e.second);
        }
    }
    // Sorting through reverse iterators gives descending order: longest edge first, and among
    // equal lengths the larger first point. Squared lengths are integers, so ties are exact.
    std::sort(cands.rbegin(), cands.rend());
    for (const auto& [len2, a, b] : cands) {
        // The owners are looked up afresh because earlier joins may have removed this edge, handed
        // it to another polygon, or brought both of its sides into one polygon.
        auto ia = owner.find({a, b}), ib = owner.find({b, a});
        if (ia == owner.end() || ib == owner.end() || ia->second == ib->second) {
            continue;
        }
        const size_t p = ia->second, q = ib->second;
        const Ring A = t.rings[p], B = t.rings[q];
        if (A.size() + B.size() - 2 > max_verts) {
            continue;
        }
        const size_t i = std::find(A.begin(), A.end(), a) - A.begin();
        const size_t j = std::find(B.begin(), B.end(), b) - B.begin();
        // The owner map alone is not proof: with a directed edge present in two polygons its entry
        // may have changed hands. The edge must really be found in both rings, in opposite
        // directions, before they are joined.
        if (i == A.size() || !(A[(i + 1) % A.size()] == b) || j == B.size() || !(B[(j + 1) % B.size()] == a)) {
            continue;
        }
        Ring joined;
        // Copies each ring from two places after the start of the shared edge. For (0,4)(0,0)(4,0)
        // and (4,0)(4,4)(0,4) with a = (4,0) and b = (0,4), the first gives (0,0)(4,0) and the
        // second (4,4)(0,4), so each end of the shared edge comes in once.
        for (size_t k = 2; k <= A.size(); ++k) {
            joined.push_back(A[(i + k) % A.size()]);
        }
        for (size_t k = 2; k <= B.size(); ++k) {
            joined.push_back(B[(j + k) % B.size()]);
        }
        const std::set<Pt> distinct(joined.begin(), joined.end());
        // A repeated point has to be excluded separately, since the convexity test lets it pass.
        // The area check refuses joins that are completely flat.
        if (distinct.size() != joined.size() || !convex(joined) || area2(joined) == 0) {
            continue;
        }
        // The surviving polygon takes over the edges of the joined ring first. The loop after it
        // then erases only what still belongs to the absorbed polygon, so edges of that ring which
        // live on in the join keep their entries.
        for (size_t k = 0; k < joined.size(); ++k) {
            owner[{joined[k], joined[(k + 1) % joined.size()]}] = p;
        }
        for (size_t k = 0; k < B.size(); ++k) {
            auto it = owner.find({B[k], B[(k + 1) % B.size()]});
            if (it != owner.end() && it->second == q) {
                owner.erase(it);
            }
        }
        owner.erase({a, b});
        owner.erase({b, a});
        t.alive[q] = 0;
        t.rings[q].clear();
        t.rings[p] = joined;
    }
}

} // namespace

TEST(PlanarMerge, MatchesThePlainGreedyMerge) {
    // Grids of triangles with a few ids, some triangles given twice (one
    // directed edge in two polygons, also of different ids), some cells
    // split the other way.
    // By hand first: (0,0)->(4,0) lies in polygons 0 (id 1) and 2 (id 2).
    // The longest candidate joins 2 and 3 across it; the join of 0 and 1
    // that follows hands that edge to 0, too late to matter. Taken the other
    // way round, 0 would end up joined to 3.
    {
        // The edge between 2 and 3 has squared length 16 and goes first; the one between 0 and 1
        // has 5. The fixed text at the end guards against the two merges being wrong in the same
        // way.
        const std::vector<std::pair<Ring, uint64_t>> polys = {{{{0, 0}, {4, 0}, {2, 1}}, 1},
                                                              {{{2, 1}, {4, 0}, {4, 1}}, 1},
                                                              {{{0, 0}, {4, 0}, {2, 3}}, 2},
                                                              {{{4, 0}, {0, 0}, {2, -2}}, 2}};
        PolyTable got = table_of(polys), want = table_of(polys);
        merge(got, 8);
        merge_naive(want, 8);
        EXPECT_EQ(show(got), show(want));
        EXPECT_EQ(show(got), "0:(0,0)(4,0)(4,1)(2,1) 2:(2,3)(0,0)(2,-2)(4,0) ");
    }
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = std::uniform_int_distribution<int>(1, 6)(rng);
        std::uniform_int_distribution<uint64_t> id(1, trial % 3 + 1);
        std::uniform_int_distribution<int> kind(0, 9);
        std::vector<std::pair<Ring, uint64_t>> polys;
        for (int64_t x = 0; x < n; ++x) {
            for (int64_t y = 0; y < n; ++y) {
                // Cells are 3 by 2, so horizontal, vertical and slanted edges have the squared
                // lengths 9, 4 and 13. The order by length then matters, and there are many ties
                // within each length.
                const Pt p00{3 * x, 2 * y}, p10{3 * x + 3, 2 * y}, p01{3 * x, 2 * y + 2}, p11{3 * x + 3, 2 * y + 2};
                std::vector<Ring> tris = kind(rng) < 5 ? std::vector<Ring>{{p00, p10, p11}, {p00, p11, p01}}
                                                       : std::vector<Ring>{{p00, p10, p01}, {p10, p11, p01}};
                for (const Ring& r : tris) {
                    polys.push_back({r, id(rng)});
                    // In odd trials about one triangle in ten is given twice, and the copy draws
                    // its own id, which may be a different one.
                    if (trial % 2 == 1 && kind(rng) == 0) {
                        polys.push_back({r, id(rng)});
                    }
                }
            }
        }
        // The shuffle separates polygon numbers from places in the grid. Numbers decide who
        // survives a join and who owns a doubled edge.
        std::shuffle(polys.begin(), polys.end(), rng);
        for (size_t max_verts : {4u, 8u}) {
            PolyTable got = table_of(polys), want = table_of(polys);
            merge(got, max_verts);
            merge_naive(want, max_verts);
            ASSERT_EQ(show(got), show(want)) << "trial " << trial << ", limit " << max_verts;
        }
    }
}

// ---- planar pieces --------------------------------------------------------------

namespace {

Input room_input(const std::vector<std::array<int64_t, 4>>& lines, std::vector<Cell> cells,
                 double scale = 1.0, double ox = 0.0, double oy = 0.0) {
    Input in;
    for (const auto& l : lines) {
        // The line is stored before its vertices, so the two indices name the positions the next
        // two pushes will fill. Lines do not share vertices even where they meet; common corners
        // have to be found by coordinate.
        in.lines.push_back(
            {static_cast<uint32_t>(in.verts.size()), static_cast<uint32_t>(in.verts.size() + 1)});
        in.verts.push_back({double(l[0]), double(l[1])});
        in.verts.push_back({double(l[2]), double(l[3])});
    }
    in.cells = std::move(cells);
    in.scale = scale;
    in.ox = ox;
    in.oy = oy;
    return in;
}

std::vector<std::array<int64_t, 4>> box_lines(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return {{x0, y0, x1, y0}, {x1, y0, x1, y1}, {x1, y1, x0, y1}, {x0, y1, x0, y0}};
}

// Counterclockwise in map space. Since y is mirrored on the way to piece space, the same corners
// run clockwise there.
bsp::Poly box_poly(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

std::string show(const std::vector<Piece>& ps) {
    std::string s;
    for (const Piece& p : ps) {
        s += std::to_string(p.id) + ":" + show(p.ring) + " ";
    }
    return s;
}

// Checks what every result must satisfy; returns the doubled area by id.
std::map<uint64_t, __int128> check_pieces(const std::vector<Piece>& ps, size_t max_verts) {
    std::map<uint64_t, __int128> by_id;
    for (const Piece& p : ps) {
        // The checks here are of the kind that does not return, as the function has a result to
        // give back; a bad piece is reported and the remaining ones are still looked at.
        EXPECT_GE(p.ring.size(), 3u);
        EXPECT_LE(p.ring.size(), max_verts);
        EXPECT_TRUE(convex(p.ring)) << show(p.ring);
        EXPECT_GT(area2(p.ring), 0) << show(p.ring);
        // A sorted copy brings equal points together, wherever they were in the ring. This is
        // needed beside the convexity check, which accepts a repeated point.
        Ring sorted = p.ring;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << show(p.ring);
        by_id[p.id] += area2(p.ring);
    }
    return by_id;
}

} // namespace

TEST(PlanarPieces, EmptyAndOneRoom) {
    EXPECT_TRUE(planar_pieces(Input{}).empty());
    // One square room whose cell is the same square: two triangles merged.
    Input in = room_input(box_lines(0, 0, 64, 64), {Cell{5, box_poly(0, 0, 64, 64)}});
    // The mirrored y puts the room between -64 and 0, and the ring starts at its lower left corner
    // there. With scale 16 a side becomes 1024, so the doubled area is 2 * 1024 * 1024.
    EXPECT_EQ(show(planar_pieces(in)), "5:(0,-64)(64,-64)(64,0)(0,0) ");
    // Map units to piece units at scale 16.
    in.scale = 16;
    auto ps = planar_pieces(in);
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_TRUE(area2(ps[0].ring) == 2 * 1024 * 1024);
}

TEST(PlanarPieces, HalfIntegerOriginRoundsEveryTieToEven) {
    // At scale 1 with origin (0.5, 0.5) every coordinate is a tie: x - 0.5
    // for x = 0, 49 ... and the mirrored y as well.
    Input in = room_input(box_lines(0, 0, 49, 51), {Cell{1, box_poly(0, 0, 49, 51)}}, 1.0, 0.5, 0.5);
    auto ps = planar_pieces(in);
    ASSERT_EQ(ps.size(), 1u);
    // X: -0.5 -> 0, 48.5 -> 48; Y: 0.5 -> 0, -50.5 -> -50.
    EXPECT_EQ(show(ps[0].ring), show(Ring{{0, -50}, {48, -50}, {48, 0}, {0, 0}}));
}

TEST(PlanarPieces, PillarsAreCutOpen) {
    // A room with free pillars; cells cover the room around them only.
    struct Row {
        const char* what;
        std::vector<std::array<int64_t, 4>> pillars;
    };
    const Row rows[] = {
        {"one pillar", {{10, 10, 20, 20}}},
        {"two pillars, cuts end on the other", {{10, 10, 20, 20}, {10, 30, 20, 40}}},
        {"nested pillar inside a pillar", {{10, 10, 40, 40}, {20, 20, 30, 30}}},
    };
    for (const Row& r : rows) {
        std::vector<std::array<int64_t, 4>> lines = box_lines(0, 0, 50, 50);
        std::vector<Cell> cells;
        for (const auto& p : r.pillars) {
            for (const auto& l : box_lines(p[0], p[1], p[2], p[3])) {
                lines.push_back(l);
            }
        }
        // Cells: the room in four bands around the first pillar's box.
        const auto& p = r.pillars[0];
        // Below, above, left and right of the first pillar. The four boxes overlap nowhere and
        // leave out just that pillar.
        cells.push_back(Cell{1, box_poly(0, 0, 50, double(p[1]))});
        cells.push_back(Cell{1, box_poly(0, double(p[3]), 50, 50)});
        cells.push_back(Cell{1, box_poly(0, double(p[1]), double(p[0]), double(p[3]))});
        cells.push_back(Cell{1, box_poly(double(p[2]), double(p[1]), 50, double(p[3]))});
        Input in = room_input(lines, cells);
        auto ps = planar_pieces(in);
        auto by_id = check_pieces(ps, 8);
        // Only the first pillar is missing from the cells. The second one of the middle row lies
        // in the upper band, so its inside counts as room: 2 * (2500 - 100) = 4800. In the nested
        // row the outer pillar is 30 by 30, which leaves 2 * (2500 - 900) = 3200.
        const int64_t hole = (p[2] - p[0]) * (p[3] - p[1]);
        EXPECT_TRUE(by_id[1] == 2 * (2500 - hole)) << r.what;
        EXPECT_EQ(by_id.size(), 1u) << r.what;
    }
}

TEST(PlanarPieces, LShapeWithTwoIds) {
    // An L-shaped room, its two arms two sectors split by a line; y is
    // mirrored, so pieces still run counterclockwise in piece space.
    Input in = room_input({{0, 0, 30, 0},
                           {30, 0, 30, 10},
                           {30, 10, 10, 10},
                           {10, 10, 10, 40},
                           {10, 40, 0, 40},
                           {0, 40, 0, 0},
                           {0, 10, 10, 10}},
                          {Cell{1, box_poly(0, 0, 30, 10)}, Cell{2, box_poly(0, 10, 10, 40)}});
    auto ps = planar_pieces(in);
    auto by_id = check_pieces(ps, 8);
    // Both arms measure 300, one 30 by 10 and the other 10 by 30, and areas are doubled.
    EXPECT_TRUE(by_id[1] == 2 * 300);
    EXPECT_TRUE(by_id[2] == 2 * 300);
    const CellIndex index = cell_index(in);
    for (const Piece& p : ps) {
        // The mean of a convex ring's vertices lies inside it, so looking up the cell there has to
        // give the piece's own id. The lookup takes piece coordinates.
        double cx = 0, cy = 0;
        for (const Pt& q : p.ring) {
            cx += double(q.x) / double(p.ring.size());
            cy += double(q.y) / double(p.ring.size());
        }
        EXPECT_EQ(cell_at(index, in, cx, cy), p.id) << show(p.ring);
    }
}

TEST(PlanarPieces, TrianglesOutsideEveryCellAreDropped) {
    // Two rooms joined by nothing: only the left one has a cell.
    std::vector<std::array<int64_t, 4>> lines = box_lines(0, 0, 10, 10);
    for (const auto& l : box_lines(20, 0, 30, 10)) {
        lines.push_back(l);
    }
    Input in = room_input(lines, {Cell{4, box_poly(0, 0, 10, 10)}});
    EXPECT_EQ(show(planar_pieces(in)), "4:(0,-10)(10,-10)(10,0)(0,0) ");
    // A cell covering only part of a triangle still tags it through a probe.
    Input part = room_input(box_lines(0, 0, 10, 10), {Cell{6, box_poly(0, 0, 10, 3)}});
    // The vertex means of the two halves of the square are at heights 10/3 and 20/3, both above
    // the cell's edge at 3, so the middle alone would drop them. Further sample points have to
    // reach the cell, and then the whole triangle takes its id: 2 * 100 = 200.
    auto ps = planar_pieces(part);
    auto by_id = check_pieces(ps, 8);
    EXPECT_TRUE(by_id[6] == 200);
}

TEST(PlanarPieces, CellLookupTakesTheLowerIndexOnABoundary) {
    Input in = room_input({}, {Cell{8, box_poly(0, 0, 10, 10)}, Cell{9, box_poly(10, 0, 20, 10)}});
    const CellIndex index = cell_index(in);
    // Piece (10, -5) is map (10, 5): on the shared edge. The even-odd test
    // counts the left edge of a box as inside, so the right cell has it...
    // unless the lower index does: here the left cell's right edge is out.
    EXPECT_EQ(cell_at(index, in, 10, -5), std::optional<uint64_t>(9));
    EXPECT_EQ(cell_at(index, in, 5, -5), std::optional<uint64_t>(8));
    EXPECT_EQ(cell_at(index, in, 25, -5), std::nullopt);
    // Overlapping cells: the first in input order wins.
    Input two = room_input({}, {Cell{3, box_poly(0, 0, 10, 10)}, Cell{4, box_poly(0, 0, 10, 10)}});
    EXPECT_EQ(cell_at(cell_index(two), two, 5, -5), std::optional<uint64_t>(3));
    // Far away, in no grid square.
    EXPECT_EQ(cell_at(index, in, 5000, -5), std::nullopt);
}

// ---- real maps ------------------------------------------------------------------

TEST(PlanarPieces, CellLookupMatchesTheEvenOddTestOfEveryCell) {
    // Overlapping slanted triangles near the origin and far out, probed at
    // random and within a few units in the last place of their corners and
    // edges: the lookup (with its quick rejections) names the first cell in
    // input order whose even-odd test holds, as a plain scan of all does.
    // With `far`, every other cell sits that far off: the filed squares
    // spread too thin for one table over their box.
    std::mt19937 rng(99);
    // The offset is added to x and taken from y, so the cells also lie on both sides of zero. Near
    // 7e13 neighbouring doubles are 1/128 apart, which makes the rounding in the crossing formula
    // large enough to matter.
    for (const auto& [base, far] : {std::pair{0.0, 0.0}, std::pair{3.0e6, 0.0}, std::pair{7.0e13, 0.0},
                                    std::pair{0.0, 5.0e9}, std::pair{-3.0e6, -2.5e4}}) {
        std::uniform_real_distribution<double> at(-100, 100);
        std::vector<Cell> cells;
        for (uint64_t id = 0; id < 40; ++id) {
            const double off = id % 2 == 1 ? far : 0.0;
            bsp::Poly tri;
            for (int k = 0; k < 3; ++k) {
                tri.push_back({base + off + at(rng), base - off + at(rng)});
            }
            cells.push_back(Cell{id, tri});
        }
        const Input in = room_input({}, cells);
        const CellIndex index = cell_index(in);
        auto even_odd = [](const bsp::Poly& p, double x, double y) {
            bool in = false;
            for (size_t i = 0; i < p.size(); ++i) {
                const bsp::P& a = p[(i + p.size() - 1) % p.size()];
                const bsp::P& b = p[i];
                // The height test counts a vertex for one side only and skips horizontal edges, so
                // the division is never by zero. A point is left of the crossing only when
                // strictly smaller: for boxes 0 to 10 and 10 to 20, x = 10 passes no edge of the
                // first and one edge of the second, so the second holds it.
                if ((y < a.y) != (y < b.y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y)) {
                    in = !in;
                }
            }
            return in;
        };
        std::vector<std::pair<double, double>> probes;
        for (int k = 0; k < 2000; ++k) {
            const double off = k % 2 == 1 ? far : 0.0;
            probes.push_back({base + off + at(rng), base - off + at(rng)});
        }
        for (const Cell& c : cells) {
            for (size_t i = 0; i < 3; ++i) {
                const bsp::P& a = c.poly[i];
                const bsp::P& b = c.poly[(i + 1) % 3];
                // Corners, quarter points and midpoints are each moved by -3 to 3 representable
                // steps in x. With 40 triangles this adds 40 * 3 * 3 * 7 = 2520 probes right at
                // the places where a quick rejection could disagree with the full test.
                for (double t : {0.0, 0.25, 0.5}) {
                    const double x = a.x + t * (b.x - a.x), y = a.y + t * (b.y - a.y);
                    for (int ulps = -3; ulps <= 3; ++ulps) {
                        double nx = x;
                        for (int u = 0; u < std::abs(ulps); ++u) {
                            nx = std::nextafter(nx, ulps < 0 ? -INFINITY : INFINITY);
                        }
                        probes.push_back({nx, y});
                    }
                }
            }
        }
        size_t hits = 0;
        for (const auto& [x, y] : probes) {
            std::optional<uint64_t> want;
            for (const Cell& c : cells) {
                if (even_odd(c.poly, x, y)) {
                    want = c.id;
                    break;
                }
            }
            hits += want.has_value();
            // Cells are given in map space and the lookup takes piece space. At scale 1 with
            // origin 0 the only difference is the sign of y, so no rounding comes between the two
            // answers.
            ASSERT_EQ(cell_at(index, in, x, -y), want) << base << " at " << x << ", " << y;
        }
        // If nearly all probes missed, the comparison would mostly be between two empty answers.
        // At least a quarter have to hit a cell.
        EXPECT_GT(hits, probes.size() / 4) << base;
    }
}

TEST(PlanarFreedoom, PiecesOnEveryMap) {
    size_t maps = 0;
    for (const auto& [file, wad_maps] : testmaps::freedoom_maps()) {
        for (const testmaps::Map& m : wad_maps) {
            ++maps;
            const Input in = testmaps::planar_input(m, 16.0);
            const std::vector<Piece> ps = planar_pieces(in);
            check_pieces(ps, 8);
            // Every piece lies in a cell of its own id: its vertex mean does
            // when it lies in any cell; a piece only partly over the cells
            // (tagged by an off-centre probe) has some point in such a cell.
            const CellIndex index = cell_index(in);
            size_t wrong = 0;
            for (const Piece& p : ps) {
                double cx = 0, cy = 0;
                for (const Pt& q : p.ring) {
                    cx += double(q.x);
                    cy += double(q.y);
                }
                cx /= double(p.ring.size());
                cy /= double(p.ring.size());
                auto got = cell_at(index, in, cx, cy);
                // The mean lies in no cell, so points on the way from it to the corners and to the
                // middles of the sides are tried, at half the distance and further out. One that
                // falls in a cell of the piece's own id is enough. A mean in a cell of another id
                // is not excused this way.
                if (!got) {
                    for (size_t k = 0; k < p.ring.size(); ++k) {
                        const Pt& q = p.ring[k];
                        const Pt& r = p.ring[(k + 1) % p.ring.size()];
                        const double mx = (double(q.x) + double(r.x)) / 2,
                                     my = (double(q.y) + double(r.y)) / 2;
                        for (double f : {0.5, 0.8, 0.9, 0.95}) {
                            for (auto [x, y] : {std::pair{double(q.x), double(q.y)}, std::pair{mx, my}}) {
                                auto at = cell_at(index, in, cx + f * (x - cx), cy + f * (y - cy));
                                if (at == std::optional<uint64_t>(p.id)) {
                                    got = at;
                                }
                            }
                        }
                    }
                }
                wrong += got != std::optional<uint64_t>(p.id);
            }
            EXPECT_EQ(wrong, 0u) << m.name;
            // Interior-disjoint: no piece's vertex mean lies strictly inside another.
            std::unordered_map<std::pair<int64_t, int64_t>, std::vector<size_t>, bsp::CellHash> grid;
            for (size_t i = 0; i < ps.size(); ++i) {
                int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
                for (const Pt& q : ps[i].ring) {
                    x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y),
                    y1 = std::max(y1, q.y);
                }
                // Each piece is filed under the 4096-wide squares its bounding box touches. A mean
                // is then compared only with the pieces of one square, not with the whole map.
                for (int64_t cx = x0 >> 12; cx <= x1 >> 12; ++cx) {
                    for (int64_t cy = y0 >> 12; cy <= y1 >> 12; ++cy) {
                        grid[{cx, cy}].push_back(i);
                    }
                }
            }
            size_t overlaps = 0;
            for (size_t i = 0; i < ps.size(); ++i) {
                __int128 sx = 0, sy = 0;
                for (const Pt& q : ps[i].ring) {
                    sx += q.x;
                    sy += q.y;
                }
                const __int128 n = static_cast<__int128>(ps[i].ring.size());
                for (size_t j :
                     grid[{static_cast<int64_t>(sx / n) >> 12, static_cast<int64_t>(sy / n) >> 12}]) {
                    if (j == i) {
                        continue;
                    }
                    // Mean (sx / n, sy / n) strictly left of every edge of ring j.
                    const Ring& r = ps[j].ring;
                    bool in_all = true;
                    // The vertex sum is used in place of the mean, with the other terms multiplied
                    // by n. As n is positive the sign is unchanged, and the test stays in exact
                    // integers where a division would have rounded the point.
                    for (size_t k = 0; k < r.size() && in_all; ++k) {
                        const Pt& a = r[k];
                        const Pt& b = r[(k + 1) % r.size()];
                        in_all =
                            (__int128(b.x) - a.x) * (sy - n * a.y) - (__int128(b.y) - a.y) * (sx - n * a.x) >
                            0;
                    }
                    overlaps += in_all;
                }
            }
            EXPECT_EQ(overlaps, 0u) << m.name;
            // The pieces follow lines rounded to piece units and the cells do not, so the total
            // areas agree only closely; one percent is allowed.
            const double ratio = testmaps::pieces_area(ps, in.scale) / testmaps::cells_area(in);
            EXPECT_LT(std::fabs(ratio - 1), 0.01) << m.name;
            // On these maps the whole computation is run twice and must give equal pieces in equal
            // order.
            if (m.name == "MAP01" || m.name == "E1M1") {
                EXPECT_EQ(planar_pieces(in), ps) << "repeated run of " << m.name;
            }
        }
    }
    if (maps == 0) {
        GTEST_SKIP() << "Freedoom IWADs not installed (Debian package freedoom)";
    }
}

namespace {

// Ear clipping exactly as stated, every corner and every point looked at on
// every scan: the oracle of the pruned version.
std::optional<std::vector<Tri>> ear_clip_naive(const Ring& ring) {
    // Widening to 128 bits comes before the subtraction, so even the difference of two far apart
    // 64-bit coordinates cannot overflow. A positive result means a left turn at a.
    auto cross = [](const Pt& o, const Pt& a, const Pt& b) {
        return (__int128(a.x) - o.x) * (__int128(b.y) - o.y) - (__int128(a.y) - o.y) * (__int128(b.x) - o.x);
    };
    std::vector<size_t> list;
    for (size_t i = 0; i < ring.size(); ++i) {
        list.push_back(i);
    }
    std::vector<Tri> tris;
    while (list.size() > 3) {
        const size_t m = list.size();
        bool cut = false;
        // The scan restarts at the front of the list after each cut, so the ear taken is the first
        // one in list order. The triangles are compared as text, so the pruned version has to
        // choose the same ear each time.
        for (size_t k = 0; k < m && !cut; ++k) {
            const size_t iu = list[(k + m - 1) % m], iv = list[k], iw = list[(k + 1) % m];
            const Pt u = ring[iu], v = ring[iv], w = ring[iw];
            if (cross(u, v, w) <= 0) {
                continue;
            }
            bool blocked = false;
            for (size_t ip : list) {
                const Pt p = ring[ip];
                // Points equal to a corner are skipped by value as well as by position. A bridged
                // ring passes both ends of its cut twice, and the second visit would otherwise
                // block the ears beside the cut.
                if (ip == iu || ip == iv || ip == iw || p == u || p == v || p == w) {
                    continue;
                }
                const __int128 c1 = cross(w, u, p), c2 = cross(u, v, p), c3 = cross(v, w, p);
                const __int128 d = (__int128(p.x) - w.x) * (__int128(u.x) - w.x) +
                                   (__int128(p.y) - w.y) * (__int128(u.y) - w.y);
                const __int128 len = (__int128(u.x) - w.x) * (__int128(u.x) - w.x) +
                                     (__int128(u.y) - w.y) * (__int128(u.y) - w.y);
                // Inside blocks, and so does lying on the open diagonal from w to u; lying on the
                // other two sides does not. For u = (0,4), v = (0,0), w = (4,0) and p = (2,2), c1
                // is 0, d is 8 + 8 = 16 and len is 32, so p blocks.
                if ((c1 >= 1 && c2 >= 1 && c3 >= 1) || (c1 == 0 && c2 >= 0 && c3 >= 0 && d > 0 && d < len)) {
                    blocked = true;
                    break;
                }
            }
            if (!blocked) {
                tris.push_back(Tri{iu, iv, iw});
                list.erase(list.begin() + k);
                cut = true;
            }
        }
        if (cut) {
            continue;
        }
        bool dropped = false;
        // With no ear left, the first straight corner is removed without a triangle, since it adds
        // no area, and the search for ears starts again. If there is none either, the ring cannot
        // be clipped.
        for (size_t k = 0; k < m && !dropped; ++k) {
            if (cross(ring[list[(k + m - 1) % m]], ring[list[k]], ring[list[(k + 1) % m]]) == 0) {
                list.erase(list.begin() + k);
                dropped = true;
            }
        }
        if (!dropped) {
            return std::nullopt;
        }
    }
    // A last triple that is flat or clockwise adds no triangle, yet the result still counts as a
    // success. The flat triangle of the table above ends this way with an empty list.
    if (list.size() == 3 && cross(ring[list[0]], ring[list[1]], ring[list[2]]) >= 1) {
        tris.push_back(Tri{list[0], list[1], list[2]});
    }
    return tris;
}

} // namespace

TEST(PlanarEars, PrunedClippingMatchesThePlainOne) {
    // Random rings (simple or not), and every face of two real maps with its
    // holes bridged in.
    // Some long rings, folded over many times.
    std::mt19937 rng(8);
    for (int trial = 0; trial < 3400; ++trial) {
        // The last 400 rings have up to 130 points on a 17 by 17 grid, the others up to 14 on a 7
        // by 7 grid. So few places make repeated points, crossings and straight corners common.
        const bool large = trial >= 3000;
        const int n = std::uniform_int_distribution<int>(3, large ? 130 : 14)(rng);
        std::uniform_int_distribution<int64_t> c(0, large ? 16 : 6);
        Ring r;
        for (int k = 0; k < n; ++k) {
            r.push_back(Pt{c(rng), c(rng)});
        }
        auto got = ear_clip(r), want = ear_clip_naive(r);
        ASSERT_EQ(got.has_value(), want.has_value()) << show(r);
        if (got) {
            ASSERT_EQ(show(*got), show(*want)) << show(r);
        }
    }
    size_t faces_seen = 0;
    for (const auto& [file, wad_maps] : testmaps::freedoom_maps()) {
        for (const testmaps::Map& m : wad_maps) {
            if (m.name != "E1M1" && m.name != "MAP12") {
                continue;
            }
            SegList segs;
            for (const auto& l : m.lines) {
                Pt a = to_piece(m.verts.at(l.v1).x, m.verts.at(l.v1).y, 16.0, 0.5, 0.5);
                Pt b = to_piece(m.verts.at(l.v2).x, m.verts.at(l.v2).y, 16.0, 0.5, 0.5);
                segs.push_back({rp(a.x, a.y), rp(b.x, b.y)});
            }
            FaceSet fs = split_faces(edges_of(segs));
            for (size_t f = 0; f < fs.faces.size(); ++f) {
                Ring r = fs.faces[f];
                if (fs.holes.count(f)) {
                    // A face whose holes cannot be bridged has no ring to clip and is passed over.
                    // The others are counted, so that a run without maps can be told apart
                    // afterwards.
                    auto b = bridge(r, fs.holes[f]);
                    if (!b) {
                        continue;
                    }
                    r = *b;
                }
                ++faces_seen;
                auto got = ear_clip(r), want = ear_clip_naive(r);
                ASSERT_EQ(got.has_value(), want.has_value()) << m.name << " face " << f;
                if (got) {
                    ASSERT_EQ(show(*got), show(*want)) << m.name << " face " << f;
                }
            }
        }
    }
    if (faces_seen == 0) {
        GTEST_SKIP() << "random rings checked; Freedoom IWADs not installed (Debian package freedoom)";
    }
}

TEST(PlanarPieces, IndependentOfLineOrderAndDirection) {
    // Everything after the splitting depends on the sorted edges only. The
    // dense random lines also cross at points that round onto other edges,
    // so some faces fold over themselves, cannot be ear clipped, and are
    // replaced by whole cells in the cells' own order (clockwise here).
    std::mt19937 rng(64);
    size_t replaced = 0;
    for (int trial = 0; trial < 150; ++trial) {
        Input in;
        std::uniform_int_distribution<int> c(0, 40);
        const int n = std::uniform_int_distribution<int>(3, 25)(rng);
        for (int k = 0; k < n; ++k) {
            in.lines.push_back(
                {static_cast<uint32_t>(in.verts.size()), static_cast<uint32_t>(in.verts.size() + 1)});
            in.verts.push_back({double(c(rng)), double(c(rng))});
            in.verts.push_back({double(c(rng)), double(c(rng))});
        }
        for (const auto& l : box_lines(0, 0, 40, 40)) {
            in.lines.push_back(
                {static_cast<uint32_t>(in.verts.size()), static_cast<uint32_t>(in.verts.size() + 1)});
            in.verts.push_back({double(l[0]), double(l[1])});
            in.verts.push_back({double(l[2]), double(l[3])});
        }
        // The three boxes cover the 40 by 40 square without overlap: 20 by 40 on the left, then 20
        // by 25 and 20 by 15 on the right.
        in.cells = {Cell{1, box_poly(0, 0, 20, 40)}, Cell{2, box_poly(20, 0, 40, 25)},
                    Cell{3, box_poly(20, 25, 40, 40)}};
        in.scale = trial % 2 ? 16.0 : 1.0;
        in.ox = 0.5;
        in.oy = -0.5;
        const std::vector<Piece> base = planar_pieces(in);
        for (const Piece& p : base) {
            // A positive area marks a piece made by clipping and merging, and it has to keep the
            // usual limits. Anything else must be a replacement: the cell's own corners taken to
            // piece space, where the mirrored y makes them clockwise, under the cell's own id.
            if (area2(p.ring) > 0) {
                EXPECT_TRUE(convex(p.ring)) << show(p.ring);
                EXPECT_LE(p.ring.size(), 8u);
                continue;
            }
            ++replaced;
            bool is_cell = false;
            for (const Cell& cell : in.cells) {
                Ring r;
                for (const bsp::P& q : cell.poly) {
                    r.push_back(to_piece(q.x, q.y, in.scale, in.ox, in.oy));
                }
                is_cell = is_cell || (r == p.ring && cell.id == p.id);
            }
            EXPECT_TRUE(is_cell) << show(p.ring);
        }
        Input shuffled = in;
        // Reordering and reversing the lines changes neither the set of segments nor the cells, so
        // even the order and the first vertex of the pieces must stay the same.
        std::shuffle(shuffled.lines.begin(), shuffled.lines.end(), rng);
        for (auto& l : shuffled.lines) {
            std::swap(l.first, l.second);
        }
        ASSERT_EQ(show(planar_pieces(shuffled)), show(base)) << trial;
    }
    // Makes sure that the random drawings really reached the replacement by cells at least once;
    // otherwise that branch would go unchecked without notice.
    EXPECT_GT(replaced, 0u);
}

TEST(PlanarPieces, FarFromTheOriginSameAsNear) {
    // The same rooms 2^31 piece units away (an even shift: ties round alike)
    // give the same pieces shifted: there the cuts are found in exact
    // rationals instead of machine integers. A slanted wall above the
    // pillar makes the cut end on a rational point.
    struct Row {
        const char* what;
        std::vector<std::array<int64_t, 4>> walls;
        std::array<int64_t, 4> pillar;
    };
    const Row rows[] = {
        {"square room", box_lines(0, 0, 50, 50), {10, 10, 20, 20}},
        {"slanted wall above",
         {{0, 0, 50, 0}, {50, 0, 50, 50}, {50, 50, 0, 41}, {0, 41, 0, 0}},
         {10, 10, 21, 20}},
        {"slanted wall below",
         {{0, 3, 50, 0}, {50, 0, 50, 50}, {50, 50, 0, 50}, {0, 50, 0, 3}},
         {13, 10, 20, 20}},
    };
    const int64_t shift = int64_t(1) << 31;
    for (const Row& r : rows) {
        std::vector<std::array<int64_t, 4>> lines = r.walls;
        const auto& p = r.pillar;
        for (const auto& l : box_lines(p[0], p[1], p[2], p[3])) {
            lines.push_back(l);
        }
        std::vector<Cell> cells{Cell{1, box_poly(0, 0, 50, double(p[1]))}, Cell{1, box_poly(0, double(p[3]), 50, 50)},
                                Cell{2, box_poly(0, double(p[1]), double(p[0]), double(p[3]))},
                                Cell{2, box_poly(double(p[2]), double(p[1]), 50, double(p[3]))}};
        const std::vector<Piece> near = planar_pieces(room_input(lines, cells));
        std::vector<Piece> want = near;
        for (Piece& w : want) {
            for (Pt& q : w.ring) {
                q.x += shift;
                q.y += shift;
            }
        }
        // The distance is made with the origin alone: x - (-2^31) and 2^31 - y are both larger by
        // 2^31 than with origin 0. Lines and cells are the same doubles in both runs.
        const std::vector<Piece> far =
            planar_pieces(room_input(lines, cells, 1.0, -double(shift), double(shift)));
        check_pieces(near, 8);
        // Two ids need two pieces anyway; more than that shows that the pillar has really cut up
        // the room, so there are cuts to compare.
        EXPECT_GT(near.size(), 2u) << r.what;
        EXPECT_EQ(show(far), show(want)) << r.what;
    }
}

TEST(PlanarPieces, HoleCutsEndOnTheNearestLine) {
    // A pillar with, in its cut's column, a shelf from the left wall and a
    // diagonal crossing no other line whose box reaches down to the pillar's
    // top (so it is met first in the edge grid); many small pillars in the
    // middle make the grid fine. Each cut must end on the nearest line: a
    // cut reaching too far would cross the nearer line and leave a vertex on
    // the farther one (the shelves stay clear of the diagonal, so both keep
    // their exact lines). Turned half round, the other cut direction is taken.
    const int64_t shelves[] = {479, 470, 441, 410, 390, 200};
    for (int64_t s : shelves) {
        for (bool turned : {false, true}) {
            // The half turn maps x to 1000 - x and y to 1000 - y. It maps the outer square onto
            // itself, and a cut going down becomes one going up.
            auto at = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
                return turned ? std::array<int64_t, 4>{1000 - x0, 1000 - y0, 1000 - x1, 1000 - y1}
                              : std::array<int64_t, 4>{x0, y0, x1, y1};
            };
            std::vector<std::array<int64_t, 4>> lines = box_lines(0, 0, 1000, 1000);
            const std::vector<std::array<int64_t, 4>> tests{at(0, s, 121, s), at(110, 0, 140, 495)};
            for (const auto& l : tests) {
                lines.push_back(l);
            }
            const std::array<int64_t, 4> pillar = at(100, 480, 120, 500);
            // After the turn the first corner is the larger one, so the bounds are sorted again
            // before the box is drawn.
            for (const auto& l : box_lines(std::min(pillar[0], pillar[2]), std::min(pillar[1], pillar[3]),
                                           std::max(pillar[0], pillar[2]), std::max(pillar[1], pillar[3]))) {
                lines.push_back(l);
            }
            // This makes 24 columns of 53 pillars between x = 300 and x = 699, well to the side of
            // the tested cut, also when that is turned to x = 880.
            for (int64_t x = 300; x < 700; x += 17) {
                for (int64_t y = 50; y < 950; y += 17) {
                    for (const auto& l : box_lines(x, y, x + 8, y + 8)) {
                        lines.push_back(l);
                    }
                }
            }
            const std::vector<Piece> ps =
                planar_pieces(room_input(lines, {Cell{1, box_poly(0, 0, 1000, 1000)}}));
            std::set<Pt> verts;
            for (const Piece& p : ps) {
                verts.insert(p.ring.begin(), p.ring.end());
            }
            // The cut towards the test lines starts at (120, 480), going to
            // smaller y, or turned at (880, 520), going to larger y.
            const double vx = turned ? 880 : 120, vy = turned ? 520 : 480, dir = turned ? 1 : -1;
            std::vector<double> hits;
            // Where each test line meets the cut's column. The diagonal from (110, 0) to (140,
            // 495) is a third of the way along at x = 120, at height 165, and the shelf is there
            // at its own height s. The lowest shelf is at 200, so the shelf is the nearer one
            // throughout.
            for (const auto& l : tests) {
                const double t = (vx - double(l[0])) / double(l[2] - l[0]);
                if (t < 0 || t > 1) {
                    continue;
                }
                const double y = double(l[1]) + t * double(l[3] - l[1]);
                if ((y - vy) * dir > 0) {
                    hits.push_back(y);
                }
            }
            ASSERT_EQ(hits.size(), 2u) << s;
            // Sorts by distance from the pillar's corner along the direction of the cut, so the
            // first hit is the nearest for either direction.
            std::sort(hits.begin(), hits.end(), [&](double a, double b) { return (a - vy) * dir < (b - vy) * dir; });
            // The crossing is taken to piece space by changing the sign of y, and rounded to the
            // nearest integer as the library does. For s = 479 the near vertex is (120, -479), and
            // (120, -165) must not exist.
            const Pt nearest{int64_t(vx), -int64_t(std::nearbyint(hits[0]))};
            const Pt farther{int64_t(vx), -int64_t(std::nearbyint(hits[1]))};
            EXPECT_TRUE(verts.count(nearest)) << "shelf " << s << (turned ? " turned" : "");
            EXPECT_FALSE(verts.count(farther)) << "shelf " << s << (turned ? " turned" : "");
        }
    }
}
