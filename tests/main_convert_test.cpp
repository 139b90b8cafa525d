// Per-map conversion: the shapes-patch chunk, the level script joined with
// the user's Lua text, objects moved into the mesh or dropped, the summary
// line and the scale rule.
#include "conv/main.h"
#include "conv/main/convert.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "doom_fixtures.h"
#include "level_maps.h"

using namespace conv::main;
namespace mb = conv::mapbuild;

namespace {

// A separate rectangular room (world units) with its polygon-map entry.
void add_room(mb::Builder& b, double x0, double y0, double x1, double y1, std::optional<int64_t> sector,
              double height = 2.0, int64_t layer = 0) {
    mb::Poly p;
    p.ring = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
    p.floor_height = 0;
    p.ceiling_height = height;
    p.sector = sector;
    p.layer = layer;
    mb::T t;
    t.shape = 0x1105;
    p.wall = mb::Wall::texture(t);
    b.polygons.push_back(std::move(p));
    b.polygon_map.push_back(b.polygons.size() - 1);
}

mb::Obj object(double x, double y, std::optional<int64_t> sector, int64_t type = 2, int64_t layer = 0) {
    mb::Obj o;
    o.x = x;
    o.y = y;
    o.sector = sector;
    o.type = type;
    o.layer = layer;
    return o;
}

std::vector<std::pair<std::string, std::string>> tags(const std::vector<mb::Chunk>& cs) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const mb::Chunk& c : cs) {
        out.emplace_back(c.tag, c.data);
    }
    return out;
}

} // namespace

TEST(SetChunk, ReplacesFirstShapesPatchOrAppends) {
    std::vector<mb::Chunk> cs = {{"PNTS", "p"}, {"LINS", "l"}};
    set_chunk(cs, "patch");
    EXPECT_EQ(tags(cs), (std::vector<std::pair<std::string, std::string>>{
                            {"PNTS", "p"}, {"LINS", "l"}, {"ShPa", "patch"}}));
    cs = {{"ShPa", "old"}, {"LINS", "l"}, {"ShPa", "second"}};
    set_chunk(cs, "new");
    EXPECT_EQ(tags(cs), (std::vector<std::pair<std::string, std::string>>{
                            {"ShPa", "new"}, {"LINS", "l"}, {"ShPa", "second"}}));
    cs.clear();
    set_chunk(cs, "");
    EXPECT_EQ(tags(cs), (std::vector<std::pair<std::string, std::string>>{{"ShPa", ""}}));
}

TEST(LevelScript, UserTextAndGeneratedText) {
    using Opt = std::optional<std::string>;
    struct Row {
        Opt current, user;
        std::string generated;
        Opt want;
    };
    const Row rows[] = {
        {{}, {}, "", {}},                   // nothing at all: no script
        {"kept", {}, "", "kept"},           // no user text, nothing generated: unchanged
        {"old", {}, "y", "y"},              // the generated text alone
        {"old", "", "", ""},                // an empty user text still sets the script
        {{}, "", "y", "y"},                 //
        {{}, "x = 1", "y", "x = 1\ny"},     // user text, newline, generated text
        {{}, "x = 1", "", "x = 1"},         // no newline without a generated text
        {{}, "x = 1\n", "y", "x = 1\n\ny"}, // the user's own newline is kept
    };
    for (const Row& r : rows) {
        EXPECT_EQ(level_script(r.current, r.user, r.generated), r.want)
            << r.user.value_or("(none)") << " + " << r.generated;
    }
}

TEST(RelocateObjects, SectorAndHeightDecideTheTarget) {
    mb::Builder b;
    add_room(b, 0, 0, 10, 10, 1);       // A, centre (5, 5)
    add_room(b, 20, 0, 30, 10, 2);      // B, centre (25, 5)
    add_room(b, 0, 20, 10, 30, 1, 0.5); // C, too low, centre (5, 25)
    add_room(b, 40, 0, 50, 10, {});     // D, no sector, centre (45, 5)
    ASSERT_TRUE(b.build());
    b.objects = {
        object(2, 3, 1),     // inside A: left alone
        object(12, 5, 2),    // nearer A, but B is of its own sector
        object(5, 17, 1),    // nearer the low room C: A wins by the height penalty
        object(5, 1000, 9),  // no polygon of sector 9: the best score among the others
        object(38, 5, {}),   // no sector: D, which has none either
        object(60, 5, 2, 3), // B is 1225 away, but every other room pays the sector penalty
        object(31, 5, 1),    // B is nearer, but of another sector
    };
    relocate_objects(b);
    std::vector<std::pair<double, double>> at;
    for (const mb::Obj& o : b.objects) {
        at.emplace_back(o.x, o.y);
    }
    EXPECT_EQ(at, (std::vector<std::pair<double, double>>{
                      {2, 3}, {25, 5}, {5, 5}, {5, 5}, {45, 5}, {25, 5}, {5, 5}}));
    EXPECT_EQ(b.objects[5].type, 3); // other fields unchanged
    EXPECT_EQ(placed_starts(b), 1);
}

