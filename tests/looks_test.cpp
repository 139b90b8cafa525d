// Texture looks: look keys from a Doom map's alignment, the 256-look limit
// of a level, the look table lookup, and the drawing of one look.
#include "conv/looks.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace conv::looks;

namespace {

// Each pixel stores its own column in red and its row in green, so a test can tell from a rendered
// pixel which source pixel it came from. Alpha is 255 throughout, which sets padding apart. The
// casts wrap at 256, so in the 512 x 512 picture the coordinates are not unique; that test
// compares keys only.
std::shared_ptr<const textures::Img> picture(int64_t w, int64_t h, double xs = 1, double ys = 1) {
    auto img = std::make_shared<textures::Img>();
    img->width = w;
    img->height = h;
    img->xscale = xs;
    img->yscale = ys;
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            img->rgba.insert(img->rgba.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 1, 255});
        }
    }
    return img;
}

// Expected keys are built by the same align::Look::key that the tests look up with, so no test
// spells out the key format. The arguments are the x and y scales, quarter turns, repeat height,
// then the x and y offsets.
std::string key(const std::string& base, double xs, double ys, int turns, double rh, double xo, double yo) {
    align::Look l;
    l.x_scale = xs;
    l.y_scale = ys;
    l.turns = static_cast<uint8_t>(turns);
    l.repeat_height = rh;
    l.x_offset = xo;
    l.y_offset = yo;
    return align::Look::key(base, l);
}

// One sector per flat name (ceiling F_SKY1), no lines.
doommap::DoomMap flats_map(const std::vector<std::string>& floors) {
    doommap::DoomMap m;
    for (const std::string& f : floors) {
        doommap::Sector s;
        s.floor_tex = f;
        s.ceil_tex = "F_SKY1";
        m.sectors.push_back(s);
    }
    return m;
}

// Zeros go in after "FL" until the name has six characters: 7 gives "FL0007" and 255 gives
// "FL0255". With equal lengths the string order is the numeric order, which the tie-break by key
// relies on.
std::string flat_name(size_t i) {
    std::string n = "FL" + std::to_string(i);
    while (n.size() < 6) {
        n.insert(2, "0");
    }
    return n;
}

// Two sectors joined by one two-sided line 256 long whose front side (in
// sector 0) has a middle texture; the floors at 0, the ceilings given.
struct Window {
    doommap::DoomMap map;
    Window(const std::string& mid, int64_t c0, int64_t c1) {
        map.vertices = {{0, 0}, {256, 0}};
        doommap::Line l;
        l.v1 = 0;
        l.v2 = 1;
        l.front = 0;
        l.back = 1;
        map.lines.push_back(l);
        doommap::Side a, b;
        a.middle = mid;
        a.upper = "-";
        a.lower = "-";
        a.sector = 0;
        b.middle = "-";
        b.upper = "-";
        b.lower = "-";
        b.sector = 1;
        // The order must match the line's front = 0 and back = 1, since sides are referred to by
        // index; the same holds for the sectors below.
        map.sides = {a, b};
        doommap::Sector s0, s1;
        s0.floor_tex = s1.floor_tex = "-";
        s0.ceil_tex = s1.ceil_tex = "-";
        s0.ceil_h = c0;
        s1.ceil_h = c1;
        map.sectors = {s0, s1};
    }
};

} // namespace

TEST(LooksFind, OwnKeyThenBaseName) {
    Table t;
    Custom plain;
    // The two shapes serve only as marks that show which entry a lookup returned.
    plain.shape = 1;
    Custom turned;
    turned.shape = 2;
    t[table_key(FLAT, "FLOOR4_8")] = plain;
    t[table_key(FLAT, key("FLOOR4_8", 1, 1, 1, 0, 0, 0))] = turned;
    EXPECT_EQ(find(t, FLAT, key("FLOOR4_8", 1, 1, 1, 0, 0, 0))->shape, 2);
    EXPECT_EQ(find(t, FLAT, key("FLOOR4_8", 2, 1, 0, 0, 0, 0))->shape, 1); // folded: its base name
    EXPECT_EQ(find(t, FLAT, "FLOOR4_8")->shape, 1);
    EXPECT_EQ(find(t, WALL, "FLOOR4_8"), nullptr); // kinds apart
    EXPECT_EQ(find(t, FLAT, "FLOOR4_1"), nullptr);
    EXPECT_EQ(find(Table{}, FLAT, "FLOOR4_8"), nullptr);
}

