// Level input: node readers of every form, their error texts, the walk's
// cells and the point query, on small hand-built maps and on Freedoom.
#include "conv/level/steps.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

#include "fixture_paths.h"
#include "level_maps.h"

using namespace conv::level;
using lvtest::Le;
using lvtest::standard_nodes;
using lvtest::standard_segs;
using lvtest::standard_ssectors;
using lvtest::two_rooms;

namespace {

const std::string NO_NODES = "ValueError: no standard BSP nodes (this map needs a node builder first)";
const std::string SHORT = "unpack_from requires a bigger buffer";

struct GlSeg {
    int64_t v1, line, side; // line -1: a mini-seg
};

// Extended and GL payloads (after the signature). `gl_form` 0: XNOD, 1: XGLN,
// 2: XGL2, 3: XGL3.
std::string extended_payload(int gl_form, uint32_t base_vertices = 6) {
    Le o;
    o.u32(base_vertices).u32(0);
    if (gl_form == 0) {
        o.u32(2).u32(4).u32(4);
        o.u32(static_cast<uint32_t>(lvtest::two_rooms_segs().size()));
        for (const Seg& s : lvtest::two_rooms_segs()) {
            o.u32(s.v1).u32(s.v2).u16(s.line).u8(s.side);
        }
    } else {
        // GL segs: the left room's subsector gets a mini-seg between two real
        // segs, and a third subsector holds only mini-segs.
        const std::vector<std::vector<GlSeg>> subs = {
            {{4, 3, 0}, {3, 4, 0}, {2, 5, 0}, {1, 6, 0}},
            {{0, 0, 0}, {5, 1, 0}, {4, -1, 0}, {4, 6, 1}, {1, 2, 0}},
            {{0, -1, 0}, {2, -1, 0}},
        };
        o.u32(3);
        for (const auto& s : subs) {
            o.u32(static_cast<uint32_t>(s.size()));
        }
        o.u32(11);
        for (const auto& sub : subs) {
            for (const GlSeg& g : sub) {
                o.u32(g.v1).u32(0xFFFFFFFF);
                if (gl_form == 1) {
                    o.u16(g.line < 0 ? 0xFFFF : g.line);
                } else {
                    o.u32(g.line < 0 ? 0xFFFFFFFF : g.line);
                }
                o.u8(g.side);
            }
        }
    }
    o.u32(1);
    if (gl_form == 3) {
        o.i32(64 << 16).i32(1 << 14).i32(0).i32(128 << 16); // y = 0.25 shows the fraction
    } else {
        o.u16(64).u16(0).u16(0).u16(128);
    }
    o.s.append(16, '\0');
    o.u32(0x80000000u).u32(0x80000001u);
    return o.s;
}

std::string zlib(const std::string& raw) {
    uLongf n = compressBound(raw.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
              raw.size(), 6);
    out.resize(n);
    return out;
}

wad::Lumps nodes_only(const std::string& nodes) {
    return {{"NODES", nodes}};
}

double area(const bsp::Poly& p) {
    double s = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        s += p[i].x * p[(i + 1) % p.size()].y - p[(i + 1) % p.size()].x * p[i].y;
    }
    return s / 2;
}

} // namespace

TEST(LevelInput, StandardNodesDecode) {
    const doommap::DoomMap m = two_rooms();
    const wad::Lumps lumps = {
        {"SEGS", standard_segs()}, {"SSECTORS", standard_ssectors()}, {"NODES", standard_nodes()}};
    auto in = MapIn::create(m, lumps, false);
    ASSERT_TRUE(in) << in.error();
    ASSERT_EQ(in->segs.size(), 8u);
    EXPECT_EQ(in->segs[6].v1, 4);
    EXPECT_EQ(in->segs[6].v2, 1);
    EXPECT_EQ(in->segs[6].line, 6);
    EXPECT_EQ(in->segs[6].side, 1);
    ASSERT_EQ(in->subsectors.size(), 2u);
    EXPECT_EQ(in->subsectors[1].first, 4);
    ASSERT_EQ(in->nodes.size(), 1u);
    EXPECT_EQ(in->nodes[0].x, 64);
    EXPECT_EQ(in->nodes[0].dy, 128);
    EXPECT_EQ(in->nodes[0].right, SUBSECTOR_BIT);
    EXPECT_EQ(in->nodes[0].left, SUBSECTOR_BIT + 1);
    EXPECT_EQ(in->vertices.size(), 6u);

    // Trailing partial records are ignored: 25 bytes of SEGS are 2 segs, 27
    // bytes of NODES no node.
    const wad::Lumps cut = {{"SEGS", standard_segs().substr(0, 25)},
                            {"SSECTORS", "\x02\0\0\0"},
                            {"NODES", standard_nodes().substr(0, 27)}};
    auto in2 = MapIn::create(m, cut, false);
    ASSERT_TRUE(in2) << in2.error();
    EXPECT_EQ(in2->segs.size(), 2u);
    EXPECT_TRUE(in2->nodes.empty());
}

