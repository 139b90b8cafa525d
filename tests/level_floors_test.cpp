// Floor polygons: the choice between exact and BSP pieces, welding and
// T-junction repair, polyobject hulls and carving, the slope table.
#include "conv/level/steps.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

#include "level_maps.h"

using namespace conv::level;

namespace {

// Twice the shoelace sum is a whole number for these integer rings, so it is added up exactly in
// 128 bits and halved once at the end. Each ring counts by its absolute value, so winding does not
// matter, but overlapping pieces count twice.
double piece_area(const std::vector<Piece>& pieces) {
    __int128 twice = 0;
    for (const Piece& p : pieces) {
        __int128 s = 0;
        for (size_t i = 0; i < p.ring.size(); ++i) {
            const auto& a = p.ring[i];
            const auto& b = p.ring[(i + 1) % p.ring.size()];
            s += static_cast<__int128>(a.x) * b.y - static_cast<__int128>(b.x) * a.y;
        }
        twice += s < 0 ? -s : s;
    }
    return static_cast<double>(twice) / 2;
}

// Works like piece_area but on the cells' floating-point corners in map units, so the two compare
// directly only at scale 1.
double cell_area(const std::vector<Cell>& cells) {
    double total = 0;
    for (const Cell& c : cells) {
        double s = 0;
        for (size_t i = 0; i < c.polygon.size(); ++i) {
            s += c.polygon[i].x * c.polygon[(i + 1) % c.polygon.size()].y -
                 c.polygon[(i + 1) % c.polygon.size()].x * c.polygon[i].y;
        }
        total += std::fabs(s / 2);
    }
    return total;
}

Cell cell(std::vector<bsp::P> pts, int64_t sector) {
    return Cell{std::move(pts), sector};
}

struct Level {
    doommap::DoomMap map;
    MapIn in;
    Extras extras;
    Opts opts;
    Ctx ctx;
};

// Steps A to F of a map, without the steps later work fills.
Work floors_of(const MapIn& in, const Extras& extras, const Opts& opts, Ctx& ctx, double scale) {
    Work w("MAP01", in, extras, opts, ctx);
    // The result is dereferenced unchecked, so the map needs at least one vertex and one sector;
    // frame_of returns an error when either list is empty.
    w.frame = *frame_of(*in.map, scale, false, false);
    sector_neighbours(w);
    polyobject_sectors(w);
    floor_pieces(w);
    return w;
}

} // namespace

TEST(LevelFloors, SnapAndTolerance) {
    struct Row {
        double s;
        int64_t snap;
        double tol;
    };
    // The rows fit a snap of 1.5 s and a tolerance of 2 s, each with a lower bound: scale 16 gives
    // 24 and 32, while at 0.5 the products 0.75 and 1 give way to 2 and 1.2.
    for (const Row& r :
         {Row{1, 2, 2.0}, Row{0.5, 2, 1.2}, Row{16, 24, 32}, Row{2.0 / 3, 2, 1.3333333333333333}}) {
        EXPECT_EQ(snap_distance(r.s), r.snap) << r.s;
        EXPECT_DOUBLE_EQ(junction_tolerance(r.s), r.tol) << r.s;
    }
}

TEST(LevelFloors, WeldingSharesCornersAndDropsCollinearOnes) {
    // Scale 1 and zero origins leave the numbers readable: only y changes sign, so (100, 100)
    // becomes (100, -100).
    const Frame f{1, 0, 0, 0};
    // Square with a collinear midpoint and a spike; its neighbour's corners
    // lie within the snap distance (2) of its own.
    const std::vector<Cell> cells = {
        cell({{0, 0}, {50, 0}, {100, 0}, {100, 100}, {100, 150}, {100, 100}, {0, 100}}, 3),
        cell({{101, 1}, {200, 0}, {200, 100}, {101, 99}}, 4),
    };
    // The second cell's (101, 1) turns into (101, -1) and welds to the first cell's (100, 0), and
    // (101, 99) likewise ends at (100, -100). The corner met first stays; without the shared
    // corners a sliver would remain between the rooms.
    const auto pieces = bsp_pieces(cells, f);
    ASSERT_EQ(pieces.size(), 2u);
    const planar::Ring want0 = {{0, 0}, {100, 0}, {100, -100}, {0, -100}};
    EXPECT_EQ(pieces[0].ring, want0);
    // The piece takes its id from the cell's sector number.
    EXPECT_EQ(pieces[0].id, 3u);
    const planar::Ring want1 = {{100, 0}, {200, 0}, {200, -100}, {100, -100}};
    EXPECT_EQ(pieces[1].ring, want1);
}

