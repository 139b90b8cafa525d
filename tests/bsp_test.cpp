#include "bsp.h"

#include <cmath>
#include <gtest/gtest.h>

#include "testmaps.h"

using bsp::P;
using bsp::Poly;

namespace {

std::string show(const Poly& p) {
    std::string s;
    for (const P& q : p) {
        s += "(" + std::to_string(q.x) + "," + std::to_string(q.y) + ")";
    }
    return s;
}

const Poly SQUARE{{0, 0}, {10, 0}, {10, 10}, {0, 10}};

} // namespace

TEST(BspClip, Cases) {
    struct Row {
        const char* what;
        Poly in;
        double x, y, dx, dy;
        Poly want;
    };
    const Row rows[] = {
        {"right half", SQUARE, 5, 0, 0, 1, {{5, 0}, {10, 0}, {10, 10}, {5, 10}}},
        {"left half", SQUARE, 5, 0, 0, -1, {{0, 0}, {5, 0}, {5, 10}, {0, 10}}},
        {"own edge keeps all", SQUARE, 0, 0, 0, 1, SQUARE},
        {"own edge from outside: doubled points", SQUARE, 0, 0, 0, -1, {{0, 0}, {0, 0}, {0, 10}, {0, 10}}},
        {"entirely beyond", SQUARE, 20, 0, 0, 1, {}},
        {"within tolerance kept", {{0, 0}, {1, -5e-7}, {1, 1}}, 0, 0, -1, 0, {{0, 0}, {1, -5e-7}, {1, 1}}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(show(bsp::clip(r.in, r.x, r.y, r.dx, r.dy)), show(r.want)) << r.what;
    }
}

TEST(BspClip, ToleranceAndCrossingRules) {
    // Direction (-1, 0): the side value of (x, y) is y, so y >= -1e-6 is kept.
    Poly tri{{0, 0}, {2, -2e-6}, {2, 2}};
    Poly out = bsp::clip(tri, 0, 0, -1, 0);
    ASSERT_EQ(out.size(), 4u); // (0,0), the crossing into (2,-2e-6), crossing back, (2,2)
    EXPECT_EQ(out[0], (P{0, 0}));
    EXPECT_EQ(out[3], (P{2, 2}));
    // Side values that differ by 1e-12 or less give no crossing.
    Poly flat{{0, -0.9999999999996e-6}, {1, -1.0000000000004e-6}, {2, 5}};
    Poly o2 = bsp::clip(flat, 0, 0, -1, 0);
    EXPECT_EQ(o2.size(), 3u);
    // The side value scales with the direction's length: 5e-7 beyond is
    // dropped with a direction of length 4.
    Poly o3 = bsp::clip({{0, 0}, {1, -5e-7}, {1, 1}}, 0, 0, -4, 0);
    EXPECT_EQ(o3.size(), 4u);
    // A vertex exactly on the line followed by a dropped one appears twice.
    Poly o4 = bsp::clip({{0, 0}, {5, 0}, {5, -5}}, 0, 0, -1, 0);
    EXPECT_EQ(show(o4), show({{0, 0}, {5, 0}, {5, 0}, {0, 0}}));
}

// Bits of every coordinate, so that a zero of the other sign counts as a difference.
std::string bits(const Poly& p) {
    std::string s;
    for (const P& q : p) {
        s += (std::signbit(q.x) ? "-" : "+") + std::to_string(q.x) + (std::signbit(q.y) ? "-" : "+") +
             std::to_string(q.y) + ";";
    }
    return s;
}

TEST(BspSplit, BothHalvesAsTwoClips) {
    struct Row {
        const char* what;
        Poly in;
        double x, y, dx, dy, bdx, bdy;
    };
    const Row rows[] = {
        {"through the middle", SQUARE, 5, 0, 0, 1, 0, -1},
        {"slanted", SQUARE, 1, 2, 3, 7, -3, -7},
        {"along an edge", SQUARE, 0, 0, 0, 1, 0, -1},
        {"beyond", SQUARE, 20, 0, 0, 1, 0, -1},
        {"within tolerance", {{0, 0}, {1, -5e-7}, {1, 1}}, 0, 0, -1, 0, 1, 0},
        {"crossings near the tolerance", {{0, 0}, {2, -2e-6}, {2, 2}, {0, 2e-6}}, 0, 0, -1, 0, 1, 0},
        // A seg direction (b - a) against (a - b) with equal x: the zero keeps its sign on both sides.
        {"zero direction part", {{-0.0, 0}, {4, 0}, {4, 4}, {-0.0, 4}}, 0, 0, 0.0, 1, 0.0, -1},
        {"negative zero corners on the line", {{-0.0, -0.0}, {3, -0.0}, {3, 3}}, -0.0, 0, 0.0, 5, -0.0, -5},
        // The corner on the line has side value +0 ahead and +0 (not -0) behind; the crossing from it keeps x +0.
        {"zero side value behind", {{-0.0, -4}, {3, -4}, {3, 3}}, 0, 0, 0.0, 1, 0.0, -1},
        {"empty", {}, 0, 0, 1, 0, -1, 0},
    };
    for (const Row& r : rows) {
        Poly front{{9, 9}}, back{{9, 9}}; // stale contents are replaced
        bsp::split_into(r.in, r.x, r.y, r.dx, r.dy, r.bdx, r.bdy, front, back);
        EXPECT_EQ(bits(front), bits(bsp::clip(r.in, r.x, r.y, r.dx, r.dy))) << r.what;
        EXPECT_EQ(bits(back), bits(bsp::clip(r.in, r.x, r.y, r.bdx, r.bdy))) << r.what;
    }
}

TEST(BspGrid, FilingCells) {
    bsp::Grid g;
    bsp::file(g, 7, {{-1, 0}, {1, 0}, {1, 10}, {-1, 10}});
    EXPECT_EQ(g.size(), 2u);
    EXPECT_EQ((g[{-1, 0}]), std::vector<size_t>{7});
    EXPECT_EQ((g[{0, 0}]), std::vector<size_t>{7});
    bsp::Grid h;
    bsp::file(h, 1, {{0, 0}, {256, 0}, {256, 1}});
    bsp::file(h, 2, {{0, 0}, {256, 0}, {256, 1}});
    EXPECT_EQ(h.size(), 2u);
    EXPECT_EQ((h[{0, 0}]), (std::vector<size_t>{1, 2}));
    EXPECT_EQ((h[{1, 0}]), (std::vector<size_t>{1, 2}));
    bsp::Grid e;
    bsp::file(e, 3, {});
    bsp::file(e, 4, Poly{{std::nan(""), std::nan("")}});
    EXPECT_TRUE(e.empty());
    bsp::file(e, 5, Poly{{std::nan(""), 3}, {300, std::nan("")}});
    EXPECT_EQ(e.size(), 1u);
    EXPECT_EQ((e[{1, 0}]), std::vector<size_t>{5});
    EXPECT_EQ(bsp::cell_of(-0.5, 511.9), (std::pair<int64_t, int64_t>{-1, 1}));
}

TEST(BspFreedoom, CellsCoverTheSectors) {
    // The walk's cells, cut by the nodes and the segs, cover the area of the
    // map's sectors: each sector's doubled area is the sum over its sides of
    // the side's edge cross product (interior on the right of a side).
    size_t maps = 0;
    for (const auto& [file, wad_maps] : testmaps::freedoom_maps()) {
        for (const testmaps::Map& m : wad_maps) {
            ++maps;
            auto cells = testmaps::cells(m);
            ASSERT_FALSE(cells.empty()) << m.name;
            double total = 0;
            for (const auto& c : cells) {
                double a = 0;
                for (size_t i = 0; i < c.poly.size(); ++i) {
                    const P& p = c.poly[i];
                    const P& q = c.poly[(i + 1) % c.poly.size()];
                    a += p.x * q.y - q.x * p.y;
                }
                // Clipping keeps the start rectangle's counterclockwise turn.
                ASSERT_GE(a, -1e-6) << m.name;
                total += a / 2;
            }
            double sectors = 0;
            for (const auto& l : m.lines) {
                const P a = m.verts.at(l.v1), b = m.verts.at(l.v2);
                const double cross = a.x * b.y - b.x * a.y;
                if (l.right != 0xffff) {
                    sectors -= cross / 2;
                }
                if (l.left != 0xffff) {
                    sectors += cross / 2;
                }
            }
            EXPECT_NEAR(total, sectors, sectors * 0.01) << m.name;
        }
    }
    if (maps == 0) {
        GTEST_SKIP() << "Freedoom IWADs not installed (Debian package freedoom)";
    }
}
