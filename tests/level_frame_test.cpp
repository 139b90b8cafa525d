// Level frame: scale and origins, the entry checks, static lights, the
// prepared tables and the skeleton of build_level.
#include "conv/level/steps.h"

#include <cmath>
#include <gtest/gtest.h>

#include "conv/main.h"
#include "conv/py.h"
#include "fixture_paths.h"
#include "level_maps.h"

using namespace conv::level;

namespace {

// A rectangle with one sector and no lines: enough for frame_of, which needs only the extents and
// heights.
doommap::DoomMap box(double w, double h, int64_t floor, int64_t ceil) {
    doommap::DoomMap m;
    m.vertices = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    doommap::Sector s;
    s.floor_h = floor;
    s.ceil_h = ceil;
    m.sectors.push_back(s);
    return m;
}

} // namespace

TEST(LevelFrame, ScaleRule) {
    struct Row {
        const char* name;
        doommap::DoomMap map;
        double scale;
        bool full, custom;
        double want;
    };
    // The rows fit a limit of 62000 divided by the longest extent, height included and never taken
    // below 1: 62000 / 31000 = 2. Full size ignores the limit. Custom rounds the scale to 64 / n
    // with whole n: 64 / 10 = 6.4 gives n = 6, but where the limit is 10, 64 / 6 would exceed it,
    // so n rises to 7.
    const Row rows[] = {
        {"31000 wide", box(31000, 10, 0, 128), 16, false, false, 2},
        {"31000 wide, custom", box(31000, 10, 0, 128), 16, false, true, 2},
        {"31000 wide, full size", box(31000, 10, 0, 128), 16, true, false, 16},
        {"31000 wide, full size, custom", box(31000, 10, 0, 128), 16, true, true, 16},
        {"scale 10, custom", box(1000, 1000, 0, 128), 10, false, true, 64.0 / 6},
        {"scale 10", box(1000, 1000, 0, 128), 10, false, false, 10},
        {"tall sectors", box(2000, 2000, -1000, 30000), 16, false, false, 2},
        {"below one unit", box(0.5, 0.25, 0, 0), 1e9, false, false, 62000},
        {"fit limit 10, custom", box(6200, 0, 0, 0), 16, false, true, 64.0 / 7},
    };
    for (const Row& r : rows) {
        auto f = frame_of(r.map, r.scale, r.full, r.custom);
        ASSERT_TRUE(f) << r.name;
        EXPECT_DOUBLE_EQ(f->s, r.want) << r.name;
    }
}

TEST(LevelFrame, OriginsAndEmptyMaps) {
    // After the shift x runs from -10 to 30 and y from 4 to 10, so the origins are the midpoints
    // 10 and 7; the heights -5 and 0 give -2.5.
    doommap::DoomMap m = box(40, 6, -5, 0);
    for (auto& v : m.vertices) {
        v.x -= 10;
        v.y += 4;
    }
    m.vertices.push_back({std::nan(""), 5}); // NaN coordinates take no part
    auto f = frame_of(m, 16, false, false);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->x0, 10);
    EXPECT_EQ(f->y0, 7);
    EXPECT_EQ(f->z0, -2.5); // the height sum is halved exactly

    // Each copy empties one list only, which shows which message belongs to it. The texts follow
    // Python's own wording and are compared whole.
    doommap::DoomMap none = m;
    none.vertices.clear();
    EXPECT_EQ(frame_of(none, 16, false, false).error(), "ValueError: max() arg is an empty sequence");
    doommap::DoomMap nosec = m;
    nosec.sectors.clear();
    EXPECT_EQ(frame_of(nosec, 16, false, false).error(), "ValueError: min() arg is an empty sequence");
}