TEST(LevelFloors, JunctionPointsOnEdges) {
    const std::vector<Piece> others = {
        Piece{{{50, 1}, {60, 30}, {40, 30}}, 1},   // (50, 1): 1 off the edge, inside
        Piece{{{100, 1}, {110, 30}, {90, 30}}, 2}, // (100, 1): at t = 1, not inside
        Piece{{{30, 3}, {35, 30}, {25, 30}}, 3},   // (30, 3): 3 off the edge, beyond tol 2
        Piece{{{20, -2}, {25, -30}, {15, -30}}, 4},
    };
    const planar::Ring ring = {{0, 0}, {100, 0}, {100, -40}, {0, -40}};
    // Points go in by their position along the edge, not by the order of the pieces, and keep
    // their own coordinates. (20, -2) lies exactly 2 off the edge, so the tolerance is inclusive.
    const planar::Ring want = {{0, 0}, {20, -2}, {50, 1}, {100, 0}, {100, -40}, {0, -40}};
    EXPECT_EQ(with_junctions(ring, others, 2.0), want);
}

TEST(LevelFloors, HullOfCollinearPoints) {
    // A flat hull is not empty: the middle point goes, and both ends appear twice, once on the way
    // out and once on the way back. Fewer than three distinct points give no hull, as the last
    // check shows.
    const auto h = hull({{0, 0}, {1, 1}, {2, 2}});
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[0], (carve::DP{0, 0}));
    EXPECT_EQ(h[1], (carve::DP{2, 2}));
    EXPECT_EQ(h[2], (carve::DP{2, 2}));
    EXPECT_EQ(h[3], (carve::DP{0, 0}));
    EXPECT_TRUE(hull({{0, 0}, {0, 0}, {1, 1}}).empty());
}

TEST(LevelFloors, BothWaysCoverTwoRooms) {
    const doommap::DoomMap m = lvtest::two_rooms();
    auto in = MapIn::create(m, lvtest::two_rooms_lumps(), false);
    ASSERT_TRUE(in);
    // With the flag off the exact pieces are expected for this simple map; with it on they must
    // not be used. Both ways have to cover the same floor.
    for (bool bsp : {false, true}) {
        Extras extras;
        Opts opts;
        Ctx ctx;
        ctx.bsp_pieces = bsp;
        Work w = floors_of(*in, extras, opts, ctx, 2);
        EXPECT_EQ(w.exact_pieces, !bsp);
        EXPECT_EQ(w.cells.size(), 2u);
        // The rooms together measure 128 by 128, and scale 2 multiplies the area by 2 * 2.
        EXPECT_DOUBLE_EQ(piece_area(w.pieces), 128.0 * 128.0 * 4);
        ASSERT_TRUE(w.walls_cell);
        EXPECT_FALSE(w.walls_cell->walls);
    }
}

