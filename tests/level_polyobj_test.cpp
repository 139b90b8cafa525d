// Polyobject sectors: mirror groups, spinners and the sectors they get.
#include "conv/level/steps.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include "level_maps.h"

using namespace conv::level;

namespace {

// An 8 by 8 square with (x, y) as its lowest corner. A mirror of 0 stands for no mirror.
doommap::Poly square_poly(int64_t number, int64_t mirror, double x, double y) {
    doommap::Poly p;
    p.number = number;
    p.mirror = mirror;
    p.points = {{x, y}, {x + 8, y}, {x + 8, y + 8}, {x, y + 8}};
    return p;
}

// The first argument names the polyobject that the line acts on, by its number and not its index.
// The third is the one that decides whether a turn goes on forever.
doommap::PoLine po_line(int64_t number, int64_t special, int64_t arg2) {
    doommap::PoLine l;
    l.number = number;
    l.special = special;
    l.args = {number, 8, arg2, 0, 0};
    return l;
}

} // namespace

// A spinner's sector is closed: its ceiling sits on the floor of the room around it, and it is not
// movable. Other polyobjects, even one with no action, keep the room's ceiling and are movable. A
// mirror takes the group of the polyobject it mirrors, so number 1 lands in group 2 and is a
// spinner too.
TEST(LevelPolyobjects, GroupsSpinnersAndAddedSectors) {
    doommap::DoomMap m = lvtest::two_rooms();
    // The right room gets a floor of 8 and a special and tag of its own. The closed ceilings there
    // must then be 8 and not 0, and the added sectors must not inherit special 9 or tag 3.
    m.sectors[1].floor_h = 8;
    m.sectors[1].special = 9;
    m.sectors[1].tag = 3;
    m.polys = {
        square_poly(1, 2, 70, 10),  // mirrors 2: shares its spin
        square_poly(2, 0, 80, 30),  // spins forever (third argument 255)
        square_poly(3, 0, 90, 50),  // turns by 64 and moves: a door-like body
        square_poly(4, 0, 100, 70), // no action at all
        square_poly(5, 0, 100, 90), // slides (special 8)
        square_poly(6, 0, 10, 10),  // only stopped, by ACS: still a spinner; stands in the left room
        square_poly(7, 0, 30, 30),
    };
    m.po_lines = {po_line(2, 2, 255), po_line(3, 2, 64), po_line(3, 7, 0), po_line(5, 8, 0)};
    auto in = MapIn::create(m, lvtest::two_rooms_lumps(), true);
    ASSERT_TRUE(in) << in.error();
    Extras extras;
    // The second call has no arguments and so names no polyobject; it must be passed over without
    // reading a first argument.
    extras.acs_calls = std::vector<std::pair<int64_t, std::vector<int64_t>>>{{87, {6}}, {87, {}}, {80, {7}}};
    Opts opts;
    Ctx ctx;
    Work w("MAP01", *in, extras, opts, ctx);
    sector_neighbours(w);
    polyobject_sectors(w);

    struct Want {
        int64_t poly, group;
        bool movable;
        int64_t host, ceil_h, open;
    };
    const Want want[] = {
        {0, 2, false, 1, 8, 8},    {1, 2, false, 1, 8, 8},    {2, 3, true, 1, 128, 128},
        {3, 4, true, 1, 128, 128}, {4, 5, true, 1, 128, 128}, {5, 6, false, 0, 0, 0},
        {6, 7, true, 0, 128, 128},
    };
    ASSERT_EQ(w.po_sectors.size(), std::size(want));
    ASSERT_EQ(w.sectors.size(), 2 + std::size(want));
    for (size_t k = 0; k < std::size(want); ++k) {
        SCOPED_TRACE(k);
        // The two rooms are sectors 0 and 1, so the added sectors start at 2, in the order of the
        // polyobjects.
        const int64_t sec = static_cast<int64_t>(2 + k);
        EXPECT_EQ(w.po_sectors.keys[k], sec);
        const PolySector& ps = w.po_sectors.at(sec);
        EXPECT_EQ(ps.poly, want[k].poly);
        EXPECT_EQ(ps.group, want[k].group);
        EXPECT_EQ(ps.movable, want[k].movable);
        EXPECT_EQ(w.po_host.at(sec), want[k].host);
        EXPECT_EQ(w.sectors[static_cast<size_t>(sec)].ceil_h, want[k].ceil_h);
        EXPECT_EQ(w.sectors[static_cast<size_t>(sec)].special, 0);
        EXPECT_EQ(w.sectors[static_cast<size_t>(sec)].tag, 0);
        EXPECT_EQ(w.open_ceiling[static_cast<size_t>(sec)], want[k].open);
    }
}

