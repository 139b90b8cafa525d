// Level polygons: one builder entry per floor piece with its heights,
// slopes, damage type, light, textures and liquid; slivers, 3D-floor
// control sectors, the floor-piece records and script-moved polygons; and
// whole Freedoom maps through the map loader, the level input and
// build_level.
#include "conv/level/steps.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "conv/py.h"
#include "conv/tables.h"
#include "level_maps.h"
#include "level_strip.h"

using namespace conv::level;

// A slope is keyed by sector and by 'f' or 'c', so a slope on one plane leaves the other at its
// base height. Its height runs from the fifth value to the sixth over the length in the seventh,
// measured from the anchor point along the direction: at x = 32 that is 0 + 64 * 32 / 64 = 32.
TEST(LevelPolygons, SlopeHeightsAndPlanes) {
    auto s = lvtest::strip(3); // scale 16, origin (96, 64, 64)
    Work& w = s->start();
    // A floor rising from 0 at x = 0 to 64 at x = 64 and beyond.
    w.slopes[{0, 'f'}] = Slope{0, 0, 1, 0, 0, 64, 64};
    const auto room0 = s->room_piece(0).ring, room1 = s->room_piece(1).ring;
    EXPECT_EQ(slope_height(w, 0, 'f', -7, room0), 32.0); // the centre (32, 64)
    EXPECT_EQ(slope_height(w, 0, 'f', -7, room1), 64.0); // 96 is limited to 64
    EXPECT_EQ(slope_height(w, 0, 'c', -7, room0), -7.0); // no slope: the base
    EXPECT_EQ(slope_height(w, 1, 'f', 3, room0), 3.0);

    // Point (-96 * 16, 64 * 16, -64 * 16) internal units, gradient 1 along x.
    const std::array<int64_t, 5> plane{-1536, 1024, -1024, 65536, 0};
    // The point is the anchor (0, 0) at height 0, taken relative to the origin (96, 64, 64) and
    // scaled by 16. The gradient is fixed point, so a rise of 64 over 64 units gives 65536.
    EXPECT_EQ(slope_plane(w, 0, 'f', room0), plane);
    EXPECT_FALSE(slope_plane(w, 0, 'c', room0));
    // The centre behind the anchor line turns the gradient; y is mirrored.
    w.slopes[{1, 'c'}] = Slope{200, 10, 0.6, 0.8, 128, 64, 100};
    // This ceiling falls from 128 to 64 over 100 units, a gradient of -0.64 along the direction.
    // Room 1's centre (96, 64) lies at -104 * 0.6 + 54 * 0.8 = -19.2 from the anchor, so the sign
    // flips to +0.64. Mirroring y then makes the second component negative.
    const auto p = slope_plane(w, 1, 'c', room1);
    ASSERT_TRUE(p);
    const double k = 64.0 / 100;
    EXPECT_EQ(*p, (std::array<int64_t, 5>{1664, 864, 1024, conv::py::round_i64(0.6 * k * 65536),
                                          conv::py::round_i64(-0.8 * k * 65536)}));
    // A slope across y: the ring's centre (32, 16) is mirrored back into
    // map coordinates.
    planar::Ring low;
    // The strip's rooms are centred on y = 64, which is also the origin, so mirroring maps their
    // centres onto themselves and a missed mirror would not show. This ring is off centre: read
    // without mirroring, its centre would be y = 112 and the height 64 instead of 16.
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {64.0, 0.0}, {64.0, 32.0}, {0.0, 32.0}}) {
        low.push_back(planar::to_piece(x, y, w.frame.s, w.frame.x0, w.frame.y0));
    }
    w.slopes[{2, 'c'}] = Slope{0, 0, 0, 1, 0, 64, 64};
    EXPECT_EQ(slope_height(w, 2, 'c', 0, low), 16.0);
    // A limit that is not a number leaves the distance unlimited.
    w.slopes[{2, 'f'}] = Slope{0, 0, 1, 0, 0, 64, std::nan("")};
    // The length also divides the rise, so the result is itself not a number. NaN compares unequal
    // even to itself, which is why isnan is used instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(slope_height(w, 2, 'f', 0, room0)));
}

namespace {

using Setup = void (*)(lvtest::Strip&);
using Tables = void (*)(Work&);

// One case for room 0. The setup edits the map before start() derives the working tables from it;
// the tables callback edits those derived tables afterwards, for states that the plain map does
// not produce. An empty type means that the polygon gets no special type.
struct PolyRow {
    const char* name;
    Setup setup;
    Tables tables;
    std::optional<int64_t> type;
    double floor, ceiling; // world units of room 0's polygon
    bool floor_plane, ceiling_plane;
    int64_t sloped;
};

// These two do nothing, so the loop can call both pointers of a row without testing them for null.
void plain(lvtest::Strip&) {}
void no_tables(Work&) {}

} // namespace