TEST(LooksFit, WholeUnitScalesAndPeriods) {
    struct Row {
        const char* name;
        // k is the look's scale, n the picture's size in pixels and i the picture's own scale. The
        // product of the scales is adjusted so that n divided by it is a whole number of map
        // units: for 1.1, 64 / 1.1 = 58.18 becomes 59 units, a scale of 64 / 59.
        double k;
        bool exact_one;
        double n, i;
        bool flat;
        double want;
    };
    const Row rows[] = {
        {"scale 1 stays", 1, true, 64, 1, false, 1},
        {"zero and NaN mean the picture's own scale", 0, false, 64, 1, false, 1},
        {"NaN", std::nan(""), false, 64, 2, false, 64.0 / 32},
        {"scale 1.1: 64 / ceil(58.18)", 1.1, false, 64, 1, false, 64.0 / 59},
        {"picture scale 2 with look scale 1 rounds: 64 / round(31.5)", 1, true, 63, 2, false, 63.0 / 32},
        {"flats keep the exact product", 1.1, false, 64, 1, true, 1.1},
        {"negative scales by their size", -2, false, 64, 1, false, 2},
    };
    for (const Row& r : rows) {
        EXPECT_DOUBLE_EQ(whole_unit(r.k, r.exact_one, r.n, r.i, r.flat), r.want) << r.name;
    }
    // The size comes first and the period second: 128 / 64 is two whole repetitions. The next two
    // lines bracket the tolerance, with a surplus of 0.015 accepted and one of 0.05 refused.
    EXPECT_TRUE(fits(64, 128));
    EXPECT_TRUE(fits(64, 64.015));
    EXPECT_FALSE(fits(64, 64.05));
    EXPECT_FALSE(fits(128, 64)); // less than one repetition
    // 128 / 96 is 1.33 repetitions, so the picture would be cut off at the end of the period.
    EXPECT_FALSE(fits(96, 128));
}

TEST(LooksLevel, FlatTurnsAndSkies) {
    struct Row {
        const char* name;
        double rotation;
        int turns;
        uint64_t turned;
    };
    // Rotations are rounded to quarter turns and taken modulo 4: -90 becomes 3, 450 becomes 1, and
    // 359.995 becomes 4 and so 0. An angle that is not close to a quarter turn, or NaN, gives 0
    // turns and adds one to the turned_flats count.
    const Row rows[] = {
        {"a quarter turn", 90, 1, 0},    {"-90 is three turns", -90, 3, 0},
        {"45 stays straight", 45, 0, 1}, {"359.995 rounds to a full turn", 359.995, 0, 0},
        {"450 is one turn", 450, 1, 0},  {"NaN stays straight", std::nan(""), 0, 1},
    };
    for (const Row& r : rows) {
        doommap::DoomMap m = flats_map({"FLOOR4_8"});
        doommap::Sector& s = m.sectors[0];
        // The explicit length of 8 keeps the two trailing NULs, which a plain C string would lose.
        // The key expected below is "F_SKY1" without them.
        s.ceil_tex = std::string("F_SKY1\0\0", 8);
        align::FlatAlign floor;
        floor.rotation = r.rotation;
        floor.xscale = 0; // means 1
        // One pair per sector, in sector order: floor alignment first, then ceiling. The ceiling
        // keeps its defaults.
        m.flat_aligns = {{floor, align::FlatAlign{}}};
        Cache cache{{{FLAT, "FLOOR4_8"}, picture(64, 64)}};
        const LevelLooks got = level_looks("MAP01", m, 16, cache);
        const std::string want = key("FLOOR4_8", 1, 1, r.turns, 0, 0, 0);
        EXPECT_EQ(got.looks.sectors[0][0], want) << r.name;
        EXPECT_EQ(got.looks.sectors[0][1], "F_SKY1") << r.name;
        EXPECT_EQ(got.looks.turned_flats, r.turned) << r.name;
        // Only the floor is listed; the sky ceiling has a key in its sector but takes no place in
        // the list of looks.
        EXPECT_EQ(got.list, (std::vector<Look>{{FLAT, want}})) << r.name;
        EXPECT_EQ(got.messages, r.turned == 0
                                    ? ""
                                    : "MAP01: texture alignment: 0 rarely used scaled or turned textures "
                                      "left plain (256 to a level), 1 flats turned by other than quarter "
                                      "turns kept straight\n")
            << r.name;
    }
}

