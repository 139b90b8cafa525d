// Level conversion: platforms, teleports and exits, switches and walk-over
// lines with the ACS output, and the button count, on hand-made tables and
// on Freedoom's maps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "conv/level/steps.h"
#include "conv/tables.h"
#include "level_steps.h"

using namespace conv::level;
using conv::mapbuild::Perm;

namespace {

// ---- platforms ---------------------------------------------------------------------

TEST(LevelPlatforms, FlagTableRowsAreBitsInOrder) {
    // The engine's names in its order: flag i is bit 2^i.
    const char* names[] = {"InitiallyActive",
                           "InitiallyExtended",
                           "DeactivatesAtEachLevel",
                           "DeactivatesAtInitialLevel",
                           "ActivatesAdjacentWhenDeactivating",
                           "ExtendsFloorToCeiling",
                           "ComesFromFloor",
                           "ComesFromCeiling",
                           "CausesDamage",
                           "DoesNotActivateParent",
                           "ActivatesOnlyOnce",
                           "ActivatesLight",
                           "DeactivatesLight",
                           "IsPlayerControllable",
                           "IsMonsterControllable",
                           "ReversesDirectionWhenObstructed",
                           "CannotBeExternallyDeactivated",
                           "UsesNativePolygonHeights",
                           "DelaysBeforeActivation",
                           "ActivatesAdjacentWhenActivating",
                           "DeactivatesAdjacentWhenActivating",
                           "DeactivatesAdjacentWhenDeactivating",
                           "ContractsSlower",
                           "ActivatesAdjacentAtEachLevel",
                           "IsLocked",
                           "IsSecret",
                           "IsDoor"};
    // The sizes are asserted first because the loop indexes names by the row number. A table that
    // is longer than the list would read past its end.
    const auto& rows = conv::tables::PLATFORM_FLAGS;
    ASSERT_EQ(rows.size(), std::size(names));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, names[i]);
        // A row's position fixes its value, so a row inserted in the middle would shift every
        // later flag. IsDoor is row 26 and must be 1 << 26 = 0x4000000, the top bit of the door
        // masks used further down.
        EXPECT_EQ(rows[i].bit, int64_t{1} << i) << names[i];
        // The lookup by name must agree with the table row, since other tests here pick out a bit
        // with platform_flag instead of a hex mask.
        EXPECT_EQ(platform_flag(names[i]), int64_t{1} << i) << names[i];
    }
}

// One row of the platform table test: what the earlier steps recorded for sector 0, and the
// platform that must come out of it. The counts are for one piece of the sector; the test makes
// two pieces and doubles them.
struct PlatformCase {
    const char* what;
    double scale;
    std::function<void(Work&)> setup; // fills the tables of the earlier steps for sector 0
    // When false, no platform may be made at all, and the fields after it are not looked at.
    bool platform;
    conv::mapbuild::PlatformSpec want; // heights in Doom units, converted below
    int64_t doors, lifts, movers;
};