// Rooms 1 and 2 stay as the strip made them, so a row changes room 0 alone. The damage rows pin
// how specials map to types: 0x63, 0x20 and 16 give type 19, special 5 gives 20, while 3 and 17
// give none. Expected heights follow (map height - 64) * 16 / 1024.
TEST(LevelPolygons, TypesHeightsAndSlopes) {
    // Scale 16 and height origin 64: floor 0 is -1.0, ceiling 128 is 1.0.
    const PolyRow rows[] = {
        {"a plain room", plain, no_tables, std::nullopt, -1, 1, false, false, 0},
        {"Boom damage 0x60 | 3", [](lvtest::Strip& s) { s.sector(0).special = 0x63; }, no_tables, 19, -1, 1,
         false, false, 0},
        {"Boom damage bit 0x20", [](lvtest::Strip& s) { s.sector(0).special = 0x20; }, no_tables, 19, -1, 1,
         false, false, 0},
        {"special 3 does not hurt", [](lvtest::Strip& s) { s.sector(0).special = 3; }, no_tables,
         std::nullopt, -1, 1, false, false, 0},
        {"special 16 hurts", [](lvtest::Strip& s) { s.sector(0).special = 16; }, no_tables, 19, -1, 1, false,
         false, 0},
        {"special 17 does not", [](lvtest::Strip& s) { s.sector(0).special = 17; }, no_tables, std::nullopt,
         -1, 1, false, false, 0},
        {"a damaging sloped floor", [](lvtest::Strip& s) { s.sector(0).special = 5; },
         [](Work& w) {
             // A sloped floor is entered at its height at the centre of the piece: 32 at x = 32,
             // hence (32 - 64) * 16 / 1024 = -0.5.
             w.slopes[{0, 'f'}] = Slope{0, 0, 1, 0, 0, 64, 64};
         },
         20, (32.0 - 64) * 16 / 1024, 1, true, false, 1},
        {"a sloped ceiling", plain,
         [](Work& w) {
             // The ceiling falls from 128 at x = 0 to 64 at x = 64, so the centre stands at 96,
             // which is 0.5 in world units.
             w.slopes[{0, 'c'}] = Slope{0, 0, 1, 0, 128, 64, 64};
         },
         std::nullopt, -1, (96.0 - 64) * 16 / 1024, false, true, 1},
        {"a sloped door counts but keeps no plane", plain,
         [](Work& w) {
             // The slope still sets the door's floor height of -0.5 and is still counted, but the
             // entry carries no plane. A row that checked the height alone would not tell this
             // from an ordinary slope.
             w.slopes[{0, 'f'}] = Slope{0, 0, 1, 0, 0, 64, 64};
             w.door_actions.set(0, DoorAction::raise);
         },
         std::nullopt, (32.0 - 64) * 16 / 1024, 1, false, false, 1},
        {"a lift stands at its bottom", plain, [](Work& w) { w.lift_low[0] = -32; }, std::nullopt, -1.5, 1,
         false, false, 0},
        {"a closed door is built open", [](lvtest::Strip& s) { s.sector(0).ceil_h = 0; }, no_tables,
         std::nullopt, -1, (124.0 - 64) * 16 / 1024, false, false, 0},
        {"a closed sector that does not open", plain, [](Work& w) { w.open_ceiling[0] = 0; }, std::nullopt,
         -1, -1 + 0.05, false, false, 0},
    };
    for (const PolyRow& r : rows) {
        auto s = lvtest::strip(3);
        r.setup(*s);
        // start() has to come after the setup, because it builds the Work from the map as it is
        // then, and before the table changes, because they need that Work.
        Work& w = s->start();
        r.tables(w);
        // The liquid step goes first: level_polygons lowers the floors of liquid sectors by the
        // depths it leaves behind.
        ASSERT_TRUE(liquids(w)) << r.name;
        ASSERT_TRUE(level_polygons(w)) << r.name;
        const auto& b = w.out.builder;
        ASSERT_EQ(b.polygons.size(), 3u) << r.name;
        const auto& p = b.polygons[0];
        EXPECT_EQ(p.type, r.type) << r.name;
        EXPECT_DOUBLE_EQ(p.floor_height, r.floor) << r.name;
        EXPECT_DOUBLE_EQ(p.ceiling_height, r.ceiling) << r.name;
        EXPECT_EQ(p.floor_plane.has_value(), r.floor_plane) << r.name;
        EXPECT_EQ(p.ceiling_plane.has_value(), r.ceiling_plane) << r.name;
        // The count covers sloped pieces whether or not a plane was kept, so the door row expects
        // 1 with both planes absent.
        EXPECT_EQ(w.sloped_pieces, r.sloped) << r.name;
    }
}

