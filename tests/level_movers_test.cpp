// Sector neighbours and line specials, movers, tag numbering and keys, on
// strips of rooms built for each case and on the Freedoom maps.
#include "conv/level/steps.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <unordered_set>

#include "level_maps.h"

using namespace conv::level;

namespace {

// Checks how line specials and script calls turn sectors into doors, lifts and movers, and which
// tags and moves the lines then get. Most tests describe a row of rooms, let strip() make the map,
// put specials on its lines and hand it to Steps, which runs the conversion steps in a fixed order
// on one Work. Each step fills tables of that Work for the later ones, and the tests read the
// tables afterwards. The last tests run the same sequence on the installed Freedoom maps, once to
// look for known features and once to compare serial with threaded results.
struct Sec {
    // The tests fill rooms by position, as in {0, 128, 5, "STEP"}, so the order of these fields
    // must stay: floor, ceiling, tag, flat, upper texture, light.
    int64_t floor = 0, ceil = 128;
    int64_t tag = 0;
    std::string flat = "FLAT1";
    // Goes on every side that belongs to this room, so a neighbouring door shows it on its face.
    std::string upper = "";
    int64_t light = 160;
};

// A strip of rooms 64 wide side by side; line k (k < rooms - 1) is the
// two-sided line between room k (its back) and room k + 1 (its front), from
// (64 (k + 1), 0) up to (64 (k + 1), 128). The outer walls follow.
doommap::DoomMap strip(const std::vector<Sec>& secs) {
    doommap::DoomMap m;
    const auto n = static_cast<int64_t>(secs.size());
    // One pair of vertices per boundary, so boundary i has its bottom vertex at index 2i and its
    // top vertex at 2i + 1.
    for (int64_t i = 0; i <= n; ++i) {
        m.vertices.push_back({static_cast<double>(64 * i), 0});
        m.vertices.push_back({static_cast<double>(64 * i), 128});
    }
    auto bottom = [](int64_t i) { return 2 * i; };
    auto top = [](int64_t i) { return 2 * i + 1; };
    auto side = [&](int64_t sector) {
        doommap::Side s;
        s.sector = sector;
        s.upper = secs[static_cast<size_t>(sector)].upper;
        m.sides.push_back(s);
        // The index of the side just added; each call makes a new side, so no two lines share one.
        return static_cast<int64_t>(m.sides.size()) - 1;
    };
    auto line = [&](int64_t a, int64_t b, int64_t front, int64_t back) { // sides made before, in order
        doommap::Line l;
        l.v1 = a;
        l.v2 = b;
        l.front = front;
        l.back = back;
        m.lines.push_back(l);
    };
    for (int64_t k = 0; k + 1 < n; ++k) {
        // The front side is made first, so line k owns sides 2k (front) and 2k + 1 (back). A later
        // test changes sides[0] and relies on this.
        const int64_t front = side(k + 1);
        const int64_t back = side(k);
        line(bottom(k + 1), top(k + 1), front, back);
    }
    // The walls are drawn so that the room lies to the right of each line, which is the front
    // side: top walls run left to right and bottom walls right to left.
    for (int64_t i = 0; i < n; ++i) {
        const int64_t upper = side(i);
        line(top(i), top(i + 1), upper, doommap::NO_SIDE);
        const int64_t lower = side(i);
        line(bottom(i + 1), bottom(i), lower, doommap::NO_SIDE);
    }
    const int64_t left = side(0);
    line(bottom(0), top(0), left, doommap::NO_SIDE);
    const int64_t right = side(n - 1);
    line(top(n), bottom(n), right, doommap::NO_SIDE);
    for (const Sec& s : secs) {
        doommap::Sector d;
        d.floor_h = s.floor;
        d.ceil_h = s.ceil;
        d.tag = s.tag;
        d.floor_tex = s.flat;
        d.ceil_tex = "FLAT1";
        d.light = s.light;
        m.sectors.push_back(d);
    }
    return m;
}

void special(doommap::DoomMap& m, size_t line, int64_t special, int64_t tag) {
    m.lines[line].special = special;
    m.lines[line].tag = tag;
}

// Steps B to E of a map, on their own.
struct Steps {
    doommap::DoomMap map;
    // This and ctx hold pointers to other members of the same object, so a Steps has to stay where
    // it was built; a moved one would still point into the old object.
    MapIn in;
    Extras extras;
    Opts opts;
    Ctx ctx;
    doommap::Synths synths;
    std::unique_ptr<Work> w;

    explicit Steps(doommap::DoomMap m,
                   std::optional<std::vector<std::pair<int64_t, std::vector<int64_t>>>> acs = {},
                   std::vector<doommap::Synth> synth_entries = {})
        : map(std::move(m)) {
        in.map = &map;
        extras.acs_calls = std::move(acs);
        synths = doommap::Synths::make(std::move(synth_entries));
        ctx.synths = &synths;
        w = std::make_unique<Work>("MAP01", in, extras, opts, ctx);
        // The order matters. Doors and lifts are settled by line_specials() before movers()
        // handles the remaining sectors, and tag_numbering() comes last because it works on the
        // finished records.
        sector_neighbours(*w);
        polyobject_sectors(*w);
        sectors_by_tag(*w);
        line_specials(*w);
        movers(*w);
        tag_numbering(*w);
    }