TEST(LevelPolyobjects, OutsideEverySectorGetsNone) {
    doommap::DoomMap m = lvtest::two_rooms();
    m.polys = {square_poly(1, 0, 10, 10), square_poly(2, 0, 100, 10), doommap::Poly{}};
    m.polys[2].number = 3;
    auto in = MapIn::create(m, lvtest::two_rooms_lumps(), true);
    ASSERT_TRUE(in);
    MapIn broken = *in;
    // The first polyobject stands in the left room, whose lookup now fails, and the third has no
    // points to look up.
    broken.subsectors[1].first = 1000; // the left room's subsector answers no sector
    Extras extras;
    Opts opts;
    Ctx ctx;
    Work w("MAP01", broken, extras, opts, ctx);
    sector_neighbours(w);
    polyobject_sectors(w);
    ASSERT_EQ(w.po_sectors.size(), 1u);
    // Skipped polyobjects leave no gap: the second one, at index 1, gets the first free sector
    // number, 2.
    EXPECT_EQ(w.po_sectors.keys[0], 2);
    EXPECT_EQ(w.po_sectors.at(2).poly, 1);
}

TEST(LevelPolyobjects, HexenMapFromWadc) {
    if (!lvtest::have_wadc_polyobj()) {
        GTEST_SKIP() << "wadc (with its examples) or zdbsp not installed";
    }
    lvtest::TempDir tmp;
    const std::string built = lvtest::wadc_polyobj_wad(tmp);
    ASSERT_FALSE(built.empty());
    const auto maps = lvtest::load(built);
    ASSERT_EQ(maps.size(), 1u);
    ASSERT_TRUE(maps[0].udmf);
    ASSERT_FALSE(maps[0].map.polys.empty());
    auto in = MapIn::create(maps[0].map, maps[0].lumps, true);
    ASSERT_TRUE(in) << in.error();
    doommap::Synths synths;
    Extras extras;
    Opts opts;
    Ctx ctx;
    ctx.synths = &synths;
    Work w("MAP01", *in, extras, opts, ctx);
    w.frame = *frame_of(maps[0].map, 16, false, false);
    sector_neighbours(w);
    polyobject_sectors(w);
    sectors_by_tag(w);
    line_specials(w);
    movers(w);
    tag_numbering(w);
    // The capture surrounds floor_pieces alone, so that the text starts with its report and not
    // with output of the earlier steps.
    testing::internal::CaptureStderr();
    floor_pieces(w);
    const std::string report = testing::internal::GetCapturedStderr();
    // Every polyobject of the map stands in a room and gets its sector;
    // the ones that move get a group tag.
    EXPECT_EQ(w.po_sectors.size(), maps[0].map.polys.size());
    size_t movable = 0;
    for (const auto& [s, rec] : w.po_sectors.items()) {
        movable += rec->movable ? 1 : 0;
    }
    // The tag map must be filled exactly when something can move. Spinners alone would leave it
    // empty.
    EXPECT_EQ(w.po_tag_map.size() > 0, movable > 0);
    size_t po_pieces = 0;
    for (const Piece& p : w.pieces) {
        // A piece's id is its sector number, so looking it up among the added sectors tells
        // polyobject pieces from room pieces.
        po_pieces += w.po_sectors.contains(static_cast<int64_t>(p.id)) ? 1 : 0;
    }
    EXPECT_GT(po_pieces, 0u);
    const std::string head = "MAP01: " + std::to_string(w.regions.size()) + " polyobjects (" +
                             std::to_string(movable) + " doors), " + std::to_string(po_pieces) + " pieces, ";
    // Only the start of the line is compared, because the report goes on after the piece count.
    EXPECT_EQ(report.substr(0, head.size()), head) << report;
}