// Below 56 map units a room is left as low as it is, apart from a minimum gap of 0.05. From 56
// units on, a polygon gets at least 0.85 of headroom. At scale 1, 56 units are only 0.055 and are
// raised to 0.85, while 55 units stay at 55 / 1024 = 0.054, just over the minimum gap. 40 units
// would be 0.039 and become 0.05. At scale 16 the same 40 units are 0.625 and need no change.
TEST(LevelPolygons, HeadroomOfLowPolygons) {
    struct Row {
        const char* name;
        double scale;
        int64_t ceiling; // room 0's ceiling over floor 0
        double height;   // world units between floor and ceiling
    };
    // Room 0's neighbours reach 128, so the height origin is 64.
    const Row rows[] = {
        {"60 units at scale 1 keep room to stand", 1, 60, 0.85},
        {"40 units at scale 1 are only kept apart", 1, 40, 0.05},
        {"40 units at scale 16 are left alone", 16, 40, 0.625},
        {"56 units at scale 1", 1, 56, 0.85},
        {"55 units at scale 1", 1, 55, 55.0 / 1024},
    };
    for (const Row& r : rows) {
        auto s = lvtest::strip(3);
        // The scale must be set before start(), which computes the frame, and with it the height
        // conversion, from the options.
        s->opts.scale = r.scale;
        s->sector(0).ceil_h = r.ceiling;
        Work& w = s->start();
        ASSERT_TRUE(liquids(w));
        ASSERT_TRUE(level_polygons(w));
        const auto& p = w.out.builder.polygons.at(0);
        // The floor keeps its converted height in each row, so extra headroom has to come from a
        // raised ceiling. Lowering the floor instead would give the same difference but fail here.
        EXPECT_DOUBLE_EQ(p.floor_height, -64 * r.scale / 1024) << r.name;
        EXPECT_DOUBLE_EQ(p.ceiling_height - p.floor_height, r.height) << r.name;
    }
}

