#include "mapgeom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "temp_dir.h"

using namespace mapgeom;

namespace {

using XY = std::pair<int64_t, int64_t>;

// A world ring from internal-unit points (exact: integers / 1024).
Ring ring(const std::vector<XY>& pts, int64_t tag = 0) {
    Ring r;
    for (auto [x, y] : pts) {
        r.push_back(RPt{static_cast<double>(x) / 1024.0, static_cast<double>(y) / 1024.0, tag});
    }
    return r;
}

std::vector<XY> vxy(const Output& o, const FinalPoly& p) {
    std::vector<XY> out;
    for (size_t v : p.vring) {
        out.emplace_back(o.vertices[v].x, o.vertices[v].y);
    }
    return out;
}

__int128 area2(const std::vector<XY>& r) {
    __int128 s = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const XY& p = r[i];
        const XY& q = r[(i + 1) % r.size()];
        s += static_cast<__int128>(p.first) * q.second - static_cast<__int128>(q.first) * p.second;
    }
    return s;
}

bool convex(const std::vector<XY>& r) {
    for (size_t i = 0; i < r.size(); ++i) {
        const XY& a = r[(i + r.size() - 1) % r.size()];
        const XY& b = r[i];
        const XY& c = r[(i + 1) % r.size()];
        __int128 t = static_cast<__int128>(b.first - a.first) * (c.second - b.second) -
                     static_cast<__int128>(b.second - a.second) * (c.first - b.first);
        if (t < 0) {
            return false;
        }
    }
    return true;
}

// Checks the mesh invariants the engine relies on; returns the number of
// polygons that are not convex (allowed, but should be rare).
int check_mesh(const Output& o) {
    int concave = 0;
    std::map<std::pair<size_t, size_t>, int> directed;
    for (size_t k = 0; k < o.polygons.size(); ++k) {
        const FinalPoly& p = o.polygons[k];
        const auto pts = vxy(o, p);
        EXPECT_GE(p.vring.size(), 3u) << "polygon " << k;
        EXPECT_LE(p.vring.size(), 8u) << "polygon " << k;
        EXPECT_GT(area2(pts), 0) << "polygon " << k;
        for (size_t i = 0; i < p.vring.size(); ++i) {
            EXPECT_NE(p.vring[i], p.vring[(i + 1) % p.vring.size()]) << "polygon " << k;
        }
        if (!convex(pts)) {
            ++concave;
        }
        EXPECT_EQ(p.lines.size(), p.vring.size()) << "every edge owns a line, polygon " << k;
        for (size_t i = 0; i < p.vring.size() && i < p.lines.size(); ++i) {
            const size_t a = p.vring[i], b = p.vring[(i + 1) % p.vring.size()];
            const Line& l = o.lines[p.lines[i]];
            if (l.start == a) {
                EXPECT_EQ(l.end, b);
                EXPECT_EQ(l.poly_a, static_cast<int64_t>(k));
            } else {
                EXPECT_EQ(l.start, b);
                EXPECT_EQ(l.end, a);
                EXPECT_EQ(l.poly_b, static_cast<int64_t>(k));
            }
            ++directed[{a, b}];
        }
    }
    for (const auto& [e, n] : directed) {
        EXPECT_EQ(n, 1) << "edge run twice the same way";
    }
    for (const Line& l : o.lines) {
        EXPECT_TRUE(l.poly_a >= 0 || l.poly_b >= 0);
        EXPECT_GE(l.poly_a, 0) << "the making polygon holds side A";
    }
    // No vertex strictly inside another polygon's edge (exact test).
    for (const FinalPoly& p : o.polygons) {
        for (size_t i = 0; i < p.vring.size(); ++i) {
            const Pt& a = o.vertices[p.vring[i]];
            const Pt& b = o.vertices[p.vring[(i + 1) % p.vring.size()]];
            for (const Pt& v : o.vertices) {
                if ((v.x == a.x && v.y == a.y) || (v.x == b.x && v.y == b.y)) {
                    continue;
                }
                if (v.x < std::min(a.x, b.x) || v.x > std::max(a.x, b.x) || v.y < std::min(a.y, b.y) ||
                    v.y > std::max(a.y, b.y)) {
                    continue;
                }
                __int128 c = static_cast<__int128>(b.x - a.x) * (v.y - a.y) -
                             static_cast<__int128>(b.y - a.y) * (v.x - a.x);
                EXPECT_NE(c, 0) << "T-junction left at " << v.x << "," << v.y;
            }
        }
    }
    return concave;
}

// Every field of two results agrees.
void expect_same(const Output& a, const Output& b, const std::string& what) {
    auto ring_eq = [](const Ring& x, const Ring& y) {
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const RPt& p, const RPt& q) {
                   return p.x == q.x && p.y == q.y && p.tag == q.tag;
               });
    };
    ASSERT_EQ(a.pieces.size(), b.pieces.size()) << what;
    for (size_t i = 0; i < a.pieces.size(); ++i) {
        EXPECT_TRUE(ring_eq(a.pieces[i].ring, b.pieces[i].ring)) << what << ": piece " << i;
        EXPECT_EQ(a.pieces[i].source, b.pieces[i].source) << what << ": piece " << i;
    }
    ASSERT_EQ(a.polygons.size(), b.polygons.size()) << what;
    for (size_t k = 0; k < a.polygons.size(); ++k) {
        const FinalPoly& p = a.polygons[k];
        const FinalPoly& q = b.polygons[k];
        EXPECT_TRUE(ring_eq(p.source_ring, q.source_ring)) << what << ": polygon " << k;
        EXPECT_EQ(p.ring, q.ring) << what << ": polygon " << k;
        EXPECT_EQ(p.edge_map, q.edge_map) << what << ": polygon " << k;
        EXPECT_EQ(p.vring, q.vring) << what << ": polygon " << k;
        EXPECT_EQ(p.healed_edge_map, q.healed_edge_map) << what << ": polygon " << k;
        EXPECT_EQ(p.lines, q.lines) << what << ": polygon " << k;
        EXPECT_EQ(p.source, q.source) << what << ": polygon " << k;
    }
    EXPECT_EQ(a.vertices, b.vertices) << what;
    ASSERT_EQ(a.lines.size(), b.lines.size()) << what;
    for (size_t i = 0; i < a.lines.size(); ++i) {
        const Line& l = a.lines[i];
        const Line& m = b.lines[i];
        EXPECT_TRUE(l.a_edge == m.a_edge && l.b_edge == m.b_edge && l.start == m.start && l.end == m.end &&
                    l.poly_a == m.poly_a && l.poly_b == m.poly_b)
            << what << ": line " << i;
    }
}