    // Null when the sector has no mover record, so tests can check for absence without adding an
    // entry.
    const MoverRec* rec(int64_t s) const {
        auto it = w->sector_movers.find(s);
        return it == w->sector_movers.end() ? nullptr : &it->second;
    }
    // A line without moves gives an empty list.
    std::vector<Move> moves(int64_t line) const {
        auto it = w->line_moves.find(line);
        return it == w->line_moves.end() ? std::vector<Move>{} : it->second;
    }
    std::vector<int64_t> action_lines() const {
        std::vector<int64_t> out;
        for (const auto& a : w->line_actions) {
            out.push_back(a.line);
        }
        return out;
    }
};

// The letter that an expected Move carries: none, "c" or "x".
const std::optional<std::string> NONE;
const std::optional<std::string> C = std::string("c");
const std::optional<std::string> X = std::string("x");

} // namespace

TEST(LevelSpecials, OpenHeights) {
    // Room 1 is closed (8 high) between ceilings 128 and 96.
    Steps a(strip({{0, 128}, {0, 8}, {0, 96}}));
    // The open height is the lowest neighbour ceiling less 4: 96 - 4 = 92.
    EXPECT_EQ(a.w->open_ceiling[1], 92);
    Steps b(strip({{0, 128}, {40, 48}, {0, 96}}));
    EXPECT_EQ(b.w->open_ceiling[1], 48); // 92 leaves no more than 56 above floor 40
    EXPECT_EQ(nb(a.w->neighbours, 1), (std::vector<int64_t>{0, 2}));
}

