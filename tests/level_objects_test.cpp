// Level conversion: things to objects, player starts, the level MML and the
// statistics, on hand-made maps and on every Freedoom map.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "conv/level/steps.h"
#include "conv/tables.h"
#include "level_steps.h"

using namespace conv::level;

namespace {

using Obj = conv::mapbuild::Obj;
// (type, index, facing, flags, has a sector) of an object.
using Row = std::tuple<int64_t, int64_t, int64_t, int64_t, bool>;

// The sector is cut down to whether there is one: a key has none, placed things must have one.
Row row_of(const Obj& o) {
    return {o.type, o.index, o.facing, o.flags, o.sector.has_value()};
}

// The place in this list is the index that thing_tids uses, so a row added in the middle shifts
// the ids. Flag bits 1, 2 and 4 are the skills, 8 is ambush and 16 is multiplayer only. Only
// things with bit 4 become objects, so thing 1 with flags 3 drops out. The player start gives no
// object here; player_starts() handles it.
std::unique_ptr<lvtest::StepLevel> thing_rooms() {
    auto l = lvtest::two_room_level();
    l->map.things = {
        {32, 64, 90, 3004, 7},    // 0 zombieman, thing id 100
        {32, 64, 0, 3004, 3},     // 1 easy and medium skills only
        {96, 64, 270, 9, 4 | 16}, // 2 shotgun guy, multiplayer only
        {96, 64, 0, 2001, 7},     // 3 shotgun
        {96, 64, 0, 2035, 7},     // 4 barrel
        {96, 64, 0, 2028, 7},     // 5 floor lamp
        {96, 64, 0, 10, 7},       // 6 corpse
        {32, 32, 359, 4000, 15},  // 7 mod monster without health, ambush flag, thing id 101
        {32, 32, 0, 4001, 7},     // 8 mod monster of health 60, thing id 102
        {96, 96, 0, 1, 0},        // 9 player 1 start
    };
    l->map.thing_tids = {{0, 100}, {7, 101}, {8, 102}, {3, 103}};
    l->extras.monster_kinds = {{4000, 5}, {4001, 6}};
    l->extras.monster_health = {{4001, 60}};
    return l;
}

// Compares the whole object list, so order counts as much as content. The key comes first because
// it arrives through key_things; the rest follow map order.
TEST(LevelObjects, ThingsInOrder) {
    struct Case {
        const char* what;
        bool deathmatch, scenery;
        int64_t environment;
        std::vector<Row> want;
        int64_t monsters, items, scenery_count;
    };
    // Facings run 512 to the circle and turn against the map angles, because y is negated: 90
    // degrees is -128, which wraps to 384; 270 gives 128; 359 gives about -510.6, which wraps to
    // 1.4 and is cut to 1. The 8 in mod1 is the ambush bit of its flags 15.
    const Row key{2, 25, 0, 0, false}, zombie{0, 8, 384, 0, true}, shotgun{2, 22, 0, 0, true},
        mod1{0, 5, 1, 8, true}, mod2{0, 6, 0, 0, true}, sgguy{0, 9, 128, 0, true};
    // clang-format off
    const Case cases[] = {
        {"single player", false, false, 3, {key, zombie, shotgun, mod1, mod2}, 3, 1, 0},
        {"deathmatch", true, false, 3, {key, zombie, sgguy, shotgun, mod1, mod2}, 4, 1, 0},
        // Environment 3 has no corpse; its lamp hangs.
        {"scenery", false, true, 3,
         {key, zombie, shotgun, {1, 55, 0, 0, true}, {1, 50, 0, 2, true}, mod1, mod2}, 3, 1, 2},
        {"scenery in environment 0", false, true, 0,
         {key, zombie, shotgun, {1, 25, 0, 0, true}, {1, 14, 0, 2, true}, {1, 21, 0, 0, true}, mod1, mod2}, 3, 1,
         3},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto l = thing_rooms();
        l->opts.deathmatch = c.deathmatch;
        l->opts.environment = c.environment;
        l->ctx.scenery = c.scenery;
        Work& w = l->start();
        w.key_things = {{16, 112, "blue"}};
        ASSERT_TRUE(things_to_objects(w));
        std::vector<Row> got;
        for (const Obj& o : w.out.builder.objects) {
            got.push_back(row_of(o));
        }
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(w.monster_count, c.monsters) << c.what;
        EXPECT_EQ(w.item_count, c.items) << c.what;
        EXPECT_EQ(w.scenery_count, c.scenery_count) << c.what;
        ASSERT_EQ(w.out.keys.size(), 1u);
        // Map point (64, 64) becomes the origin and 64 map units make 1.0. With y negated, both
        // coordinates come to -48 * 16 / 1024 = -0.75.
        EXPECT_EQ(w.out.keys[0].x, (16 - 64) * 16 / 1024.0);
        EXPECT_EQ(w.out.keys[0].y, -(112 - 64) * 16 / 1024.0);
        EXPECT_EQ(w.out.keys[0].colour, "blue");
        // Object 0 is the key, so the zombieman is object 1. Its polygon is still -1 after this
        // step.
        const Obj& z = w.out.builder.objects[1];
        EXPECT_EQ(z.x, -0.5);
        EXPECT_EQ(z.y, 0.0);
        EXPECT_EQ(z.sector, 0);
        EXPECT_EQ(z.polygon, -1);
    }
}

// The first run has a class table and no ACS output, the second the reverse, so each side result
// is seen both present and absent.
TEST(LevelObjects, MonsterThingIdsAndClasses) {
    auto l = thing_rooms();
    // The context holds only a pointer to this map, so it must outlive the step. Type 4001 is left
    // out to reach the fallback, the type number as text.
    const std::unordered_map<int64_t, std::string> classes = {{3004, "ZOMBIEMAN"}, {4000, "MYIMP"}};
    l->ctx.sprite_classes = &classes;
    Work& w = l->start();
    ASSERT_TRUE(things_to_objects(w));
    // Built-in health, the mod's health, else 100; the item's thing id gives no row.
    ASSERT_EQ(w.monster_tids.size(), 3u);
    EXPECT_EQ(w.monster_tids[0].tid, 100);
    EXPECT_EQ(w.monster_tids[0].health, 20);
    EXPECT_EQ(w.monster_tids[0].x, -0.5);
    EXPECT_EQ(w.monster_tids[1].tid, 101);
    EXPECT_EQ(w.monster_tids[1].health, 100);
    EXPECT_EQ(w.monster_tids[2].tid, 102);
    EXPECT_EQ(w.monster_tids[2].health, 60);
    EXPECT_FALSE(w.out.acs); // kept for an ACS output only
    // Kinds come in order of first use: 8 for the zombieman, then 5 and 6 for the mod monsters.
    const auto items = w.kind_classes.items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].first, 8);
    EXPECT_EQ(*items[0].second, (std::set<std::string>{"ZOMBIEMAN"}));
    EXPECT_EQ(items[1].first, 5);
    EXPECT_EQ(*items[1].second, (std::set<std::string>{"MYIMP"}));
    EXPECT_EQ(*items[2].second, (std::set<std::string>{"4001"})); // no class for the type

    auto bare = thing_rooms();
    Work& w2 = bare->start();
    // The ACS part must exist before the step runs, because the step fills it only when it is
    // there.
    w2.out.acs.emplace();
    ASSERT_TRUE(things_to_objects(w2));
    EXPECT_EQ(w2.out.acs->monster_tids.size(), 3u);
    EXPECT_TRUE(w2.kind_classes.items().empty()); // only with mod sprites
}