// build_lean gives the full result without each polygon's integer ring and
// edge maps, and gives back every input ring that is no final polygon's
// source as it was (the others empty).
void expect_lean(const Output& full, const std::vector<Ring>& rings, const Options& opt, const std::string& what) {
    std::vector<Ring> lent = rings;
    const Output lean = build_lean(lent, opt);
    for (const FinalPoly& p : lean.polygons) {
        EXPECT_TRUE(p.ring.empty() && p.edge_map.empty() && p.healed_edge_map.empty()) << what;
    }
    Output cut = full;
    for (FinalPoly& p : cut.polygons) {
        p.ring.clear();
        p.edge_map.clear();
        p.healed_edge_map.clear();
    }
    expect_same(cut, lean, what + " (lean)");
    std::vector<bool> final_source(rings.size(), false);
    for (const FinalPoly& p : full.polygons) {
        if (p.source < rings.size()) {
            final_source[p.source] = true;
        }
    }
    ASSERT_EQ(lent.size(), rings.size()) << what;
    for (size_t i = 0; i < rings.size(); ++i) {
        const Ring want = final_source[i] ? Ring{} : rings[i];
        EXPECT_TRUE(std::equal(lent[i].begin(), lent[i].end(), want.begin(), want.end(),
                               [](const RPt& p, const RPt& q) { return p.x == q.x && p.y == q.y && p.tag == q.tag; }))
            << what << ": ring " << i << " given back";
    }
}

std::string dump(const Output& o) {
    std::string s;
    for (const FinalPoly& p : o.polygons) {
        s += std::to_string(p.source) + ":";
        for (auto [x, y] : vxy(o, p)) {
            s += " " + std::to_string(x) + "," + std::to_string(y);
        }
        s += "\n";
    }
    return s;
}

// Deterministic uniform integer in [lo, hi].
int64_t uni(std::mt19937_64& g, int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(g() % static_cast<uint64_t>(hi - lo + 1));
}

// An n x n grid of quads with jittered corners, cell size `cell` internal
// units; every third cell is split in two at the exact midpoints of its top
// and bottom edges, which leaves T-junctions on the neighbours above and
// below, and some midpoints are nudged off the line to exercise the near
// pass.
std::vector<Ring> jittered_grid(int n, int64_t cell, uint64_t seed) {
    std::mt19937_64 g(seed);
    std::vector<std::vector<XY>> c(static_cast<size_t>(n + 1), std::vector<XY>(static_cast<size_t>(n + 1)));
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= n; ++j) {
            // Even coordinates keep edge midpoints integral.
            c[i][j] = {2 * ((i * cell + uni(g, -cell / 5, cell / 5)) / 2),
                       2 * ((j * cell + uni(g, -cell / 5, cell / 5)) / 2)};
        }
    }
    std::vector<Ring> out;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            XY a = c[i][j], b = c[i + 1][j], d = c[i + 1][j + 1], e = c[i][j + 1];
            if ((i * n + j) % 3 == 1) {
                XY m1{(a.first + b.first) / 2, (a.second + b.second) / 2};
                XY m2{(e.first + d.first) / 2, (e.second + d.second) / 2};
                if ((i + j) % 2 == 0) {
                    m2.second += 2; // off the line by a little: near pass
                }
                out.push_back(ring({a, m1, m2, e}));
                out.push_back(ring({m1, b, d, m2}));
            } else {
                out.push_back(ring({a, b, d, e}));
            }
        }
    }
    return out;
}

// Random convex rings (regular polygons jittered in radius), many
// overlapping each other.
std::vector<Ring> random_convex(int count, uint64_t seed) {
    std::mt19937_64 g(seed);
    std::vector<Ring> out;
    for (int k = 0; k < count; ++k) {
        const int64_t cx = uni(g, 0, 40000), cy = uni(g, 0, 40000), r = uni(g, 2000, 9000);
        const int n = static_cast<int>(uni(g, 3, 12));
        std::vector<XY> pts;
        for (int i = 0; i < n; ++i) {
            const double a = 6.283185307179586 * i / n;
            pts.emplace_back(cx + static_cast<int64_t>(r * std::cos(a)),
                             cy + static_cast<int64_t>(r * std::sin(a)));
        }
        if (k % 2 == 1) {
            std::reverse(pts.begin(), pts.end()); // clockwise ones too
        }
        out.push_back(ring(pts));
    }
    return out;
}