TEST(LooksLevel, MissingPicturesAreCountedOut) {
    doommap::DoomMap m = flats_map({"FLOOR4_8", "NOSUCH"});
    // A null picture stands for a texture without an image. Its look is kept out of the list,
    // while the sector still carries its key.
    Cache cache{{{FLAT, "FLOOR4_8"}, picture(64, 64)}, {{FLAT, "NOSUCH"}, nullptr}};
    const LevelLooks got = level_looks("MAP01", m, 16, cache);
    EXPECT_EQ(got.looks.sectors[1][0], "NOSUCH"); // the key stays
    EXPECT_EQ(got.list, (std::vector<Look>{{FLAT, "FLOOR4_8"}}));
}

TEST(LooksLevel, At256LooksAVariantIsFoldedBeforeAnythingIsDropped) {
    std::vector<std::string> names;
    Cache cache;
    for (size_t i = 0; i < 256; ++i) {
        names.push_back(flat_name(i));
        cache[{FLAT, flat_name(i)}] = picture(64, 64);
    }
    // Exactly 256: nothing changes.
    const LevelLooks exact = level_looks("MAP01", flats_map(names), 16, cache);
    // The limit is inclusive: 256 looks pass without folding and without a message.
    EXPECT_EQ(exact.list.size(), 256u);
    EXPECT_EQ(exact.messages, "");

    // 255 plain and two turned variants: the less used one (FL0007 turned,
    // once) folds into its plain look; FL0003 turned (twice) stays.
    std::vector<std::string> more(names.begin(), names.begin() + 255);
    more.push_back("FL0003");
    more.push_back("FL0003");
    more.push_back("FL0007");
    doommap::DoomMap m = flats_map(more);
    align::FlatAlign turned;
    turned.rotation = 90;
    // The alignments run parallel to the sectors, so the first 255 need default entries before the
    // three extra sectors, 255 to 257, are turned.
    m.flat_aligns.resize(more.size());
    for (size_t i = 255; i < more.size(); ++i) {
        m.flat_aligns[i].first = turned;
    }
    const LevelLooks folded = level_looks("MAP01", m, 16, cache);
    EXPECT_EQ(folded.list.size(), 256u);
    const std::string t3 = key("FL0003", 1, 1, 1, 0, 0, 0), t7 = key("FL0007", 1, 1, 1, 0, 0, 0);
    EXPECT_NE(std::find(folded.list.begin(), folded.list.end(), Look{FLAT, t3}), folded.list.end());
    EXPECT_EQ(std::find(folded.list.begin(), folded.list.end(), Look{FLAT, t7}), folded.list.end());
    // Sector 257 is the turned FL0007. Its key still names the folded look, and find then falls
    // back to the base name, as LooksFind shows.
    EXPECT_EQ(folded.looks.sectors[257][0], t7); // the level's keys are not changed
    EXPECT_EQ(folded.messages,
              "MAP01: texture alignment: 1 rarely used scaled or turned textures left plain (256 to "
              "a level), 0 flats turned by other than quarter turns kept straight\n");

    // 258 plain looks: the two least used go, ties by key.
    std::vector<std::string> plain = names;
    for (size_t i = 256; i < 258; ++i) {
        plain.push_back(flat_name(i));
        cache[{FLAT, flat_name(i)}] = picture(64, 64);
    }
    // FL0000 has the lowest key but two uses, so it survives. All the others are used once, and
    // among them the lowest keys, FL0001 and FL0002, are dropped.
    plain.push_back("FL0000"); // used twice now
    const LevelLooks dropped = level_looks("MAP01", flats_map(plain), 16, cache);
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(dropped.list.size(), 256u);
    EXPECT_EQ(dropped.list[0], (Look{FLAT, "FL0000"}));
    EXPECT_EQ(dropped.list[1], (Look{FLAT, "FL0003"})); // FL0001 and FL0002 left out
    EXPECT_EQ(dropped.messages,
              "MAP01: 2 of its least used textures left out (256 to a level): those surfaces show others\n");
}

