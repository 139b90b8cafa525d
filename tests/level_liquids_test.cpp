// Liquids of a level: liquid types of flat names, pool depths beside steps,
// lifts and movers, pools of touching sectors, types per flat with custom
// textures, and the liquid records that polygons share.
#include "conv/level/steps.h"

#include <gtest/gtest.h>

#include "level_strip.h"

using namespace conv::level;

// Checks how rooms with liquid flats become pools and how polygons get their liquid records. The
// larger tests build a strip of rooms, set flats and heights on the map, and call start() for a
// Work whose tables can still be changed before liquids() runs. liquids() leaves its results in
// that Work: depths by sector, types by flat name and, with custom textures, names by type.
// polygon_liquid() reads those results, so it is called after liquids(). Two smaller tests call
// the name lookup and the pool search directly.
TEST(LevelLiquids, LiquidTypeOfFlatNames) {
    // These entries show that the mod's table comes before the name rules. The lower-case floor0_1
    // finds its entry too, so the table is searched with the upper-cased name.
    const LiquidMap mod = {{"FLOOR0_1", 4}, {"SLIME15", 0}};
    struct Row {
        const char* name;
        std::optional<int64_t> type;
    };
    const Row rows[] = {
        {"SLIME05", 3},
        {"SLIME10", 1},
        {"SLIME12", 1},
        {"SLIME13", std::nullopt}, // rock, and the word rules are not tried
        {"SLIME16", std::nullopt},
        {"SLIME", 3},   // five letters: the word rules
        {"SLIMEX", 3},  // not all digits: the word rules
        {"slime09", 1}, // upper-cased first
        {"SLIME00000000000000000000001", 3},
        {"SLIME99999999999999999999999", std::nullopt}, // beyond 64 bits: the largest value
        {"NUKAGE1", 3},
        {"FWATER2", 0},
        {"LAVA1", 1},
        {"BLOOD3", 2},
        {"FLOOR0_1", 4}, // the mod's table first
        {"floor0_1", 4},
        {"SLIME15", 0},
        {"FLAT1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(liquid_media(r.name, mod), r.type) << r.name;
    }
}

TEST(LevelLiquids, PoolFindHalvesThePath) {
    // The chain runs 1, 2, 3, 4. Having no entry makes 4 a root, just as pointing at itself does
    // for 5.
    PoolParents parents = {{1, 2}, {2, 3}, {3, 4}, {5, 5}};
    EXPECT_EQ(pool_find(parents, 1), 4);
    // 1 now points at its old grandparent 3, and 3 at its grandparent 4.
    const PoolParents want = {{1, 3}, {2, 3}, {3, 4}, {5, 5}};
    EXPECT_EQ(parents, want);
    EXPECT_EQ(pool_find(parents, 5), 5);
    EXPECT_EQ(pool_find(parents, 9), 9);
    // Asking for an unknown key answers the key itself and must not add it to the map.
    EXPECT_EQ(parents.count(9), 0u);
}

namespace {

using Setup = void (*)(lvtest::Strip&);
using Tables = void (*)(Work&);

struct DepthRow {
    const char* name;
    // Runs on the map before start().
    Setup setup;
    // Runs on the Work after start(), because the lift, mover, slope and door tables belong to the
    // Work.
    Tables tables;
    // Empty when the sector must not become a pool at all.
    std::vector<std::pair<int64_t, double>> depths; // the depth map in order
};

void nukage0(lvtest::Strip& s) {
    s.sector(0).floor_tex = "NUKAGE1";
}

void none(Work&) {}

} // namespace

// At scale 16 a step of 341 / 16 = 21.3125 map units is a third of a world
// unit: a pool beside a floor within that step is made shallow.
TEST(LevelLiquids, DepthsBesideNeighbours) {
    // Beside a higher floor within the step the depth is 21.3125 minus the height difference minus
    // 0.25, held between 0.5 and 8. A floor 20 higher gives 1.0625, one 21 higher gives 0.0625 and
    // is raised to 0.5, and one 8 higher gives 13.0625 and is cut to 8. At 22 the neighbour is
    // beyond the step and the pool keeps its full 8. A lower neighbour gives 2.
    const DepthRow rows[] = {
        {"beside a floor 8 higher",
         [](lvtest::Strip& s) {
             nukage0(s);
             s.sector(1).floor_h = 8;
         },
         none,
         {{0, 8.0}}},
        {"beside a floor 20 higher",
         [](lvtest::Strip& s) {
             nukage0(s);
             s.sector(1).floor_h = 20;
         },
         none,
         {{0, 1.0625}}},
        {"beside a floor 21 higher: at least 0.5",
         [](lvtest::Strip& s) {
             nukage0(s);
             s.sector(1).floor_h = 21;
         },
         none,
         {{0, 0.5}}},
        {"beside a floor 22 higher",
         [](lvtest::Strip& s) {
             nukage0(s);
             s.sector(1).floor_h = 22;
         },
         none,
         {{0, 8.0}}},
        {"beside a lower floor",
         [](lvtest::Strip& s) {
             nukage0(s);
             s.sector(1).floor_h = -8;
         },
         none,
         {{0, 2.0}}},
        {"beside a lift that lowers",
         [](lvtest::Strip& s) {
             nukage0(s);
             s.sector(1).floor_h = 64;
         },
         [](Work& w) { w.lift_low[1] = -16; },
         {{0, 2.0}}},
        {"beside a floor mover reaching 16",
         [](lvtest::Strip& s) {
             nukage0(s);
             s.sector(1).floor_h = 64;
         },
         [](Work& w) {
             // The low end of the mover counts, not its floor at 64: 21.3125 - 16 - 0.25 = 5.0625.
             w.sector_movers[1] = MoverRec{"floor", 16, 64};
         },
         {{0, 21.3125 - 16 - 0.25}}},
        {"one pool at one height takes the smaller depth",
         [](lvtest::Strip& s) {
             s.sector(0).floor_tex = s.sector(1).floor_tex = "NUKAGE1";
             // Room 1 touches this lower floor and gets 2, while room 0 alone would get 8. The
             // rooms touch at one height, so both take 2.
             s.sector(2).floor_h = -8;
         },
         none,
         {{0, 2.0}, {1, 2.0}}},
        {"two heights, two pools",
         [](lvtest::Strip& s) {
             s.sector(0).floor_tex = s.sector(1).floor_tex = "NUKAGE1";
             // The difference of 4 keeps the rooms apart as pools, so the 2 of room 1 does not
             // spread to room 0.
             s.sector(1).floor_h = 4;
             s.sector(2).floor_h = -8;
         },
         none,
         {{0, 8.0}, {1, 2.0}}},
        {"a ceiling mover is still a pool",
         nukage0,
         [](Work& w) {
             // What matters is whether the floor stays still: a moving or sloped ceiling keeps the
             // pool, while the kinds floor, both and perpetual further down drop it.
             w.sector_movers[0] = MoverRec{"ceiling", 0, 128};
         },
         {{0, 8.0}}},
        {"a script-moved ceiling is still a pool",
         nukage0,
         [](Work& w) { w.lua_moved_sectors[0] = "ceiling"; },
         {{0, 8.0}}},
        {"a sloped ceiling is still a pool",
         nukage0,
         [](Work& w) {
             w.slopes[{0, 'c'}] = Slope{};
         },
         {{0, 8.0}}},
        {"no liquid flat", [](lvtest::Strip&) {}, none, {}},
        {"a lift", nukage0, [](Work& w) { w.lift_low[0] = -64; }, {}},
        {"a door", nukage0, [](Work& w) { w.door_actions.set(0, DoorAction::raise); }, {}},
        {"a polyobject", nukage0, [](Work& w) { w.po_sectors.set(0, PolySector{}); }, {}},
        {"a sloped floor",
         nukage0,
         [](Work& w) {
             w.slopes[{0, 'f'}] = Slope{};
         },
         {}},
        {"a floor mover",
         nukage0,
         [](Work& w) {
             w.sector_movers[0] = MoverRec{"floor", 0, 64};
         },
         {}},
        {"a moving pair",
         nukage0,
         [](Work& w) {
             w.sector_movers[0] = MoverRec{"both", 0, 64};
         },
         {}},
        {"a perpetual lift",
         nukage0,
         [](Work& w) {
             w.sector_movers[0] = MoverRec{"perpetual", 0, 64};
         },
         {}},
        {"a script-moved floor", nukage0, [](Work& w) { w.lua_moved_sectors[0] = "floor"; }, {}},
        {"a 3D-floor control sector",
         [](lvtest::Strip& s) {
             nukage0(s);
             s.map.floor3d_sectors = {0};
         },
         none,
         {}},
    };
    for (const DepthRow& r : rows) {
        auto s = lvtest::strip(3);
        r.setup(*s);
        Work& w = s->start();
        r.tables(w);
        // liquids() has to clear this table; without an entry the emptiness check below could not
        // fail.
        w.lua_moved.set(7, {"floor", {1}});
        ASSERT_TRUE(liquids(w)) << r.name;
        // The sizes must agree before the loop reads the keys by position.
        ASSERT_EQ(w.liquid_depth.keys.size(), r.depths.size()) << r.name;
        for (size_t i = 0; i < r.depths.size(); ++i) {
            EXPECT_EQ(w.liquid_depth.keys[i], r.depths[i].first) << r.name;
            // Exact comparison works because 21.3125, 0.25 and the depths made from them have
            // exact binary forms.
            EXPECT_EQ(w.liquid_depth.at(r.depths[i].first), r.depths[i].second) << r.name;
        }
        EXPECT_TRUE(w.lua_moved.empty()) << r.name;
    }
}

TEST(LevelLiquids, TypesByFlatName) {
    // NUKAGE1 has the most pieces, then FWATER1, then SLIME01.
    auto make = [](lvtest::Strip& s) {
        s.sector(0).floor_tex = "SLIME01";
        s.sector(1).floor_tex = "FWATER1";
        s.sector(2).floor_tex = "NUKAGE1";
        Work& w = s.start();
        // The extra pieces, one for room 1 and two for room 2, set the order in which the flats
        // choose their types.
        w.pieces.push_back(s.room_piece(1));
        w.pieces.push_back(s.room_piece(2));
        w.pieces.push_back(s.room_piece(2));
        // A pointer, because returning the reference itself from a lambda with a deduced return
        // type would copy the Work.
        return &w;
    };
    {
        auto s = lvtest::strip(3);
        Work& w = *make(*s);
        ASSERT_TRUE(liquids(w));
        // Without custom textures several flats may share a type, here 3, and no names by type are
        // kept.
        const std::unordered_map<std::string, int64_t> want = {
            {"NUKAGE1", 3}, {"FWATER1", 0}, {"SLIME01", 3}};
        EXPECT_EQ(w.liquid_names, want);
        EXPECT_TRUE(w.type_names.empty());
    }
    {
        // With custom textures each type has one texture: SLIME01 finds 3
        // taken and gets the first free type of 0, 3, 4, 2, 1. Only the look
        // table's presence is read by this step.
        auto s = lvtest::strip(3);
        s->opts.looks = reinterpret_cast<const LookTable*>(&s->kinds);
        Work& w = *make(*s);
        ASSERT_TRUE(liquids(w));
        const std::unordered_map<std::string, int64_t> want = {
            {"NUKAGE1", 3}, {"FWATER1", 0}, {"SLIME01", 4}};
        EXPECT_EQ(w.liquid_names, want);
        const std::unordered_map<int64_t, std::string> types = {
            {3, "NUKAGE1"}, {0, "FWATER1"}, {4, "SLIME01"}};
        EXPECT_EQ(w.type_names, types);
    }
    {
        // Six liquid flats of type 3: the sixth finds all five types taken
        // and keeps its own.
        auto s = lvtest::strip(6);
        for (size_t i = 0; i < 6; ++i) {
            s->sector(i).floor_tex = "NUKAGE" + std::to_string(i + 1);
            s->sector(i).floor_h = static_cast<int64_t>(i) * 64; // no shared pools
        }
        s->opts.looks = reinterpret_cast<const LookTable*>(&s->kinds);
        Work& w = s->start();
        ASSERT_TRUE(liquids(w));
        // NUKAGE1 takes 3, then the next four take 0, 4, 2 and 1, skipping the 3 that is already
        // held.
        const std::unordered_map<std::string, int64_t> want = {
            {"NUKAGE1", 3}, {"NUKAGE2", 0}, {"NUKAGE3", 4}, {"NUKAGE4", 2}, {"NUKAGE5", 1}, {"NUKAGE6", 3}};
        EXPECT_EQ(w.liquid_names, want);
        // The sixth flat falls back to 3 without replacing the name stored for that type.
        EXPECT_EQ(w.type_names.at(3), "NUKAGE1");
    }
}

TEST(LevelLiquids, PolygonsShareLiquidsByTypeAndSurface) {
    auto s = lvtest::strip(3);
    s->sector(0).floor_tex = "NUKAGE1";
    s->sector(1).floor_tex = "FWATER1";
    // At 64 room 1 is beyond the step of room 0, which keeps 8; room 1 itself has lower neighbours
    // and gets 2.
    s->sector(1).floor_h = 64;
    s->sector(2).floor_h = -8;
    Work& w = s->start();
    ASSERT_TRUE(liquids(w));
    ASSERT_EQ(w.liquid_depth.at(0), 8.0);
    ASSERT_EQ(w.liquid_depth.at(1), 2.0);

    struct Row {
        int64_t sector;
        const char* flat;
        double floor, ceiling;
        int64_t shape; // the polygon's floor texture
        // Index of the shared liquid record, or empty when the polygon gets none.
        std::optional<int64_t> media;
    };
    // 0.12341 and 0.12344 both round to 0.1234 and share record 0, while 0.1236 needs record 1.
    // FWATER1 at the first height still gets record 2, because the type is part of what is
    // compared.
    const Row rows[] = {
        {0, "NUKAGE1", 0.12341, 1, 7, 0},          {0, "NUKAGE1", 0.12344, 1, 8, 0},  // equal to 4 decimals
        {0, "NUKAGE1", 0.1236, 1, 9, 1},           {1, "FWATER1", 0.12341, 1, 10, 2}, // another type
        {0, "NUKAGE1", 1, 1.04, 11, std::nullopt},                                    // too low for a liquid
        {2, "FLAT1", 0, 1, 12, std::nullopt},                                         // no depth
    };
    for (const Row& r : rows) {
        conv::mapbuild::Poly p;
        conv::mapbuild::T t;
        t.shape = r.shape;
        p.floor_texture = t;
        // A copy, because polygon_liquid() changes the floor passed to it and the checks need the
        // row's own value.
        double floor = r.floor;
        polygon_liquid(w, r.sector, r.flat, floor, r.ceiling, 5, p);
        EXPECT_EQ(p.media, r.media) << r.floor;
        if (!r.media) {
            // A polygon without a liquid keeps its floor and gets no liquid light.
            EXPECT_EQ(floor, r.floor);
            EXPECT_FALSE(p.media_light);
            continue;
        }
        EXPECT_EQ(p.media_light, 5);
        // The floor sinks below the surface by 16 / 1024 for each unit of depth: 8 gives 0.125 and
        // 2 gives 0.03125.
        EXPECT_EQ(floor, r.floor - w.liquid_depth.at(r.sector) * 16 / 1024);
    }
    const auto& liquids = w.out.builder.liquids;
    ASSERT_EQ(liquids.size(), 3u);
    EXPECT_EQ(liquids[0].type, 3);
    EXPECT_EQ(liquids[0].light, 5);
    EXPECT_EQ(liquids[0].low, 0.12341); // the first polygon's surface
    EXPECT_EQ(liquids[0].high, 0.12341);
    EXPECT_EQ(liquids[0].direction, 0);
    EXPECT_EQ(liquids[0].magnitude, 0);
    EXPECT_EQ(liquids[0].min_light, 0);
    EXPECT_EQ(liquids[0].flags, 0);
    EXPECT_EQ(liquids[2].type, 0);
    // The first floor texture of each type.
    ASSERT_EQ(w.liquid_textures.size(), 2u);
    // Type 0 comes first although a type 3 polygon was handled before it, so the map is ordered by
    // type. Shapes 8 and 9 arrive later with type 3 and must not replace 7.
    EXPECT_EQ(w.liquid_textures.begin()->first, 0);
    EXPECT_EQ(w.liquid_textures.at(0).shape, 10);
    EXPECT_EQ(w.liquid_textures.at(3).shape, 7);
}