TEST(RelocateObjects, LowRoomWinsWhenMuchNearer) {
    mb::Builder b;
    add_room(b, 0, 0, 10, 10, 1, 0.5); // low, centre (5, 5)
    add_room(b, 0, 400, 10, 410, 1);   // tall, centre (5, 405): 160000 farther
    ASSERT_TRUE(b.build());
    b.objects = {object(5, -5, 1), object(5, 420, 1)};
    relocate_objects(b);
    ASSERT_EQ(b.objects.size(), 2u);
    EXPECT_EQ(std::make_pair(b.objects[0].x, b.objects[0].y), std::make_pair(5.0, 5.0));
    EXPECT_EQ(std::make_pair(b.objects[1].x, b.objects[1].y), std::make_pair(5.0, 405.0));
}

// Many rooms: the nearest-centre search must give what scoring every
// polygon gives, ties (objects midway between centres) included.
TEST(RelocateObjects, ManyRoomsAsEveryPolygonScored) {
    mb::Builder b;
    for (int i = 0; i < 30; ++i) {
        for (int j = 0; j < 30; ++j) {
            const double x = i * 12.0, y = j * 12.0;
            add_room(b, x, y, x + 10, y + 10, (i * 7 + j * 3) % 5, (i + j) % 11 == 0 ? 0.5 : 2.0);
        }
    }
    ASSERT_TRUE(b.build());
    uint64_t seed = 12345;
    auto next = [&](double lo, double hi) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    std::vector<mb::Obj> objects;
    for (int k = 0; k < 300; ++k) {
        // Most in the gaps between rooms or far outside.
        objects.push_back(object(next(-400, 760), next(-400, 760), static_cast<int64_t>(k % 6)));
    }
    for (int k = 0; k < 40; ++k) {
        // On the line midway between two centres of one row or column.
        const double c = 5 + 12.0 * (k % 29);
        objects.push_back(k % 2 ? object(c + 6, 5 + 12.0 * (k % 7), 1) : object(5 + 12.0 * (k % 7), c + 6, 2));
    }
    std::vector<std::pair<double, double>> centres;
    for (size_t entry : b.polygon_map) {
        double x = 0, y = 0;
        for (const mb::RingPt& r : b.polygons[entry].ring) {
            x += r.x;
            y += r.y;
        }
        const double n = static_cast<double>(b.polygons[entry].ring.size());
        centres.emplace_back(x / n, y / n);
    }
    std::vector<std::pair<double, double>> want;
    for (const mb::Obj& o : objects) {
        if (b.locate(o.x, o.y, o.layer)) {
            want.emplace_back(o.x, o.y);
            continue;
        }
        size_t best = 0;
        double best_score = 0;
        for (size_t i = 0; i < b.polygon_map.size(); ++i) {
            const mb::Poly& p = b.polygons[b.polygon_map[i]];
            const double dx = o.x - centres[i].first, dy = o.y - centres[i].second;
            double score = dx * dx + dy * dy;
            score += p.sector != o.sector ? 1000000.0 : 0.0;
            score += p.ceiling_height - p.floor_height < 0.85 ? 100000.0 : 0.0;
            if (i == 0 || score < best_score) {
                best = i;
                best_score = score;
            }
        }
        want.push_back(centres[best]);
    }
    b.objects = objects;
    relocate_objects(b);
    ASSERT_EQ(b.objects.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(std::make_pair(b.objects[k].x, b.objects[k].y), want[k]) << "object " << k;
    }
}

TEST(RelocateObjects, UnplaceableObjectsAreDropped) {
    mb::Builder b;
    add_room(b, 0, 0, 10, 10, 1);
    add_room(b, 20, 0, 30, 10, 1, 2.0, 1); // layer 1
    ASSERT_TRUE(b.build());
    b.objects = {object(1, 1, 1, 3), object(-5, 5, 1, 2, 2), object(40, 5, 1, 2, 1), object(-1, -1, 1, 3),
                 object(3, 3, 1, 1)};
    b.objects[1].index = 7;
    relocate_objects(b);
    // The layer-2 object found no polygon even at a centre; the others stay
    // in order, the outside ones moved.
    ASSERT_EQ(b.objects.size(), 4u);
    EXPECT_EQ(b.objects[0].x, 1);
    EXPECT_EQ(std::make_pair(b.objects[1].x, b.objects[1].y), std::make_pair(25.0, 5.0));
    EXPECT_EQ(std::make_pair(b.objects[2].x, b.objects[2].y), std::make_pair(5.0, 5.0));
    EXPECT_EQ(b.objects[3].type, 1);
    EXPECT_EQ(placed_starts(b), 2);
    // An empty mesh places nothing and moves nothing.
    mb::Builder empty;
    ASSERT_TRUE(empty.build());
    empty.objects = {object(0, 0, {})};
    relocate_objects(empty);
    EXPECT_TRUE(empty.objects.empty());
}