TEST(LooksLevel, MiddleTexturesPaddedToARepeatPeriod) {
    // Level scale 16: U = 64. The middle texture is 64 x 64.
    struct Row {
        const char* name;
        int64_t ceiling; // both sectors: the opening
        double repeat;
    };
    // The candidate periods are U, 2U and 4U, that is 64, 128 and 256. An opening 100 high is more
    // than 64, so 128 is taken, and the 64 wide texture repeats twice in it. A repeat of 0 means
    // no padding.
    const Row rows[] = {
        {"covers its opening", 64, 0},
        {"100 high: the smallest period the width repeats in (2U)", 100, 128},
        {"200 high: 4U", 200, 256},
        {"beyond 4U: none", 300, 0},
    };
    Cache cache{{{WALL, "MIDGRATE"}, picture(64, 64)}};
    for (const Row& r : rows) {
        Window win("MIDGRATE", r.ceiling, r.ceiling);
        const LevelLooks got = level_looks("MAP01", win.map, 16, cache);
        // Index 1 of a side's keys is the middle texture.
        EXPECT_EQ(got.looks.sides[0][1], key("MIDGRATE", 1, 1, 0, r.repeat, 0, 0)) << r.name;
        // The other side has no textures.
        EXPECT_EQ(got.looks.sides[1][1], "-") << r.name;
    }
}

TEST(LooksLevel, WideAndTallTexturesRollByWholeUnits) {
    // A one-sided wall 256 long, 128 high, with a 512 x 512 texture and
    // offsets (100, 70): both exceed 4U = 256 at scale 16.
    doommap::DoomMap m;
    m.vertices = {{0, 0}, {256, 0}};
    doommap::Line l;
    l.v1 = 0;
    l.v2 = 1;
    l.front = 0;
    m.lines.push_back(l);
    doommap::Side s;
    s.middle = "BIGDOOR";
    s.upper = "-";
    s.lower = "-";
    s.x_offset = 100;
    s.y_offset = 200;
    m.sides.push_back(s);
    // The copy has the same offsets of 100 and 200, yet its key is the bare name, because without
    // a line there is no wall length or height to work out a roll from.
    doommap::Side unused = s; // no line reaches it: its first key
    unused.middle = "BIGDOOR";
    m.sides.push_back(unused);
    doommap::Sector sec;
    sec.ceil_h = 128;
    sec.floor_tex = sec.ceil_tex = "-";
    m.sectors.push_back(sec);
    Cache cache{{{WALL, "BIGDOOR"}, picture(512, 512)}};
    const LevelLooks got = level_looks("MAP01", m, 16, cache);
    // x: 100 mod 512 = 100, 256 + 100 > 256 -> 64 * floor(100.01 / 64) = 64.
    // y: phase = 200 + 128 - 128 = 200; 128 + 200 > 256 -> 64 * 3 = 192.
    EXPECT_EQ(got.looks.sides[0][1], key("BIGDOOR", 1, 1, 0, 0, 64, 192));
    EXPECT_EQ(got.looks.sides[1][1], "BIGDOOR");
    // One picture gives two looks here: the rolled one of side 0 and the plain one of the unused
    // side.
    EXPECT_EQ(got.list.size(), 2u);
}