// Each case starts from a fresh level, fills only the tables it names, and runs the platform step
// alone. The speeds are for scale 16: a mover speed of 1.0 gives 19 and 2.0 gives 37, which fits
// 35 Doom ticks a second turned into 30 engine ticks, 1 * 16 * 35 / 30 = 18.67 and twice that,
// rounded.
TEST(LevelPlatforms, EachKindOfSector) {
    // Both masks hold IsDoor, ActivatesAdjacentWhenActivating, ReversesDirectionWhenObstructed,
    // IsPlayerControllable, DoesNotActivateParent, ComesFromCeiling, ExtendsFloorToCeiling and
    // InitiallyExtended. They differ in where the door stops: a raising door adds 0x8,
    // DeactivatesAtInitialLevel, so it comes back first, while an opening door adds 0x4,
    // DeactivatesAtEachLevel, and stays where it arrived.
    const int64_t door_raise = 0x408A2A2 | 0x8, door_open = 0x408A2A2 | 0x4;
    // clang-format off
    const PlatformCase cases[] = {
        {"raise door", 16, [](Work& w) { w.door_actions.set(0, DoorAction::raise); }, true,
         {0, 37, 120, 0, 128, door_raise, 0}, 1, 0, 0},
        {"fast open door, monsters use it, tagged", 16,
         [](Work& w) {
             w.door_actions.set(0, DoorAction::open_fast);
             // Being in this set adds only 0x4000, IsMonsterControllable. The lift mask 0xC6248
             // already contains that bit, so lifts need no such entry.
             w.monster_doors.insert(0);
             // The door's tag is taken as it stands: 4 in the table is 4 on the platform. A lift
             // is different, as its sector tag first goes through the tag numbering.
             w.door_tags[0] = 4;
         },
         true, {0, 149, 120, 0, 128, door_open | 0x4000, 4}, 1, 0, 0},
        // Doors are tested before lifts.
        {"door that is also a lift", 16,
         [](Work& w) {
             // With both tables filled, the result is the plain door: door speed, door delay and
             // door flags, and no lift is counted.
             w.door_actions.set(0, DoorAction::raise);
             w.lift_sectors.insert(0);
         },
         true, {0, 37, 120, 0, 128, door_raise, 0}, 1, 0, 0},
        // Too slow a door or lift would never move: at least 1.
        {"door at a tiny scale", 0.1, [](Work& w) { w.door_actions.set(0, DoorAction::raise); }, true,
         {0, 1, 120, 0, 128, door_raise, 0}, 1, 0, 0},
        {"lift, tag 5 numbered", 16,
         [](Work& w) {
             // Tag numbers are handed out from 1 in the order in which keys are first seen. Tag 9
             // is registered first and becomes 1, tag 5 becomes 2, and so the platform carries 2
             // and not the Doom tag 5.
             w.sectors[0].tag = 5;
             w.lift_sectors.insert(0);
             w.lift_low[0] = -32;
             mtag(w.tag_numbers, TK{0, 9});
             mtag(w.tag_numbers, TK{0, 5});
         },
         true, {3, 75, 90, -32, 0, 0xC6248, 2}, 0, 1, 0},
        {"lift, tag 5 never numbered", 16,
         [](Work& w) {
             // Here no number was given to tag 5 beforehand. The platform step only looks numbers
             // up and does not hand out new ones, so the platform gets tag 0.
             w.sectors[0].tag = 5;
             w.lift_sectors.insert(0);
             w.lift_low[0] = -32;
         },
         true, {3, 75, 90, -32, 0, 0xC6248, 0}, 0, 1, 0},
        {"lift at a tiny scale", 0.1,
         [](Work& w) {
             w.lift_sectors.insert(0);
             w.lift_low[0] = -32;
         },
         true, {3, 1, 90, -32, 0, 0xC6248, 0}, 0, 1, 0},
        {"floor mover speed 1, extended", 16,
         [](Work& w) { w.sector_movers[0] = MoverRec{"floor", 8, 64, true, 1.0, 3}; }, true,
         {3, 19, 0, 8, 64, 0x40 | 0x4 | 0x400 | 0x2, 3}, 0, 0, 1},
        {"floor mover driven back", 16,
         [](Work& w) {
             // Compared with the floor case before it, the false extended field drops 0x2,
             // InitiallyExtended, and the entry in repeat_movers drops 0x400, ActivatesOnlyOnce,
             // so that the floor can be sent back. The low and high heights stay 8 and 64.
             w.sector_movers[0] = MoverRec{"floor", 8, 64, false, 2.0, 3};
             w.repeat_movers.insert(0);
         },
         true, {3, 37, 0, 8, 64, 0x40 | 0x4, 3}, 0, 0, 1},
        {"mover of speed 0", 16, [](Work& w) { w.sector_movers[0] = MoverRec{"ceiling", 8, 64, false, 0, 0}; },
         true, {0, 1, 0, 8, 64, 0x80 | 0x4 | 0x400, 0}, 0, 0, 1},
        {"very fast ceiling", 16,
         [](Work& w) { w.sector_movers[0] = MoverRec{"ceiling", 8, 64, false, 1e9, 0}; }, true,
         {0, 32767, 0, 8, 64, 0x80 | 0x4 | 0x400, 0}, 0, 0, 1},
        {"both surfaces, driven back", 16,
         [](Work& w) {
             // A mover of both surfaces carries ComesFromFloor and ComesFromCeiling together.
             // Unlike a lone floor, it keeps 0x400, ActivatesOnlyOnce, even though the sector is
             // in repeat_movers.
             w.sector_movers[0] = MoverRec{"both", 8, 64, false, 1.0, 1};
             w.repeat_movers.insert(0);
         },
         true, {0, 19, 0, 8, 64, 0x40 | 0x80 | 0x400 | 0x4, 1}, 0, 0, 1},
        {"perpetual", 16, [](Work& w) { w.sector_movers[0] = MoverRec{"perpetual", 8, 64, true, 1.0, 2}; },
         true, {3, 19, 90, 8, 64, 0x40 | 0x2, 2}, 0, 0, 1},
        {"crusher closes to the open ceiling", 16,
         [](Work& w) { w.sector_movers[0] = MoverRec{"crusher", 8, 64, true, 1.0, 2}; }, true,
         {0, 19, 15, 8, 128, 0x80 | 0x100, 2}, 0, 0, 1},
        {"plain sector", 16, [](Work&) {}, false, {}, 0, 0, 0},
    };
    // clang-format on
    for (const PlatformCase& c : cases) {
        // A new level for each case keeps the tables and counters of one case out of the next. The
        // scale has to be set before start, which makes the Work that the step reads.
        auto l = lvtest::two_room_level();
        l->opts.scale = c.scale;
        Work& w = l->start();
        c.setup(w);
        // The returned index is the piece's entry in the builder's polygon list. The platform
        // refers back to it through source.
        const size_t p = l->piece(0, lvtest::left_room());
        l->piece(0, lvtest::left_room()); // a second piece of the sector gets its own platform
        ASSERT_TRUE(platforms(w));
        const auto& ps = w.out.builder.platforms;
        // A sector with no door, lift or mover entry must leave the platform list empty. The rest
        // of the checks would index into that empty list, so the case ends here.
        if (!c.platform) {
            EXPECT_TRUE(ps.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(ps.size(), 2u) << c.what;
        const auto& got = ps[0];
        EXPECT_EQ(got.source, p) << c.what;
        // At this stage a platform is tied to its piece by source alone, and the polygon field is
        // still unset.
        EXPECT_FALSE(got.polygon) << c.what;
        EXPECT_EQ(got.type, c.want.type) << c.what;
        EXPECT_EQ(got.speed, c.want.speed) << c.what;
        EXPECT_EQ(got.delay, c.want.delay) << c.what;
        EXPECT_EQ(got.flags, c.want.flags) << c.what;
        EXPECT_EQ(got.tag, c.want.tag) << c.what;
        // EXPECT_EQ compares doubles exactly, so the expected value must be computed with the same
        // operations in the same order. For the raising door at scale 16, the top at 128 gives
        // (128 - 64) * 16 / 1024 = 1.0 and the bottom at 0 gives -1.0.
        EXPECT_EQ(got.min_height, (c.want.min_height - 64) * c.scale / 1024) << c.what;
        EXPECT_EQ(got.max_height, (c.want.max_height - 64) * c.scale / 1024) << c.what;
        EXPECT_EQ(ps[1].source, p + 1) << c.what;
        // The counters go up once for each piece and not for each sector, so one door sector cut
        // into two pieces counts as two doors.
        EXPECT_EQ(w.door_count, 2 * c.doors) << c.what;
        EXPECT_EQ(w.lift_count, 2 * c.lifts) << c.what;
        EXPECT_EQ(w.mover_count, 2 * c.movers) << c.what;
    }
}

// The door step also writes to the polygon itself: its door group is the number of the Doom
// sector, which lets pieces of one door be recognised as belonging together, and its lock is
// copied from door_locks. A piece of a sector that is no door must keep both fields unset.
TEST(LevelPlatforms, DoorGroupAndLock) {
    auto l = lvtest::two_room_level();
    Work& w = l->start();
    w.door_actions.set(1, DoorAction::raise);
    w.door_locks[1] = "blue";
    const size_t plain = l->piece(0, lvtest::left_room());
    const size_t door = l->piece(1, lvtest::right_room());
    ASSERT_TRUE(platforms(w));
    const auto& polys = w.out.builder.polygons;
    EXPECT_EQ(polys[door].door, 1);
    EXPECT_EQ(polys[door].lock, "blue");
    EXPECT_FALSE(polys[plain].door);
    EXPECT_FALSE(polys[plain].lock);
}

// A sector that belongs to a polyobject is decided before the door table is looked at. A movable
// one becomes a platform with its own flags, and a spinner gets no platform, although the same
// sector also has a door action.
TEST(LevelPlatforms, Polyobjects) {
    for (int kind = 0; kind < 3; ++kind) { // 0 movable, 1 movable crusher, 2 spinner
        auto l = lvtest::two_room_level();
        doommap::Poly po;
        po.number = 7;
        po.crush = kind == 1;
        l->map.polys = {po};
        Work& w = l->start();
        // The last field says whether the polyobject can move. It is false only for the spinner.
        w.po_sectors.set(0, PolySector{0, 7, kind != 2});
        // The platform's tag comes from this map by polyobject number, 7 to 3, and not from the
        // sector's own tag.
        w.po_tag_map.set(7, 3);
        w.door_actions.set(0, DoorAction::raise); // never a door
        l->piece(0, lvtest::left_room());
        ASSERT_TRUE(platforms(w));
        const auto& ps = w.out.builder.platforms;
        if (kind == 2) {
            EXPECT_TRUE(ps.empty());
            continue;
        }
        ASSERT_EQ(ps.size(), 1u);
        EXPECT_EQ(ps[0].speed, 37);
        EXPECT_EQ(ps[0].delay, 0);
        // The common part is IsDoor, ComesFromCeiling, ExtendsFloorToCeiling,
        // DeactivatesAtEachLevel and InitiallyExtended. Then exactly one of two bits is added: a
        // crusher gets 0x100, CausesDamage, and any other gets 0x8000,
        // ReversesDirectionWhenObstructed.
        EXPECT_EQ(ps[0].flags, 0x40000A6 | (kind == 1 ? 0x100 : 0x8000));
        EXPECT_EQ(ps[0].tag, 3);
        EXPECT_EQ(ps[0].max_height, 1.0);
        // The IsDoor bit in the flags does not make it count as a door: the counter covers only
        // sectors handled through door_actions.
        EXPECT_EQ(w.door_count, 0);
    }
}

// ---- teleports and exits ---------------------------------------------------------

TEST(LevelTeleports, RingTouches) {
    const planar::Ring ring = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    struct Row {
        std::pair<double, double> a, b;
        bool touches;
    };
    // clang-format off
    const Row rows[] = {
        {{0, -3}, {100, -3}, true},       // 3 units off the bottom edge
        {{0, -3.01}, {100, -3.01}, false},
        {{3, 0}, {97, 0}, true},          // the edge's ends 3 past the segment
        {{3.01, 0}, {97, 0}, false},
        {{100, 100}, {100, 0}, true},     // either direction
        {{0, 0}, {0.9, 0}, false},        // shorter than one unit
        {{-50, 50}, {150, 50}, false},    // across the ring, along no edge
    };
    // clang-format on
    for (const Row& r : rows) {
        EXPECT_EQ(ring_touches(ring, r.a, r.b), r.touches) << r.a.first << "," << r.a.second;
    }
    // A ring without points has no edge to compare, so the answer is false and nothing is read
    // from it.
    EXPECT_FALSE(ring_touches({}, {0, 0}, {10, 0}));
}

// The results fit counting the edges crossed to the right of the point, where an odd count means
// inside. For (50, 50) only the edge at x = 100 counts. The uneven treatment of borders matters: a
// point on an upright edge shared by two pieces lies in the right one and not in the left one, so
// it is never claimed twice.
TEST(LevelTeleports, RingContains) {
    const planar::Ring ring = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    EXPECT_TRUE(ring_contains(ring, 50, 50));
    EXPECT_FALSE(ring_contains(ring, 150, 50));
    EXPECT_FALSE(ring_contains(ring, 100, 50)); // on the right edge: not left of the crossing
    EXPECT_TRUE(ring_contains(ring, 0, 50));    // on the left edge
    EXPECT_FALSE(ring_contains(ring, 50, 0));   // an end on the point's y is not below it
}

// The two rooms with a line special on the middle line (front: right room,
// back: left room) and a teleport destination in the right room.
std::unique_ptr<lvtest::StepLevel> special_rooms(int64_t special, bool destination = true) {
    // The special and the tags must be in the map before the caller runs start. Line tag 3 matches
    // the tag of sector 1, so the right room is the target, and a thing of type 14 there is the
    // teleport destination. Without that thing the tag still matches, but there is nowhere to
    // arrive.
    auto l = lvtest::two_room_level();
    l->map.lines[6].special = special;
    l->map.lines[6].tag = 3;
    l->map.sectors[1].tag = 3;
    if (destination) {
        l->map.things.push_back(doommap::Thing{96, 32, 90, 14, 7});
        l->map.things.push_back(doommap::Thing{100, 40, 180, 14, 7}); // a second one in the room counts not
    }
    return l;
}

// The player's teleport is carried by the piece behind the line, because that is where someone
// crossing from the front ends up. Monsters do not use the piece: they get a row with the line and
// the arrival point. One line therefore gives two separate results, and both are checked.
TEST(LevelTeleports, WalkTeleportMarksTheEnteredSide) {
    auto l = special_rooms(97);
    Work& w = l->start();
    const size_t left = l->piece(0, lvtest::left_room());
    const size_t right = l->piece(1, lvtest::right_room());
    ASSERT_TRUE(teleports_and_exits(w));
    // Destinations are kept by sector number, one for each sector, and the first thing found wins.
    // The second thing at (100, 40) would have given 576 and 384 in the checks below.
    ASSERT_EQ(w.tele_dests.size(), 1u);
    const TeleDest& d = w.tele_dests.at(1);
    // Positions are centred on the level and scaled, and y is mirrored. The thing at (96, 32)
    // becomes (96 - 64) * 16 = 512 and (64 - 32) * 16 = 512.
    EXPECT_EQ(d.x, 32 * 16);
    EXPECT_EQ(d.y, 32 * 16);
    // Mirroring y also mirrors angles, so a facing of 90 becomes 360 - 90 = 270.
    EXPECT_EQ(d.facing, 270);
    const auto& polys = w.out.builder.polygons;
    EXPECT_EQ(polys[left].type, 10);
    EXPECT_EQ(polys[left].permutation.kind, Perm::POLY);
    // The permutation names the piece that contains the destination, by its entry. It is marked as
    // a polygon reference and not as a plain value, unlike the level number of an exit.
    EXPECT_EQ(polys[left].permutation.value, static_cast<int64_t>(right));
    EXPECT_FALSE(polys[right].type); // the destination is never a teleporter
    EXPECT_EQ(w.teleport_count, 1);

    ASSERT_EQ(w.out.monster_teles.size(), 1u);
    // Monster rows are in world units, which are the internal ones divided by 1024: the line's
    // ends at y 1024 and -1024 become 1.0 and -1.0, and the destination at 512 becomes 0.5.
    const MonsterTele& m = w.out.monster_teles[0];
    EXPECT_EQ(m.x1, 0.0);
    EXPECT_EQ(m.y1, 1.0);
    EXPECT_EQ(m.x2, 0.0);
    EXPECT_EQ(m.y2, -1.0);
    EXPECT_EQ(m.dx, 0.5);
    EXPECT_EQ(m.dy, 0.5);
    EXPECT_EQ(m.facing, 270);
    EXPECT_EQ(m.side, 1);
    EXPECT_FALSE(m.once);
}

// Each row takes away one thing that a mark needs. The last column shows that the two results are
// independent: as long as a destination exists, the monster row is written even where no polygon
// can be marked.
TEST(LevelTeleports, LinesThatMarkNothing) {
    struct Row {
        const char* what;
        int64_t special;
        bool destination, platform_on_left, one_sided;
        size_t monster_rows;
    };
    // clang-format off
    const Row rows[] = {
        {"no destination thing", 39, false, false, false, 0},
        {"a platform on the entered side", 97, true, true, false, 1},
        {"one-sided teleport line", 39, true, false, true, 1},
        {"monster-only teleport", 125, true, false, false, 1},
        {"switch exit", 11, true, false, false, 0},
    };
    // clang-format on
    for (const Row& r : rows) {
        auto l = special_rooms(r.special, r.destination);
        if (r.one_sided) {
            l->map.lines[6].back = doommap::NO_SIDE;
        }
        // An exit target is set so that the switch exit case means something. Without a target no
        // exit is marked anyway, and the row would pass for the wrong reason.
        l->opts.exits.normal = 2;
        Work& w = l->start();
        const size_t left = l->piece(0, lvtest::left_room());
        l->piece(1, lvtest::right_room());
        if (r.platform_on_left) {
            // A polygon has one type, so a piece that is already a platform must not be turned
            // into a teleporter. The platform has to be added before the step runs for this to be
            // seen.
            w.out.builder.platform(left, {});
        }
        ASSERT_TRUE(teleports_and_exits(w));
        for (const auto& p : w.out.builder.polygons) {
            EXPECT_FALSE(p.type) << r.what;
        }
        EXPECT_EQ(w.teleport_count + w.exit_count, 0) << r.what;
        EXPECT_EQ(w.out.monster_teles.size(), r.monster_rows) << r.what;
    }
}

// The thing lies at (512, 512) in internal units and this right piece starts at 600, so no ring
// contains it. With no piece to point at, no teleporter can be marked, while the monster row needs
// only the coordinates.
TEST(LevelTeleports, DestinationOutsideEveryPiece) {
    auto l = special_rooms(97);
    Work& w = l->start();
    l->piece(0, lvtest::left_room());
    l->piece(1, {{600, 600}, {1024, 600}, {1024, 1024}, {600, 1024}}); // misses the thing
    ASSERT_TRUE(teleports_and_exits(w));
    EXPECT_EQ(w.teleport_count, 0);
    EXPECT_EQ(w.out.monster_teles.size(), 1u); // monsters still teleport
}

// Walk-over exits mark the piece behind the line, where the player arrives. The specials 197 and
// 198 mark the piece in front of it, where the player stands when using them. Normal and secret
// exits each read their own target level, and neither falls back to the other when its own is
// unset.
TEST(LevelTeleports, Exits) {
    struct Row {
        int64_t special;
        std::optional<int64_t> normal, secret;
        std::optional<int64_t> level; // marked with this level, or nothing
    };
    // clang-format off
    const Row rows[] = {
        {52, 4, 9, 4}, {124, 4, 9, 9}, {124, 4, std::nullopt, std::nullopt}, {52, std::nullopt, 9, std::nullopt},
        {197, 4, 9, std::nullopt}, // front side: the right room
        {198, 4, 9, std::nullopt},
    };
    // clang-format on
    for (const Row& r : rows) {
        auto l = special_rooms(r.special, false);
        l->opts.exits.normal = r.normal;
        l->opts.exits.secret = r.secret;
        Work& w = l->start();
        const size_t left = l->piece(0, lvtest::left_room());
        // This piece belongs to the same sector as the marked one. It must stay unmarked, since
        // marking goes by the edge along the line and not by the sector.
        const size_t left2 = l->piece(0, {{-1024, -1024}, {-512, -1024}, {-512, 0}}); // off the line
        const size_t right = l->piece(1, lvtest::right_room());
        ASSERT_TRUE(teleports_and_exits(w));
        const auto& polys = w.out.builder.polygons;
        EXPECT_FALSE(polys[left2].type) << r.special;
        const bool front = r.special == 197 || r.special == 198;
        const auto& marked = polys[front ? right : left];
        const auto& other = polys[front ? left : right];
        EXPECT_FALSE(other.type) << r.special;
        // The level column is not used for the two front-side specials. Their expected level is
        // read from the row's targets: 197 gives normal, 4, and 198 gives secret, 9.
        const std::optional<int64_t> want = front ? (r.special == 197 ? r.normal : r.secret) : r.level;
        if (want) {
            EXPECT_EQ(marked.type, 18) << r.special;
            // The permutation is the level number itself, so it must not be of the kind that
            // refers to a polygon.
            EXPECT_EQ(marked.permutation.kind, Perm::VALUE) << r.special;
            EXPECT_EQ(marked.permutation.value, *want) << r.special;
            EXPECT_EQ(w.exit_count, 1) << r.special;
        } else {
            EXPECT_FALSE(marked.type) << r.special;
            EXPECT_EQ(w.exit_count, 0) << r.special;
        }
    }
}

// The teleport and exit step also chooses the switch bitmap for the wall collection. The switch
// step uses that choice, so it has to run afterwards. A collection without an entry leaves the
// bitmap unset, and then no panels are made.
TEST(LevelTeleports, SwitchBitmapOfTheWallCollection) {
    // clang-format off
    const std::pair<int64_t, std::optional<int64_t>> rows[] = {
        {17, 6}, {18, 15}, {19, 26}, {20, 48}, {21, 37}, {22, std::nullopt}};
    // clang-format on
    for (const auto& [collection, bitmap] : rows) {
        auto l = lvtest::two_room_level();
        l->opts.collection = collection;
        Work& w = l->start();
        ASSERT_TRUE(teleports_and_exits(w));
        EXPECT_EQ(w.switch_bitmap, bitmap) << collection;
    }
}

// ---- switches and walk-over lines -----------------------------------------------------

struct ActCase {
    const char* what;
    LineAction action;
    int64_t collection;
    bool one_sided;
    bool useback;
    // Expected record fields and counts.
    std::string letter;
    // used and walk tell whether the record carries the line's ends for that kind of trigger.
    // panel tells whether a control panel is added to the wall.
    bool once, used, walk, panel;
    int64_t switches, walks;
};

// The geometry follows the letter: S and G lines get used, W lines get walk, and D lines get
// neither. A one-sided line cannot be crossed, so it gets no walk. An exit stays repeatable even
// from W1, and a teleport without a destination leaves a record with an empty letter, which keeps
// the place of later records in the list.
TEST(LevelSwitches, RecordsGeometryAndPanels) {
    // clang-format off
    const ActCase cases[] = {
        {"switch once", {"S1", act::Tag{TK{0, 3}}, 6, std::nullopt}, 18, false, false, "S", true, true, false, true,
         1, 0},
        {"switch used from behind", {"SR", act::Tag{TK{0, 3}}, 6, "red"}, 18, false, true, "S", false, true, false,
         true, 1, 0},
        {"gun line", {"G1", act::Tag{TK{0, 3}}, 6, std::nullopt}, 18, false, false, "G", true, true, false, true, 1,
         0},
        {"switch without a switch texture", {"S1", act::Tag{TK{0, 3}}, 6, std::nullopt}, 22, false, false, "S", true,
         true, false, false, 0, 0},
        {"walk-over line", {"W1", act::Tag{TK{0, 3}}, 6, std::nullopt}, 18, false, false, "W", true, false, true,
         false, 0, 1},
        {"one-sided walk-over line", {"WR", act::Tag{TK{0, 3}}, 6, std::nullopt}, 18, true, false, "W", false, false,
         false, false, 0, 0},
        {"exit from a walk-over line", {"W1", act::Exit{5}, 6, std::nullopt}, 18, false, false, "W", false, false,
         true, false, 0, 1},
        {"teleport without destination", {"W1", act::Teleport{8}, 6, std::nullopt}, 18, false, false, "", true,
         false, false, false, 0, 0},
        {"manual door", {"DR", act::Tag{TK{1, 0}}, 6, std::nullopt}, 18, false, false, "D", false, false, false,
         false, 0, 0},
    };
    // clang-format on
    for (const ActCase& c : cases) {
        auto l = lvtest::two_room_level();
        l->opts.collection = c.collection;
        if (c.one_sided) {
            l->map.lines[6].back = doommap::NO_SIDE;
        }
        if (c.useback) {
            l->map.useback_lines = {6};
        }
        Work& w = l->start();
        ASSERT_TRUE(teleports_and_exits(w));
        // The action under test comes second on purpose, so that a panel that always pointed to
        // record 0 would be noticed. The first action adds no panel and changes neither counter.
        w.line_actions = {LineAction{"W1", act::Special{{1, 2}, 80}, 0, std::nullopt}, c.action};
        ASSERT_TRUE(switches_and_acs(w));
        // There is one record for each action, in the same order, including those that do nothing.
        // Panels refer to records by index, so dropping one would shift the rest.
        ASSERT_EQ(w.out.acts.size(), 2u) << c.what;
        const ActionRec& r = w.out.acts[1];
        EXPECT_EQ(r.letter, c.letter) << c.what;
        EXPECT_EQ(r.key, c.action.key) << c.what;
        EXPECT_EQ(r.line, 6) << c.what;
        EXPECT_EQ(r.once, c.once) << c.what;
        EXPECT_EQ(r.used.has_value(), c.used) << c.what;
        EXPECT_EQ(r.walk.has_value(), c.walk) << c.what;
        if (c.used) {
            // The ends are in world units and in the line's own direction, from y = 1 to y = -1.
            // Reversing them would swap front and back.
            EXPECT_EQ(*r.used, (std::array<double, 4>{0, 1, 0, -1})) << c.what;
            EXPECT_EQ(r.ub, c.useback) << c.what;
        } else {
            EXPECT_FALSE(r.ub) << c.what;
        }
        if (c.walk) {
            EXPECT_EQ(*r.walk, (std::array<double, 4>{0, 1, 0, -1})) << c.what;
        }
        const auto& fs = w.out.builder.features;
        ASSERT_EQ(fs.size(), c.panel ? 1u : 0u) << c.what;
        if (c.panel) {
            const auto& f = fs[0];
            EXPECT_EQ(f.kind, "panel");
            EXPECT_EQ(f.act, 1); // the record's index in the action list
            ASSERT_TRUE(f.probe);
            // The probe shows which side of the wall the panel belongs to: 4 * 16 / 1024 = 0.0625
            // from the middle of the line. It stays on the front side even for a switch that is
            // used from behind, as that case passes the same check.
            EXPECT_EQ(f.probe->first, 4.0 * 16 / 1024); // 4 units in front, in the right room
            EXPECT_EQ(f.probe->second, 0.0);
            EXPECT_EQ(f.tolerance, 36.0); // 1.5 * round(1.5 * 16)
            // The collection number sits above the low eight bits, and the bitmap part is 0 here:
            // 18 * 256 = 4608.
            EXPECT_EQ(f.texture.shape, 18 * 256);
            EXPECT_EQ(f.texture.transfer, 0);
            EXPECT_FALSE(f.texture.x_offset);
            EXPECT_EQ(f.bitmap, 15); // the control panel type
            EXPECT_EQ(f.permutation, 0);
            EXPECT_EQ(f.x1, 0);
            // Feature coordinates are internal units, 1024 to a world unit, unlike the record's
            // own ends, which are 1 and -1 for the same line.
            EXPECT_EQ(f.y1, 1024);
            EXPECT_EQ(f.y2, -1024);
        }
        // The switch counter follows the panels and not the records: the switch without a texture
        // has its geometry but counts as 0.
        EXPECT_EQ(w.switch_count, c.switches) << c.what;
        EXPECT_EQ(w.walk_count, c.walks) << c.what;
    }
}

// Each kind of action fills its own field of the record. The list holds one of each kind, so the
// checks can also show that fields of other kinds stay unset or 0.
TEST(LevelSwitches, ActionData) {
    auto l = special_rooms(0);
    Work& w = l->start();
    ASSERT_TRUE(teleports_and_exits(w));
    mtag(w.tag_numbers, TK{0, 9});
    w.line_moves[2] = {{1, "x"}, {0, std::nullopt}};
    w.line_actions = {
        {"S1", act::Tag{TK{0, 9}}, 2, std::nullopt}, // numbered before
        {"SR", act::Tag{TK{0, 4}}, 3, std::nullopt}, // numbered here, no moves
        {"W1", act::Teleport{3}, 6, std::nullopt},   // destination in sector 1
        {"S1", act::Script{{1, 2}, std::string("OPEN"), true}, 6, std::nullopt},
        {"G1", act::Special{{5, 6, 7}, 80}, 6, std::nullopt},
        {"WR", act::Polyobject{{9}, 2}, 6, std::nullopt},
        {"W1", act::Exit{12}, 6, std::nullopt},
    };
    ASSERT_TRUE(switches_and_acs(w));
    const auto& a = w.out.acts;
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[0].tag, 1);
    ASSERT_TRUE(a[0].moves);
    EXPECT_EQ(a[0].moves->size(), 2u);
    EXPECT_EQ((*a[0].moves)[0], (std::pair<int64_t, std::optional<std::string>>{1, "x"}));
    // Tag 9 already held number 1, so the unseen tag 4 receives the next one, 2. Unlike the
    // platform step, this step does hand out new numbers.
    EXPECT_EQ(a[1].tag, 2);
    EXPECT_FALSE(a[1].moves);
    ASSERT_TRUE(a[2].tele);
    EXPECT_EQ(a[2].tele->x, 0.5);
    EXPECT_EQ(a[2].tele->y, 0.5);
    EXPECT_EQ(a[2].tele->facing, 270);
    // A teleport carries its destination directly and uses no tag number, so 0 stands for none.
    EXPECT_EQ(a[2].tag, 0);
    ASSERT_TRUE(a[3].acs);
    EXPECT_EQ(a[3].acs->args, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(a[3].acs->script, doommap::Script(std::string("OPEN")));
    EXPECT_TRUE(a[3].acs->always);
    // The special's number comes first and its arguments follow, in order. The polyobject record
    // below is laid out the same way: 2 and then 9.
    EXPECT_EQ(a[4].sp, (std::vector<int64_t>{80, 5, 6, 7}));
    EXPECT_EQ(a[5].po, (std::vector<int64_t>{2, 9}));
    EXPECT_EQ(a[6].exit, 12);
    EXPECT_FALSE(a[6].once);
    EXPECT_FALSE(w.out.acs); // no ACS modules
}

// ---- ACS output ---------------------------------------------------------------------

TEST(LevelAcs, TablesOfAMapWithScripts) {
    auto l = special_rooms(0);
    l->map.sectors[1].floor_h = 32;
    l->map.acs_things = {doommap::AcsThing{96, 64, int64_t{5}, {1}, 11, 3001},
                         doommap::AcsThing{32, 64, std::string("X"), {}, 12, 2001},
                         doommap::AcsThing{32, 64, int64_t{6}, {}, 13, 4000}};
    l->map.tid_spots = {{11, doommap::Spot{96, 64, 8, 90, 10}}, {12, doommap::Spot{500, 500, 8, 0, 0}}};
    // The ACS tables are written only when this optional has a value, even an empty one. The test
    // before this leaves it unset and gets no ACS output.
    l->extras.acs_calls.emplace();
    // Thing type 4000 is not one of Doom's, so only this entry makes it a monster and sets its
    // death flag below.
    l->extras.monster_kinds[4000] = 3;
    l->opts.exits.normal = 1;
    l->opts.exits.levels = {{"MAP01", 0}, {"MAP02", 1}};
    Work& w = l->start();
    // Keys of different kinds share one sequence of numbers: Doom tag 3 takes 1 and the polyobject
    // group takes 2. Tag 8 is first met in the switch step and takes 3, so the tag table skips 2.
    mtag(w.tag_numbers, TK{0, 3});
    mtag(w.tag_numbers, TK{2, 7}); // a polyobject group is no Doom tag
    ASSERT_TRUE(teleports_and_exits(w));
    w.line_actions = {{"S1", act::Tag{TK{0, 8}}, 6, std::nullopt}};
    ASSERT_TRUE(switches_and_acs(w));
    ASSERT_TRUE(w.out.acs);
    const AcsOut& a = *w.out.acs;
    EXPECT_EQ(a.exits.normal, 1);
    EXPECT_EQ(a.exits.levels.size(), 2u);
    // Tag 8 was numbered by the switch record before the tags were taken.
    EXPECT_EQ(a.tags, (std::vector<std::pair<int64_t, int64_t>>{{3, 1}, {8, 3}}));
    ASSERT_EQ(a.things.size(), 3u);
    EXPECT_TRUE(a.things[0].death);
    EXPECT_FALSE(a.things[1].death);
    EXPECT_TRUE(a.things[2].death); // a mod monster
    EXPECT_EQ(a.things[0].x, 0.5);
    EXPECT_EQ(a.things[0].y, 0.0);
    EXPECT_EQ(a.things[0].tid, 11);
    ASSERT_EQ(a.tids.size(), 2u);
    // A spot's height is relative to its floor: 32 + 8 = 40, then (40 - 64) * 16 / 1024 = -0.375.
    EXPECT_EQ(a.tids[0].z, (32 + 8 - 64) * 16 / 1024.0); // above the floor under it
    EXPECT_EQ(a.tids[0].yaw, 270);
    EXPECT_EQ(a.tids[0].pitch, -10);
    // The spot at (500, 500) lies outside both rooms, but a walk down the node tree always ends in
    // some sector. Here it has the raised floor of 32, so the height is the same as that of the
    // first spot.
    EXPECT_EQ(a.tids[1].z, (32 + 8 - 64) * 16 / 1024.0); // the node tree's sector
    EXPECT_EQ(a.tids[1].yaw, 0);
    // Comparing with 0 also accepts -0.0, which a simple negation of the angle would give. The
    // sign is checked separately so that no "-0" can reach the output.
    EXPECT_FALSE(std::signbit(a.tids[1].yaw));
    EXPECT_EQ(a.spawn_items.size(), 27u);
    EXPECT_EQ(a.spawn_items[0], (std::pair<std::string, int64_t>{"SHOTGUN", 22}));
    EXPECT_TRUE(a.paths.empty());
    EXPECT_TRUE(a.monster_tids.empty());
}

// Makes a path point at height 0 with pitch 0. Travel and hold are in eighths of a second: 8
// becomes 30 ticks and 4 becomes 15.
PathPoint pt(double x, double y, double yaw = 0, int64_t travel = 8, int64_t hold = 0) {
    return PathPoint{x, y, 0, yaw, 0, travel, hold};
}

TEST(LevelAcs, LinearPaths) {
    // Three points are always linear: a row a point, holds before, the last forever.
    auto rows = path_rows({pt(0, 0, 0, 8, 4), pt(1, 0, 350), pt(2, 0, 10)}, false, false);
    // Three points give four rows, because the first point has a hold and a hold takes a row of
    // its own before the travel row. Points without a hold give one row.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].ticks, 15); // hold of half a second
    EXPECT_EQ(rows[1].ticks, 30);
    EXPECT_EQ(rows[2].ticks, 30);
    EXPECT_EQ(rows[3].ticks, 1000000000);
    // Yaws unwrap so that neighbours differ by at most half a turn.
    EXPECT_EQ(rows[1].yaw, 0);
    // 350 follows 0 and is written as -10, so the camera turns 10 degrees back instead of 350
    // forward. The next yaw, 10, is measured from -10 and stays 10.
    EXPECT_EQ(rows[2].yaw, -10);
    EXPECT_EQ(rows[3].yaw, 10);
    auto wrap = path_rows({pt(0, 0, 350), pt(1, 0, 10)}, true, false);
    EXPECT_EQ(wrap[1].yaw, 370);
    // Facing the movement: each point looks at the next, the last as the one before.
    auto face = path_rows({pt(0, 0), pt(0, 1), pt(0, 1), pt(-1, 1)}, true, true);
    // The yaw is the direction to the next point: from (0, 0) to (0, 1) is 90. Point 2 moves
    // towards negative x, which is 180. That is exactly half a turn from the 0 before it, and it
    // comes out as -180.
    EXPECT_EQ(face[0].yaw, 90);
    EXPECT_EQ(face[1].yaw, 0); // followed by a repeated point: keeps its own
    EXPECT_EQ(face[2].yaw, -180);
    EXPECT_EQ(face[3].yaw, -180);
    // A travel time of 0 still lasts a tick.
    EXPECT_EQ(path_rows({pt(0, 0, 0, 0), pt(1, 0)}, true, false)[0].ticks, 1);
    EXPECT_TRUE(path_rows({}, false, false).empty());
}

// With enough points and the linear flag off, the path becomes a curve. The first and last points
// only shape it: the camera runs from point 1 to point 3, which makes two stretches of 24 rows and
// one final row.
TEST(LevelAcs, SplinePath) {
    std::vector<PathPoint> pts = {pt(0, 0), pt(1, 0), pt(2, 1), pt(3, 1), pt(4, 0)};
    auto rows = path_rows(pts, false, false);
    ASSERT_EQ(rows.size(), 24u + 24u + 1u);
    int64_t first = 0, second = 0;
    for (int k = 0; k < 24; ++k) {
        first += rows[static_cast<size_t>(k)].ticks;
        second += rows[static_cast<size_t>(24 + k)].ticks;
        // The 30 ticks of a stretch do not divide evenly by 24, so they are spread as whole ticks:
        // 18 rows of 1 and 6 rows of 2 give 18 + 12 = 30. Rounding each row on its own would make
        // the total drift.
        EXPECT_TRUE(rows[static_cast<size_t>(k)].ticks == 1 || rows[static_cast<size_t>(k)].ticks == 2);
    }
    EXPECT_EQ(first, 30);
    EXPECT_EQ(second, 30);
    EXPECT_EQ(rows[0].x, 1.0); // the curve starts at point 1
    EXPECT_EQ(rows[0].y, 0.0);
    EXPECT_EQ(rows[24].x, 2.0);
    EXPECT_EQ(rows[24].y, 1.0);
    // The middle of a stretch fits a Catmull-Rom curve, (-p0 + 9 * p1 + 9 * p2 - p3) / 16. For x
    // that is (0 + 9 + 18 - 3) / 16 = 1.5, and for y it is (0 + 0 + 9 - 1) / 16 = 0.5.
    EXPECT_EQ(rows[12].x, 1.5);
    EXPECT_EQ(rows[12].y, 0.5);
    EXPECT_EQ(rows.back().x, 3.0);
    EXPECT_EQ(rows.back().ticks, 1000000000);
    pts[1].hold = 8;
    EXPECT_EQ(path_rows(pts, false, false)[0].ticks, 30); // the hold comes first
    // In linear mode the end points are visited too: five points plus one row for the hold just
    // set gives 6.
    EXPECT_EQ(path_rows(pts, true, false).size(), 6u);    // linear by the follower's flag
}

// A path is built from a follower, whose first argument names the start point, and then from point
// to point through the fourth argument. Only a follower that leads to a real path point gets a
// path, so the three candidates here leave one.
TEST(LevelAcs, CameraPathsFromThings) {
    auto l = special_rooms(0);
    // Adds one path point with a travel time of 8 and no hold. A spot and its arguments are two
    // separate entries joined by the tid, and a point needs both.
    auto point = [&](int64_t tid, double x, int64_t next) {
        l->map.tid_spots.emplace_back(tid, doommap::Spot{x, 64, 0, 45, 0});
        l->map.tid_args.emplace_back(tid, doommap::TidArgs{9070, {0, 8, 0, next, 0}});
    };
    point(1, 16, 2);
    point(2, 32, 3);
    point(3, 48, 1); // back to the first: the walk stops there
    l->map.tid_spots.emplace_back(20, doommap::Spot{0, 0, 0, 90, 5});
    l->map.tid_args.emplace_back(20, doommap::TidArgs{9071, {1, 0, 0, 0, 0}});
    l->map.tid_args.emplace_back(21, doommap::TidArgs{9072, {5, 0, 2, 0, 0}}); // a spot, not a point
    l->map.tid_spots.emplace_back(5, doommap::Spot{0, 0, 0, 0, 0});
    l->map.tid_args.emplace_back(5, doommap::TidArgs{1, {}});
    l->map.tid_args.emplace_back(22, doommap::TidArgs{9071, {0, 0, 0, 0, 0}}); // no start point
    l->extras.acs_calls.emplace();
    Work& w = l->start();
    // The switch step can run here without the teleport step, since there are no line actions that
    // would need a switch bitmap or a destination.
    ASSERT_TRUE(switches_and_acs(w));
    const auto& paths = w.out.acs->paths;
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].first, 20);
    const auto& rows = paths[0].second;
    // The points 1, 2 and 3 give one row each. Point 3 leads back to point 1, which was already
    // visited; without that stop the walk would never end.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].x, (16 - 64) * 16 / 1024.0);
    EXPECT_EQ(rows[2].x, (48 - 64) * 16 / 1024.0);
    // The points have an angle of 45, which is ignored here. The follower's own 90 is mirrored to
    // 270, and its pitch of 5 changes sign in the same way.
    EXPECT_EQ(rows[0].yaw, 270); // the follower's angle without its yaw flag
    EXPECT_EQ(rows[0].pitch, -5);
    EXPECT_EQ(rows[0].ticks, 30);
    EXPECT_EQ(rows[2].ticks, 1000000000);
}