TEST(LevelSpecials, DoorsAndLifts) {
    struct Row {
        const char* name;
        std::vector<Sec> secs;
        // Entry i goes on line i, so the position in the list chooses the line.
        std::vector<std::pair<int64_t, int64_t>> specials; // (special, tag) on lines 0, 1, ...
        std::vector<std::pair<int64_t, DoorAction>> doors;
        std::vector<int64_t> lifts;
    };
    const Row rows[] = {
        {"first action wins",
         {{0, 128}, {0, 0, 5}, {0, 128}},
         {{4, 5}, {109, 5}},
         {{1, DoorAction::raise}},
         {}},
        {"door and lift: a lift", {{0, 128}, {32, 32, 5}, {0, 128}}, {{2, 5}, {62, 5}}, {}, {1}},
        {"lift with higher neighbours", {{64, 128}, {0, 128, 5}, {64, 128}}, {{62, 5}}, {}, {}},
        {"door that cannot open", {{0, 8}, {0, 0, 5}, {0, 8}}, {{4, 5}}, {}, {}},
        {"generalized SR fast raise",
         {{0, 128}, {0, 0, 5}},
         {{0x3C00 + 0x13, 5}},
         {{1, DoorAction::raise_fast}},
         {}},
        {"generalized kind 3", {{0, 128}, {0, 0, 5}}, {{0x3C00 + 0x66, 5}}, {}, {}},
        {"generalized D1: behind", {{0, 0}, {0, 128}}, {{0x3C00 + 6, 0}}, {{0, DoorAction::raise}}, {}},
        {"manual door", {{0, 0}, {0, 128}}, {{1, 0}}, {{0, DoorAction::raise}}, {}},
        {"generalized lift D1", {{0, 128}, {64, 128}}, {{0x3400 + 7, 0}}, {}, {}},
        {"generalized lift SR", {{64, 128, 3}, {0, 128}}, {{0x3400 + 3, 3}}, {}, {0}},
        {"locked generalized open", {{0, 128}, {0, 0, 5}}, {{0x3800 + 0x22, 5}}, {{1, DoorAction::open}}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        doommap::DoomMap m = strip(r.secs);
        for (size_t i = 0; i < r.specials.size(); ++i) {
            special(m, i, r.specials[i].first, r.specials[i].second);
        }
        Steps run(std::move(m));
        std::vector<std::pair<int64_t, DoorAction>> doors;
        // Compared in the table's own order, so the rows list doors in that order too.
        for (const auto& [s, a] : run.w->door_actions.items()) {
            doors.emplace_back(s, *a);
        }
        EXPECT_EQ(doors, r.doors);
        std::vector<int64_t> lifts(run.w->lift_sectors.begin(), run.w->lift_sectors.end());
        // Sorted so that the comparison does not depend on the iteration order of the lift set.
        std::sort(lifts.begin(), lifts.end());
        EXPECT_EQ(lifts, r.lifts);
    }
}

TEST(LevelSpecials, MonsterDoorsAndFaceTextures) {
    doommap::DoomMap m = strip({{0, 128, 0, "FLAT1", "DOORTRAK"}, {0, 0, 0, "FLAT1", "BIGDOOR1"}, {0, 128}});
    special(m, 0, 1, 0);             // manual door, room 1 behind... (room 0 is the back side)
    special(m, 1, 0x3C00 + 0x86, 0); // generalized D1 door, monsters may open it
    Steps run(std::move(m));
    EXPECT_TRUE(run.w->door_actions.contains(0));
    EXPECT_TRUE(run.w->door_actions.contains(1));
    EXPECT_EQ(run.w->monster_doors.count(0), 1u);
    EXPECT_EQ(run.w->monster_doors.count(1), 1u);
    // Room 0's face is the upper texture of room 1's side of line 0.
    EXPECT_EQ(run.w->door_textures.at(0), "BIGDOOR1");
    EXPECT_EQ(run.w->door_textures.at(1), "DOORTRAK");

    doommap::DoomMap same = strip({{0, 128}, {0, 0, 0, "FLAT1", "BIGDOOR1"}});
    special(same, 0, 1, 0);
    same.sides[0].sector = 0; // both sides of the door line face the door
    Steps one(std::move(same));
    // No side of the line belongs to another room, so no face texture is recorded, although the
    // reassigned side still carries BIGDOOR1.
    EXPECT_EQ(one.w->door_textures.count(0), 0u);
}

TEST(LevelSpecials, AcsPseudoLines) {
    // Hexen specials: 20 Floor_LowerByValue (synthesized movers by value),
    // 21 Floor_LowerToLowest (82), 62 Plat_DownWaitUpStay (88), 12 Door_Raise
    // (90); a repeated call and a call without translation drop out.
    const std::vector<std::pair<int64_t, std::vector<int64_t>>> calls = {
        {20, {7, 8, 24}}, {62, {5, 16, 105}}, {20, {7, 8, 24}}, {12, {3, 16, 150}},
        {21, {7, 8}},     {20, {7, 8, 40}},   {0, {}},          {20, {0, 8, 24}},
    };
    doommap::DoomMap m = strip({{0, 128}, {64, 128, 5}, {0, 128, 7}, {0, 0, 3}, {0, 128}});
    // With the floor at 96, lowering by 24 and by 40 end at 72 and 56, so the two calls remain
    // different moves.
    m.sectors[2].floor_h = 96;
    Steps run(std::move(m), calls);
    std::vector<std::pair<int64_t, int64_t>> pseudo;
    for (const auto& e : run.w->special_lines) {
        // An entry without a line stands for a script call. The call with tag 0 leaves no such
        // entry either.
        if (!e.line) {
            pseudo.emplace_back(e.special, e.tag);
        }
    }
    // Classic types first, ascending; synthesized ones in first-seen order.
    const std::vector<std::pair<int64_t, int64_t>> want = {
        {82, 7}, {88, 5}, {90, 3}, {SYNTH_BASE, 7}, {SYNTH_BASE + 1, 7}};
    EXPECT_EQ(pseudo, want);
    // Only the two different amounts, 24 and 40, make synthesized types; the repeated call reuses
    // the first.
    EXPECT_EQ(run.synths.entries.size(), 2u);
    EXPECT_EQ(run.w->lift_sectors.count(1), 1u);
    EXPECT_TRUE(run.w->door_actions.contains(3));
    // Two synthesized floors move room 2: the script moves it by value.
    EXPECT_EQ(run.w->lua_moved_sectors.at(2), "floor");
    // A sector handed over to the script must not keep a mover record as well.
    EXPECT_EQ(run.rec(2), nullptr);
    const std::set<int64_t> both = {SYNTH_BASE, SYNTH_BASE + 1};
    EXPECT_EQ(*run.w->acs_movers.find({2, "floor"}), both);
    // The tags the ACS code addresses are numbered.
    EXPECT_TRUE(run.w->tag_numbers.contains(TK{0, 3}));
}

// Room 1, with floor 32 and ceiling 96, has neighbour floors 16 and 0 and neighbour ceilings 112
// and 128.
TEST(LevelMovers, TargetHeights) {
    Steps run(strip({{16, 112}, {32, 96}, {0, 128}, {48, 104}}));
    struct Row {
        const char* code;
        int64_t sector;
        std::optional<int64_t> want;
    };
    // "lnc" gives 96 because the room's own ceiling is below both neighbours, and "lnc8" takes 8
    // off that. "hnf" gives 16 although the room's own floor is higher. The codes "nnc", "nlc",
    // "nnf" and "nlf" look past the room's own height and return that height when no neighbour
    // qualifies, as with "nnf" for room 3. A relative code needs a sign followed directly by
    // digits, so "+ 8", "+" and "24" give nothing, and neither does "lnf8".
    const Row rows[] = {
        {"lnc", 1, 96},   {"lnc8", 1, 88},   {"hnc", 1, 128},    {"nnc", 1, 112}, {"nlc", 1, 96},
        {"lnf", 1, 0},    {"hnf", 1, 16},    {"hnf8", 1, 24},    {"nnf", 1, 32},  {"nlf", 1, 16},
        {"floor", 1, 32}, {"floor8", 1, 40}, {"ceiling", 1, 96}, {"+24", 1, 56},  {"-8", 1, 24},
        {"hnf", 0, 32},   {"nnf", 3, 48},    {"nlf", 0, 16},     {"+ 8", 1, {}},  {"+", 1, {}},
        {"lnf8", 1, {}},  {"24", 1, {}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(target_height(*run.w, r.sector, "floor", std::string(r.code)), r.want)
            << r.code << " " << r.sector;
    }
    // A relative code starts from the part that moves: the ceiling at 96 gives 120, where the
    // floor at 32 gave 56.
    EXPECT_EQ(target_height(*run.w, 1, "ceiling", std::string("+24")), 120);
    // Only text codes name a height; a number or an empty target gives none.
    EXPECT_EQ(target_height(*run.w, 1, "floor", int64_t{8}), std::nullopt);
    EXPECT_EQ(target_height(*run.w, 1, "floor", std::monostate{}), std::nullopt);
}

TEST(LevelMovers, LinesAndRecords) {
    struct Row {
        const char* name;
        std::vector<Sec> secs;
        // Entry i goes on line i, with {0, 0} leaving a line plain. Three rooms have two dividing
        // lines, so the third entry lands on a wall.
        std::vector<std::pair<int64_t, int64_t>> specials;
        // The lines that must end up with an action, in the order in which the actions are stored.
        std::vector<int64_t> action_lines;
        std::vector<std::pair<int64_t, std::vector<Move>>> moves;
        // The leading values are the kind and the low and high ends of the travel.
        std::vector<std::pair<int64_t, MoverRec>> records; // engine tags checked as given
    };
    const Row rows[] = {
        // Line 2 is the top wall of room 0.
        {"lift line",
         {{64, 128}, {64, 128, 5}, {0, 128}},
         {{0, 0}, {0, 0}, {62, 5}},
         {2},
         {{2, {{1, NONE}}}},
         {}},
        {"open door", {{0, 128}, {0, 0, 5}, {0, 128}}, {{0, 0}, {0, 0}, {2, 5}}, {2}, {{2, {{1, C}}}}, {}},
        {"raise door",
         {{0, 128}, {0, 0, 5}, {0, 128}},
         {{0, 0}, {0, 0}, {4, 5}},
         {2},
         {{2, {{1, NONE}}}},
         {}},
        {"switch on its own door", {{0, 0, 5}, {0, 128}}, {{29, 5}}, {}, {}, {}},
        {"switch beside the door", {{0, 128}, {0, 0, 5}}, {{29, 5}}, {0}, {{0, {{1, NONE}}}}, {}},
        {"floor to lowest",
         {{0, 128}, {64, 128, 5}, {32, 128}},
         {{0, 0}, {23, 5}},
         {1},
         {},
         {{1, {"floor", 0, 64, true, 1, 1}}}},
        {"floor held by its ceiling", {{0, 200}, {64, 64, 5}, {0, 200}}, {{0, 0}, {5, 5}}, {}, {}, {}},
        {"floor down, ceiling up",
         {{0, 192}, {64, 128, 5}, {0, 64}},
         {{23, 5}, {40, 5}},
         {0, 1},
         {},
         {{1, {"both", 0, 192, true, 1, 1}}}},
        {"ceiling up, floor down",
         {{0, 192}, {64, 128, 5}, {0, 64}},
         {{40, 5}, {23, 5}},
         {0, 1},
         {},
         {{1, {"both", 0, 192, true, 1, 1}}}},
        {"floor down, ceiling down",
         {{0, 192}, {64, 128, 5}, {0, 64}},
         {{23, 5}, {41, 5}},
         {0},
         {},
         {{1, {"floor", 0, 64, true, 1, 1}}}},
        {"generalized floor D1",
         {{64, 128}, {0, 128}},
         {{0x6000 + 6 + 0x80, 0}},
         {0},
         {},
         {{0, {"floor", 0, 64, true, 1, 1}}}},
        {"crusher 8 high", {{0, 128}, {0, 8, 5}}, {{6, 5}}, {}, {}, {}},
        {"crusher 9 high", {{0, 128}, {0, 9, 5}}, {{6, 5}}, {0}, {}, {{1, {"crusher", 8, 9, false, 2, 1}}}},
        {"perpetual",
         {{0, 128}, {64, 128, 5}, {16, 128}},
         {{87, 5}},
         {0},
         {},
         {{1, {"perpetual", 0, 64, true, 1, 1}}}},
        {"switch exit without a target", {{0, 128}, {0, 128}}, {{11, 0}}, {}, {}, {}},
        {"generalized door kind 2", {{0, 128}, {0, 0, 5}}, {{0x3C00 + 0x46, 5}}, {}, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        doommap::DoomMap m = strip(r.secs);
        for (size_t i = 0; i < r.specials.size(); ++i) {
            special(m, i, r.specials[i].first, r.specials[i].second);
        }
        Steps run(std::move(m));
        EXPECT_EQ(run.action_lines(), r.action_lines);
        // Only the listed lines are compared; a line missing from the row may have moves.
        for (const auto& [line, want] : r.moves) {
            EXPECT_EQ(run.moves(line), want);
        }
        // The count makes sure that no sector beyond the listed ones got a record.
        EXPECT_EQ(run.w->sector_movers.size(), r.records.size());
        for (const auto& [s, want] : r.records) {
            const MoverRec* got = run.rec(s);
            // Stops this test before the pointer is read if the record is missing.
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->kind, want.kind);
            EXPECT_EQ(got->low, want.low);
            EXPECT_EQ(got->high, want.high);
            EXPECT_EQ(got->extended, want.extended);
            EXPECT_EQ(got->speed, want.speed);
            EXPECT_EQ(got->engine_tag, want.engine_tag);
        }
    }
}

TEST(LevelMovers, ManualMoverUsesTheSectorBehind) {
    doommap::DoomMap m = strip({{64, 128}, {0, 128}});
    // Trigger bits 6 make it manual, and 0x80 sets the target field to 1, the lowest neighbour
    // floor.
    special(m, 0, 0x6000 + 6 + 0x80, 0); // generalized floor D1 to the lowest neighbour floor
    Steps run(std::move(m));
    ASSERT_EQ(run.w->line_actions.size(), 1u);
    const LineAction& a = run.w->line_actions[0];
    // The D1 trigger of the special comes out as "S1".
    EXPECT_EQ(a.trigger, "S1");
    // The line has no map tag, so it gets a key whose first part is 1, where keys of map tags have
    // 0. The same key must lead to room 0 in by_tag, or the action would find no sector.
    EXPECT_EQ(std::get<act::Tag>(a.action).key, (TK{1, 0}));
    EXPECT_EQ(bt_get(run.w->by_tag, TK{1, 0}), std::vector<int64_t>{0});
}

TEST(LevelMovers, Staircases) {
    std::vector<Sec> secs = {
        {0, 128, 5, "STEP"}, {0, 128, 0, "STEP"}, {0, 128, 0, "STEP"}, {0, 128, 0, "FLAT1"}};
    // Stairs lead from each room into the next: line k has room k + 1 in
    // front; turn them so that the front faces the room the stair comes from.
    doommap::DoomMap m = strip(secs);
    // Front and back are exchanged only on the three dividing lines; the outer walls have no back.
    for (size_t k = 0; k < 3; ++k) {
        std::swap(m.lines[k].front, m.lines[k].back);
    }
    special(m, 3, 8, 5); // W1 stairs of 8 on the top wall of room 0
    // Takes a copy, because the map is used again for the door case below.
    Steps run(m);
    const auto st = staircase(*run.w, 0, 8);
    // The stair starts in the tagged room 0 and each step lies 8 above the last: 8, 16, 24.
    EXPECT_EQ(st, (std::vector<std::pair<int64_t, int64_t>>{{0, 8}, {1, 16}, {2, 24}}));
    for (int64_t s = 0; s < 3; ++s) {
        ASSERT_NE(run.rec(s), nullptr) << s;
        EXPECT_EQ(run.rec(s)->high, 8 * (s + 1));
    }
    // Room 3 has another floor flat, which ends the stair.
    EXPECT_EQ(run.rec(3), nullptr);

    // A door on the way ends the stair there.
    doommap::DoomMap d = m;
    d.sectors[2].ceil_h = 0;
    d.sectors[2].tag = 9;
    special(d, 4, 4, 9);
    Steps door(std::move(d));
    EXPECT_NE(door.rec(1), nullptr);
    EXPECT_EQ(door.rec(2), nullptr);
    EXPECT_TRUE(door.w->door_actions.contains(2));
}

TEST(LevelMovers, Donut) {
    // Room 1 (tag 5) is the donut's hole, room 2 its pool, room 3 the outside.
    doommap::DoomMap m = strip({{0, 128}, {32, 128, 5}, {8, 128}, {-16, 128}});
    m.sectors[0].floor_h = 40;
    special(m, 3, 9, 5); // S1 donut
    Steps run(std::move(m));
    // The hole's first mover-free neighbour is room 0 (ascending), whose
    // outer neighbour (besides room 1) does not exist: no donut.
    EXPECT_TRUE(run.w->sector_movers.empty());

    // Without the extra room on the left the hole is room 0, the pool room 1 and the outside room
    // 2.
    doommap::DoomMap n = strip({{32, 128, 5}, {8, 128}, {-16, 128}});
    special(n, 2, 9, 5);
    Steps ok(std::move(n));
    ASSERT_NE(ok.rec(0), nullptr);
    ASSERT_NE(ok.rec(1), nullptr);
    // Both records reach down to the outside floor at -16, and each keeps its own starting floor,
    // 32 or 8, as the high end.
    EXPECT_EQ(ok.rec(0)->low, -16);
    EXPECT_EQ(ok.rec(0)->high, 32);
    EXPECT_EQ(ok.rec(1)->low, -16);
    EXPECT_EQ(ok.rec(1)->high, 8);
}

TEST(LevelTagsStep, PlatformsDrivenBack) {
    // Line 0 lowers room 1 (extended), line 1 raises it back.
    doommap::DoomMap m = strip({{0, 192}, {64, 128, 5}, {32, 128}});
    // Special 23 lowers room 1 from 64 to the lowest neighbour floor, 0. Special 18 looks for the
    // next higher neighbour floor, finds none above 64 and so brings the platform back up.
    special(m, 0, 23, 5);
    special(m, 1, 18, 5);
    Steps run(m);
    // Two lines drive the platform in opposite directions, so it is marked as repeating and each
    // line gets its own letter instead of none.
    EXPECT_EQ(run.w->repeat_movers.count(1), 1u);
    EXPECT_EQ(run.moves(0), (std::vector<Move>{{1, C}}));
    EXPECT_EQ(run.moves(1), (std::vector<Move>{{1, X}}));

    // A "both" platform swaps the letters: line 1 drives the floor back
    // before line 2's ceiling joins it.
    doommap::DoomMap b = strip({{0, 192}, {64, 128, 5}, {32, 64}});
    special(b, 0, 23, 5);
    special(b, 1, 18, 5);
    // Raises the ceiling to the highest neighbour ceiling, 192, which turns the floor record into
    // "both".
    special(b, 2, 40, 5);
    Steps both(std::move(b));
    ASSERT_NE(both.rec(1), nullptr);
    EXPECT_EQ(both.rec(1)->kind, "both");
    EXPECT_EQ(both.moves(0), (std::vector<Move>{{1, X}}));
    EXPECT_EQ(both.moves(1), (std::vector<Move>{{1, C}}));
    EXPECT_EQ(both.moves(2), (std::vector<Move>{{1, X}}));
}

TEST(LevelTagsStep, SharedTagsAndDoorTags) {
    // Room 1 is a door and room 3 a lowering floor, both tag 5; room 3 is
    // too low to open as a door. Line 0 opens the door, so it also drives
    // the floor.
    doommap::DoomMap m = strip({{0, 128}, {0, 0, 5}, {0, 100}, {64, 70, 5}, {0, 100}, {0, 0}});
    special(m, 0, 2, 5);
    special(m, 2, 23, 5);
    special(m, 4, 1, 0); // a manual door into room 4, untagged
    Steps run(std::move(m));
    // Its neighbours' ceilings of 100 allow an opening up to 96, which is 32 above the floor and
    // less than a door needs.
    EXPECT_FALSE(run.w->door_actions.contains(3));
    ASSERT_NE(run.rec(3), nullptr);
    EXPECT_EQ(run.moves(0), (std::vector<Move>{{1, C}, {3, NONE}}));
    EXPECT_EQ(run.moves(2), (std::vector<Move>{{1, C}, {3, NONE}}));
    EXPECT_EQ(run.w->door_tags.at(1), mtag(run.w->tag_numbers, TK{0, 5}));
    EXPECT_TRUE(run.w->door_actions.contains(4));
    EXPECT_EQ(run.w->door_tags.count(4), 0u);
}

TEST(LevelTagsStep, ScriptsPolyobjectsAndKeys) {
    doommap::DoomMap m = strip({{0, 128}, {0, 128}});
    doommap::AcsLine al;
    al.line = 1;
    al.script = int64_t{7};
    al.activation = "S1";
    m.acs_lines = {al};
    doommap::Poly p1, p2, p3;
    p1.number = 1;
    // Polyobject 1 names 2 as its mirror while 2 names none, so the link has to be followed from
    // one side only.
    p1.mirror = 2;
    p1.points = {{10, 10}, {20, 10}, {20, 20}};
    p2 = p1;
    p2.number = 2;
    p2.mirror = 0;
    p3 = p1;
    p3.number = 3;
    p3.mirror = 0;
    m.polys = {p1, p2, p3};
    doommap::PoLine move, spin;
    move.line = 2;
    move.number = 1;
    move.special = 4; // Polyobj_Move
    move.activation = "SR";
    spin.line = 3;
    spin.number = 3;
    spin.special = 2; // Polyobj_RotateLeft forever
    spin.args = {3, 8, 0, 0, 0};
    spin.activation = "W1";
    m.po_lines = {move, spin};
    doommap::Thing key;
    key.type = 40;
    key.flags = 7;
    key.x = 96;
    key.y = 32;
    // The two keys differ in flag bit 4, the hard skill, and only the one that has it may be
    // counted.
    doommap::Thing easy = key;
    easy.flags = 3;
    m.things = {key, easy};
    // MapIn with the node data of two_rooms for the polyobjects' hosts.
    doommap::DoomMap rooms = lvtest::two_rooms();
    // The node data describes the geometry of two_rooms(), so vertices, lines and sides are
    // replaced together; the sectors stay those of the strip.
    m.vertices = rooms.vertices;
    m.lines = rooms.lines;
    m.sides = rooms.sides;

    // Built without a call list, so the script line must produce no action.
    Steps without(m);
    EXPECT_TRUE(
        std::none_of(without.w->line_actions.begin(), without.w->line_actions.end(),
                     [](const LineAction& a) { return std::holds_alternative<act::Script>(a.action); }));

    auto in = MapIn::create(m, lvtest::two_rooms_lumps(), true);
    ASSERT_TRUE(in);
    Extras extras;
    // An empty list, unlike no list, says that the scripts are available, and script 7 then gets
    // its action.
    extras.acs_calls = std::vector<std::pair<int64_t, std::vector<int64_t>>>{};
    Opts opts;
    Ctx ctx;
    Work w("MAP01", *in, extras, opts, ctx);
    sector_neighbours(w);
    polyobject_sectors(w);
    sectors_by_tag(w);
    line_specials(w);
    movers(w);
    tag_numbering(w);
    // Polyobjects 1 and 2 mirror each other: one tag; 3 spins: none.
    ASSERT_EQ(w.po_tag_map.size(), 2u);
    EXPECT_EQ(w.po_tag_map.at(1), w.po_tag_map.at(2));
    EXPECT_FALSE(w.po_tag_map.contains(3));
    ASSERT_EQ(w.line_actions.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<act::Script>(w.line_actions[0].action));
    EXPECT_EQ(w.line_actions[1].line, 2);
    EXPECT_TRUE(std::holds_alternative<act::Polyobject>(w.line_actions[1].action));
    ASSERT_EQ(w.key_things.size(), 1u);
    EXPECT_EQ(w.key_things[0].colour, "blue");
    EXPECT_EQ(w.key_things[0].x, 96);
}

namespace {

// Steps A to E of every Freedoom map, with what the checks below read.
struct FreedoomMovers {
    std::string wad, name;
    std::unordered_map<int64_t, MoverRec> movers;
    std::vector<DoorAction> door_kinds;
    size_t lifts = 0;
    std::vector<int64_t> floors;
    std::vector<std::pair<TK, int64_t>> tags;
    size_t donuts = 0;                              // donut lines whose hole got a record
    std::vector<std::pair<int64_t, size_t>> stairs; // (step, steps recorded) per stair line
};

std::vector<FreedoomMovers> freedoom_movers() {
    std::vector<FreedoomMovers> out;
    for (const auto& wd : lvtest::freedoom()) {
        for (const auto& lm : wd.maps) {
            auto in = MapIn::create(lm.map, lm.lumps, false);
            if (!in) {
                // A map that cannot be prepared fails the test but does not stop the others from
                // being checked.
                ADD_FAILURE() << wd.path << " " << lm.name << ": " << in.error();
                continue;
            }
            Extras extras;
            Opts opts;
            Ctx ctx;
            Work w(lm.name, *in, extras, opts, ctx);
            w.frame = *frame_of(lm.map, 16, false, false);
            sector_neighbours(w);
            polyobject_sectors(w);
            sectors_by_tag(w);
            line_specials(w);
            movers(w);
            tag_numbering(w);
            FreedoomMovers f;
            f.wad = wd.path;
            f.name = lm.name;
            // The results are copied out, because the Work ends with this turn of the loop.
            f.movers = w.sector_movers;
            for (const auto& [s, a] : w.door_actions.items()) {
                f.door_kinds.push_back(*a);
            }
            f.lifts = w.lift_sectors.size();
            for (const auto& s : w.sectors) {
                f.floors.push_back(s.floor_h);
            }
            for (const auto& [k, n] : w.tag_numbers.items()) {
                f.tags.emplace_back(k, *n);
            }
            for (const auto& l : lm.map.lines) {
                const std::optional<Mv> mv = mover_of(l.special, w.own_synths);
                // Only tagged lines count here, since their sectors are looked up through by_tag
                // under the map tag.
                if (!mv || l.tag == 0) {
                    continue;
                }
                for (int64_t d : bt_get(w.by_tag, TK{0, l.tag})) {
                    if (mv->kind == "donut") {
                        // Adds 1 when the hole has a record and 0 when the donut could not be
                        // made.
                        f.donuts += w.sector_movers.count(d);
                    } else if (mv->kind == "stairs") {
                        const int64_t step = std::get<int64_t>(mv->target);
                        size_t n = 0;
                        // Walks the stair again and counts a step only if its record ends at the
                        // height the walk expects, so a sector with another record is left out.
                        for (const auto& [s, h] : staircase(w, d, step)) {
                            auto it = w.sector_movers.find(s);
                            n += it != w.sector_movers.end() && it->second.high == h ? 1 : 0;
                        }
                        f.stairs.emplace_back(step, n);
                    }
                }
            }
            out.push_back(std::move(f));
        }
    }
    return out;
}

} // namespace

TEST(LevelMovers, FreedoomMoverRecords) {
    const auto all = freedoom_movers();
    if (all.empty()) {
        GTEST_SKIP() << "freedoom not installed";
    }
    for (const auto& f : all) {
        for (const auto& [s, m] : f.movers) {
            // Holds for every kind of mover: the low end may equal the high end but not lie above
            // it.
            EXPECT_LE(m.low, m.high) << f.name << " sector " << s << " " << m.kind;
        }
    }
    auto has = [](const FreedoomMovers& f, const char* kind) {
        return std::any_of(f.movers.begin(), f.movers.end(),
                           [&](const auto& e) { return e.second.kind == kind; });
    };
    struct Want {
        const char* wad;
        const char* name;
        const char* what;
        // Empty in a row that uses the same check as the row before it.
        std::function<bool(const FreedoomMovers&)> ok;
    };
    const Want wants[] = {
        {"freedoom1", "E3M7", "fast-raising doors",
         [](const FreedoomMovers& f) {
             return std::count(f.door_kinds.begin(), f.door_kinds.end(), DoorAction::raise_fast) > 0;
         }},
        {"freedoom2", "MAP26", "lifts", [](const FreedoomMovers& f) { return f.lifts > 0; }},
        {"freedoom2", "MAP05", "a donut", [](const FreedoomMovers& f) { return f.donuts > 0; }},
        {"freedoom1", "E1M3", "stairs of 8 or 16",
         [](const FreedoomMovers& f) {
             return std::any_of(f.stairs.begin(), f.stairs.end(), [](const auto& s) {
                 // At least two recorded steps, so a stair reduced to its first step is not
                 // enough.
                 return (s.first == 8 || s.first == 16) && s.second >= 2;
             });
         }},
        {"freedoom2", "MAP15", "stairs of 8 or 16", nullptr},
        {"freedoom2", "MAP20", "stairs of 8 or 16", nullptr},
        {"freedoom1", "E2M3", "crushers at floor + 8",
         [](const FreedoomMovers& f) {
             return std::any_of(f.movers.begin(), f.movers.end(), [&](const auto& e) {
                 return e.second.kind == "crusher" &&
                        e.second.low == f.floors[static_cast<size_t>(e.first)] + 8;
             });
         }},
        {"freedoom2", "MAP04", "crushers at floor + 8", nullptr},
        {"freedoom1", "E1M7", "perpetual platforms",
         [&](const FreedoomMovers& f) { return has(f, "perpetual"); }},
        {"freedoom2", "MAP19", "perpetual platforms", nullptr},
    };
    std::function<bool(const FreedoomMovers&)> last;
    for (const Want& w : wants) {
        // The first row has to bring its own check, because calling an empty function would throw.
        last = w.ok ? w.ok : last; // a row without a check repeats the one above
        for (const auto& f : all) {
            // Looks for the WAD name in the path too, as the same map name can occur in several
            // WADs. A row whose WAD is not installed checks nothing.
            if (f.name == w.name && f.wad.find(w.wad) != std::string::npos) {
                EXPECT_TRUE(last(f)) << w.wad << " " << w.name << ": " << w.what;
            }
        }
    }
}

TEST(LevelMovers, FreedoomTagNumbersRepeat) {
    std::vector<lvtest::LoadedMap> maps;
    for (auto& w : lvtest::freedoom()) {
        for (auto& lm : w.maps) {
            maps.push_back(std::move(lm));
        }
    }
    if (maps.empty()) {
        GTEST_SKIP() << "freedoom not installed";
    }
    auto tags_of = [](const lvtest::LoadedMap& lm) {
        std::vector<std::pair<TK, int64_t>> tags;
        auto in = MapIn::create(lm.map, lm.lumps, lm.udmf);
        if (!in) {
            return tags;
        }
        // Every call builds its own inputs and Work, so the threads below share only the loaded
        // maps and the result list.
        Extras extras;
        Opts opts;
        Ctx ctx;
        Work w(lm.name, *in, extras, opts, ctx);
        sector_neighbours(w);
        polyobject_sectors(w);
        sectors_by_tag(w);
        line_specials(w);
        movers(w);
        tag_numbering(w);
        for (const auto& [k, n] : w.tag_numbers.items()) {
            tags.emplace_back(k, *n);
        }
        return tags;
    };
    // Sized in advance, so each thread writes to its own element and the lists are never resized
    // while threads run.
    std::vector<std::vector<std::pair<TK, int64_t>>> one(maps.size()), many(maps.size());
    for (size_t i = 0; i < maps.size(); ++i) {
        one[i] = tags_of(maps[i]);
    }
    // The same maps on eight threads at once, each taking the next map.
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t) {
        pool.emplace_back([&] {
            // The atomic counter hands out each index once; a thread ends when its index reaches
            // the number of maps.
            for (size_t i = next++; i < maps.size(); i = next++) {
                many[i] = tags_of(maps[i]);
            }
        });
    }
    for (auto& th : pool) {
        // All results must be complete before they are compared.
        th.join();
    }
    size_t numbered = 0;
    for (size_t i = 0; i < maps.size(); ++i) {
        EXPECT_EQ(one[i], many[i]) << maps[i].name;
        numbered += one[i].empty() ? 0 : 1;
    }
    // Maps that fail to load give empty lists in both runs and would compare equal, so more than
    // half must have numbered tags.
    EXPECT_GT(numbered, maps.size() / 2);
}