TEST(LooksRender, MirrorTurnPadRoll) {
    Cache cache{{{WALL, "W"}, picture(2, 3)}, {{FLAT, "F"}, picture(2, 3)}};
    // Rows are stored top to bottom with four bytes a pixel, so the index uses the rendered width,
    // which a quarter turn changes from 2 to 3.
    auto px = [](const Rendered& r, int64_t x, int64_t y) {
        const uint8_t* p = &r.picture.rgba[static_cast<size_t>((y * r.picture.width + x) * 4)];
        return std::pair<int, int>{p[0], p[1]}; // (source x, source y)
    };
    // A quarter turn clockwise: 3 wide, 2 high; out(x, y) = in(y, H - 1 - x).
    const Rendered turned = render(cache, {FLAT, key("F", 1, 1, 1, 0, 0, 0)}, 16);
    EXPECT_EQ(turned.picture.width, 3);
    EXPECT_EQ(turned.picture.height, 2);
    EXPECT_EQ(px(turned, 0, 0), (std::pair{0, 2}));
    EXPECT_EQ(px(turned, 2, 1), (std::pair{1, 0}));
    const Rendered three = render(cache, {FLAT, key("F", 1, 1, 3, 0, 0, 0)}, 16);
    // Three turns clockwise are one turn back: out(x, y) = in(W - 1 - y, x), so (0, 0) comes from
    // (1, 0).
    EXPECT_EQ(px(three, 0, 0), (std::pair{1, 0}));
    const Rendered half = render(cache, {FLAT, key("F", 1, 1, 2, 0, 0, 0)}, 16);
    EXPECT_EQ(px(half, 0, 0), (std::pair{1, 2}));
    // Mirrored both ways.
    const Rendered mirrored = render(cache, {WALL, key("W", -1, -1, 0, 0, 0, 0)}, 16);
    EXPECT_EQ(px(mirrored, 0, 0), (std::pair{1, 2}));
    // The mirroring is already in the pixels, so the scale handed back is positive; a negative one
    // would mirror the texture a second time.
    EXPECT_EQ(mirrored.x_scale, 1);
    // Padded to 5 rows for a repeat height of 5: the new rows are clear.
    const Rendered padded = render(cache, {WALL, key("W", 1, 1, 0, 5, 0, 0)}, 16);
    EXPECT_EQ(padded.picture.height, 5);
    // This is the alpha byte of row 4, column 1 in a picture 2 wide: byte 39, the last of 40.
    EXPECT_EQ(padded.picture.rgba[static_cast<size_t>((4 * 2 + 1) * 4 + 3)], 0);
    EXPECT_EQ(padded.height, 5);
    EXPECT_EQ(padded.source_height, 3);
    // Rolled by one column and one row.
    const Rendered rolled = render(cache, {WALL, key("W", 1, 1, 0, 0, 1, 1)}, 16);
    // The roll wraps round: out(x, y) = in((x + 1) mod 2, (y + 1) mod 3), so (1, 2) reads (0, 0).
    EXPECT_EQ(px(rolled, 0, 0), (std::pair{1, 1}));
    EXPECT_EQ(px(rolled, 1, 2), (std::pair{0, 0}));
    EXPECT_EQ(rolled.x_offset, 1);
    EXPECT_EQ(rolled.y_offset, 1);
}

TEST(LooksRender, EvenWhenBothSidesRepeatInOnePeriod) {
    // Level scale 16: U = 64.
    Cache cache{{{WALL, "A"}, picture(64, 128)},
                {{WALL, "B"}, picture(96, 64)},
                {{WALL, "C"}, picture(64, 64, 2, 2)}};
    EXPECT_FALSE(render(cache, {WALL, "A"}, 16).uneven); // 64 and 128 both fit 2U
    EXPECT_TRUE(render(cache, {WALL, "B"}, 16).uneven);  // 96 fits none
    const Rendered c = render(cache, {WALL, "C"}, 16);   // 32 x 32 map units
    EXPECT_FALSE(c.uneven);
    EXPECT_EQ(c.width, 32);
    EXPECT_EQ(c.picture.xscale, 2);
    // The bare name carries no scale of its own, so the picture's scale of 2 applies: 64 pixels
    // over 32 map units.
    EXPECT_EQ(c.x_scale, 2);
}