// ---- buttons ------------------------------------------------------------------------

TEST(LevelButtons, Triggers) {
    doommap::Synths synths;
    // The one synthesized mover has index 0, so special 0x20000 finds it and 0x20001, one past the
    // end, has no trigger.
    synths.entries.push_back(doommap::Synth{"floor", "+24", "SR", 1.0, 0});
    // clang-format off
    const std::pair<int64_t, std::optional<std::string>> rows[] = {
        {2, "W1"},   {46, "GR"}, {174, "S1"}, {24, "G1"},           // fixed, then the mover table
        {0x20000, "SR"},                                              // a synthesized mover
        {0x3C03, "SR"}, {0x3C07, "DR"},                               // generalized door bits
        {99, "S1"},  {211, "S1"},                                     // one-shot switches
        {0, std::nullopt}, {1, std::nullopt}, {0x20001, std::nullopt}, // nothing, a manual door
    };
    // clang-format on
    for (const auto& [special, trigger] : rows) {
        // In the generalized door specials the low three bits choose the trigger: 0x3C03 ends in
        // 3, a repeatable switch, and 0x3C07 ends in 7, a repeatable door used directly.
        EXPECT_EQ(button_trigger(special, synths), trigger) << special;
    }
}

// One case of the button count. A button is a line with a switch or gun trigger that could do
// something, and it is unwired when no step has given it an effect.
struct ButtonCase {
    const char* what;
    std::vector<std::pair<size_t, int64_t>> specials; // (line, special)
    std::function<void(lvtest::StepLevel&)> setup;    // before the Work exists
    std::function<void(Work&)> tables;                // the earlier steps' tables
    // Unset means that no button was found, in which case no count is written at all, not even a
    // 0.
    std::optional<int64_t> buttons;
    // Pairs of a special and how many buttons have it, in the order in which the specials are
    // first met. Sorting by number would put 24 before 46 and fail the order case.
    std::vector<std::pair<int64_t, int64_t>> unwired;
};