// An n x n grid of square cells with, on the bottom edge of every fifth
// cell, a triangle running the same way along it whose apex reaches into
// the cell above: the part of each triangle outside its cell is cut off in
// one cycle, its corners land on the edge between the two cells, and later
// cycles settle the overlap with the cell above.
std::vector<Ring> grid_with_spikes(int n, int64_t cell) {
    std::vector<Ring> out;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const int64_t x0 = i * cell, y0 = j * cell, x1 = x0 + cell, y1 = y0 + cell;
            out.push_back(ring({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}));
            if ((i * n + j) % 5 == 2 && j + 1 < n) {
                out.push_back(ring({{x0, y0}, {x1, y0}, {x0 + cell / 2 + 7 * i, y0 + cell + cell / 3}}));
            }
        }
    }
    return out;
}

} // namespace

// A coordinate is usable when it rounds (half to even) to at most MAX_COORD
// internal units: the limits sit half a unit beyond it.
TEST(Mapgeom, CoordinateLimit) {
    const double m = static_cast<double>(MAX_COORD);
    struct Row {
        double internal;
        bool ok;
    };
    const Row rows[] = {
        {0, true},
        {m, true},
        {m + 0.25, true},
        {m + 0.5, true}, // the half rounds to the even MAX_COORD
        {std::nextafter(m + 0.5, INFINITY), false},
        {m + 1, false},
        {-m - 0.5, true},
        {std::nextafter(-m - 0.5, -INFINITY), false},
        {INFINITY, false},
        {-INFINITY, false},
        {std::nan(""), false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(coord_ok(r.internal / 1024.0), r.ok) << r.internal;
        if (std::isfinite(r.internal)) {
            EXPECT_EQ(std::fabs(std::nearbyint(r.internal)) <= m, r.ok) << r.internal << " (the rounding rule)";
        }
    }
}

TEST(Mapgeom, EmptyInputGivesEmptyResult) {
    Output o = build({}, Options{});
    EXPECT_TRUE(o.polygons.empty());
    EXPECT_TRUE(o.vertices.empty());
    EXPECT_TRUE(o.lines.empty());
    EXPECT_TRUE(o.pieces.empty());
}

TEST(Mapgeom, ClockwiseRingComesOutCounterclockwiseWithEdgeMap) {
    // Source edges: 0 (0,0)->(0,1000), 1 ->(1000,1000), 2 ->(1000,0), 3 back.
    Output o = build({ring({{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}})}, Options{});
    ASSERT_EQ(o.polygons.size(), 1u);
    const FinalPoly& p = o.polygons[0];
    EXPECT_EQ(vxy(o, p), (std::vector<XY>{{1000, 0}, {1000, 1000}, {0, 1000}, {0, 0}}));
    // Reversed edge i lies on source edge n - 2 - i; the last stays n - 1.
    EXPECT_EQ(p.edge_map, (std::vector<size_t>{2, 1, 0, 3}));
    EXPECT_EQ(p.healed_edge_map, p.edge_map);
    EXPECT_EQ(p.source_ring.size(), 4u);
    EXPECT_EQ(o.lines.size(), 4u);
    EXPECT_EQ(o.lines[0].a_edge, std::optional<size_t>(2));
}

TEST(Mapgeom, RingCleanup) {
    struct Row {
        const char* what;
        Ring in;
        std::vector<XY> kept; // empty: dropped
    };
    const Row rows[] = {
        {"repeated point",
         ring({{0, 0}, {1000, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}),
         {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}},
        {"out-and-back spike",
         ring({{0, 0}, {1000, 0}, {1500, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}),
         {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}},
        {"repeat across the closing edge",
         ring({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}, {0, 0}}),
         {{1000, 0}, {1000, 1000}, {0, 1000}, {0, 0}}},
        {"two distinct points", ring({{0, 0}, {1000, 0}, {0, 0}, {1000, 0}}), {}},
        {"doubled area 63", ring({{0, 0}, {63, 0}, {0, 1}}), {}},
        {"doubled area 64", ring({{0, 0}, {64, 0}, {0, 1}}), {{0, 0}, {64, 0}, {0, 1}}},
        {"points within half a unit", Ring{{0, 0, 0}, {0.4 / 1024, 0, 0}, {0.2 / 1024, 0.3 / 1024, 0}}, {}},
        {"not a number", Ring{{0, 0, 0}, {1, 0, 0}, {std::nan(""), 1, 0}}, {}},
        {"beyond the coordinate range", Ring{{0, 0, 0}, {2e6, 0, 0}, {0, 1, 0}}, {}},
        {"empty", Ring{}, {}},
    };
    for (const Row& r : rows) {
        Output o = build({r.in}, Options{});
        if (r.kept.empty()) {
            EXPECT_TRUE(o.polygons.empty()) << r.what;
            continue;
        }
        ASSERT_EQ(o.polygons.size(), 1u) << r.what;
        EXPECT_EQ(vxy(o, o.polygons[0]), r.kept) << r.what;
        EXPECT_EQ(o.polygons[0].source_ring.size(), r.kept.size()) << r.what << ": ring replaced in place";
    }
}

TEST(Mapgeom, TJunctionVertexEntersBothRings) {
    // The right square's corner (1000, 500) sits in the middle of the left
    // square's right edge.
    Output o = build({ring({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}),
                      ring({{1000, 500}, {2000, 500}, {2000, 1500}, {1000, 1500}})},
                     Options{});
    ASSERT_EQ(o.polygons.size(), 2u) << dump(o);
    EXPECT_EQ(vxy(o, o.polygons[0]),
              (std::vector<XY>{{0, 0}, {1000, 0}, {1000, 500}, {1000, 1000}, {0, 1000}}));
    // Both halves of the split edge keep the source edge 1.
    EXPECT_EQ(o.polygons[0].healed_edge_map, (std::vector<size_t>{0, 1, 1, 2, 3}));
    // The second square gets (1000, 1000) on its left edge.
    EXPECT_EQ(vxy(o, o.polygons[1]),
              (std::vector<XY>{{1000, 500}, {2000, 500}, {2000, 1500}, {1000, 1500}, {1000, 1000}}));
    check_mesh(o);
    // The shared stretch (1000,500)-(1000,1000) is one line with both owners.
    int shared = 0;
    for (const Line& l : o.lines) {
        if (l.poly_a >= 0 && l.poly_b >= 0) {
            ++shared;
            EXPECT_EQ(l.poly_a, 0);
            EXPECT_EQ(l.poly_b, 1);
        }
    }
    EXPECT_EQ(shared, 1);
}

TEST(Mapgeom, CollinearVerticesInsertedInOrderAlongTheEdge) {
    // The room above lists its three bottom corners left to right; the
    // big room's top edge runs right to left, so they enter it as 3000,
    // 2000, 1000.
    Output o = build({ring({{0, 0}, {4000, 0}, {4000, 1000}, {0, 1000}}),
                      ring({{1000, 1000}, {2000, 1000}, {3000, 1000}, {3000, 2000}, {1000, 2000}})},
                     Options{});
    ASSERT_EQ(o.polygons.size(), 2u) << dump(o);
    EXPECT_EQ(vxy(o, o.polygons[0]),
              (std::vector<XY>{
                  {0, 0}, {4000, 0}, {4000, 1000}, {3000, 1000}, {2000, 1000}, {1000, 1000}, {0, 1000}}));
    EXPECT_EQ(o.polygons[0].healed_edge_map, (std::vector<size_t>{0, 1, 2, 2, 2, 2, 3}));
    check_mesh(o);
}

TEST(Mapgeom, VertexWithDifferentTagIsAnotherVertex) {
    // Same shape as the T-junction case, but the right square is on tag 1:
    // its corner is not inserted into the left square.
    Output o = build({ring({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}, 0),
                      ring({{1000, 500}, {2000, 500}, {2000, 1500}, {1000, 1500}}, 1)},
                     Options{});
    ASSERT_EQ(o.polygons.size(), 2u);
    EXPECT_EQ(o.polygons[0].vring.size(), 4u);
    EXPECT_EQ(o.polygons[1].vring.size(), 4u);
}

TEST(Mapgeom, OppositeRunsShareOneLine) {
    Output o = build({ring({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}),
                      ring({{1000, 0}, {2000, 0}, {2000, 1000}, {1000, 1000}})},
                     Options{});
    ASSERT_EQ(o.polygons.size(), 2u);
    EXPECT_EQ(o.lines.size(), 7u);
    const Line& l = o.lines[1]; // made by polygon 0's edge (1000,0)->(1000,1000)
    EXPECT_EQ(l.poly_a, 0);
    EXPECT_EQ(l.poly_b, 1);
    EXPECT_EQ(l.a_edge, std::optional<size_t>(1));
    EXPECT_EQ(l.b_edge, std::optional<size_t>(3));
    check_mesh(o);
}

TEST(Mapgeom, SmallerOverlappingPolygonKeepsItsPartOutside) {
    // B overlaps A along A's bottom-left; their bottom and left edges run the
    // same way, so B (smaller) is replaced by its part above A.
    Output o = build({ring({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}),
                      ring({{0, 0}, {500, 0}, {500, 1500}, {0, 1500}})},
                     Options{});
    ASSERT_EQ(o.pieces.size(), 1u);
    EXPECT_EQ(o.pieces[0].source, 1u);
    ASSERT_EQ(o.polygons.size(), 2u) << dump(o);
    EXPECT_EQ(o.polygons[0].source, 0u);
    EXPECT_EQ(o.polygons[1].source, 2u);
    auto part = vxy(o, o.polygons[1]);
    std::sort(part.begin(), part.end());
    EXPECT_EQ(part, (std::vector<XY>{{0, 1000}, {0, 1500}, {500, 1000}, {500, 1500}}));
    check_mesh(o);
}

TEST(Mapgeom, OverlapWithNothingOutsideRemovesTheSmaller) {
    Output o = build(
        {ring({{0, 0}, {500, 0}, {500, 500}, {0, 500}}), ring({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}})},
        Options{});
    ASSERT_EQ(o.polygons.size(), 1u);
    EXPECT_EQ(o.polygons[0].source, 1u);
    check_mesh(o);
}

TEST(Mapgeom, TwelveGonIsSplitIntoTwoSevens) {
    std::vector<XY> pts;
    for (int i = 0; i < 12; ++i) {
        const double a = 6.283185307179586 * i / 12;
        pts.emplace_back(static_cast<int64_t>(10000 * std::cos(a)),
                         static_cast<int64_t>(10000 * std::sin(a)));
    }
    Output o = build({ring(pts)}, Options{});
    ASSERT_EQ(o.polygons.size(), 2u) << dump(o);
    for (const FinalPoly& p : o.polygons) {
        EXPECT_EQ(p.vring.size(), 7u);
        EXPECT_NE(p.source, 0u);
    }
    EXPECT_EQ(o.pieces.size(), 2u);
    check_mesh(o);
}

TEST(Mapgeom, ConcaveRingThatCannotBeCutStaysOnlyWhenNothingElseWasCut) {
    // A self-crossing ring: no diagonal or ear reduces it.
    const std::vector<XY> knot = {{8000, 0}, {0, 8000}, {0, 3000}, {4000, 4000}, {6000, 0}, {2000, 1000}};
    ASSERT_FALSE(convexify([&] {
        IRing r;
        for (auto [x, y] : knot) {
            r.push_back(Pt{x, y, 0});
        }
        return r;
    }()));
    Output alone = build({ring(knot)}, Options{});
    ASSERT_EQ(alone.polygons.size(), 1u);
    EXPECT_EQ(alone.polygons[0].source, 0u);

    // With an L-shaped room elsewhere that is cut, the knot is removed.
    const std::vector<XY> l = {{100000, 0},     {120000, 0},     {120000, 10000},
                               {110000, 10000}, {110000, 20000}, {100000, 20000}};
    Output both = build({ring(knot), ring(l)}, Options{});
    ASSERT_EQ(both.polygons.size(), 2u) << dump(both);
    for (const FinalPoly& p : both.polygons) {
        EXPECT_GE(p.source, 2u) << "only the L's convex parts remain";
    }
}

TEST(Mapgeom, NearVertexPass) {
    // B's corner (10002, 5000) lies 2 units beside A's right edge, and A's
    // corner (10000, 10000) about 1 unit beside B's left edge.
    const Ring a = ring({{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}});
    const Ring b = ring({{10002, 5000}, {20000, 5000}, {20000, 15000}, {10000, 15000}});
    struct Row {
        const char* what;
        Options opt;
        size_t na, nb;
    };
    const Row rows[] = {
        {"within tolerance", {48, 2}, 5, 5},
        {"pass switched off", {0, 2}, 4, 4},
        {"tolerance below the distance", {0.5, 2}, 4, 4},
        {"too close to an edge end", {48, 6000}, 4, 4},
    };
    for (const Row& r : rows) {
        Output o = build({a, b}, r.opt);
        ASSERT_EQ(o.polygons.size(), 2u) << r.what;
        EXPECT_EQ(o.polygons[0].vring.size(), r.na) << r.what << "\n" << dump(o);
        EXPECT_EQ(o.polygons[1].vring.size(), r.nb) << r.what;
        if (r.na == 5) {
            // The source rings were rewritten, and the stretch between the two
            // inserted corners is now one line with both owners.
            EXPECT_EQ(o.polygons[0].source_ring.size(), 5u);
            int shared = 0;
            for (const Line& l : o.lines) {
                shared += l.poly_a >= 0 && l.poly_b >= 0;
            }
            EXPECT_EQ(shared, 1) << r.what;
            check_mesh(o);
        }
    }
}

TEST(Mapgeom, NearPassIgnoresProjectionBeyondTheEdge) {
    // B's corner is 2 units off the line of A's right edge but above its end.
    Output o = build({ring({{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}),
                      ring({{10002, 10500}, {20000, 10500}, {20000, 15000}, {10002, 15000}})},
                     Options{48, 2});
    ASSERT_EQ(o.polygons.size(), 2u);
    EXPECT_EQ(o.polygons[0].vring.size(), 4u);
}

TEST(Mapgeom, NearPassTiesKeepTheOrderOfTheCoarseCells) {
    // Below A's bottom edge lie C (tag 0) and D (tag 1), their top edges one
    // unit under it, meeting at x = 10000 in two vertices of equal position.
    // Both are inserted into A's edge at the same place; the one met first
    // stays when ring cleanup drops the repeat. C's line is met first: its
    // widened box starts in the 4096-unit cell column -1, D's in column 2,
    // although D's lines come first in line order.
    const Ring a = ring({{0, 0}, {20000, 0}, {20000, 5000}, {0, 5000}});
    const Ring c = ring({{0, -5000}, {10000, -5000}, {10000, -1}, {0, -1}}, 0);
    const Ring d = ring({{10000, -5000}, {20000, -5000}, {20000, -1}, {10000, -1}}, 1);
    for (const auto& [order, what] : {std::pair{std::vector<Ring>{a, d, c}, "D's lines first"},
                                      std::pair{std::vector<Ring>{a, c, d}, "C's lines first"}}) {
        Output o = build(order, Options{3, 2});
        ASSERT_EQ(o.polygons.size(), 3u) << what;
        const Ring& healed = o.polygons[0].source_ring;
        ASSERT_EQ(healed.size(), 5u) << what << "\n" << dump(o);
        EXPECT_EQ(healed[1].x * 1024, 10000) << what;
        EXPECT_EQ(healed[1].y * 1024, -1) << what;
        EXPECT_EQ(healed[1].tag, 0) << what;
    }
}

TEST(Mapgeom, ConvexMinus) {
    const IRing sq = {{0, 0, 7}, {100, 0, 7}, {100, 100, 7}, {0, 100, 7}};
    auto rev = [](IRing r) {
        std::reverse(r.begin(), r.end());
        return r;
    };
    struct Row {
        const char* what;
        IRing a, b;
        std::vector<std::vector<XY>> parts;
    };
    const Row rows[] = {
        {"a outside b",
         sq,
         {{200, 0, 0}, {300, 0, 0}, {300, 100, 0}, {200, 100, 0}},
         {{{0, 0}, {100, 0}, {100, 100}, {0, 100}}}},
        {"a inside b", sq, {{-10, -10, 0}, {110, -10, 0}, {110, 110, 0}, {-10, 110, 0}}, {}},
        {"a equals b", sq, sq, {}},
        {"b covers the right half",
         sq,
         {{50, -10, 0}, {200, -10, 0}, {200, 110, 0}, {50, 110, 0}},
         {{{0, 0}, {50, 0}, {50, 100}, {0, 100}}}},
        {"b clockwise",
         sq,
         rev({{50, -10, 0}, {200, -10, 0}, {200, 110, 0}, {50, 110, 0}}),
         {{{0, 0}, {50, 0}, {50, 100}, {0, 100}}}},
        {"5-unit strip is a sliver",
         {{0, 0, 0}, {10000, 0, 0}, {10000, 105, 0}, {0, 105, 0}},
         {{-10, 5, 0}, {20000, 5, 0}, {20000, 500, 0}, {-10, 500, 0}},
         {}},
        {"9-unit strip is kept",
         {{0, 0, 0}, {10000, 0, 0}, {10000, 109, 0}, {0, 109, 0}},
         {{-10, 9, 0}, {20000, 9, 0}, {20000, 500, 0}, {-10, 500, 0}},
         {{{-0, 0}, {10000, 0}, {10000, 9}, {0, 9}}}},
        {"triangle of area below 256",
         {{0, 0, 0}, {20, 0, 0}, {0, 20, 0}},
         {{100, 0, 0}, {200, 0, 0}, {200, 100, 0}},
         {}},
        {"empty b", sq, {}, {}},
    };
    for (const Row& r : rows) {
        auto got = convex_minus(r.a, r.b);
        ASSERT_EQ(got.size(), r.parts.size()) << r.what;
        for (size_t i = 0; i < got.size(); ++i) {
            std::vector<XY> g;
            for (const Pt& p : got[i]) {
                g.emplace_back(p.x, p.y);
                EXPECT_EQ(p.tag, r.a[0].tag) << r.what;
            }
            auto want = r.parts[i];
            std::sort(g.begin(), g.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(g, want) << r.what;
        }
    }
}

namespace {

IRing pts_of(const std::vector<XY>& v) {
    IRing r;
    for (auto [x, y] : v) {
        r.push_back(Pt{x, y, 0});
    }
    return r;
}

} // namespace

TEST(Mapgeom, ConvexifyCases) {
    struct Row {
        const char* what;
        std::vector<XY> ring;
        std::vector<std::vector<size_t>> parts;
    };
    const Row rows[] = {
        {"L-shaped hexagon: one cut at the reflex vertex",
         {{0, 0}, {2000, 0}, {2000, 1000}, {1000, 1000}, {1000, 2000}, {0, 2000}},
         // B (entries 0..3) was pushed last, so it is taken first.
         {{0, 1, 2, 3}, {3, 4, 5, 0}}},
        {"arrow: the only diagonal from the reflex vertex",
         {{0, 0}, {1000, 500}, {0, 1000}, {300, 500}},
         {{1, 2, 3}, {3, 0, 1}}},
        {"crossed quad: no diagonal helps, ears instead",
         {{800, 800}, {200, 300}, {600, 800}, {700, 0}},
         {{3, 0, 1}, {1, 2, 3}}},
    };
    for (const Row& r : rows) {
        auto got = convexify(pts_of(r.ring));
        ASSERT_TRUE(got) << r.what;
        if (!r.parts.empty()) {
            EXPECT_EQ(*got, r.parts) << r.what;
        }
        // The crossed quad's last triangle is the lobe of opposite
        // orientation; the next cycle of build turns it round.
        for (size_t k = 0; k + (r.ring.size() == 4 && r.ring[0].first == 800 ? 1 : 0) < got->size(); ++k) {
            std::vector<XY> pp;
            for (size_t i : (*got)[k]) {
                pp.push_back(r.ring[i]);
            }
            EXPECT_TRUE(convex(pp)) << r.what;
            EXPECT_GT(area2(pp), 0) << r.what;
        }
    }
}

TEST(Mapgeom, SplitCases) {
    std::vector<XY> twelve;
    for (int i = 0; i < 12; ++i) {
        const double a = 6.283185307179586 * i / 12;
        twelve.emplace_back(static_cast<int64_t>(10000 * std::cos(a)),
                            static_cast<int64_t>(10000 * std::sin(a)));
    }
    // A sliver: every point within 4 units of the line through its
    // predecessors.
    std::vector<XY> sliver;
    for (int i = 0; i < 6; ++i) {
        sliver.emplace_back(i * 1000, 0);
    }
    for (int i = 4; i >= 0; --i) {
        sliver.emplace_back(i * 1000 + 500, 2);
    }
    // Two flat runs joined at sharp ends: any diagonal leaves a flat side.
    std::vector<XY> comb = {{0, 0},       {1000, 0},    {2000, 0},    {3000, 0},    {4000, 0},
                            {4000, 2000}, {3000, 2000}, {2000, 2000}, {1000, 2000}, {0, 2000}};

    auto sizes = [](const std::vector<std::vector<size_t>>& ps) {
        std::vector<size_t> s;
        for (const auto& p : ps) {
            s.push_back(p.size());
        }
        return s;
    };
    EXPECT_EQ(sizes(split8(pts_of(twelve), 1)), (std::vector<size_t>{7, 7}));
    EXPECT_TRUE(split8(pts_of(twelve), 7).empty()) << "seventh split cycle";
    EXPECT_TRUE(split8(pts_of(sliver), 1).empty()) << "flat ring";
    EXPECT_FALSE(not_flat(pts_of(sliver)));
    EXPECT_TRUE(not_flat(pts_of(twelve)));
    auto c = split8(pts_of(comb), 1);
    ASSERT_FALSE(c.empty());
    for (const auto& p : c) {
        EXPECT_LE(p.size(), 8u);
    }
}

TEST(Mapgeom, JitteredGridsBecomeAValidMesh) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        std::vector<Ring> rings = jittered_grid(12, 8192, seed);
        const size_t n = rings.size();
        Output o = build(rings, Options{48, 2});
        EXPECT_GE(o.polygons.size(), n) << "seed " << seed;
        const int concave = check_mesh(o);
        EXPECT_EQ(concave, 0) << "seed " << seed;
    }
}

TEST(Mapgeom, RandomOverlappingConvexRingsBecomeAValidMesh) {
    int concave = 0;
    size_t polys = 0;
    for (uint64_t seed : {11u, 12u, 13u, 14u}) {
        Output o = build(random_convex(40, seed), Options{48, 2});
        polys += o.polygons.size();
        concave += check_mesh(o);
    }
    EXPECT_GT(polys, 0u);
    EXPECT_LE(concave * 20, static_cast<int>(polys)) << "concave polygons should be rare";
}

TEST(Mapgeom, SameInputSameOutput) {
    std::vector<Ring> rings = jittered_grid(10, 8192, 5);
    auto more = random_convex(20, 6);
    rings.insert(rings.end(), more.begin(), more.end());
    Output a = build(rings, Options{48, 2});
    Output b = build(rings, Options{48, 2});
    EXPECT_EQ(dump(a), dump(b));
    ASSERT_EQ(a.lines.size(), b.lines.size());
    for (size_t i = 0; i < a.lines.size(); ++i) {
        EXPECT_EQ(a.lines[i].start, b.lines[i].start);
        EXPECT_EQ(a.lines[i].poly_b, b.lines[i].poly_b);
    }
}

TEST(Mapgeom, VerticesThatComeOrGoInALaterCycleReachUnchangedPolygons) {
    // X lies under N; the triangle Y shares X's bottom edge, running the same
    // way, and is the smaller, so the first cycle replaces it by its part
    // outside X. Y's apex either lies on the edge X shares with N (nothing of
    // Y is outside X: its apex leaves the vertex table again, and both X and
    // N, unchanged themselves, must lose it) or above it (the part outside
    // brings two new vertices on X's top edge, which X must take in).
    const Ring n = ring({{0, 0}, {8000, 0}, {8000, 8000}, {0, 8000}});
    const Ring x = ring({{0, -8000}, {8000, -8000}, {8000, 0}, {0, 0}});
    struct Row {
        const char* what;
        std::vector<Ring> rings;
        size_t pieces;
        std::vector<size_t> sizes; // vertex-ring sizes of the result
    };
    const Row rows[] = {
        {"apex on the shared edge goes", {n, x, ring({{0, -8000}, {8000, -8000}, {4000, 0}})}, 0, {4, 4}},
        {"part outside brings vertices", {x, ring({{0, -8000}, {8000, -8000}, {4000, 4000}})}, 1, {6, 3}},
    };
    for (const Row& r : rows) {
        for (const Options& opt : {Options{0, 0}, Options{48, 2}}) {
            const Output o = build(r.rings, opt);
            EXPECT_EQ(o.pieces.size(), r.pieces) << r.what;
            std::vector<size_t> sizes;
            for (const FinalPoly& p : o.polygons) {
                sizes.push_back(p.vring.size());
            }
            EXPECT_EQ(sizes, r.sizes) << r.what << "\n" << dump(o);
            check_mesh(o);
            expect_same(o, build_from_scratch(r.rings, opt), r.what);
        }
    }
}

TEST(Mapgeom, ConflictsAfterTheNearPassAreAllFoundInOneCycle) {
    // Two copies of one layout, the second 100000 units to the right: B's
    // corner lies 2 units beside A's right edge, so the near pass bends A's
    // edge through it, and A's new edge then runs the same way as the edge
    // of the small triangle C inside it, whose part below A is what is left
    // of it. In the second copy D's corner bends C's lower edge as well, so
    // there both sides of the conflict are new rings, while the first C is
    // unchanged. Both conflicts belong to the same cycle: the piece of the
    // first C comes first. Far squares make the changed rings a small part.
    auto shifted = [](const std::vector<XY>& pts, int64_t dx) {
        std::vector<XY> out;
        for (auto [x, y] : pts) {
            out.emplace_back(x + dx, y);
        }
        return ring(out);
    };
    std::vector<Ring> rings;
    for (int64_t dx : {0, 100000}) {
        rings.push_back(shifted({{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}, dx));
        rings.push_back(shifted({{10002, 5000}, {20000, 5000}, {20000, 15000}, {10000, 15000}}, dx));
        rings.push_back(shifted({{10000, 0}, {10002, 5000}, {9000, -2500}}, dx));
        if (dx != 0) {
            rings.push_back(shifted({{9502, -1251}, {9700, -3500}, {10600, -2000}}, dx));
        }
    }
    for (int64_t i = 0; i < 200; ++i) {
        rings.push_back(shifted({{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}, 300000 + 20000 * i));
    }
    const Output o = build(rings, Options{48, 2});
    std::vector<size_t> sources;
    for (const NewPiece& p : o.pieces) {
        sources.push_back(p.source);
    }
    EXPECT_EQ(sources, (std::vector<size_t>{2, 5}));
    check_mesh(o);
    expect_same(o, build_from_scratch(rings, Options{48, 2}), "two conflicts");
}

TEST(Mapgeom, KeptWorkingPolygonsGiveTheFromScratchResult) {
    // Overlaps, concave and over-full rings and near misses take several
    // cycles, each changing a few polygons.
    struct Row {
        const char* what;
        std::vector<Ring> rings;
    };
    std::vector<Row> rows;
    for (uint64_t seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        rows.push_back({"overlapping convex rings", random_convex(60, seed)});
    }
    rows.push_back({"grid with spikes into the next cell", grid_with_spikes(10, 8192)});
    for (uint64_t seed : {1u, 2u}) {
        std::vector<Ring> rings = jittered_grid(12, 8192, seed);
        auto more = random_convex(15, seed + 100);
        rings.insert(rings.end(), more.begin(), more.end());
        rows.push_back({"grid with rings over it", rings});
    }
    size_t pieces = 0;
    for (const Row& r : rows) {
        const Output o = build(r.rings, Options{48, 2});
        pieces += o.pieces.size();
        expect_same(o, build_from_scratch(r.rings, Options{48, 2}), r.what);
        expect_lean(o, r.rings, Options{48, 2}, r.what);
    }
    EXPECT_GT(pieces, rows.size()) << "the inputs should need several cycles";
}

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

uint32_t le32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

using Lumps = std::vector<std::pair<std::string, std::string>>;

Lumps wad_lumps(const std::string& w) {
    Lumps out;
    const uint32_t n = le32(w, 4), dir = le32(w, 8);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = dir + 16 * static_cast<size_t>(i);
        std::string name = w.substr(e + 8, 8);
        name = name.substr(0, name.find('\0'));
        out.emplace_back(name, w.substr(le32(w, e), le32(w, e + 4)));
    }
    return out;
}

std::string wad_of(const Lumps& lumps) {
    std::string body, dir;
    auto put32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    for (const auto& [name, data] : lumps) {
        put32(dir, static_cast<uint32_t>(12 + body.size()));
        put32(dir, static_cast<uint32_t>(data.size()));
        std::string n = name;
        n.resize(8, '\0');
        dir += n;
        body += data;
    }
    std::string w = "PWAD";
    put32(w, static_cast<uint32_t>(lumps.size()));
    put32(w, static_cast<uint32_t>(12 + body.size()));
    return w + body + dir;
}

// The subsector polygons of one map from glbsp's GL nodes, as world rings
// at 16 internal units per map unit (y mirrored, as level conversion does).
std::vector<Ring> subsector_rings(const std::string& vertexes, const Lumps& gl) {
    std::string vert, segs, ssect;
    for (const auto& [n, d] : gl) {
        if (n == "GL_VERT") {
            vert = d;
        } else if (n == "GL_SEGS") {
            segs = d;
        } else if (n == "GL_SSECT") {
            ssect = d;
        }
    }
    EXPECT_EQ(vert.substr(0, 4), "gNd2");
    auto point = [&](uint16_t v) -> std::pair<double, double> {
        if (v & 0x8000) {
            const size_t at = 4 + 8 * static_cast<size_t>(v & 0x7FFF);
            return {static_cast<int32_t>(le32(vert, at)) / 65536.0,
                    static_cast<int32_t>(le32(vert, at + 4)) / 65536.0};
        }
        return {static_cast<int16_t>(le16(vertexes, 4 * v)), static_cast<int16_t>(le16(vertexes, 4 * v + 2))};
    };
    std::vector<Ring> rings;
    for (size_t i = 0; i + 4 <= ssect.size(); i += 4) {
        const uint16_t count = le16(ssect, i), first = le16(ssect, i + 2);
        Ring r;
        for (uint16_t k = 0; k < count; ++k) {
            auto [x, y] = point(le16(segs, 10 * static_cast<size_t>(first + k)));
            r.push_back(RPt{x * 16 / 1024, -y * 16 / 1024, 0});
        }
        rings.push_back(std::move(r));
    }
    return rings;
}

} // namespace

TEST(Mapgeom, FreedoomSubsectorsBecomeAValidMesh) {
    const std::string iwad = "/usr/share/games/doom/freedoom2.wad";
    if (!std::filesystem::exists(iwad)) {
        GTEST_SKIP() << "freedoom2.wad not installed (Debian package freedoom)";
    }
    if (std::system("command -v glbsp >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "glbsp not installed";
    }
    const testutil::TempDir tmp("zev-mapgeom");
    const std::filesystem::path& dir = tmp.path;
    // A small PWAD of three maps keeps the node build short.
    const Lumps all = wad_lumps(slurp(iwad));
    Lumps maps;
    std::map<std::string, std::string> vertexes;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].first == "MAP01" || all[i].first == "MAP07" || all[i].first == "MAP15") {
            for (size_t k = i; k < i + 11 && k < all.size(); ++k) {
                maps.push_back(all[k]);
                if (all[k].first == "VERTEXES") {
                    vertexes[all[i].first] = all[k].second;
                }
            }
        }
    }
    ASSERT_EQ(vertexes.size(), 3u);
    { std::ofstream(dir / "in.wad", std::ios::binary) << wad_of(maps); }
    const std::string cmd = "cd '" + dir.string() + "' && glbsp -q in.wad -o out.gwa >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const Lumps gwa = wad_lumps(slurp(dir / "out.gwa"));
    int checked = 0;
    for (size_t i = 0; i < gwa.size(); ++i) {
        if (gwa[i].first.rfind("GL_MAP", 0) != 0) {
            continue;
        }
        const std::string name = gwa[i].first.substr(3);
        Lumps gl(gwa.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                 gwa.begin() + static_cast<std::ptrdiff_t>(std::min(i + 6, gwa.size())));
        std::vector<Ring> rings = subsector_rings(vertexes[name], gl);
        ASSERT_GT(rings.size(), 100u) << name;
        Output o = build(rings, Options{48, 2});
        expect_same(o, build_from_scratch(rings, Options{48, 2}), name);
        expect_lean(o, rings, Options{48, 2}, name);
        EXPECT_GT(o.polygons.size(), rings.size() / 2) << name;
        const int concave = check_mesh(o);
        EXPECT_LE(concave * 100, static_cast<int>(o.polygons.size()))
            << name << ": concave polygons should be rare";
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}
