/*
 * Cuts convex pieces of integer points by regions given in floating point and checks the parts
 * that come back. The CarveLimits tests feed single rings to the splitting and repair steps; the
 * Carve tests hand over whole lists of pieces. There the order of the result counts, because the
 * parts of one piece stand in its place before the next piece follows. Rings are mostly compared
 * as text, so start point and direction must match as well as shape.
 */
#include "carve.h"

#include <cmath>
#include <gtest/gtest.h>

using carve::DP;
using carve::Region;
using planar::Piece;
using planar::Pt;
using planar::Ring;

namespace {

std::string show(const Ring& r) {
    std::string s;
    for (const Pt& p : r) {
        s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    }
    return s;
}

std::string show(const std::vector<Piece>& ps) {
    std::string s;
    for (const Piece& p : ps) {
        s += std::to_string(p.id) + ":" + show(p.ring) + " ";
    }
    return s;
}

Ring rect(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

std::vector<DP> drect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A convex 12-gon of integer points near the circle of radius r.
Ring twelve(double r) {
    Ring out;
    for (int k = 0; k < 12; ++k) {
        const double a = k * 3.14159265358979323846 / 6;
        out.push_back(Pt{std::lround(r * std::cos(a)), std::lround(r * std::sin(a))});
    }
    return out;
}

// Twice the area of an integer ring is an integer, so the half is exact in a double at these sizes
// and sums of areas can be compared with EXPECT_EQ.
double area(const Ring& r) {
    return std::fabs(static_cast<double>(planar::area2(r))) / 2;
}

} // namespace

TEST(CarveLimits, Split8) {
    EXPECT_TRUE(carve::split8({}).empty());
    EXPECT_TRUE(carve::split8(rect(0, 0, 5, 5)).empty()); // area 25
    EXPECT_EQ(carve::split8(rect(0, 0, 6, 6)), std::vector<Ring>{rect(0, 0, 6, 6)});
    // A regular 12-gon of radius r covers 3 * r * r, here about 10000. The two ends of the cut
    // belong to both parts, so 12 + 2 points make 7 + 7.
    const Ring big = twelve(std::sqrt(10000.0 / 3));
    auto parts = carve::split8(big);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].size(), 7u);
    EXPECT_EQ(parts[1].size(), 7u);
    // Cut along a diagonal between opposite vertices: the parts share it.
    EXPECT_EQ(parts[0].front(), parts[1].back());
    EXPECT_EQ(parts[0].back(), parts[1].front());
    EXPECT_EQ(area(parts[0]) + area(parts[1]), area(big));
    // Rounding leaves an area of 56 here, so equal halves would hold 28 each, and the ring yields
    // no part at all.
    EXPECT_TRUE(carve::split8(twelve(std::sqrt(60.0 / 3))).empty());
    // Every part of a long ring has at most 8 points and keeps the area.
    Ring many;
    for (int k = 0; k < 40; ++k) {
        const double a = k * 3.14159265358979323846 / 20;
        many.push_back(Pt{std::lround(1000 * std::cos(a)), std::lround(1000 * std::sin(a))});
    }
    double sum = 0;
    for (const Ring& p : carve::split8(many)) {
        EXPECT_LE(p.size(), 8u);
        EXPECT_TRUE(planar::convex(p));
        sum += area(p);
    }
    EXPECT_EQ(sum, area(many));
}