TEST(LevelFrame, EntryChecks) {
    struct Row {
        const char* name;
        // A plain function pointer, so the edits must be lambdas without captures.
        void (*edit)(doommap::DoomMap&);
        const char* want;
    };
    // The map has 6 vertices, 8 sides and 2 sectors, so 6, 8 and 2 are the first numbers past each
    // list. A vertex of -1 must fail too and not count from the end of the list.
    const Row rows[] = {
        {"line vertex", [](doommap::DoomMap& m) { m.lines[2].v2 = 6; },
         "list index out of range (line 2 vertex 6)"},
        {"negative vertex", [](doommap::DoomMap& m) { m.lines[0].v1 = -1; },
         "list index out of range (line 0 vertex -1)"},
        {"line side", [](doommap::DoomMap& m) { m.lines[6].back = 8; },
         "list index out of range (line 6 side 8)"},
        // A UDMF sidefront = 65535 reaches the model as 65536.
        {"side past the no-side number", [](doommap::DoomMap& m) { m.lines[6].front = 65536; },
         "list index out of range (line 6 side 65535)"},
        {"side sector", [](doommap::DoomMap& m) { m.sides[3].sector = 2; },
         "list index out of range (side 3 sector 2)"},
    };
    // The unedited map has to pass first; only then does a failure below come from the row's
    // single edit.
    EXPECT_TRUE(check_map(lvtest::two_rooms()));
    for (const Row& r : rows) {
        doommap::DoomMap m = lvtest::two_rooms();
        r.edit(m);
        const Status s = check_map(m);
        ASSERT_FALSE(s) << r.name;
        EXPECT_EQ(s.error(), r.want);
    }
}

TEST(LevelFrame, StaticLights) {
    const auto lights = static_lights();
    // Twenty steps of 0.05 lead from 1.0 at index 0 to 0.0 at index 20, which makes 21 lights. The
    // comparisons are exact, so index 1 must give the very double that 0.95 denotes.
    ASSERT_EQ(lights.size(), 21u);
    EXPECT_EQ(lights[0].fns[0].intensity, 1.0);
    EXPECT_EQ(lights[1].fns[5].intensity, 0.95);
    EXPECT_EQ(lights[20].fns[3].intensity, 0.0);
    for (const auto& l : lights) {
        EXPECT_EQ(l.flags, 3);
        for (const auto& fn : l.fns) {
            EXPECT_EQ(fn.period, 30);
            EXPECT_EQ(fn.function, 0);
        }
    }
}

TEST(LevelFrame, SkyTexture) {
    const TexKinds kinds = {
        {18, {{"wall", {1, 2}}, {"sky", {7, 8}}}},
        {19, {{"wall", {3}}}},
        {20, {{"sky", {}}}},
        {18, {{"sky", {9}}}}, // only the first entry of a collection counts
    };
    struct Row {
        int64_t collection;
        int64_t shape, transfer;
    };
    // Collection 18 uses the first number of its sky list, 18 * 256 + 7 = 4615. The others all
    // reach the same fallback: 19 has no sky entry, 20 has an empty one and 21 is not listed.
    const Row rows[] = {{18, 18 * 256 + 7, 0}, {19, 28 * 256, 9}, {20, 28 * 256, 9}, {21, 28 * 256, 9}};
    for (const Row& r : rows) {
        const auto t = sky_texture(kinds, r.collection, 1);
        EXPECT_EQ(t.shape, r.shape) << r.collection;
        EXPECT_EQ(t.transfer, r.transfer) << r.collection;
    }
}