TEST(LevelPolygons, EntriesRecordsAndLiquids) {
    auto s = lvtest::strip(3);
    s->sector(0).floor_tex = "NUKAGE1";
    s->sector(1).light = 255;
    s->sector(2).special = 2; // strobe between 160 and 0
    Work& w = s->start();
    ASSERT_TRUE(liquids(w));
    ASSERT_TRUE(level_polygons(w));
    const auto& b = w.out.builder;
    ASSERT_EQ(b.polygons.size(), 3u);
    // With one piece per room and none dropped, the piece order, sector number and polygon index
    // agree. Serials start at 1, one above the index.
    EXPECT_EQ(b.polygon_map, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(b.poly_counter, 3);
    ASSERT_EQ(w.piece_recs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& p = b.polygons[i];
        const auto ring = s->room_piece(i).ring;
        EXPECT_EQ(p.serial, static_cast<int64_t>(i + 1));
        EXPECT_EQ(p.sector, static_cast<int64_t>(i));
        ASSERT_EQ(p.ring.size(), ring.size());
        for (size_t k = 0; k < ring.size(); ++k) {
            // Piece rings are in internal units, 1024 to a world unit. The entry gets the divided
            // points, while the piece record keeps the undivided ring.
            EXPECT_EQ(p.ring[k].x, static_cast<double>(ring[k].x) / 1024);
            EXPECT_EQ(p.ring[k].y, static_cast<double>(ring[k].y) / 1024);
            EXPECT_EQ(p.ring[k].tag, 0);
        }
        EXPECT_EQ(w.piece_recs[i].ring, ring);
        EXPECT_EQ(w.piece_recs[i].sector, static_cast<int64_t>(i));
        EXPECT_EQ(w.piece_recs[i].entry, i);
        // Floor, ceiling and wall share one light, so the checks on floor_light below speak for
        // the other two as well.
        EXPECT_EQ(p.floor_light, p.ceiling_light);
        EXPECT_EQ(p.floor_light, p.wall_light);
        EXPECT_TRUE(p.floor_texture && p.ceiling_texture && p.wall);
    }
    // Light 160 is static light 7, 255 is 0; the strobe has a light of its own.
    EXPECT_EQ(b.polygons[0].floor_light, 7);
    EXPECT_EQ(b.polygons[1].floor_light, 0);
    // The static lights occupy 0 to 20, so 21 is the first index that an effect light can get.
    EXPECT_EQ(b.polygons[2].floor_light, 21);
    // The nukage pool's surface stands at the Doom floor, its floor 8 below.
    ASSERT_EQ(b.liquids.size(), 1u);
    EXPECT_EQ(b.liquids[0].type, 3);
    EXPECT_EQ(b.liquids[0].high, -1.0);
    EXPECT_EQ(b.polygons[0].media, 0);
    EXPECT_EQ(b.polygons[0].media_light, 7);
    // The depth of 8 map units is 8 * 16 / 1024 = 0.125, which puts the floor at -1.125. The
    // surface stays at -1.0 and the ceiling is not moved.
    EXPECT_EQ(b.polygons[0].floor_height, -1.0 - 8.0 * 16 / 1024);
    EXPECT_EQ(b.polygons[0].ceiling_height, 1.0);
    EXPECT_FALSE(b.polygons[1].media);
    // The liquid's texture is stored under the liquid type, 3 here, and not under the liquid's
    // index 0.
    EXPECT_EQ(w.liquid_textures.at(3).shape, b.polygons[0].floor_texture->shape);
}

// A piece needs an area of at least 32 square internal units and at least three distinct points.
// Repeated points do not count, but they must not spoil a ring that has three others, wherever the
// third one turns up. For example, (0, 0), (31, 0), (0, 2) has area 31 * 2 / 2 = 31 and is
// dropped.
TEST(LevelPolygons, SliversAndControlSectorsMakeNoEntry) {
    struct Row {
        const char* name;
        planar::Ring ring;
        bool kept;
    };
    const Row rows[] = {
        {"area 31", {{0, 0}, {31, 0}, {0, 2}}, false},
        {"area 32", {{0, 0}, {32, 0}, {0, 2}}, true},
        {"two distinct points", {{0, 0}, {100, 0}, {0, 0}, {100, 0}}, false},
        {"a repeated point of a big triangle", {{0, 0}, {100, 0}, {100, 0}, {0, 100}}, true},
        {"the third distinct point comes last", {{0, 0}, {0, 0}, {100, 0}, {0, 0}, {100, 0}, {0, 100}}, true},
        {"the first point repeated among two", {{0, 0}, {0, 0}, {100, 0}, {0, 0}}, false},
    };
    for (const Row& r : rows) {
        auto s = lvtest::strip(3);
        s->sector(0).special = 2; // its strobe light is made even when the piece is dropped
        Work& w = s->start();
        // The slope shows that a piece is counted as sloped before it is judged too small: the
        // count is 1 in the rows that make no entry too.
        w.slopes[{0, 'c'}] = Slope{0, 0, 1, 0, 128, 64, 64};
        // This replaces the strip's own pieces, so the single ring under test decides whether
        // there is an entry at all.
        w.pieces = {Piece{r.ring, 0}};
        ASSERT_TRUE(liquids(w));
        ASSERT_TRUE(level_polygons(w));
        EXPECT_EQ(w.out.builder.polygons.size(), r.kept ? 1u : 0u) << r.name;
        EXPECT_EQ(w.piece_recs.size(), r.kept ? 1u : 0u) << r.name;
        // 21 static lights plus the strobe make 22, with or without an entry.
        EXPECT_EQ(w.out.builder.lights.size(), 22u) << r.name;
        EXPECT_EQ(w.sloped_pieces, 1) << r.name;
    }

    auto s = lvtest::strip(3);
    // Sector 1 is marked before start(). Its strobe and nukage floor would normally add a light
    // and a liquid depth, so their absence shows that the sector is passed over by both steps.
    s->map.floor3d_sectors = {1};
    s->sector(1).special = 2;
    s->sector(1).floor_tex = "NUKAGE1";
    Work& w = s->start();
    ASSERT_TRUE(liquids(w));
    ASSERT_TRUE(level_polygons(w));
    ASSERT_EQ(w.out.builder.polygons.size(), 2u);
    // Leaving out a sector shifts the later entries: entry 1 now belongs to sector 2. Code that
    // needs the sector must read it from the entry and not use the polygon index.
    EXPECT_EQ(w.out.builder.polygons[1].sector, 2);
    EXPECT_EQ(w.out.builder.lights.size(), 21u); // a control sector makes no light
    EXPECT_TRUE(w.liquid_depth.empty());
}

// Moved sectors are given by sector number, and the result is grouped by Doom tag, with the moved
// plane and the polygon indices of the pieces.
TEST(LevelPolygons, ScriptMovedPolygonsByDoomTag) {
    auto s = lvtest::strip(3);
    s->sector(0).tag = 7;
    s->sector(1).tag = 7;
    s->sector(2).tag = 3;
    Work& w = s->start();
    w.lua_moved_sectors[0] = "ceiling";
    w.lua_moved_sectors[2] = "floor";
    // The shuffled order separates entry numbers from sector numbers: entries 0 to 3 belong to
    // sectors 2, 0, 1, 0. Sector 0 appears twice and must list both entries, 1 and 3. Sector 1
    // shares tag 7 but is not marked as moved, so entry 2 is missing from that list.
    w.pieces = {s->room_piece(2), s->room_piece(0), s->room_piece(1), s->room_piece(0)};
    ASSERT_TRUE(liquids(w));
    ASSERT_TRUE(level_polygons(w));
    ASSERT_EQ(w.lua_moved.keys, (std::vector<int64_t>{3, 7}));
    EXPECT_EQ(w.lua_moved.at(3), (std::pair<std::string, std::vector<int64_t>>{"floor", {0}}));
    EXPECT_EQ(w.lua_moved.at(7), (std::pair<std::string, std::vector<int64_t>>{"ceiling", {1, 3}}));
}

// Every entry of a sector carries the sector's own texture choices, however
// many pieces it has and whatever pieces of other sectors come between.
TEST(LevelPolygons, EveryPieceOfASectorGetsItsTextures) {
    auto s = lvtest::strip(3);
    s->side_of(0).middle = "STARTAN3";
    s->side_of(0).upper = "BROWN1";
    s->side_of(0).lower = "SFALL1";
    s->sector(1).ceil_tex = "F_SKY1";
    Work& w = s->start();
    w.door_actions.set(0, DoorAction::raise);
    w.door_textures[0] = "BIGDOOR1";
    // Pieces of one sector are kept apart by pieces of others. A choice remembered from the
    // previous piece, or kept for the first piece of a sector only, would then show up as a wrong
    // texture.
    w.pieces = {s->room_piece(0), s->room_piece(1), s->room_piece(0), s->room_piece(2), s->room_piece(1),
                s->room_piece(0)};
    ASSERT_TRUE(liquids(w));
    ASSERT_TRUE(level_polygons(w));
    const auto& polys = w.out.builder.polygons;
    ASSERT_EQ(polys.size(), 6u);
    auto same_tex = [](const conv::mapbuild::T& a, const conv::mapbuild::T& b) {
        return a.shape == b.shape && a.transfer == b.transfer;
    };
    auto same_slot = [&](const conv::mapbuild::Slot& a, const conv::mapbuild::Slot& b) {
        return a.kind == b.kind && same_tex(a.tex, b.tex);
    };
    for (size_t i = 0; i < polys.size(); ++i) {
        const int64_t sector = *polys[i].sector;
        conv::mapbuild::Poly fresh;
        // The reference is computed anew for each entry, with an empty FlatLooks and an empty
        // Poly, so nothing can carry over from an earlier piece.
        ASSERT_TRUE(polygon_textures(w, sector, w.piece_recs[i].ring, FlatLooks{}, false, fresh));
        const conv::mapbuild::Poly& p = polys[i];
        EXPECT_TRUE(same_tex(*p.floor_texture, *fresh.floor_texture)) << i;
        EXPECT_TRUE(same_tex(*p.ceiling_texture, *fresh.ceiling_texture)) << i;
        // The wall's source is a variant. std::get throws if it holds something other than a plain
        // texture, which fails the test as well.
        EXPECT_TRUE(same_tex(std::get<conv::mapbuild::T>(p.wall->source),
                             std::get<conv::mapbuild::T>(fresh.wall->source)))
            << i;
        EXPECT_TRUE(same_slot(p.high, fresh.high)) << i;
        EXPECT_TRUE(same_slot(p.low, fresh.low)) << i;
        EXPECT_TRUE(same_slot(p.door_face, fresh.door_face)) << i;
    }
    // The door's pieces show a face, a flowing lower wall; the others not.
    EXPECT_EQ(polys[0].door_face.kind, conv::mapbuild::Slot::TEX);
    // Entry 5 is the third piece of the door sector and entry 4 the second piece of the sky room,
    // so these checks also cover repeated pieces and not just first ones.
    EXPECT_EQ(polys[5].low.tex.transfer, 34);
    EXPECT_EQ(polys[1].door_face.kind, conv::mapbuild::Slot::MAIN);
    EXPECT_EQ(polys[4].ceiling_texture->transfer, w.sky.transfer);
}

// The part after the colon of a texture mapping must be an integer. The failure has to come back
// as the step's own error with its message unchanged, in the wording Python uses for int().
TEST(LevelPolygons, TextureChoiceErrorEndsTheLevel) {
    auto s = lvtest::strip(3);
    s->texture_map = {{"CEIL1_1", "20:x"}};
    Work& w = s->start();
    ASSERT_TRUE(liquids(w));
    const Status st = level_polygons(w);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "invalid literal for int() with base 10: 'x'");
}