// A line can drop out at two points. Walk-over lines, doors used directly, lines without a front
// side and teleports with nowhere to go are not buttons at all. A switch on a door or a lift, or
// one with a line action, is still counted as a button but is left out of the unwired list.
TEST(LevelButtons, CountAndUnwired) {
    const auto none = [](lvtest::StepLevel&) {};
    const auto nothing = [](Work&) {};
    const auto destination = [](lvtest::StepLevel& l) {
        l.map.sectors[1].tag = 3;
        l.map.things.push_back(doommap::Thing{96, 32, 0, 14, 7});
    };
    // clang-format off
    const ButtonCase cases[] = {
        {"walk-over lines and a manual door", {{6, 88}, {0, 1}}, none, nothing, std::nullopt, {}},
        {"two unsupported floor switches", {{6, 24}, {0, 24}}, none, nothing, 2, {{24, 2}}},
        {"first-seen order", {{0, 46}, {6, 24}, {1, 46}}, none, nothing, 3, {{46, 2}, {24, 1}}},
        {"switch teleport with nowhere to go", {{6, 174}}, none, nothing, std::nullopt, {}},
        {"switch teleport with a destination", {{6, 174}}, destination, nothing, 1, {{174, 1}}},
        {"generalized door used on itself", {{6, 0x3C07}}, none, nothing, std::nullopt, {}},
        {"generalized door switch", {{6, 0x3C03}}, none, nothing, 1, {{0x3C03, 1}}},
        {"switch without a front side", {{6, 24}},
         [](lvtest::StepLevel& l) { l.map.lines[6].front = doommap::NO_SIDE; }, nothing, std::nullopt, {}},
        {"switch on a door", {{6, 24}}, none, [](Work& w) { w.door_actions.set(0, DoorAction::raise); }, 1, {}},
        {"switch on a lift", {{6, 24}}, none, [](Work& w) { w.lift_sectors.insert(0); }, 1, {}},
        {"switch with an action", {{6, 24}, {0, 99}}, none,
         [](Work& w) { w.line_actions = {{"G1", act::Tag{TK{0, 3}}, 6, std::nullopt}}; }, 2, {{99, 1}}},
    };
    // clang-format on
    for (const ButtonCase& c : cases) {
        auto l = lvtest::two_room_level();
        for (const auto& [line, special] : c.specials) {
            l->map.lines[line].special = special;
            l->map.lines[line].tag = 3;
        }
        // The order matters: map changes come before start, and the step tables are filled only
        // after the teleport step has collected the destinations.
        c.setup(*l);
        Work& w = l->start();
        ASSERT_TRUE(teleports_and_exits(w));
        c.tables(w);
        ASSERT_TRUE(unwired_specials(w));
        if (!c.buttons) {
            EXPECT_FALSE(w.buttons) << c.what;
            continue;
        }
        ASSERT_TRUE(w.buttons) << c.what;
        EXPECT_EQ(w.buttons->buttons, *c.buttons) << c.what;
        EXPECT_EQ(w.buttons->unwired.pairs, c.unwired) << c.what;
    }
}