TEST(LevelFloors, PolyobjectsCarveTheirPieces) {
    doommap::DoomMap m = lvtest::two_rooms();
    doommap::Poly inside;
    inside.number = 1;
    inside.points = {{80, 40}, {112, 40}, {112, 72}, {80, 72}};
    doommap::Poly away = inside;
    away.number = 2;
    away.points = {{500, 500}, {520, 500}, {520, 520}}; // host found by the tree, but no floor there
    doommap::Poly flat = inside;
    flat.number = 3;
    flat.points = {{10, 10}, {20, 20}}; // two points: no region
    m.polys = {inside, away, flat};
    // The map is reached through a pointer in MapIn, so m must outlive it.
    auto in = MapIn::create(m, lvtest::two_rooms_lumps(), true);
    ASSERT_TRUE(in);
    Extras extras;
    Opts opts;
    Ctx ctx;
    testing::internal::CaptureStderr();
    Work w = floors_of(*in, extras, opts, ctx, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the two outlines with three or more points become regions. Their ids follow the map's
    // sectors 0 and 1, so the first is 2.
    ASSERT_EQ(w.regions.size(), 2u);
    EXPECT_EQ(w.regions[0].id, 2u);
    // Carving may split the square into several pieces, so they are counted here and the count
    // goes into the expected summary line.
    size_t po = 0;
    double po_area = 0;
    for (const Piece& p : w.pieces) {
        if (p.id == 2) {
            ++po;
            po_area += piece_area({p});
        }
    }
    EXPECT_GE(po, 1u);
    EXPECT_DOUBLE_EQ(po_area, 32.0 * 32.0);
    // The total stays that of the plain rooms: the polyobject's pieces replace the floor under
    // them, neither overlapping it nor leaving a gap.
    EXPECT_DOUBLE_EQ(piece_area(w.pieces), 128.0 * 128.0);
    // The two-point polyobject still counts as a door, hence 3 doors beside 2 polyobjects. The
    // comparison stops at the plus sign because the number after it depends on how the floor was
    // cut.
    const std::string want_head = "MAP01: 2 polyobjects (3 doors), " + std::to_string(po) + " pieces, +";
    EXPECT_EQ(err.substr(0, want_head.size()), want_head) << err;
    EXPECT_NE(err.find(" pieces overall; 1 found no floor\n"), std::string::npos) << err;
}

TEST(LevelFloors, SlopeTable) {
    doommap::DoomMap m = lvtest::two_rooms();
    m.sectors[1].floor_h = 32;
    m.sectors[0].ceil_h = 96;
    doommap::SlopeLine sl;
    sl.line = 6;       // front side in sector 1, back side in sector 0
    sl.floor_mode = 1; // the front side's sector is sloped
    sl.ceil_mode = 2;  // the back side's sector is sloped
    m.slope_lines = {sl, doommap::SlopeLine{2, 1, 0}, doommap::SlopeLine{99, 1, 1}};
    auto in = MapIn::create(m, lvtest::two_rooms_lumps(), true);
    ASSERT_TRUE(in);
    Extras extras;
    Opts opts;
    Ctx ctx;
    Work w = floors_of(*in, extras, opts, ctx, 1);
    ASSERT_EQ(w.slopes.size(), 2u); // line 2 is one-sided, line 99 does not exist
    // The slope is anchored on the dividing line at x = 64. It starts from the neighbour's floor
    // height 0 there and reaches the sector's own 32 at its farthest point, 128 - 64 = 64 units
    // away.
    const Slope& f = w.slopes.at({1, 'f'});
    EXPECT_EQ(f.ax, 64);
    EXPECT_EQ(f.ay, 0);
    EXPECT_EQ(f.nx, -1);
    EXPECT_EQ(f.ny, 0);
    EXPECT_EQ(f.h_ref, 0);
    EXPECT_EQ(f.h_own, 32);
    EXPECT_EQ(f.dmax, 64);
    // For the ceiling the roles swap: sector 0 is sloped, from sector 1's height 128 at the line
    // to its own 96.
    const Slope& c = w.slopes.at({0, 'c'});
    EXPECT_EQ(c.h_ref, 128);
    EXPECT_EQ(c.h_own, 96);
    EXPECT_EQ(c.dmax, 64);
}

TEST(LevelFloors, FreedoomPiecesCoverTheCells) {
    const auto wads = lvtest::freedoom();
    if (wads.empty()) {
        GTEST_SKIP() << "freedoom not installed";
    }
    size_t exact = 0, maps = 0;
    for (const auto& wd : wads) {
        for (const auto& lm : wd.maps) {
            SCOPED_TRACE(lm.name);
            auto in = MapIn::create(lm.map, lm.lumps, false);
            ASSERT_TRUE(in);
            for (bool bsp : {false, true}) {
                Extras extras;
                Opts opts;
                Ctx ctx;
                ctx.bsp_pieces = bsp;
                Work w = floors_of(*in, extras, opts, ctx, 1);
                ASSERT_FALSE(w.pieces.empty());
                const double ratio = piece_area(w.pieces) / cell_area(w.cells);
                // Welding moves corners by small amounts, so the areas agree only nearly; the
                // forced BSP pieces get twice the margin.
                EXPECT_NEAR(ratio, 1.0, bsp ? 0.02 : 0.01) << (bsp ? "bsp" : "chosen");
                if (!bsp) {
                    // With the flag off a map may still fall back to BSP pieces, so the exact ones
                    // are counted, and one map is enough for the final check.
                    exact += w.exact_pieces ? 1 : 0;
                } else {
                    EXPECT_FALSE(w.exact_pieces);
                }
            }
            ++maps;
        }
    }
    std::printf("floors: %zu of %zu maps took the exact pieces\n", exact, maps);
    EXPECT_GT(exact, 0u);
}