// ---- whole Freedoom maps ----------------------------------------------------

namespace {

// The map pointer refers into the list held by installed(), a static that is not modified after
// loading, so it stays valid for as long as the tests run.
struct Converted {
    std::string name;
    const lvtest::LoadedMap* map = nullptr;
    LevelOut out;
};

const TexKinds& infinity_kinds() {
    static const TexKinds kinds = tex_kinds_of(conv::tables::INFINITY_KINDS);
    return kinds;
}

Result<LevelOut> convert(const lvtest::LoadedMap& lm) {
    auto in = MapIn::create(lm.map, lm.lumps, lm.udmf);
    if (!in) {
        return err(in.error());
    }
    static const LiquidMap no_liquids;
    Extras extras;
    Opts opts;
    Ctx ctx;
    ctx.texture_kinds = &infinity_kinds();
    ctx.liquids = &no_liquids;
    // Each call starts with its own empty Synths, so one conversion cannot influence the next
    // through it. The comparison of two conversions below relies on this.
    doommap::Synths synths;
    ctx.synths = &synths;
    return build_level(lm.name, *in, extras, opts, ctx);
}

const std::vector<lvtest::Wad>& installed() {
    static const std::vector<lvtest::Wad> wads = lvtest::freedoom();
    return wads;
}

// Every map of the installed Freedoom WADs, converted once for all tests.
const std::vector<Converted>& freedoom_levels() {
    static const std::vector<Converted> levels = [] {
        std::vector<Converted> out;
        for (const auto& wad : installed()) {
            for (const auto& lm : wad.maps) {
                auto r = convert(lm);
                // The conversion runs inside the initializer of a static, so a map that fails is
                // reported under whichever test asks for the levels first. It is then left out of
                // the list, and later tests do not see it.
                EXPECT_TRUE(r) << lm.name << ": " << (r ? "" : r.error());
                if (r) {
                    out.push_back(Converted{lm.name, &lm, std::move(*r)});
                }
            }
        }
        return out;
    }();
    return levels;
}

// Returns null when no converted level has that name, which includes a map whose conversion
// failed. Callers have to check before using the result.
const Converted* level(const std::string& name) {
    for (const auto& c : freedoom_levels()) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace

TEST(LevelPolygonsFreedoom, E3M9DamagingSpecialsAndEffectLights) {
    if (!lvtest::exists("/usr/share/games/doom/freedoom1.wad")) {
        GTEST_SKIP() << "freedoom1.wad not installed";
    }
    const Converted* c = level("E3M9");
    ASSERT_NE(c, nullptr);
    const auto& sectors = c->map->map.sectors;
    std::map<int64_t, int64_t> seen; // special -> polygons
    for (const auto& p : c->out.builder.polygons) {
        const int64_t special = sectors[static_cast<size_t>(*p.sector)].special;
        // 72 is 0x40 + 8 and 77 is 0x40 + 13, that is, the damage bit with a light effect in the
        // low bits.
        if (special != 72 && special != 77) {
            continue;
        }
        ++seen[special];
        // Boom damage bit 0x40: a damaging floor; effects 8 (glow) and 13
        // (fast synchronized strobe) light it with an effect light.
        EXPECT_EQ(p.type, 19) << "sector " << *p.sector;
        // An index of 21 or more is past the static lights. The assertion stops the test before a
        // wrong light is looked up and compared.
        ASSERT_GE(*p.floor_light, 21) << "sector " << *p.sector;
        const auto& light = c->out.builder.lights[static_cast<size_t>(*p.floor_light)];
        EXPECT_EQ(light.type, 1);
        EXPECT_EQ(light.fns[0].function, special == 72 ? 1 : 0);
        EXPECT_EQ(light.fns[0].intensity, 192.0 / 255);
        if (special == 77) {
            EXPECT_EQ(light.phase, 0);
            EXPECT_EQ(light.fns[0].period, 4);
            EXPECT_EQ(light.fns[1].period, 13);
        }
    }
    // Without these counts the test would pass even if no polygon had either special.
    EXPECT_GT(seen[72], 0);
    EXPECT_GT(seen[77], 0);
}

TEST(LevelPolygonsFreedoom, EveryPolygonIsTexturedAndOpen) {
    if (installed().empty()) {
        GTEST_SKIP() << "Freedoom not installed";
    }
    for (const Converted& c : freedoom_levels()) {
        const auto& b = c.out.builder;
        ASSERT_FALSE(b.polygons.empty()) << c.name;
        EXPECT_EQ(b.polygon_map.size(), b.polygons.size()) << c.name;
        for (size_t i = 0; i < b.polygons.size(); ++i) {
            const auto& p = b.polygons[i];
            EXPECT_EQ(p.serial, static_cast<int64_t>(i + 1)) << c.name;
            EXPECT_GE(p.ring.size(), 3u) << c.name;
            // The Doom floor may equal the ceiling; the polygon never does.
            EXPECT_GE(p.ceiling_height - p.floor_height, 0.05 - 1e-12) << c.name << " polygon " << i;
            EXPECT_TRUE(p.floor_texture && p.ceiling_texture && p.wall) << c.name << " polygon " << i;
            ASSERT_TRUE(p.floor_light && *p.floor_light >= 0 &&
                        static_cast<size_t>(*p.floor_light) < b.lights.size())
                << c.name;
        }
        for (const auto& l : b.lights) {
            for (const auto& fn : l.fns) {
                EXPECT_GE(fn.intensity, 0.0) << c.name;
                EXPECT_LE(fn.intensity, 1.0) << c.name;
            }
        }
    }
}

TEST(LevelPolygonsFreedoom, LiquidDepthsAndPools) {
    if (installed().empty()) {
        GTEST_SKIP() << "Freedoom not installed";
    }
    int64_t pools = 0;
    for (const Converted& c : freedoom_levels()) {
        const auto& b = c.out.builder;
        const auto& m = c.map->map;
        std::map<int64_t, double> depth; // sector -> map units below the surface
        for (const auto& p : b.polygons) {
            if (!p.media) {
                continue;
            }
            const auto& liquid = b.liquids.at(static_cast<size_t>(*p.media));
            // Turns world units back into map units: at scale 16 a gap of 0.125 is 0.125 * 1024 /
            // 16 = 8.
            const double d = (liquid.high - p.floor_height) * 1024 / c.out.scale;
            EXPECT_GE(d, 0.5 - 1e-9) << c.name << " sector " << *p.sector;
            EXPECT_LE(d, 8 + 1e-9) << c.name << " sector " << *p.sector;
            // The first polygon of a sector stores the depth. For later ones try_emplace leaves
            // the stored value alone, so each is compared with the first.
            auto [it, fresh] = depth.try_emplace(*p.sector, d);
            EXPECT_NEAR(it->second, d, 1e-9) << c.name << ": one depth per sector";
        }
        // Touching pools of one height share one depth.
        for (const auto& l : m.lines) {
            if (l.front == doommap::NO_SIDE || l.back == doommap::NO_SIDE) {
                continue;
            }
            const int64_t a = m.sides[static_cast<size_t>(l.front)].sector;
            const int64_t bs = m.sides[static_cast<size_t>(l.back)].sector;
            // Both sectors must be in the depth table before at() is called on it below. Pools at
            // different floor heights may differ in depth and are skipped.
            if (a == bs || depth.count(a) == 0 || depth.count(bs) == 0 ||
                m.sectors[static_cast<size_t>(a)].floor_h != m.sectors[static_cast<size_t>(bs)].floor_h) {
                continue;
            }
            ++pools;
            EXPECT_NEAR(depth.at(a), depth.at(bs), 1e-9) << c.name << " sectors " << a << ", " << bs;
        }
    }
    // This counts shared lines, not pools. It makes sure that at least one pair of touching pools
    // was compared.
    EXPECT_GT(pools, 0);
}

TEST(LevelPolygonsFreedoom, ConvertingTwiceGivesTheSameLevel) {
    if (installed().empty() || installed()[0].maps.empty()) {
        GTEST_SKIP() << "Freedoom not installed";
    }
    const auto& lm = installed()[0].maps[0];
    auto a = convert(lm), b = convert(lm);
    ASSERT_TRUE(a && b);
    const auto &pa = a->builder.polygons, &pb = b->builder.polygons;
    ASSERT_EQ(pa.size(), pb.size());
    for (size_t i = 0; i < pa.size(); ++i) {
        EXPECT_EQ(pa[i].floor_light, pb[i].floor_light);
        EXPECT_EQ(pa[i].media, pb[i].media);
        EXPECT_EQ(pa[i].floor_height, pb[i].floor_height);
        EXPECT_EQ(pa[i].ceiling_height, pb[i].ceiling_height);
        EXPECT_EQ(pa[i].floor_texture->shape, pb[i].floor_texture->shape);
        EXPECT_EQ(pa[i].ceiling_texture->shape, pb[i].ceiling_texture->shape);
    }
    ASSERT_EQ(a->builder.lights.size(), b->builder.lights.size());
    // The phases are compared too, because a light whose start were chosen by chance would differ
    // between the two runs.
    for (size_t i = 0; i < a->builder.lights.size(); ++i) {
        EXPECT_EQ(a->builder.lights[i].phase, b->builder.lights[i].phase);
    }
    ASSERT_EQ(a->builder.liquids.size(), b->builder.liquids.size());
}

TEST(LevelPolygonsFreedoom, NoMovingFloorHoldsALiquid) {
    if (installed().empty()) {
        GTEST_SKIP() << "Freedoom not installed";
    }
    int64_t moving = 0, liquids = 0;
    for (const Converted& c : freedoom_levels()) {
        const auto& b = c.out.builder;
        for (const auto& p : b.polygons) {
            liquids += p.media ? 1 : 0;
        }
        for (const auto& pl : b.platforms) {
            // Platforms without a source polygon or without the flag for a moving floor are passed
            // over. The source is an index into the polygons.
            if (!pl.source || (pl.flags & 0x40) == 0) {
                continue;
            }
            ++moving;
            const auto& p = b.polygons.at(*pl.source);
            EXPECT_FALSE(p.media) << c.name << ": sector " << p.sector.value_or(-1) << " is a lift or a door";
        }
    }
    // If no polygon held a liquid, the check in the loop would hold for free.
    EXPECT_GT(liquids, 0);
    // Freedoom has lifts and floor movers: without floor platforms the check
    // above checked nothing.
    EXPECT_GT(moving, 0) << "no floor platforms made";
}

// Freedoom has door and lift sectors with nukage, water, lava and blood
// floors (E2M2, E3M2, E4M6, ...): their floors move, so none is a liquid.
TEST(LevelPolygonsFreedoom, DoorsAndLiftsAreNoLiquids) {
    if (installed().empty()) {
        GTEST_SKIP() << "Freedoom not installed";
    }
    static const LiquidMap no_liquids;
    int64_t moving_liquid_flats = 0;
    for (const auto& wad : installed()) {
        for (const auto& lm : wad.maps) {
            auto in = MapIn::create(lm.map, lm.lumps, lm.udmf);
            ASSERT_TRUE(in) << lm.name;
            Extras extras;
            Opts opts;
            Ctx ctx;
            ctx.texture_kinds = &infinity_kinds();
            ctx.liquids = &no_liquids;
            doommap::Synths synths;
            ctx.synths = &synths;
            // The steps of build_level up to the liquids.
            Work w(lm.name, *in, extras, opts, ctx);
            auto f = frame_of(lm.map, opts.scale, false, false);
            ASSERT_TRUE(f);
            w.frame = *f;
            // The order matters: the movers have to be known before the liquids are chosen, since
            // a moving floor must be kept out of them.
            sector_neighbours(w);
            polyobject_sectors(w);
            sectors_by_tag(w);
            line_specials(w);
            movers(w);
            tag_numbering(w);
            prepare_tables(w);
            w.out.builder = new_builder(w);
            floor_pieces(w);
            ASSERT_TRUE(liquids(w));

            std::set<int64_t> moving;
            for (const auto& [s, action] : w.door_actions.items()) {
                moving.insert(s);
            }
            for (const auto& [s, low] : w.lift_low) {
                moving.insert(s);
            }
            for (const auto& [s, mover] : w.sector_movers) {
                // A mover that works on the ceiling alone leaves the floor still, so such a sector
                // may hold a liquid and is not collected here.
                if (mover.kind == "floor" || mover.kind == "both" || mover.kind == "perpetual") {
                    moving.insert(s);
                }
            }
            for (int64_t s : moving) {
                const std::string flat = conv::py::name(w.sectors[static_cast<size_t>(s)].floor_tex);
                // Asks whether the flat by itself would count as a liquid. The final check needs
                // at least one such sector, or the exclusion of moving floors would not have been
                // exercised.
                moving_liquid_flats += liquid_media(flat, no_liquids) ? 1 : 0;
                EXPECT_FALSE(w.liquid_depth.contains(s)) << lm.name << " sector " << s << " " << flat;
            }
            for (int64_t s : w.liquid_depth.keys) {
                EXPECT_GE(w.liquid_depth.at(s), 0.5) << lm.name << " sector " << s;
                EXPECT_LE(w.liquid_depth.at(s), 8.0) << lm.name << " sector " << s;
            }
        }
    }
    EXPECT_GT(moving_liquid_flats, 0);
}