// ---- Freedoom -------------------------------------------------------------------------

const lvtest::Wad* freedoom2(const std::vector<lvtest::Wad>& wads) {
    for (const auto& w : wads) {
        if (w.path.find("freedoom2") != std::string::npos) {
            return &w;
        }
    }
    return nullptr;
}

// Returns a pointer into the WAD's own map list, or null when no map has exactly this name.
const lvtest::LoadedMap* map_named(const lvtest::Wad& wad, const std::string& name) {
    for (const auto& m : wad.maps) {
        if (m.name == name) {
            return &m;
        }
    }
    return nullptr;
}

// Runs the real steps one by one instead of build_level, because the checks need the tables in
// between, such as door_actions and piece_recs, next to the platforms made from them.
TEST(LevelPlatforms, FreedoomMap01DoorsAndLifts) {
    const auto wads = lvtest::freedoom();
    const lvtest::Wad* doom2 = freedoom2(wads);
    if (doom2 == nullptr) {
        GTEST_SKIP() << "freedoom2.wad not installed";
    }
    const lvtest::LoadedMap* lm = map_named(*doom2, "MAP01");
    ASSERT_NE(lm, nullptr);
    auto in = MapIn::create(lm->map, lm->lumps, lm->udmf);
    ASSERT_TRUE(in) << in.error();
    Extras extras;
    Opts opts;
    Ctx ctx;
    Work w("MAP01", *in, extras, opts, ctx);
    // The steps of build_level up to the platforms, in its order.
    w.frame = *frame_of(lm->map, opts.scale, false, false);
    // The speeds expected below, 149, 37 and 75, hold for this scale only.
    ASSERT_EQ(w.frame.s, 16);
    sector_neighbours(w);
    polyobject_sectors(w);
    sectors_by_tag(w);
    (void)line_specials(w);
    (void)movers(w);
    (void)tag_numbering(w);
    prepare_tables(w);
    w.out.builder = new_builder(w);
    floor_pieces(w);
    ASSERT_TRUE(liquids(w));
    ASSERT_TRUE(level_polygons(w));
    // MAP01 has doors; steps that lose them must fail here, not pass on nothing.
    ASSERT_FALSE(w.door_actions.empty()) << "no door sectors found";
    ASSERT_FALSE(w.piece_recs.empty()) << "no level polygons made";
    ASSERT_TRUE(platforms(w));
    std::map<size_t, const conv::mapbuild::Platform*> by_poly;
    for (const auto& p : w.out.builder.platforms) {
        // Platforms are found by the piece they came from. The stored pointers stay valid because
        // nothing is added to the platform list after this.
        by_poly[*p.source] = &p;
    }
    int64_t doors = 0, lifts = 0;
    for (const PieceRec& r : w.piece_recs) {
        const bool door = w.door_actions.contains(r.sector);
        // A sector may be in both tables. Testing door first below follows the order of the
        // platform step, so such a sector is expected to be a door.
        const bool lift = w.lift_sectors.count(r.sector) != 0;
        if (!door && !lift) {
            continue;
        }
        auto it = by_poly.find(r.entry);
        ASSERT_NE(it, by_poly.end()) << "sector " << r.sector;
        const auto& p = *it->second;
        if (door) {
            ++doors;
            EXPECT_EQ(p.speed, conv::tables::is_fast(w.door_actions.at(r.sector)) ? 149 : 37) << r.sector;
            EXPECT_NE(p.flags & platform_flag("IsDoor"), 0) << r.sector;
            EXPECT_EQ(w.out.builder.polygons[r.entry].door, r.sector);
        } else {
            ++lifts;
            EXPECT_EQ(p.speed, 75) << r.sector;
            EXPECT_EQ(p.flags, 0xC6248) << r.sector;
        }
    }
    // Counting the pieces again independently shows that no door or lift piece was missed or
    // counted twice by the step.
    EXPECT_EQ(doors, w.door_count);
    EXPECT_EQ(lifts, w.lift_count);
    EXPECT_GT(doors, 0);
}