TEST(LevelInput, EveryFormGivesTheSameCells) {
    const doommap::DoomMap m = two_rooms();
    struct Row {
        const char* name;
        wad::Lumps lumps;
        size_t segs;
    };
    const std::vector<Row> rows = {
        {"standard",
         {{"SEGS", standard_segs()}, {"SSECTORS", standard_ssectors()}, {"NODES", standard_nodes()}},
         8},
        {"XNOD", nodes_only("XNOD" + extended_payload(0)), 8},
        {"ZNOD", nodes_only("ZNOD" + zlib(extended_payload(0))), 8},
        {"XGLN", nodes_only("XGLN" + extended_payload(1)), 8},
        {"ZGLN", nodes_only("ZGLN" + zlib(extended_payload(1))), 8},
        {"XGL2", nodes_only("XGL2" + extended_payload(2)), 8},
        {"ZGL2", nodes_only("ZGL2" + zlib(extended_payload(2))), 8},
        {"XGL3", nodes_only("XGL3" + extended_payload(3)), 8},
        {"ZGL3", nodes_only("ZGL3" + zlib(extended_payload(3))), 8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto in = MapIn::create(m, r.lumps, false);
        ASSERT_TRUE(in) << in.error();
        EXPECT_EQ(in->segs.size(), r.segs);
        const std::vector<Cell> cells = in->cells();
        ASSERT_EQ(cells.size(), 2u);
        // The left subtree is walked first.
        EXPECT_EQ(cells[0].sector, 0);
        EXPECT_EQ(cells[1].sector, 1);
        for (const Cell& c : cells) {
            EXPECT_NEAR(area(c.polygon), 64.0 * 128.0, 1e-6); // positive: counter-clockwise
        }
        EXPECT_EQ(in->sector_at(10, 10), std::optional<int64_t>(0));
        EXPECT_EQ(in->sector_at(100, 10), std::optional<int64_t>(1));
        EXPECT_EQ(in->sector_at(64, 50), std::optional<int64_t>(1)); // on the partition: right child
    }
}

TEST(LevelInput, GlSegsEndAtTheirSuccessorAndDropMiniSegs) {
    const doommap::DoomMap m = two_rooms();
    for (const char* sig : {"XGLN", "XGL2", "XGL3"}) {
        SCOPED_TRACE(sig);
        const int form = std::string(sig) == "XGLN" ? 1 : std::string(sig) == "XGL2" ? 2 : 3;
        auto in = MapIn::create(m, nodes_only(sig + extended_payload(form)), false);
        ASSERT_TRUE(in) << in.error();
        ASSERT_EQ(in->subsectors.size(), 3u);
        EXPECT_EQ(in->subsectors[1].first, 4);
        EXPECT_EQ(in->subsectors[1].count, 4);
        EXPECT_EQ(in->subsectors[2].count, 0); // only mini-segs
        EXPECT_EQ(in->segs[3].v2, 4);          // last seg closes on the first one's start
        EXPECT_EQ(in->segs[5].v2, 4);          // runs up to the mini-seg's start
        EXPECT_EQ(in->segs[7].v2, 0);
        EXPECT_EQ(in->nodes[0].y, form == 3 ? 0.25 : 0.0);
    }
}

TEST(LevelInput, ErrorTexts) {
    const doommap::DoomMap m = two_rooms();
    auto bad_child = extended_payload(0);
    bad_child.replace(bad_child.size() - 4, 4, Le().u32(0x80000009u).s);
    auto cycle = extended_payload(0);
    cycle.replace(cycle.size() - 4, 4, Le().u32(0).s); // the root is its own left child
    auto bad_vertex = extended_payload(0);
    bad_vertex.replace(8 + 12 + 4, 4, Le().u32(60).s); // the first seg starts at vertex 60
    auto bad_line = extended_payload(0);
    bad_line.replace(8 + 12 + 4 + 11 + 8, 2, Le().u16(7).s); // the second seg on line 7 of 7
    auto bad_range = extended_payload(0);
    bad_range.replace(8 + 4 + 4, 4, Le().u32(5).s); // second subsector runs past the 8 segs
    std::string gl_over = extended_payload(1);
    gl_over.replace(8 + 4 + 8, 4, Le().u32(3).s); // third subsector claims one seg too many

    struct Row {
        const char* name;
        wad::Lumps lumps;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"no lumps", {}, NO_NODES},
        {"first NODES empty", {{"NODES", ""}, {"NODES", "XNOD" + extended_payload(0)}}, NO_NODES},
        {"standard without SSECTORS", {{"NODES", standard_nodes()}, {"SEGS", standard_segs()}}, NO_NODES},
        {"standard without SEGS", {{"NODES", standard_nodes()}, {"SSECTORS", standard_ssectors()}}, "'SEGS'"},
        {"4-byte XNOD", nodes_only("XNOD"), SHORT},
        {"truncated ZNOD", nodes_only("ZNOD" + zlib(extended_payload(0)).substr(0, 20)), "zlib: "},
        // A bad child is named as the lump holds it.
        {"node child", nodes_only("XNOD" + bad_child), "list index out of range (node 0 child 2147483657)"},
        {"standard node child",
         {{"SEGS", standard_segs()},
          {"SSECTORS", standard_ssectors()},
          {"NODES", standard_nodes().substr(0, 26) + Le().u16(0x8009).s}},
         "list index out of range (node 0 child 32777)"},
        {"cycle", nodes_only("XNOD" + cycle),
         "ValueError: BSP node 0 is reached twice (the node tree is not a tree)"},
        {"seg vertex", nodes_only("XNOD" + bad_vertex), "list index out of range (seg 0 vertex 60)"},
        {"seg line", nodes_only("XNOD" + bad_line), "list index out of range (seg 1 line 7)"},
        {"subsector range", nodes_only("XNOD" + bad_range), "list index out of range (subsector 1 seg 8)"},
        {"GL seg count", nodes_only("XGLN" + gl_over), "list index out of range"},
        {"vertex block", nodes_only("XNOD" + extended_payload(0, 7)),
         "ValueError: node vertex block names 7 map vertices, the map has 6"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto in = MapIn::create(m, r.lumps, false);
        ASSERT_FALSE(in);
        if (r.want == "zlib: ") {
            EXPECT_EQ(in.error().substr(0, 6), r.want) << in.error();
        } else {
            EXPECT_EQ(in.error(), r.want);
        }
    }
}

TEST(LevelInput, TruncationSweep) {
    const doommap::DoomMap m = two_rooms();
    for (int form = 0; form <= 3; ++form) {
        const char* sig = form == 0 ? "XNOD" : form == 1 ? "XGLN" : form == 2 ? "XGL2" : "XGL3";
        const std::string full = sig + extended_payload(form);
        ASSERT_TRUE(MapIn::create(m, nodes_only(full), false));
        for (size_t n = 4; n < full.size(); ++n) {
            auto in = MapIn::create(m, nodes_only(full.substr(0, n)), false);
            ASSERT_FALSE(in) << sig << " " << n;
            EXPECT_EQ(in.error(), SHORT) << sig << " " << n;
        }
        // Bytes after the node block are ignored.
        EXPECT_TRUE(MapIn::create(m, nodes_only(full + "junk"), false));
    }
}

TEST(LevelInput, FewerBaseVerticesCutTheMapList) {
    doommap::DoomMap m = two_rooms();
    m.vertices.push_back({999, 999});
    Le o;
    o.u32(6).u32(1).i32(32 << 16).i32(-(1 << 15)); // one new vertex (32, -0.5)
    std::string p = extended_payload(0);
    p.replace(0, 8, o.s);
    auto in = MapIn::create(m, nodes_only("XNOD" + p), false);
    ASSERT_TRUE(in) << in.error();
    ASSERT_EQ(in->vertices.size(), 7u);
    EXPECT_EQ(in->vertices[6].x, 32);
    EXPECT_EQ(in->vertices[6].y, -0.5);
}

TEST(LevelInput, SingleSubsectorWithoutNodes) {
    // Node data with one subsector (the right room) and no node: the walk
    // starts at that subsector. Behind its seg along the two-sided divider
    // lies floor of the left room that no cell covers: a spill piece.
    // The NODES lump is empty (as zdbsp writes it) or too short for a node.
    doommap::DoomMap m = two_rooms();
    for (const std::string& nodes : {std::string(), std::string(4, '\0')}) {
        const wad::Lumps lumps = {
            {"SEGS", standard_segs()}, {"SSECTORS", Le().u16(4).u16(0).s}, {"NODES", nodes}};
        SCOPED_TRACE(nodes.size());
        ASSERT_TRUE(has_nodes(lumps));
        auto in = MapIn::create(m, lumps, false);
        ASSERT_TRUE(in) << in.error();
        const auto cells = in->cells();
        ASSERT_EQ(cells.size(), 2u);
        EXPECT_EQ(cells[0].sector, 1);
        EXPECT_NEAR(area(cells[0].polygon), 64.0 * 128.0, 1e-6);
        EXPECT_EQ(cells[1].sector, 0);
        EXPECT_NEAR(area(cells[1].polygon), 128.0 * 128.0, 1e-6); // from the box edge at x = -64
        EXPECT_EQ(in->sector_at(100, 10), std::optional<int64_t>(1));
        EXPECT_EQ(in->sector_at(10, 10), std::optional<int64_t>(1)); // the only subsector answers
    }
}

TEST(LevelInput, SpillPieceFillsFloorNoCellCovers) {
    // The right room's subsector lacks its seg along the divider, so its
    // polygon stops at x = 64 only through the node; the left room's seg
    // along the divider sees floor of sector 1 behind it, already covered.
    const doommap::DoomMap m = two_rooms();
    const wad::Lumps lumps = {
        {"SEGS", standard_segs()}, {"SSECTORS", standard_ssectors()}, {"NODES", standard_nodes()}};
    auto in = MapIn::create(m, lumps, false);
    ASSERT_TRUE(in);
    MapIn cut = *in;
    // Drop the left room's seg on the outer wall (0,0)-(0,128): the walk's
    // polygon then reaches the box edge at x = -64, and the part beyond the
    // wall would be a spill of no sector (the wall is one-sided): no spill.
    cut.subsectors[1] = Subsector{3, 5};
    const auto cells = cut.cells();
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_NEAR(area(cells[0].polygon), 128.0 * 128.0, 1e-6);
}

double cells_area(const MapIn& in) {
    double total = 0;
    for (const Cell& c : in.cells()) {
        total += area(c.polygon);
    }
    return total;
}

const std::string* nodes_lump(const lvtest::LoadedMap& lm) {
    return lvtest::lump(lm.lumps, "NODES");
}

TEST(LevelInput, FreedoomBspLoads) {
    const auto wads = lvtest::freedoom();
    if (wads.empty()) {
        GTEST_SKIP()
            << "freedoom not installed (/usr/share/games/doom/freedoom1.wad, freedoom2.wad, freedm.wad)";
    }
    struct Known {
        const char* wad;
        const char* name;
        size_t subsectors;
    };
    const Known known[] = {
        {"freedoom1", "E1M1", 487}, {"freedoom2", "MAP01", 553}, {"freedoom2", "MAP12", 5616}};
    for (const auto& w : wads) {
        EXPECT_EQ(w.maps.size(), w.path.find("freedoom1") != std::string::npos ? 36u : 32u) << w.path;
        for (const auto& lm : w.maps) {
            SCOPED_TRACE(lm.name);
            auto in = MapIn::create(lm.map, lm.lumps, false);
            ASSERT_TRUE(in) << in.error();
            const std::string* ss = lvtest::lump(lm.lumps, "SSECTORS");
            ASSERT_NE(ss, nullptr);
            EXPECT_EQ(in->subsectors.size(), ss->size() / 4);
            for (const Known& k : known) {
                if (lm.name == k.name && w.path.find(k.wad) != std::string::npos) {
                    EXPECT_EQ(in->subsectors.size(), k.subsectors);
                }
            }
            // The sector under a cell's vertex mean is nearly always the
            // cell's own; spill pieces (beyond the subsector count) lie where
            // the tree answers the subsector whose seg saw them.
            const auto cells = in->cells();
            size_t same = 0;
            for (const Cell& c : cells) {
                double x = 0, y = 0;
                for (const auto& p : c.polygon) {
                    x += p.x;
                    y += p.y;
                }
                x /= static_cast<double>(c.polygon.size());
                y /= static_cast<double>(c.polygon.size());
                same += in->sector_at(x, y) == std::optional<int64_t>(c.sector) ? 1 : 0;
            }
            EXPECT_GE(static_cast<double>(same + 2), 0.99 * static_cast<double>(in->subsectors.size()));
        }
    }
}

TEST(LevelInput, FreedoomRebuiltByZdbsp) {
    const auto wads = lvtest::freedoom();
    if (wads.empty()) {
        GTEST_SKIP() << "freedoom not installed";
    }
    if (!lvtest::have_tool("zdbsp")) {
        GTEST_SKIP() << "zdbsp not installed";
    }
    lvtest::TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    for (const auto& w : wads) {
        SCOPED_TRACE(w.path);
        const std::string x = tmp.file("x.wad"), z = tmp.file("z.wad"), gl = tmp.file("gl.wad");
        ASSERT_TRUE(lvtest::zdbsp("-X", w.path, x));
        ASSERT_TRUE(lvtest::zdbsp("-z", w.path, z));
        ASSERT_TRUE(lvtest::zdbsp("-x -X", w.path, gl));
        const auto xs = lvtest::load(x), zs = lvtest::load(z), gls = lvtest::load(gl);
        ASSERT_EQ(xs.size(), w.maps.size());
        ASSERT_EQ(zs.size(), w.maps.size());
        ASSERT_EQ(gls.size(), w.maps.size());
        for (size_t i = 0; i < w.maps.size(); ++i) {
            SCOPED_TRACE(w.maps[i].name);
            auto orig = MapIn::create(w.maps[i].map, w.maps[i].lumps, false);
            auto xi = MapIn::create(xs[i].map, xs[i].lumps, false);
            auto zi = MapIn::create(zs[i].map, zs[i].lumps, false);
            ASSERT_TRUE(orig) << orig.error();
            ASSERT_TRUE(xi) << xi.error();
            ASSERT_TRUE(zi) << zi.error();
            EXPECT_EQ(nodes_lump(xs[i])->substr(0, 4), "XNOD");
            EXPECT_EQ(nodes_lump(zs[i])->substr(0, 4), "ZNOD");
            EXPECT_EQ(xi->subsectors.size(), zi->subsectors.size());
            const double a0 = cells_area(*orig), ax = cells_area(*xi), az = cells_area(*zi);
            // Freedoom's own E4M5 nodes hold a one-seg subsector whose cell is a
            // sliver reaching 2000 units past its sector; zdbsp's do not.
            const bool sliver = w.maps[i].name == "E4M5" && w.path.find("freedoom1") != std::string::npos;
            EXPECT_NEAR(ax / a0, 1.0, sliver ? 0.002 : 0.001);
            EXPECT_EQ(ax, az);
            auto gi = MapIn::create(gls[i].map, gls[i].lumps, false);
            ASSERT_FALSE(gi);
            EXPECT_EQ(gi.error(), NO_NODES);
        }
        // Cut compressed nodes fail with the decompressor's text.
        wad::Lumps cut = zs[0].lumps;
        for (auto& [name, bytes] : cut) {
            if (name == "NODES") {
                bytes.resize(bytes.size() / 2);
            }
        }
        auto bad = MapIn::create(zs[0].map, cut, false);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().substr(0, 6), "zlib: ") << bad.error();
    }
}