TEST(SummaryLine, NumbersAndMarks) {
    Summary s;
    s.name = "MAP01";
    s.scale = 16;
    s.cells = 553;
    s.polygons = 401;
    s.lines = 1200;
    s.starts = 1;
    EXPECT_EQ(summary_line(s, {}),
              "MAP01: scale x16.0 (100% of Doom size), 553 subsectors -> 401 polygons, 1200 lines, 1 starts");
    s.scale = 0.25; // x0.2 (the exact value is a tie: even), 1.5625% -> 2%
    s.stats = {{"monsters", 12}, {"items", 0}};
    s.seams = 3;
    s.sprites = {"zombie", "imp"};
    std::vector<mb::Chunk> cs = {{"WC32", ""}, {"IX32", ""}};
    EXPECT_EQ(summary_line(s, cs),
              "MAP01: scale x0.2 (2% of Doom size), 553 subsectors -> 401 polygons, 1200 "
              "lines, 1 starts, 12 monsters, 0 items, 3 walls across a texture seam, "
              "zombie,imp sprites  [IX32: Zev only]  [full size: Zev only]");
    s = Summary{"E1M1", 64.0 / 3.0, 0, 0, 0, 0, {}, 0, {""}};
    EXPECT_EQ(summary_line(s, {{"ShPa", ""}}),
              "E1M1: scale x21.3 (133% of Doom size), 0 subsectors -> 0 polygons, 0 lines, 0 starts");
}

namespace {

doommap::DoomMap map_of(double width, int64_t low, int64_t high) {
    doommap::DoomMap m;
    m.vertices = {{0, 0}, {width, 0}};
    doommap::Sector s;
    s.floor_h = low;
    s.ceil_h = high;
    m.sectors = {s};
    return m;
}

} // namespace

TEST(MapScale, WholeDivisorsOf64AndTheFitLimit) {
    struct Row {
        doommap::DoomMap map;
        bool full;
        double scale;
        double want, fit;
    };
    const Row rows[] = {
        {map_of(1000, 0, 128), false, 20, 64.0 / 3, 62}, // floor(64 / 20) = 3
        {map_of(500, 0, 128), false, 100, 64, 124},      // floor(0.64) = 0 -> 1
        {map_of(6200, 0, 128), false, 16, 64.0 / 7, 10}, // ceil(6.4 - 1e-6) = 7
        {map_of(6200, 0, 128), true, 16, 16, 10},        // full size keeps the scale
        {map_of(31000, 0, 128), false, 16, 2, 2},        // ceil(32 - 1e-6) = 32
        {map_of(2000, -1000, 30000), false, 16, 2, 2},   // the height span decides
        {map_of(0.5, 0, 0), false, 16, 16, 62000},       // extent at least 1
        {map_of(1000, 0, 128), false, 10, 64.0 / 6, 62}, // 10.67 when the map fits
        {doommap::DoomMap{}, false, 16, 16, 62000},      // no vertices, no sectors
    };
    for (const Row& r : rows) {
        auto [scale, fit] = map_scale(r.map, r.full, r.scale);
        EXPECT_EQ(scale, r.want) << r.scale << (r.full ? " full" : "");
        EXPECT_EQ(fit, r.fit) << r.scale;
        // Level conversion scales a custom-texture level by the same rule.
        if (Result<conv::level::Frame> f = conv::level::frame_of(r.map, r.scale, r.full, true)) {
            EXPECT_EQ(f->s, scale) << r.scale;
        }
    }
}