// Every Freedoom map converted with both exit targets set.
template <class F> void each_freedoom_level(F&& check) {
    for (const auto& wad : lvtest::freedoom()) {
        for (const auto& lm : wad.maps) {
            auto in = MapIn::create(lm.map, lm.lumps, lm.udmf);
            ASSERT_TRUE(in) << lm.name << ": " << in.error();
            Extras extras;
            Opts opts;
            // Normal and secret exits get different levels, so that an exit polygon can later be
            // recognised by a value of 1 or 2.
            opts.exits.normal = 1;
            opts.exits.secret = 2;
            Ctx ctx;
            auto out = build_level(lm.name, *in, extras, opts, ctx);
            ASSERT_TRUE(out) << lm.name << ": " << out.error();
            check(wad.path + " " + lm.name, lm, *in, *out);
        }
    }
}

// The expected number of rows is worked out again straight from the map's lines, things and
// sectors, without the tables of the conversion, and is then compared map by map.
TEST(LevelTeleports, FreedoomMonsterTeleports) {
    if (lvtest::freedoom().empty()) {
        GTEST_SKIP() << "Freedoom WADs not installed";
    }
    size_t total = 0;
    each_freedoom_level([&](const std::string& at, const lvtest::LoadedMap& lm, const MapIn& in,
                            const LevelOut& out) {
        // A row for every teleport line whose tagged sectors hold a destination.
        std::set<int64_t> dest_sectors;
        for (const auto& t : lm.map.things) {
            if (t.type == 14) {
                if (auto s = in.sector_at(static_cast<double>(t.x), static_cast<double>(t.y))) {
                    dest_sectors.insert(*s);
                }
            }
        }
        size_t rows = 0;
        for (const auto& l : lm.map.lines) {
            // Tag 0 means that a line has no target. Without this test it would match all the
            // untagged sectors and count lines that lead nowhere.
            if (l.tag == 0 || (l.special != 39 && l.special != 97 && l.special != 125 && l.special != 126)) {
                continue;
            }
            for (size_t s = 0; s < lm.map.sectors.size(); ++s) {
                if (lm.map.sectors[s].tag == l.tag && dest_sectors.count(static_cast<int64_t>(s)) != 0) {
                    ++rows;
                    // A line gives one row however many of its tagged sectors hold a destination,
                    // so the search stops at the first.
                    break;
                }
            }
        }
        EXPECT_EQ(out.monster_teles.size(), rows) << at;
        for (const MonsterTele& m : out.monster_teles) {
            EXPECT_EQ(m.side, 1) << at;
        }
        total += rows;
    });
    // Guards against an empty pass: if no map had a teleport line, all the comparisons above would
    // hold as 0 equals 0.
    EXPECT_GT(total, 0u);
}