// A UDMF map of two rooms whose corners lie off the integer grid.
std::string fractional_udmf() {
    return R"(namespace = "zdoom";
thing { x = 32.0; y = 32.0; type = 1; }
vertex { x = 0.5; y = 0.0; }
vertex { x = 128.25; y = 0.0; }
vertex { x = 128.0; y = 128.75; }
vertex { x = 0.0; y = 128.0; }
vertex { x = 64.5; y = 0.0; }
vertex { x = 64.5; y = 128.5; }
linedef { v1 = 0; v2 = 3; sidefront = 0; blocking = true; }
linedef { v1 = 3; v2 = 5; sidefront = 1; blocking = true; }
linedef { v1 = 5; v2 = 2; sidefront = 2; blocking = true; }
linedef { v1 = 2; v2 = 1; sidefront = 3; blocking = true; }
linedef { v1 = 1; v2 = 4; sidefront = 4; blocking = true; }
linedef { v1 = 4; v2 = 0; sidefront = 5; blocking = true; }
linedef { v1 = 4; v2 = 5; sidefront = 6; sideback = 7; twosided = true; }
sidedef { sector = 0; texturemiddle = "STARTAN2"; }
sidedef { sector = 0; texturemiddle = "STARTAN2"; }
sidedef { sector = 1; texturemiddle = "STARTAN2"; }
sidedef { sector = 1; texturemiddle = "STARTAN2"; }
sidedef { sector = 1; texturemiddle = "STARTAN2"; }
sidedef { sector = 0; texturemiddle = "STARTAN2"; }
sidedef { sector = 1; }
sidedef { sector = 0; }
sector { heightfloor = 0; heightceiling = 128; texturefloor = "FLAT1"; textureceiling = "FLAT1"; lightlevel = 160; }
sector { heightfloor = 8; heightceiling = 128; texturefloor = "FLAT1"; textureceiling = "FLAT1"; lightlevel = 160; }
)";
}