TEST(LevelFrame, FirstTexturesAndNeighbourLight) {
    doommap::DoomMap m = lvtest::two_rooms();
    // The explicit length keeps the NUL padding in the string; without it the constructor would
    // stop at the first NUL and the padded form would go untested.
    m.sides[0].middle = std::string("-\0\0\0\0\0\0\0", 8);
    m.sides[1].middle = std::string("startan2", 8);
    m.sides[2].middle = "BROWN1";
    m.sides[3].upper = std::string("\0\0\0\0\0\0\0\0", 8);
    m.sides[4].upper = "step1";
    m.sectors[0].light = 200;
    m.sectors[1].light = 96;
    doommap::Poly p;
    p.number = 1;
    p.points = {{80, 10}, {90, 10}, {90, 20}};
    // Seven bytes, lower case and padded: it must come out as DOORX, trimmed and in upper case,
    // like the side textures.
    p.texture = std::string("doorx\0\0", 7);
    m.polys = {p};
    auto in = MapIn::create(m, lvtest::two_rooms_lumps(), true);
    ASSERT_TRUE(in);
    Extras extras;
    Opts opts;
    Ctx ctx;
    Work w("MAP01", *in, extras, opts, ctx);
    sector_neighbours(w);
    // This step gives the polyobject sector number 2, after the map's own 0 and 1. It runs before
    // first_textures, which files the polyobject's texture under that number.
    polyobject_sectors(w);
    first_textures(w);
    neighbour_min_light(w);
    EXPECT_EQ(w.first_mid.at(0), "STARTAN2"); // the first side's "-" is passed over
    EXPECT_EQ(w.first_upper.at(1), "STEP1");
    EXPECT_EQ(w.first_mid.at(2), "DOORX"); // the polyobject's sector
    EXPECT_EQ(w.door_textures.at(2), "DOORX");
    // The value is the darkest neighbour's light and leaves out the sector's own: sector 0 has 200
    // but gets 96, and sector 1 has 96 but gets 200. The polyobject's sector has no neighbour and
    // so no entry.
    EXPECT_EQ(w.min_light.at(0), 96);
    EXPECT_EQ(w.min_light.at(1), 200);
    EXPECT_EQ(w.min_light.count(2), 0u);
}

TEST(LevelFrame, BuildLevelFrameOfTwoRooms) {
    doommap::DoomMap m = lvtest::two_rooms();
    auto in = MapIn::create(m, lvtest::two_rooms_lumps(), false);
    ASSERT_TRUE(in);
    Extras extras;
    extras.title = "Two Rooms";
    Opts opts;
    opts.scale = 16;
    Ctx ctx;
    auto out = build_level("MAP07", *in, extras, opts, ctx);
    ASSERT_TRUE(out) << out.error();
    // The requested scale survives because the map is small: 62000 / 128 is far above 16.
    EXPECT_EQ(out->scale, 16);
    EXPECT_EQ(out->cell_count, 2);
    EXPECT_EQ(out->builder.name, "Two Rooms");
    EXPECT_EQ(out->builder.lights.size(), 21u);
    EXPECT_EQ(out->builder.near_tolerance, 1.5 * 32);
    EXPECT_EQ(out->builder.end_clearance, 2.0);
    EXPECT_EQ(out->builder.song, 1);

    EXPECT_TRUE(out->po_tags.empty());

    // Movable polyobjects give their tag rows in polyobject order.
    doommap::Poly p;
    p.number = 4;
    p.points = {{80, 10}, {90, 10}, {90, 20}};
    doommap::Poly q = p;
    q.number = 2;
    q.points = {{10, 10}, {20, 10}, {20, 20}};
    // The polyobjects are added after MapIn::create, yet the next build sees them, because the
    // input refers to m and does not hold a copy of it.
    m.polys = {p, q};
    testing::internal::CaptureStderr();
    auto po = build_level("MAP07", *in, extras, opts, ctx);
    const std::string line = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(po) << po.error();
    // The second numbers count up from 1 in list order and do not follow the polyobject numbers: 4
    // comes first and gets 1, then 2 gets 2.
    EXPECT_EQ(po->po_tags, (std::vector<std::pair<int64_t, int64_t>>{{4, 1}, {2, 2}}));
    // The 33 characters end with the first digit of the piece count; the rest of the line is left
    // open.
    EXPECT_EQ(line.substr(0, 33), "MAP07: 2 polyobjects (2 doors), 2") << line;

    extras.title.reset();
    // This edit also reaches the build through the existing input, so build_level must check the
    // map on every call and not rely on the earlier success.
    m.lines[0].v1 = 17;
    auto bad = build_level("MAP07", *in, extras, opts, ctx);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "list index out of range (line 0 vertex 17)");
}