TEST(LevelTeleports, FreedoomTeleporterAndExitPolygons) {
    if (lvtest::freedoom().empty()) {
        GTEST_SKIP() << "Freedoom WADs not installed";
    }
    bool polygons = false;
    int64_t teleports = 0, exits = 0;
    each_freedoom_level(
        [&](const std::string& at, const lvtest::LoadedMap&, const MapIn&, const LevelOut& out) {
            int64_t tele = 0, exit = 0;
            for (const auto& p : out.builder.polygons) {
                if (p.type == 10) {
                    ++tele;
                    ASSERT_EQ(p.permutation.kind, Perm::POLY) << at;
                    // After the cast to an unsigned type a negative index becomes a very large
                    // number, so this one comparison rejects both ends of the range.
                    EXPECT_LT(static_cast<size_t>(p.permutation.value), out.builder.polygons.size()) << at;
                } else if (p.type == 18) {
                    ++exit;
                    EXPECT_TRUE(p.permutation.value == 1 || p.permutation.value == 2) << at;
                }
            }
            // Not every walk-over exit marks a piece: an exit line inside one
            // sector is no piece edge, and a platform is never an exit.
            if (!out.builder.polygons.empty()) {
                polygons = true;
                if (at.find("freedoom2.wad MAP01") != std::string::npos) {
                    EXPECT_GT(tele, 0) << at;
                }
            }
            // The statistics count marks: a piece along two lines counts twice.
            EXPECT_EQ(out.stats[6].first, "teleports");
            EXPECT_GE(out.stats[6].second, tele) << at;
            // Since the count may exceed the number of polygons, equality cannot be asked for.
            // This checks instead that both are zero or both are not.
            EXPECT_EQ(out.stats[6].second > 0, tele > 0) << at;
            EXPECT_EQ(out.stats[7].first, "exits");
            EXPECT_GE(out.stats[7].second, exit) << at;
            EXPECT_EQ(out.stats[7].second > 0, exit > 0) << at;
            teleports += tele;
            exits += exit;
        });
    // Without this, a conversion that made no polygons at all would run through the loops above
    // with nothing to compare.
    ASSERT_TRUE(polygons) << "no level polygons made on any Freedoom map";
    EXPECT_GT(teleports, 0);
    EXPECT_GT(exits, 0);
}

} // namespace