TEST(LevelInput, UdmfRebuiltByZdbsp) {
    if (!lvtest::have_tool("zdbsp")) {
        GTEST_SKIP() << "zdbsp not installed";
    }
    lvtest::TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    struct Source {
        std::string name;
        std::string wad;            // the map's own WAD, written into tmp
        std::optional<double> area; // known floor area, else the original nodes' cells
        std::string x, z;           // signatures zdbsp writes
    };
    std::vector<Source> sources;
    const std::string frac = tmp.file("frac.wad");
    lvtest::write_file(frac,
                       lvtest::wad_image({{"MAP01", ""}, {"TEXTMAP", fractional_udmf()}, {"ENDMAP", ""}}));
    // Shoelace area of the outline (0.5,0) (128.25,0) (128,128.75) (0,128).
    sources.push_back({"fractional", frac, 0.5 * (128.25 * 128.75 - 0 + 128 * 128 - 0 + 0 - 0.5 * 128 + 0),
                       "XGL3", "ZGL3"});
    for (const char* pk3 :
         {"../shared/fixtures/space-invaders.pk3", "../shared/fixtures/pda-starter-kit.pk3"}) {
        if (!testfx::have_fixture(pk3)) {
            continue;
        }
        auto inner = wad::pk3_wads(pk3);
        ASSERT_TRUE(inner) << inner.error();
        ASSERT_FALSE(inner->empty());
        const std::string path = tmp.file("m" + std::to_string(sources.size()) + ".wad");
        lvtest::write_file(path, lvtest::wad_image(inner->front().second));
        sources.push_back({pk3, path, std::nullopt, "XGLN", "ZGLN"});
    }
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        const auto orig = lvtest::load(s.wad);
        ASSERT_EQ(orig.size(), 1u);
        ASSERT_TRUE(orig[0].udmf);
        double want = 0;
        if (s.area) {
            want = *s.area;
        } else {
            auto in = MapIn::create(orig[0].map, orig[0].lumps, true);
            ASSERT_TRUE(in) << in.error();
            want = cells_area(*in);
        }
        for (const auto& [opt, sig] : {std::pair<std::string, std::string>{"-X", s.x}, {"-z", s.z}}) {
            const std::string out = tmp.file("out.wad");
            ASSERT_TRUE(lvtest::zdbsp(opt, s.wad, out));
            const auto rebuilt = lvtest::load(out);
            ASSERT_EQ(rebuilt.size(), 1u);
            EXPECT_EQ(nodes_lump(rebuilt[0])->substr(0, 4), sig);
            auto in = MapIn::create(rebuilt[0].map, rebuilt[0].lumps, true);
            ASSERT_TRUE(in) << in.error();
            EXPECT_NEAR(cells_area(*in) / want, 1.0, 0.001) << sig;
        }
    }
    if (sources.size() < 3) {
        FIXTURE_MISSING("the UDMF fixture PK3s of ../shared/fixtures/ (only the hand-made map was checked)");
    }
}