TEST(MonsterGroups, OneClassPerCollection) {
    // Kinds 1 and 2 share collection 10, kind 3 has collection 12, kind 4
    // has none.
    auto collection_of = [](int64_t kind) -> std::optional<int64_t> {
        if (kind == 1 || kind == 2) {
            return 10;
        }
        if (kind == 3) {
            return 12;
        }
        return std::nullopt;
    };
    using KC = std::vector<std::pair<int64_t, std::set<std::string>>>;
    std::vector<std::pair<std::string, int64_t>> classes = {{"SPAWNED", 3}, {"IDLE", 2}, {"GRUNT", 1}};
    struct Row {
        KC kinds;
        std::set<std::string> named;
        std::vector<MonsterGroup> want;
    };
    const Row rows[] = {
        // Two classes in one collection: one group with both (no patch later).
        {{{2, {"B"}}, {1, {"A"}}}, {}, {{10, 1, {"A", "B"}}}},
        // One class under two kinds of one collection: the smaller kind.
        {{{2, {"A"}}, {1, {"A"}}}, {}, {{10, 1, {"A"}}}},
        // Ascending collections; kinds without a collection are left out.
        {{{3, {"C"}}, {4, {"D"}}, {1, {"A"}}}, {}, {{10, 1, {"A"}}, {12, 3, {"C"}}}},
        // Classes the scripts name join their kind, or add it.
        {{{1, {"A"}}}, {"SPAWNED", "GRUNT", "OTHER"}, {{10, 1, {"A", "GRUNT"}}, {12, 3, {"SPAWNED"}}}},
        {{}, {}, {}},
    };
    for (const Row& r : rows) {
        std::vector<MonsterGroup> got = monster_groups(r.kinds, r.named, classes, collection_of);
        ASSERT_EQ(got.size(), r.want.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].collection, r.want[k].collection);
            EXPECT_EQ(got[k].kind, r.want[k].kind);
            EXPECT_EQ(got[k].classes, r.want[k].classes);
        }
    }
}

TEST(Convert, Freedoom2Map01WithUserLuaAndPatch) {
    const std::string wad = "/usr/share/games/doom/freedoom2.wad";
    if (access(wad.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    doommap::Synths synths = doommap::Synths::make({});
    auto maps = load_maps(wad, synths);
    ASSERT_TRUE(maps) << maps.error();
    const M& map01 = maps->front().second;
    ASSERT_EQ(maps->front().first, "MAP01");
    Shared s;
    s.synths = synths;
    s.lua = "-- the user's own script";
    s.patch_by_map["MAP01"] = std::make_shared<const conv::mapbuild::Bytes>("PATCH");
    Result<Converted> c = convert("MAP01", map01, s);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->summary.substr(0, 40), "MAP01: scale x16.0 (100% of Doom size), ");
    EXPECT_NE(c->summary.find(" subsectors -> "), std::string::npos);
    EXPECT_EQ(c->level.name, "MAP01");
    EXPECT_EQ(c->level.mission_flags, 0);
    EXPECT_EQ(c->level.environment_flags, 0);
    ASSERT_FALSE(c->level.chunks.empty());
    // The custom-texture patch is the last chunk; the user's text begins the
    // script, the generated mechanisms follow on the next line.
    EXPECT_EQ(c->level.chunks.back().tag, "ShPa");
    EXPECT_EQ(c->level.chunks.back().bytes(), "PATCH");
    bool lua = false;
    for (const mb::Chunk& ch : c->level.chunks) {
        if (ch.tag == "LUAS") {
            lua = true;
            // After u16 0, u32 0, the 66-byte name and the u32 length.
            std::string head = *s.lua + "\nlocal ACS = nil\n-- Doom mechanisms";
            EXPECT_EQ(ch.data.substr(76, head.size()), head);
        }
    }
    EXPECT_TRUE(lua);
    // Converting again gives the same level: nothing of the settings changed.
    Result<Converted> again = convert("MAP01", map01, s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->summary, c->summary);
    EXPECT_EQ(tags(again->level.chunks), tags(c->level.chunks));
}

TEST(Convert, ErrorsOfTheServicesPassUnchanged) {
    M m;
    m.map.vertices = {{0, 0}, {64, 0}, {0, 64}};
    m.map.sectors = {doommap::Sector{}};
    Shared s;
    Result<Converted> c = convert("MAP01", m, s);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "ValueError: no standard BSP nodes (this map needs a node builder first)");
    m.lumps = wad::lump_map({{"SSECTORS", std::string(4, '\0')}, {"NODES", std::string(28, '\0')}});
    c = convert("MAP01", m, s);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "'SEGS'");
    // Compressed nodes inflate no further than an archive entry may.
    m.lumps = wad::lump_map({{"SEGS", std::string(12, '\0')},
                             {"SSECTORS", std::string(4, '\0')},
                             {"NODES", "ZNOD" + fx::deflated_zeros(wad::MAX_INFLATED + 1)}});
    c = convert("MAP01", m, s);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "zlib: inflates to more than 268435456 bytes");
}

TEST(Convert, LevelWithoutPolygonsIsAnError) {
    // At a hundredth of a unit per Doom unit the two rooms shrink to nothing:
    // never an empty level in the file.
    M m;
    m.map = lvtest::two_rooms();
    m.lumps = wad::lump_map(lvtest::two_rooms_lumps());
    Shared s;
    s.scale = 0.01;
    Result<Converted> tiny = convert("MAP01", m, s);
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error(), "no floor polygons");
    s.scale = 16;
    Result<Converted> whole = convert("MAP01", m, s);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_NE(whole->summary.find("2 subsectors -> 2 polygons"), std::string::npos) << whole->summary;
}