TEST(CarveLimits, FixConvex) {
    struct Row {
        Ring in;
        std::optional<Ring> want;
    };
    // Twice the area is weighed against the perimeter: 100 by 4 gives 2 * 400 / 208, about 3.8,
    // and passes. Repeated points are removed first, so four points in two places leave no ring.
    const Row rows[] = {
        {{{0, 0}, {0, 0}, {10, 0}, {10, 10}, {0, 10}}, Ring{{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        {{{0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}},
         Ring{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, // first = last
        {{{3, 3}, {3, 3}, {3, 3}}, std::nullopt},
        {{{0, 0}, {5, 5}, {5, 5}, {0, 0}}, std::nullopt},
        {rect(0, 0, 100, 2), std::nullopt}, // 2 * 200 / 204 < 3
        {rect(0, 0, 100, 4), rect(0, 0, 100, 4)},
        {{}, std::nullopt},
    };
    for (const Row& r : rows) {
        auto got = carve::fix_convex(r.in);
        ASSERT_EQ(got.has_value(), r.want.has_value()) << show(r.in);
        if (got) {
            EXPECT_EQ(show(*got), show(*r.want));
        }
    }
}

TEST(Carve, SquareCutByARegion) {
    const std::vector<Piece> pieces{{rect(0, 0, 100, 100), 1}, {rect(100, 0, 200, 100), 2}};
    // The region's right side lies on x = 100, the border of piece 1, so three strips are cut off
    // before the inner part with id 9. Piece 2 keeps its shape but gains (100,90) and (100,10),
    // where its neighbours now have corners.
    const std::string want = "1:(0,0)(100,0)(100,10)(50,10)(0,10) "
                             "1:(100,90)(100,100)(0,100)(0,90)(50,90) "
                             "1:(50,90)(0,90)(0,10)(50,10) "
                             "9:(100,10)(100,90)(50,90)(50,10) "
                             "2:(100,0)(200,0)(200,100)(100,100)(100,90)(100,10) ";
    EXPECT_EQ(show(carve::carve(pieces, {Region{drect(50, 10, 100, 90), 9}})), want);
    // A polyobject hull repeating points cuts the same: its zero-length
    // edges are no half-planes.
    const Region repeated{{{50, 10}, {100, 10}, {100, 10}, {100, 90}, {50, 90}, {50, 90}}, 9};
    EXPECT_EQ(show(carve::carve(pieces, {repeated})), want);
    // The other orientation of the region cuts the same parts.
    const Region reversed{{{50, 90}, {100, 90}, {100, 10}, {50, 10}}, 9};
    const auto got = carve::carve(pieces, {reversed});
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[3].id, 9u);
    EXPECT_EQ(area(got[3].ring), 4000.0);
}

TEST(Carve, PiecesLeftWhole) {
    const std::vector<Piece> pieces{{rect(0, 0, 100, 100), 1}, {rect(0, 100, 100, 200), 7}};
    struct Row {
        const char* what;
        std::vector<Region> regions;
    };
    // The sliver region overlaps piece 1 in 1 by 2 units, area 2. In the row after it, the empty
    // region with id 7 keeps the piece of that id from being cut.
    const Row rows[] = {
        {"no regions", {}},
        {"touching boxes only", {Region{drect(100, 0, 150, 50), 9}}},
        {"sliver of area 4 or less", {Region{drect(99, 20, 101, 22), 9}}},
        {"region covering only the region-id piece", {Region{drect(10, 110, 20, 120), 9}, Region{{}, 7}}},
        {"empty region", {Region{{}, 9}}},
        {"two-point region", {Region{{{0, 0}, {50, 50}}, 9}}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(show(carve::carve(pieces, r.regions)), show(pieces)) << r.what;
    }
    // The id of a region of fewer than 3 points still protects pieces.
    const auto got =
        carve::carve({{rect(0, 0, 100, 100), 5}}, {Region{drect(10, 10, 20, 20), 9}, Region{{}, 5}});
    EXPECT_EQ(show(got), show(std::vector<Piece>{{rect(0, 0, 100, 100), 5}}));
}

TEST(Carve, JunctionsWithinOneUnit) {
    // Cutting the upper piece at x = 50 makes the vertex (50, y0); it goes
    // into the top edge of the lower piece when within 1 unit of it.
    struct Row {
        int64_t y0;
        bool inserted;
    };
    for (const Row& r : {Row{1, true}, Row{2, false}}) {
        const std::vector<Piece> pieces{{rect(0, r.y0, 100, 100), 1}, {rect(0, -50, 100, 0), 2}};
        const auto got = carve::carve(pieces, {Region{drect(50, 0, 150, 150), 9}});
        ASSERT_EQ(got.size(), 3u);
        // The upper piece became two parts, which makes the lower one third. The inserted point
        // keeps its own y, so with y0 = 1 the top edge bends up to (50,1).
        const Ring lower = got[2].ring;
        EXPECT_EQ(lower.size(), r.inserted ? 5u : 4u) << r.y0;
        if (r.inserted) {
            EXPECT_EQ(show(lower), show(Ring{{0, -50}, {100, -50}, {100, 0}, {50, 0 + r.y0}, {0, 0}}));
        }
    }
}