// Without deathmatch only the last type 1 thing gives a start; with it, types 2, 3, 4 and 11 give
// one each as well. The things have flags 0, so skill bits play no part. Indexes wrap after 7: the
// ninth start has index 0 again, yet out.starts counts nine.
TEST(LevelObjects, PlayerStarts) {
    struct Case {
        const char* what;
        std::vector<int64_t> types; // things in map order
        bool deathmatch;
        std::vector<int64_t> want; // start indexes
    };
    // clang-format off
    const Case cases[] = {
        {"two player-1 starts", {1, 2, 1}, false, {0}},
        {"co-op starts only", {2, 3, 4}, false, {}},
        {"deathmatch", {11, 1, 2, 11, 3, 4}, true, {0, 1, 2, 3, 4, 5}},
        {"nine deathmatch starts", {11, 11, 11, 11, 11, 11, 11, 11, 11}, true, {0, 1, 2, 3, 4, 5, 6, 7, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto l = lvtest::two_room_level();
        for (size_t i = 0; i < c.types.size(); ++i) {
            l->map.things.push_back(
                {32, 16 + 8 * static_cast<int64_t>(i), 90 * static_cast<int64_t>(i), c.types[i], 0});
        }
        l->opts.deathmatch = c.deathmatch;
        Work& w = l->start();
        player_starts(w);
        std::vector<int64_t> got;
        for (const Obj& o : w.out.builder.objects) {
            EXPECT_EQ(o.type, 3) << c.what;
            EXPECT_TRUE(o.sector) << c.what;
            got.push_back(o.index);
        }
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(w.out.starts, static_cast<int64_t>(c.want.size())) << c.what;
        // The entry flags follow the mode alone: 1 is expected even for the co-op case, which
        // places no start.
        EXPECT_EQ(w.out.builder.entry_flags, c.deathmatch ? 6 : 1) << c.what;
    }
    // The later player-1 start stands where it is, facing its angle.
    auto l = lvtest::two_room_level();
    // The two starts are in different rooms, so picking the first would show in every check below:
    // it would give x -0.5, facing 0 and sector 0.
    l->map.things = {{32, 16, 0, 1, 7}, {96, 112, 90, 1, 0}};
    Work& w = l->start();
    player_starts(w);
    ASSERT_EQ(w.out.builder.objects.size(), 1u);
    EXPECT_EQ(w.out.builder.objects[0].x, 0.5);
    EXPECT_EQ(w.out.builder.objects[0].y, -0.75);
    EXPECT_EQ(w.out.builder.objects[0].facing, 384);
    EXPECT_EQ(w.out.builder.objects[0].sector, 1);
}

// ---- MML and statistics ---------------------------------------------------------------

TEST(LevelMml, Text) {
    // The limits for 150 monsters and 101 items. The expected numbers fit monsters + 256 for the
    // monster limit, and twice that plus twice the items plus the scenery for objects: 2 * 406 + 2
    // * 101 = 1014. One item fewer and one piece of scenery give 812 + 200 + 1 = 1013.
    const std::string limits1014 =
        "<dynamic_limits><objects value=\"1014\"/><monsters value=\"406\"/><paths value=\"64\"/>"
        "<projectiles value=\"512\"/><effects value=\"512\"/><rendered value=\"2048\"/>"
        "<global_collision value=\"1024\"/><local_collision value=\"256\"/></dynamic_limits>";
    conv::mapbuild::T t2, t0;
    t2.shape = 0x1105;
    t0.shape = 0x1300 | 7;
    // The high byte of the shape is written as coll and the low byte as frame: 0x1105 gives 17 and
    // 5, 0x1307 gives 19 and 7. std::map sorts by key, so liquid 0 is written before liquid 2
    // although it is listed second.
    const std::map<int64_t, conv::mapbuild::T> liquids = {{2, t2}, {0, t0}};
    struct Case {
        int64_t monsters, items, scenery;
        bool with_liquids;
        std::optional<std::string> want;
    };
    const std::string liq =
        "<liquids><liquid index=\"0\" coll=\"19\" frame=\"7\"><damage type=\"-1\"/></liquid>"
        "<liquid index=\"2\" coll=\"17\" frame=\"5\"><damage type=\"-1\"/></liquid></liquids>";
    // clang-format off
    const Case cases[] = {
        {150, 100, 0, false, std::nullopt},
        {150, 101, 0, false, "<marathon>" + limits1014 + "</marathon>"},
        {150, 100, 1, false, std::string("<marathon><dynamic_limits><objects value=\"1013\"/>")},
        {151, 0, 0, false, std::string("<marathon><dynamic_limits><objects value=\"814\"/><monsters value=\"407\"/>")},
        {40000, 0, 0, false,
         std::string("<marathon><dynamic_limits><objects value=\"32767\"/><monsters value=\"32767\"/>")},
        {0, 0, 0, true, "<marathon>" + liq + "</marathon>"},
        {150, 101, 0, true, "<marathon>" + limits1014 + liq + "</marathon>"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The cases stand on both sides of the threshold: 150 monsters with 100 items need no
        // limits, but one more item or piece of scenery does, and so do 151 monsters alone. 40000
        // monsters reach the cap of 32767. Liquids are written with or without limits.
        std::optional<std::string> got =
            level_mml_text(c.monsters, c.items, c.scenery,
                           c.with_liquids ? liquids : std::map<int64_t, conv::mapbuild::T>{});
        if (!c.want) {
            EXPECT_FALSE(got) << c.monsters << " " << c.items;
            continue;
        }
        ASSERT_TRUE(got) << c.monsters << " " << c.items;
        // A case that ends with the closing tag holds the whole text; the others hold only its
        // beginning.
        if (c.want->ends_with("</marathon>")) {
            EXPECT_EQ(*got, *c.want);
        } else {
            EXPECT_TRUE(got->starts_with(*c.want)) << *got;
        }
    }
}

// The ten rows that open the statistics, zero or not. The values match the counters set below;
// keys is 0 because that level has none. The Freedoom test relies on rows 8 and 9 being monsters
// and items.
std::vector<std::pair<std::string, int64_t>> fixed_rows() {
    return {{"doors", 1}, {"lifts", 2},     {"movers", 3}, {"switches", 4}, {"walk_lines", 5},
            {"keys", 0},  {"teleports", 7}, {"exits", 8},  {"monsters", 9}, {"items", 10}};
}

// Extra rows follow the fixed ten, and only when they have something to count. Wired buttons are
// the total less the unwired: 12 - 11 = 1. Unwired specials are listed by falling count, ties in
// order of first use, and at most eight are named: special 10 is cut from the text, but the row's
// value 11 still includes it.
TEST(LevelMml, Statistics) {
    struct Case {
        const char* what;
        std::vector<int64_t> buttons; // none: no button record; else total, then unwired specials
        int64_t scenery, seams, sloped;
        std::vector<std::pair<std::string, int64_t>> extra;
    };
    // clang-format off
    const Case cases[] = {
        {"no buttons", {}, 0, 0, 0, {}},
        {"all wired", {5}, 0, 0, 0, {{"of 5 buttons wired", 5}}},
        {"two unwired", {5, 46, 24}, 0, 0, 0,
         {{"of 5 buttons wired", 3}, {"(not wired: special 46 x1, special 24 x1)", 2}}},
        {"ten unwired specials", {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 10}, 0, 0, 0,
         {{"of 12 buttons wired", 1},
          {"(not wired: special 9 x2, special 1 x1, special 2 x1, special 3 x1, special 4 x1, special 5 x1, "
           "special 6 x1, special 7 x1)",
           11}}},
        {"scenery, seams, slopes", {}, 3, 4, 5,
         {{"scenery", 3}, {"floor or ceiling pieces across a texture seam", 4}, {"sloped pieces", 5}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto l = lvtest::two_room_level();
        Work& w = l->start();
        w.door_count = 1;
        w.lift_count = 2;
        w.mover_count = 3;
        w.switch_count = 4;
        w.walk_count = 5;
        w.teleport_count = 7;
        w.exit_count = 8;
        w.monster_count = 9;
        w.item_count = 10;
        w.scenery_count = c.scenery;
        w.texture_seams = c.seams;
        w.sloped_pieces = c.sloped;
        if (!c.buttons.empty()) {
            Buttons b;
            b.buttons = c.buttons[0];
            for (size_t i = 1; i < c.buttons.size(); ++i) {
                b.unwired.add(c.buttons[i]);
            }
            w.buttons = b;
        }
        ASSERT_TRUE(level_mml(w));
        auto want = fixed_rows();
        want.insert(want.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(w.out.stats, want) << c.what;
        // 9 monsters and 10 items are below the limits and there are no liquids, so no MML is set.
        EXPECT_FALSE(w.out.builder.mml) << c.what;
    }
}

} // namespace

// ---- Freedoom -------------------------------------------------------------------------

// The editor numbers of the converter's tables, written out here so that the
// counts are found without the code under test.
const std::set<int64_t> MONSTER_TYPES = {7,  9,  16, 58,   64,   65,   66,   67,   68,
                                         69, 71, 84, 3001, 3002, 3003, 3004, 3005, 3006};
// Key types such as 5 and 40 are not in this set, because the test takes the keys off its item
// count.
const std::set<int64_t> ITEM_TYPES = {2001, 82,   2002, 2003, 2004, 2006, 2007, 2048, 2008,
                                      2049, 2010, 2046, 2047, 17,   8,    2011, 2012, 2023,
                                      2013, 83,   2018, 2019, 2022, 2024, 2045, 2025, 2026};
const std::set<int64_t> SCENERY_TYPES = {2028, 85, 86, 34, 35, 44, 45, 46, 55, 56, 57, 70, 2035, 79,
                                         80,   81, 24, 10, 12, 15, 18, 19, 20, 21, 22, 25, 26,   27,
                                         28,   29, 30, 31, 32, 33, 36, 37, 41, 42, 43, 47, 48,   54};

struct Counts {
    int64_t monsters = 0, items = 0, scenery = 0, starts = 0;
};

// Little-endian: bytes 0xB9 0x0B give 185 + 11 * 256 = 3001. The casts to uint8_t keep bytes above
// 127 from turning negative where char is signed. The caller must make sure that at + 1 is inside
// the string.
int64_t u16_at(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | (static_cast<int64_t>(static_cast<uint8_t>(b[at + 1])) << 8);
}

// Counts from the THINGS lump itself: 10-byte records x, y, angle, type, flags.
Counts things_lump_counts(const std::string& lump, bool deathmatch) {
    Counts c;
    bool player1 = false;
    for (size_t at = 0; at + 10 <= lump.size(); at += 10) {
        const int64_t type = u16_at(lump, at + 6), flags = u16_at(lump, at + 8);
        // Starts are noted before the skill test, so they count whatever their flags. A bool is
        // enough, since several type 1 things still place one start.
        player1 = player1 || type == 1;
        if (deathmatch && (type == 2 || type == 3 || type == 4 || type == 11)) {
            ++c.starts;
        }
        // Flags 7 pass and flags 3 do not; 4 | 16 passes in deathmatch only.
        if ((flags & 4) == 0 || ((flags & 16) != 0 && !deathmatch)) {
            continue;
        }
        c.monsters += MONSTER_TYPES.count(type);
        c.items += ITEM_TYPES.count(type);
        c.scenery += SCENERY_TYPES.count(type);
    }
    c.starts += player1 ? 1 : 0;
    return c;
}

// Builds each map with and without deathmatch and compares the objects with counts from the raw
// lump, so a thing lost while reading the map shows up too.
TEST(LevelObjects, FreedoomThingCounts) {
    const auto wads = lvtest::freedoom();
    if (wads.empty()) {
        GTEST_SKIP() << "Freedoom WADs not installed";
    }
    int64_t dm_more = 0;
    for (const auto& wad : wads) {
        for (const auto& lm : wad.maps) {
            const std::string* things = lvtest::lump(lm.lumps, "THINGS");
            ASSERT_NE(things, nullptr) << lm.name;
            auto in = MapIn::create(lm.map, lm.lumps, lm.udmf);
            ASSERT_TRUE(in) << lm.name << ": " << in.error();
            for (bool dm : {false, true}) {
                Extras extras;
                Opts opts;
                opts.deathmatch = dm;
                Ctx ctx;
                ctx.scenery = true;
                auto out = build_level(lm.name, *in, extras, opts, ctx);
                ASSERT_TRUE(out) << lm.name << ": " << out.error();
                Counts got;
                // Object types are 0 for monsters, 1 for scenery, 2 for items and 3 for player
                // starts; each comparison adds 0 or 1.
                for (const Obj& o : out->builder.objects) {
                    got.monsters += o.type == 0;
                    got.items += o.type == 2;
                    got.scenery += o.type == 1;
                    got.starts += o.type == 3;
                }
                got.items -= static_cast<int64_t>(out->keys.size()); // keys are counted apart
                const Counts want = things_lump_counts(*things, dm);
                const std::string at = wad.path + " " + lm.name + (dm ? " deathmatch" : "");
                EXPECT_EQ(got.monsters, want.monsters) << at;
                EXPECT_EQ(got.items, want.items) << at;
                EXPECT_EQ(got.scenery, want.scenery) << at;
                EXPECT_EQ(got.starts, want.starts) << at;
                EXPECT_EQ(out->starts, want.starts) << at;
                EXPECT_GE(out->starts, 1) << at;
                EXPECT_EQ(out->builder.entry_flags, dm ? 6 : 1) << at;
                // The statistics say the same.
                ASSERT_GE(out->stats.size(), 10u) << at;
                EXPECT_EQ(out->stats[8], (std::pair<std::string, int64_t>{"monsters", want.monsters})) << at;
                EXPECT_EQ(out->stats[9], (std::pair<std::string, int64_t>{"items", want.items})) << at;
                if (dm) {
                    // Without deathmatch the lump counts at most one start, so this adds up what
                    // deathmatch brings. One map may bring none; only the sum over all maps must
                    // be positive.
                    dm_more += out->starts - things_lump_counts(*things, false).starts;
                }
            }
        }
    }
    EXPECT_GT(dm_more, 0); // deathmatch places the deathmatch starts
}