TEST(LevelFrame, FreedoomScales) {
    const auto wads = lvtest::freedoom();
    // Points into wads, which therefore has to stay alive and unchanged while the pointer is used.
    const lvtest::Wad* doom2 = nullptr;
    for (const auto& w : wads) {
        if (w.path.find("freedoom2") != std::string::npos) {
            doom2 = &w;
        }
    }
    if (doom2 == nullptr) {
        GTEST_SKIP() << "freedoom2.wad not installed";
    }
    struct Row {
        const char* name;
        const char* scale; // one decimal, as the summary line shows it
    };
    // A map that fits keeps the requested 16; larger ones get the fit limit. 5.9 corresponds to a
    // longest extent of about 62000 / 5.9, or 10500 units.
    const Row rows[] = {{"MAP01", "16.0"}, {"MAP03", "10.2"}, {"MAP20", "5.9"}};
    for (const Row& r : rows) {
        for (const auto& lm : doom2->maps) {
            if (lm.name == r.name) {
                auto f = frame_of(lm.map, 16, false, false);
                ASSERT_TRUE(f);
                EXPECT_EQ(conv::py::fixed(f->s, 1), r.scale) << r.name;
            }
        }
    }
}

TEST(LevelFrame, EveryFreedoomAndFixtureMapBuilds) {
    // The maps are moved into one list that outlives the loop below, since each MapIn keeps
    // referring to its map.
    std::vector<lvtest::LoadedMap> maps;
    for (auto& w : lvtest::freedoom()) {
        for (auto& lm : w.maps) {
            maps.push_back(std::move(lm));
        }
    }
    for (const char* pk3 :
         {"../shared/fixtures/space-invaders.pk3", "../shared/fixtures/pda-starter-kit.pk3"}) {
        // An absent fixture only shortens the list; the test is skipped when nothing at all was
        // found.
        if (!testfx::have_fixture(pk3)) {
            continue;
        }
        for (auto& lm : lvtest::load(pk3)) {
            maps.push_back(std::move(lm));
        }
    }
    if (maps.empty()) {
        GTEST_SKIP() << "neither freedoom nor the fixture PK3s are installed";
    }
    for (const auto& lm : maps) {
        SCOPED_TRACE(lm.name);
        auto in = MapIn::create(lm.map, lm.lumps, lm.udmf);
        ASSERT_TRUE(in) << in.error();
        // The context holds only a pointer to this object, so it must live until build_level has
        // returned. A fresh one per map keeps results from carrying over.
        doommap::Synths synths;
        Extras extras;
        Opts opts;
        Ctx ctx;
        ctx.synths = &synths;
        auto out = build_level(lm.name, *in, extras, opts, ctx);
        ASSERT_TRUE(out) << out.error();
        EXPECT_GT(out->cell_count, 0);
        EXPECT_GT(out->scale, 0);
        // The fit to the map's size can only lower the scale, so 16 is the upper bound for these
        // default options.
        EXPECT_LE(out->scale, 16);
    }
}

TEST(LevelFrame, FarVerticesAreRefusedBeforeTheFloorIsCut) {
    // A hostile UDMF map with a vertex far out (or at infinity) would make the
    // grid walks of the floor stages as large as the map's extent.
    struct Row {
        double x, y;
        const char* want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {1e12, 0, "ValueError: vertex 0 lies outside the map area (1000000000000.0, 0.0): coordinates must be "
                  "within +/-32768.0"},
        {0, -inf, "ValueError: vertex 0 lies outside the map area (0.0, -inf): coordinates must be within "
                  "+/-32768.0"},
    };
    for (const Row& r : rows) {
        doommap::DoomMap m = lvtest::two_rooms();
        auto in = MapIn::create(m, lvtest::two_rooms_lumps(), false);
        ASSERT_TRUE(in);
        // The vertex is changed in the input's own list, not in m, so the map itself stays valid
        // and the refusal must come from the check of that list.
        in->vertices[0] = {r.x, r.y};
        Extras extras;
        Opts opts;
        Ctx ctx;
        auto out = build_level("MAP07", *in, extras, opts, ctx);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), r.want);
    }
    doommap::DoomMap m = lvtest::two_rooms();
    auto in = MapIn::create(m, lvtest::two_rooms_lumps(), false);
    ASSERT_TRUE(in);
    // The limit is inclusive: a corner exactly at 32768 and -32768 still passes.
    in->vertices[0] = {32768.0, -32768.0};
    EXPECT_TRUE(check_coordinates(*in));
}
