/*
 * Lowers UDMF map text to the tables of a Doom map and checks them, and does the same for the
 * decode of binary Doom-format lumps. Text goes through the parser and then the lowering, which
 * reads keys with the value readers tested first, turns line specials into Doom line types or
 * synthesized movers, and resolves what needs the whole map, such as teleport tags and
 * polyobjects. Most tests are tables of rows with an input and its expected value or error text.
 * Later ones put a generated grid and real maps through the same path.
 */
#include "doommap.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "conv/py.h"
#include "doom_fixtures.h"
#include "map_builders.h"
#include "wad.h"

using doommap::Args;
using doommap::DoomMap;
using fx::le16;
using fx::name8;
using mapfx::B;
using mapfx::doom_line;
using mapfx::F;
using mapfx::I;
using mapfx::S;
using udmf::Val;

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();
const int64_t MAX = std::numeric_limits<int64_t>::max();
const int64_t MIN = std::numeric_limits<int64_t>::min();

// The caller supplies the synths because lowering a line can add movers to them. The two helpers
// below drop theirs on return, so they suit tests that look only at the map or the error.
Result<DoomMap> lower(const std::string& text, doommap::Synths& synths) {
    return doommap::udmf_map(udmf::parse(text), synths);
}

// A failed lowering is recorded but does not stop the test: an empty map comes back, and an ASSERT
// on a table's size is what then ends it. The error text is read only on failure, when there is
// one.
DoomMap lower_ok(const std::string& text) {
    doommap::Synths s;
    auto m = lower(text, s);
    EXPECT_TRUE(m) << m.error();
    return m ? std::move(*m) : DoomMap{};
}

// Success gives a fixed text in place of an error, so rows that expect an error and rows that
// expect none are compared the same way.
std::string lower_err(const std::string& text) {
    doommap::Synths s;
    auto m = lower(text, s);
    return m ? std::string("(no error)") : m.error();
}

} // namespace

// ---- value readers ---------------------------------------------------------------------

TEST(DoommapReaders, IntOf) {
    struct Row {
        Val v;
        int64_t want;
        const char* error;
    };
    // These follow Python's int(), limited to 64 bits. Floats are cut towards zero, so 2.9 and
    // -2.9 give 2 and -2, and finite ones out of range are clamped to MAX or MIN. Text is
    // stricter: a number out of range is an error, and so is -9223372036854775808, because the
    // limit has the same size on both sides of zero. Outer white space and a sign are accepted,
    // and an underscore only between two digits.
    const Row rows[] = {
        {B(true), 1, nullptr},
        {I(-5), -5, nullptr},
        {F(2.9), 2, nullptr},
        {F(-2.9), -2, nullptr},
        {F(1e300), MAX, nullptr},
        {F(-1e300), MIN, nullptr},
        {F(NaN), 0, "cannot convert float NaN to integer"},
        {F(INF), 0, "cannot convert float inf to integer"},
        {F(-INF), 0, "cannot convert float -inf to integer"},
        {S("1_000"), 1000, nullptr},
        {S(" \t+5\n"), 5, nullptr},
        {S("9223372036854775807"), MAX, nullptr},
        {S("-9223372036854775807"), -MAX, nullptr},
        {S("-9223372036854775808"), 0, "int too large: -9223372036854775808"},
        {S("123456789012345678901234567890"), 0, "int too large: 123456789012345678901234567890"},
        {S("1__0"), 0, "invalid literal for int() with base 10: '1__0'"},
        {S("_1"), 0, "invalid literal for int() with base 10: '_1'"},
        {S("1_"), 0, "invalid literal for int() with base 10: '1_'"},
        {S("   "), 0, "invalid literal for int() with base 10: '   '"},
        {S(""), 0, "invalid literal for int() with base 10: ''"},
        {S("+"), 0, "invalid literal for int() with base 10: '+'"},
        {S("infinity"), 0, "invalid literal for int() with base 10: 'infinity'"},
        {S("1.5"), 0, "invalid literal for int() with base 10: '1.5'"},
    };
    for (const Row& r : rows) {
        auto got = doommap::int_of(r.v);
        if (r.error) {
            ASSERT_FALSE(got) << r.error;
            EXPECT_EQ(got.error(), r.error);
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, r.want);
        }
    }
}

TEST(DoommapReaders, FloatOf) {
    struct Row {
        Val v;
        double want;
        const char* error;
    };
    // Unlike int_of, this reader takes no underscores: "1_000" is 1000 there and an error here.
    // Infinity may be spelled out in either case. In rows with an error the wanted number is a
    // filler that is not compared.
    const Row rows[] = {
        {B(true), 1.0, nullptr},
        {I(3), 3.0, nullptr},
        {F(-0.5), -0.5, nullptr},
        {S(" 1.5e3 "), 1500.0, nullptr},
        {S("infinity"), INF, nullptr},
        {S("-INF"), -INF, nullptr},
        {S("1_000"), 0, "could not convert string to float: '1_000'"},
        {S("abc"), 0, "could not convert string to float: 'abc'"},
        {S(""), 0, "could not convert string to float: ''"},
        {S("1e"), 0, "could not convert string to float: '1e'"},
    };
    for (const Row& r : rows) {
        auto got = doommap::float_of(r.v);
        if (r.error) {
            ASSERT_FALSE(got) << r.error;
            EXPECT_EQ(got.error(), r.error);
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, r.want);
        }
    }
}

TEST(DoommapReaders, NameOf) {
    struct Row {
        std::optional<Val> v;
        std::string want;
        const char* error;
    };
    // Input text is UTF-8, and the result holds one Latin-1 byte per character in upper case, so à
    // (C3 A0) becomes the single byte C0. Two failures are told apart: a character that is outside
    // Latin-1 to begin with, such as ā, and one whose upper case falls outside it, such as ÿ or µ.
    // Other types are first written out as Python would and then upper-cased, which turns 1e+20
    // into 1E+20.
    const Row rows[] = {
        {std::nullopt, "-", nullptr},
        {S("step1"), "STEP1", nullptr},
        {S("stra\xC3\x9F"
           "e"),
         "STRASSE", nullptr},                                     // ß -> SS
        {S("\xC3\xA0\xC3\xA9\xC3\xB7"), "\xC0\xC9\xF7", nullptr}, // à é ÷ -> À É ÷
        {S("\xC2\xAA"), "\xAA", nullptr},                         // ª stays
        {S("\xC3\xBF"), "", "'latin-1' codec can't encode the upper case of '\xC3\xBF'"},
        {S("x\xC2\xB5"), "", "'latin-1' codec can't encode the upper case of '\xC2\xB5'"},
        {S("\xC4\x81"), "", "'latin-1' codec can't encode '\xC4\x81'"},
        {S("a\xE2\x80\x8B"), "", "'latin-1' codec can't encode '\\u200b'"},
        {I(5), "5", nullptr},
        {F(1.0), "1.0", nullptr},
        {F(1e20), "1E+20", nullptr},
        {B(true), "TRUE", nullptr},
    };
    for (const Row& r : rows) {
        // A null pointer stands for an absent key, which gives a dash, Doom's mark for no texture.
        auto got = doommap::name_of(r.v ? &*r.v : nullptr);
        if (r.error) {
            ASSERT_FALSE(got) << r.error;
            EXPECT_EQ(got.error(), r.error);
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, r.want);
        }
    }
}

TEST(DoommapReaders, ScriptOfTruthAndUse) {
    using doommap::Script;
    EXPECT_EQ(doommap::script_of(I(3)), Script(int64_t{3}));
    EXPECT_EQ(doommap::script_of(B(true)), Script(int64_t{1}));
    EXPECT_EQ(doommap::script_of(S("Open Door")), Script(std::string("Open Door")));
    // Integers and booleans stay script numbers, but a float becomes a script name. Whole values
    // are written without fraction or exponent, so 2.0 gives "2" and 1e20 gives all of its 21
    // digits.
    EXPECT_EQ(doommap::script_of(F(2.0)), Script(std::string("2")));
    EXPECT_EQ(doommap::script_of(F(0.1)), Script(std::string("0.1")));
    EXPECT_EQ(doommap::script_of(F(1e20)), Script(std::string("100000000000000000000")));
    EXPECT_EQ(doommap::script_of(F(-INF)), Script(std::string("-inf")));
    EXPECT_EQ(doommap::script_of(F(NaN)), Script(std::string("nan")));

    // Truth follows Python: a text is true when it is not empty, so even "0" counts, and NaN is
    // true because it is not equal to zero.
    for (auto [v, want] : std::vector<std::pair<Val, bool>>{{B(false), false},
                                                            {I(0), false},
                                                            {I(-1), true},
                                                            {F(0.0), false},
                                                            {F(NaN), true},
                                                            {S(""), false},
                                                            {S("0"), true}}) {
        EXPECT_EQ(doommap::truth(v), want);
    }
    struct Row {
        std::vector<const char*> flags;
        bool used;
    };
    // playeruse settles the matter, even next to playercross. Without it, a player or monster
    // crossing flag wins over impact and playeruseback. Those two count as use when they stand
    // alone, and so do missilecross and playerpush.
    const Row rows[] = {
        {{}, false},
        {{"playeruse", "playercross"}, true},
        {{"playercross", "impact"}, false},
        {{"impact"}, true},
        {{"missilecross"}, true},
        {{"monstercross", "playeruseback"}, false},
        {{"playeruseback"}, true},
        {{"playerpush"}, true},
    };
    for (const Row& r : rows) {
        udmf::Keys k;
        for (const char* f : r.flags) {
            k.emplace_back(f, B(true));
        }
        EXPECT_EQ(doommap::used(k), r.used) << r.flags.size();
    }
    udmf::Keys k{{"playeruse", B(true)}, {"repeatspecial", I(1)}};
    // The first letter is S for use or W for crossing, the second R for a repeatable special or 1
    // for one that works once. The integer 1 in repeatspecial counts as true.
    EXPECT_EQ(doommap::activation(k), "SR");
    EXPECT_EQ(doommap::activation({{"playercross", B(true)}}), "W1");
    // The last occurrence of a key counts, even when an earlier one reads.
    EXPECT_EQ(*doommap::int_key({{"x", S("junk")}, {"x", I(3)}}, "x", 0), 3);
    EXPECT_FALSE(doommap::int_key({{"x", I(3)}, {"x", S("junk")}}, "x", 0));
    // The side name is appended to the key, so "floor" picks xpanningfloor and rotationfloor. An
    // absent key leaves a neutral value, which for the scale is 1 and not 0.
    auto fa = doommap::flat_align({{"xpanningfloor", I(4)}, {"rotationfloor", F(45.5)}}, "floor");
    ASSERT_TRUE(fa);
    EXPECT_EQ(fa->xpan, 4.0);
    EXPECT_EQ(fa->xscale, 1.0);
    EXPECT_EQ(fa->rotation, 45.5);
    EXPECT_EQ(doommap::flat_align({{"yscaleceiling", S("x")}}, "ceiling").error(),
              "could not convert string to float: 'x'");
}

// ---- synthesized movers and special translation -------------------------------------------

TEST(DoommapSynths, NumbersAndIndex) {
    doommap::Synths s;
    // Numbering starts at 131072, which is 2 to the power 17 and so beyond the 16-bit line types
    // of the Doom format. Asking again with the same four values finds the stored mover instead of
    // adding a second one.
    EXPECT_EQ(s.mover("floor", "-24", "WR", 2.0), 131072);
    EXPECT_EQ(s.mover("floor", "-24", "WR", 2.0), 131072);
    EXPECT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.mover("floor", "-24", "WR", 1.0), 131073);
    EXPECT_EQ(s.mover("floor", "-24", "WR", -0.0), 131074); // speeds compare bit for bit
    EXPECT_EQ(s.mover("floor", "-24", "WR", 0.0), 131075);
    // The rebuilt index holds two entries with equal values. The later number, 131073, wins the
    // lookup, and the next new mover goes on from 131074 without reusing a number.
    auto t = doommap::Synths::make({{"floor", "+8", "S1", 1.0, 131072}, {"floor", "+8", "S1", 1.0, 131073}});
    EXPECT_EQ(t.mover("floor", "+8", "S1", 1.0), 131073);
    EXPECT_EQ(t.mover("ceiling", "+8", "S1", 1.0), 131074);
}

TEST(DoommapSpecials, TranslationRows) {
    struct Row {
        int64_t special;
        Args args;
        bool used, cross, repeat;
        // Kind 0 is a type with a sector tag, kind 1 a teleport whose tag field still holds the id
        // of the destination thing, and kind 2 no type at all. The teleport tests further down
        // show the lowering replacing that thing id by a sector tag.
        int64_t type, kind, tag;
    };
    // One special gives different types by trigger, repeat and tag: special 12 gives 1 with tag 0,
    // but with tag 3 it gives 29 when used and 4 when crossed. The lock stands in the fourth
    // argument, where bit 128 does not count, so 129 reads as 1, red. Specials 74, 243 and 244
    // drop their first argument: it is 9 in these rows, yet the tag comes out as 0.
    const Row rows[] = {
        {13, {5, 0, 0, 2, 0}, true, false, true, 99, 0, 5},     // blue key, tagged, repeat
        {13, {0, 0, 0, 2, 0}, true, false, true, 26, 0, 0},     // manual blue
        {13, {5, 0, 0, 2, 0}, false, true, true, 90, 0, 5},     // crossed: plain door row
        {13, {5, 0, 0, 129, 0}, true, false, false, 135, 0, 5}, // red once
        {13, {5, 0, 0, 6, 0}, true, false, true, 136, 0, 5},    // yellow repeat
        {13, {0, 0, 0, 0, 0}, true, false, false, 1, 0, 0},     // no colour: like 12
        {12, {0, 0, 0, 0, 0}, true, false, false, 1, 0, 0},
        {12, {3, 0, 0, 0, 0}, true, false, false, 29, 0, 3},
        {12, {3, 0, 0, 0, 0}, false, true, false, 4, 0, 3},
        {11, {0, 0, 0, 0, 0}, true, false, true, 31, 0, 0},
        {11, {2, 0, 0, 0, 0}, false, true, true, 86, 0, 2},
        {202, {0, 0, 0, 0, 0}, true, false, false, 1, 0, 0},
        {203, {1, 0, 0, 2, 0}, true, false, false, 0, 2, 0},
        {203, {1, 0, 0, 1, 0}, true, false, false, 21, 0, 1},
        {62, {0, 0, 0, 0, 0}, true, false, false, 21, 0, 0},
        {60, {4, 0, 0, 0, 0}, false, true, true, 88, 0, 4},
        {74, {9, 0, 0, 0, 0}, false, true, false, 52, 0, 0},
        {243, {9, 0, 0, 0, 0}, true, false, false, 11, 0, 0},
        {244, {9, 0, 0, 0, 0}, false, true, false, 124, 0, 0},
        {70, {0, 7, 0, 0, 0}, false, true, false, 39, 0, 7},
        {70, {9, 0, 0, 0, 0}, false, true, false, 39, 1, 9},
        {71, {9, 0, 0, 0, 0}, true, false, true, 195, 1, 9},
        {10, {2, 0, 0, 0, 0}, false, true, false, 3, 0, 2},
        {241, {2, 0, 0, 0, 0}, true, false, true, 60, 0, 2},
        {217, {2, 0, 0, 0, 0}, false, true, true, 8, 0, 2},
        {192, {2, 0, 0, 0, 0}, true, false, false, 41, 0, 2},
        {228, {2, 0, 0, 0, 0}, false, true, true, 95, 0, 2},
        {20, {4, 16, 0, 0, 0}, false, true, true, 82, 0, 4},  // no height change: fallback
        {23, {0, 16, 8, 0, 0}, true, false, false, 18, 0, 0}, // tag 0: fallback
        {40, {4, 8, 0, 0, 0}, true, false, true, 43, 0, 4},
        {41, {4, 8, 0, 0, 0}, false, true, false, 40, 0, 4},
        {35, {4, 8, 0, 0, 0}, false, true, false, 0, 2, 0},
        {200, {4, 8, 8, 6, 0}, false, true, false, 0, 2, 0}, // target 6: none
        {201, {0, 8, 8, 1, 0}, false, true, false, 0, 2, 0}, // tag 0
        {999, {4, 0, 0, 0, 0}, true, false, false, 0, 2, 0},
        {21, {4, 0, 0, 0, 0}, false, false, false, 0, 2, 0}, // neither used nor crossed
        {12, {0, 0, 0, 0, 0}, false, false, false, 0, 2, 0},
    };
    for (const Row& r : rows) {
        // Each row gets a fresh index, so the check at the end of the loop shows that this very
        // row added no mover.
        doommap::Synths s;
        auto got = doommap::doom_special(r.special, r.args, r.used, r.cross, r.repeat, s);
        EXPECT_EQ(got.kind, r.kind) << r.special;
        // In rows of kind 2 the type and tag are fillers, so they are not compared.
        if (r.kind != 2) {
            EXPECT_EQ(got.type, r.type) << r.special;
            EXPECT_EQ(got.tag, r.tag) << r.special;
        }
        EXPECT_TRUE(s.entries.empty()) << r.special;
    }
}

TEST(DoommapSpecials, MoversByValueAndTarget) {
    struct Row {
        int64_t special;
        Args args;
        bool used, cross, repeat;
        const char* kind;
        std::string target;
        const char* trigger;
        double speed;
    };
    // Speeds are in eighths: 16 gives 2.0, and values below 1 are raised to 1, which gives 0.125.
    // Specials 35 and 36 count heights in steps of 8, so 3 becomes 24. Raising by a negative
    // amount becomes a move down, as special 41 with -10 shows. In specials 200 and 201 the fourth
    // argument picks the target. When it is 0 the height counts, and bit 8 of the fifth argument
    // makes it "+8" instead of "-8".
    const Row rows[] = {
        {20, {4, 16, 24, 0, 0}, false, true, true, "floor", "-24", "WR", 2.0},
        {23, {4, 0, 24, 0, 0}, true, false, false, "floor", "+24", "S1", 0.125},
        {35, {4, -3, 3, 0, 0}, false, true, false, "floor", "+24", "W1", 0.125},
        {36, {4, 1, 3, 0, 0}, true, false, true, "floor", "-24", "SR", 0.125},
        {40, {4, 64, 10, 0, 0}, false, true, false, "ceiling", "-10", "W1", 8.0},
        {41, {4, 64, -10, 0, 0}, false, true, false, "ceiling", "-10", "W1", 8.0},
        {239, {4, 8, -7, 0, 0}, false, true, false, "floor", "-7", "W1", 1.0},
        {200, {4, 8, 8, 0, 8}, false, true, false, "floor", "+8", "W1", 1.0},
        {200, {4, 8, 8, 0, 0}, false, true, false, "floor", "-8", "W1", 1.0},
        {200, {4, 8, 0, 3, 8}, false, true, false, "floor", "nnf", "W1", 1.0},
        {200, {4, 8, 0, 3, 0}, false, true, false, "floor", "nlf", "W1", 1.0},
        {200, {4, 8, 0, 4, 0}, false, true, false, "floor", "lnc", "W1", 1.0},
        {201, {4, 8, 0, 4, 0}, false, true, false, "ceiling", "hnf", "W1", 1.0},
        {201, {4, 8, 0, 5, 0}, true, false, false, "ceiling", "floor", "S1", 1.0},
        {201, {4, 8, 0, 2, 0}, true, false, false, "ceiling", "lnc", "S1", 1.0},
        // 64-bit arguments never overflow: the height change is exact.
        {20, {4, 0, MIN, 0, 0}, false, true, false, "floor", "+9223372036854775808", "W1", 0.125},
        {36,
         {4, MAX, MAX, 0, 0},
         false,
         true,
         false,
         "floor",
         "-73786976294838206456",
         "W1",
         static_cast<double>(MAX) * 0.125},
    };
    for (const Row& r : rows) {
        doommap::Synths s;
        auto got = doommap::doom_special(r.special, r.args, r.used, r.cross, r.repeat, s);
        // The ASSERT on the kind, and the one on the number of entries below, must hold before
        // entries[0] may be read.
        ASSERT_EQ(got.kind, 0) << r.special << " " << r.target;
        EXPECT_EQ(got.type, 131072);
        EXPECT_EQ(got.tag, 4);
        ASSERT_EQ(s.entries.size(), 1u);
        EXPECT_EQ(s.entries[0].kind, r.kind);
        EXPECT_EQ(s.entries[0].target, r.target);
        EXPECT_EQ(s.entries[0].trigger, r.trigger);
        // Multiplying by 0.125 only changes the exponent of a double, so even the speed made from
        // MAX can be compared without a tolerance.
        EXPECT_EQ(s.entries[0].speed, r.speed) << r.special;
    }
    // The sign is part of the target text, so zero needs one as well.
    EXPECT_EQ(doommap::signed_text(0), "+0");
    EXPECT_EQ(doommap::signed_text(-64), "-64");
}

// ---- lowering ------------------------------------------------------------------------------------

TEST(DoommapLower, ThingsVerticesSidesSectors) {
    DoomMap m = lower_ok(R"(namespace = "zdoom";
        vertex { x = 1.25; y = -2; }
        thing { }
        thing { x = 0.5; y = 1.5; angle = -90; type = 9044; skill2 = true; skill3 = 1; ambush = true;
                single = true; dm = true; coop = true; }
        thing { x = 2.5; type = 1; id = 5; angle = 725; height = 8; }
        thing { x = 9; y = 9; type = 2; id = 5; arg0 = 1; arg4 = 3; }
        thing { x = 3.5; y = 7.25; type = 3; id = 6; special = 84; arg0 = 3; arg1 = 7; }
        thing { type = 4; special = 80; arg0str = "Lights"; arg2 = 1; }
        thing { type = 5; special = 80; }
        sidedef { offsetx = 1.5; offsety = -2; offsetx_mid = 0.25; scaley_bottom = 2; texturemiddle = "step1";
                  sector = 3; }
        sidedef { }
        sector { heightfloor = 2.5; heightceiling = 3.5; texturefloor = "flat"; xpanningceiling = 8; }
    )");
    ASSERT_EQ(m.vertices.size(), 1u);
    EXPECT_EQ(m.vertices[0].x, 1.25);
    ASSERT_EQ(m.things.size(), 7u);
    // Absent single, dm and coop keys set one bit each, 16 + 32 + 64 = 112, because these Doom
    // flags tell where a thing is left out, not where it appears.
    EXPECT_EQ(m.things[0].flags, 112);
    // Halves go to the even neighbour: 0.5 gives 0 and 1.5 gives 2. Cutting off the fraction would
    // fail the second check, and rounding halves up would fail the first.
    EXPECT_EQ(m.things[1].x, 0);
    EXPECT_EQ(m.things[1].y, 2);
    // Angles are brought into the range 0 to 359: -90 + 360 = 270 here, and 725 - 720 = 5 for the
    // next thing.
    EXPECT_EQ(m.things[1].angle, 270);
    EXPECT_EQ(m.things[1].type, 14);
    // skill2 gives bit 1, skill3 bit 2 and ambush bit 8. The three mode keys are true, so none of
    // the bits 16, 32 and 64 is set.
    EXPECT_EQ(m.things[1].flags, 1 | 2 | 8);
    EXPECT_EQ(m.things[2].x, 2);
    EXPECT_EQ(m.things[2].angle, 5);
    // Two things with id 5: one spot, in the first one's place, with the
    // second one's values; both listed.
    ASSERT_EQ(m.tid_spots.size(), 2u);
    EXPECT_EQ(m.tid_spots[0].first, 5);
    EXPECT_EQ(m.tid_spots[0].second.x, 9.0);
    EXPECT_EQ(m.tid_spots[0].second.height, 0.0);
    EXPECT_EQ(m.tid_spots[1].second.y, 7.25);
    EXPECT_EQ(m.tid_args[0].second.type, 2);
    EXPECT_EQ(m.tid_args[0].second.args, (Args{1, 0, 0, 0, 3}));
    // Pairs of thing index and id. Things without an id are left out, so the first pair names
    // index 2, and two things with the same id are both kept.
    EXPECT_EQ(m.thing_tids, (std::vector<std::pair<int64_t, int64_t>>{{2, 5}, {3, 5}, {4, 6}}));
    // The last thing has special 80 but names no script, so it is not listed.
    ASSERT_EQ(m.acs_things.size(), 2u);
    EXPECT_EQ(m.acs_things[0].script, doommap::Script(int64_t{3}));
    // Special 84 hands over the four arguments after the script. Special 80, checked below, hands
    // over only arg2 to arg4, which is why its list has three values.
    EXPECT_EQ(m.acs_things[0].args, (std::vector<int64_t>{7, 0, 0, 0}));
    // The position keeps its fraction here, although coordinates in the things table are rounded
    // to whole units.
    EXPECT_EQ(m.acs_things[0].x, 3.5);
    EXPECT_EQ(m.acs_things[0].tid, 6);
    EXPECT_EQ(m.acs_things[1].script, doommap::Script(std::string("Lights")));
    EXPECT_EQ(m.acs_things[1].args, (std::vector<int64_t>{1, 0, 0}));
    ASSERT_EQ(m.sides.size(), 2u);
    // The side table holds whole offsets, cut towards zero, so 1.5 gives 1. The align table keeps
    // the fraction and adds the offset of the wall part: 1.5 + 0.25 = 1.75 for the middle.
    EXPECT_EQ(m.sides[0].x_offset, 1);
    EXPECT_EQ(m.sides[0].y_offset, -2);
    EXPECT_EQ(m.sides[0].middle, "STEP1");
    EXPECT_EQ(m.sides[0].upper, "-");
    EXPECT_EQ(m.sides[0].sector, 3);
    EXPECT_EQ(m.side_aligns[0].mid_x, 1.75);
    EXPECT_EQ(m.side_aligns[0].top_x, 1.5);
    EXPECT_EQ(m.side_aligns[0].bottom_scale_y, 2.0);
    EXPECT_EQ(m.side_aligns[1].mid_scale_x, 1.0);
    ASSERT_EQ(m.sectors.size(), 1u);
    // Heights round half to even like thing positions, not like side offsets: 2.5 gives 2 and 3.5
    // gives 4.
    EXPECT_EQ(m.sectors[0].floor_h, 2);
    EXPECT_EQ(m.sectors[0].ceil_h, 4);
    EXPECT_EQ(m.sectors[0].light, 160);
    EXPECT_EQ(m.sectors[0].floor_tex, "FLAT");
    EXPECT_EQ(m.sectors[0].ceil_tex, "-");
    // In each pair, first belongs to the floor and second to the ceiling.
    EXPECT_EQ(m.flat_aligns[0].second.xpan, 8.0);
}

TEST(DoommapLower, SectorSpecialsAndDamage) {
    struct Row {
        const char* keys;
        int64_t want;
    };
    // Bits 32 and 64 of the result hold the damage step: amounts 3, 8 and 20 give 32, 64 and 96.
    // The step is added to the translated special, so 65 with amount 20 makes 1 + 96 = 97. Bits
    // 256 and 512 of the special give 32 and 64 without an amount, and 256 wins over one: 321 is
    // 256 + 65, and with amount 20 it gives 1 + 32 = 33.
    const Row rows[] = {
        {"special = 0; damageamount = 20;", 96},
        {"special = 65; damageamount = 20;", 97},
        {"special = 73; damageamount = 20;", 96},
        {"special = 69; damageamount = 20;", 5},
        {"special = 1;", 0},
        {"special = 577;", 65},
        {"special = 324;", 32},
        {"special = 84;", 7},
        {"special = 115;", 16},
        {"special = 65; damageamount = 3;", 33},
        {"special = 65; damageamount = 8;", 65},
        {"special = 321; damageamount = 20;", 33},
        {"special = 81;", 17},
        {"special = -5;", 0},
        {"special = 65; damageamount = \"lots\";", 1}, // an unreadable amount counts as none
        {"damageamount = 0;", 0},
    };
    for (const Row& r : rows) {
        DoomMap m = lower_ok(std::string("sector { ") + r.keys + " }");
        ASSERT_EQ(m.sectors.size(), 1u);
        EXPECT_EQ(m.sectors[0].special, r.want) << r.keys;
    }
}

TEST(DoommapLower, LineFieldsAndSideNumbers) {
    DoomMap m = lower_ok(R"(
        linedef { v1 = 1; v2 = 2; sidefront = 70000; sideback = -1; blocking = true; dontpegbottom = true;
                  secret = true; dontdraw = true; }
        linedef { v1 = 2; v2 = 3; sidefront = 65535; sideback = 65534; }
        linedef { special = 12; special = 0; playeruse = true; arg0 = "junk"; }
        linedef { sidefront = 9223372036854775807; }
    )");
    ASSERT_EQ(m.lines.size(), 4u);
    EXPECT_EQ(m.lines[0].front, 70001);
    EXPECT_EQ(m.lines[0].back, 65535);
    EXPECT_EQ(m.lines[0].flags, 1 | 16 | 32 | 128);
    EXPECT_EQ(m.lines[1].front, 65536);
    EXPECT_EQ(m.lines[1].back, 65534);
    EXPECT_EQ(m.lines[2].front, 65535);
    EXPECT_EQ(m.lines[2].special, 0); // the later special key counts; args never read
    // Adding one to MAX would overflow, so this number stays as it is, and side_in_file hands it
    // back unchanged below.
    EXPECT_EQ(m.lines[3].front, MAX);
    // Messages give the numbers back as the text holds them.
    EXPECT_EQ(doommap::side_in_file(m.lines[0].front), 70000);
    EXPECT_EQ(doommap::side_in_file(m.lines[1].front), 65535);
    EXPECT_EQ(doommap::side_in_file(m.lines[1].back), 65534);
    EXPECT_EQ(doommap::side_in_file(m.lines[0].back), doommap::NO_SIDE);
    EXPECT_EQ(doommap::side_in_file(m.lines[3].front), MAX);
}

TEST(DoommapLower, SideOverflowCopiesSideZero) {
    std::string text = "sidedef { texturemiddle = \"FIRST\"; offsetx = 3; }\n";
    // With the side written above, this makes 65536 sides, the smallest count at which the text
    // has a side numbered 65535.
    for (int k = 1; k < 65536; ++k) {
        text += "sidedef { sector = " + std::to_string(k % 7) + "; }\n";
    }
    text += "linedef { sidefront = 65535; sideback = 0; }";
    DoomMap m = lower_ok(text);
    // The table is one longer than the text: index 65535 gets a copy of side 0, and the text's
    // side 65535 follows at 65536. The align table has to grow in step, or indexes behind the copy
    // would find the offsets of another side.
    ASSERT_EQ(m.sides.size(), 65537u);
    ASSERT_EQ(m.side_aligns.size(), 65537u);
    EXPECT_EQ(m.sides[65535].middle, "FIRST");
    EXPECT_EQ(m.sides[65535].x_offset, 3);
    EXPECT_EQ(m.side_aligns[65535].mid_x, 3.0);
    // The last side of the text was given sector 65535 % 7, which is 1, so this shows that it
    // moved up by one place and was not overwritten by the copy.
    EXPECT_EQ(m.sides[65536].sector, 65535 % 7);
    EXPECT_EQ(m.lines[0].front, 65536); // names the text's side 65535
}

TEST(DoommapLower, ScriptPolyobjectSlopeAndKeptLines) {
    DoomMap m = lower_ok(R"(
        sidedef { sector = 4; }
        linedef { special = 80; arg0 = 12; arg2 = 1; arg3 = 2; arg4 = 3; playercross = true; repeatspecial = true; }
        linedef { special = 84; arg0str = "Named"; arg1 = 5; playeruse = true; }
        linedef { special = 83; arg0 = 2; arg4 = 130; playeruse = true; }
        linedef { special = 226; arg0 = 1; impact = true; }
        linedef { special = 80; arg0 = 1; monstercross = true; }
        linedef { special = 8; arg0 = 3; arg1 = 16; playeruse = true; repeatspecial = true; }
        linedef { special = 160; sidefront = 0; }
        linedef { special = 160; sidefront = 0; }
        linedef { special = 160; sidefront = 9; }
        linedef { special = 181; arg0 = 1; arg1 = 2; }
        linedef { special = 130; arg0 = 7; playercross = true; }
        linedef { special = 130; arg0 = 7; }
        linedef { playeruseback = true; }
    )");
    ASSERT_EQ(m.acs_lines.size(), 4u);
    EXPECT_EQ(m.acs_lines[0].line, 0);
    EXPECT_EQ(m.acs_lines[0].script, doommap::Script(int64_t{12}));
    EXPECT_EQ(m.acs_lines[0].args, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(m.acs_lines[0].activation, "WR");
    EXPECT_EQ(m.acs_lines[1].script, doommap::Script(std::string("Named")));
    EXPECT_EQ(m.acs_lines[1].args, (std::vector<int64_t>{5, 0, 0, 0}));
    // Lock 130 is 128 + 2, and 2 is blue: bit 128 does not change the colour.
    EXPECT_EQ(m.acs_lines[2].lock, std::optional<std::string>("blue"));
    EXPECT_EQ(m.acs_lines[3].always, true);
    EXPECT_EQ(m.acs_lines[3].activation, "S1"); // impact counts as use
    ASSERT_EQ(m.po_lines.size(), 1u);
    EXPECT_EQ(m.po_lines[0].number, 3);
    EXPECT_EQ(m.po_lines[0].activation, "SR");
    EXPECT_EQ(m.po_lines[0].args, (Args{3, 16, 0, 0, 0}));
    // Two lines whose front side lies in sector 4 list it once. Side 9 does not exist, and the
    // line naming it is stored as sector -1 instead of being an error.
    EXPECT_EQ(m.floor3d_sectors, (std::vector<int64_t>{4, -1}));
    ASSERT_EQ(m.slope_lines.size(), 1u);
    EXPECT_EQ(m.slope_lines[0].line, 9);
    EXPECT_EQ(m.slope_lines[0].ceil_mode, 2);
    ASSERT_EQ(m.kept_lines.size(), 1u);
    EXPECT_EQ(m.kept_lines[0].line, 10);
    EXPECT_EQ(m.kept_lines[0].activation, "W1");
    EXPECT_EQ(m.useback_lines, (std::vector<int64_t>{12}));
}

namespace {

// A 4x4 grid of square sectors (64 units each, sector = row * 4 + col), all
// lines two-sided except the border; sector tags as given.
std::string grid(const std::vector<int>& tags, const std::string& extra_lines, const std::string& things) {
    std::string t = "namespace = \"zdoom\";\n";
    for (int y = 0; y <= 4; ++y) {
        for (int x = 0; x <= 4; ++x) {
            t += "vertex { x = " + std::to_string(x * 64) + "; y = " + std::to_string(y * 64) + "; }\n";
        }
    }
    for (int s = 0; s < 16; ++s) {
        t += "sector { id = " + std::to_string(tags[static_cast<size_t>(s)]) + "; }\n";
    }
    // Counts the sidedef blocks appended so far. A side's number is its place among the sidedefs,
    // so blocks of other kinds may stand in between, but sidedefs must be appended in the order in
    // which numbers are handed out.
    int side = 0;
    auto v = [](int x, int y) { return y * 5 + x; };
    // Horizontal edges, then vertical edges; front side faces the sector
    // above / to the left.
    for (int y = 0; y <= 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            int above = y < 4 ? y * 4 + x : -1, below = y > 0 ? (y - 1) * 4 + x : -1;
            // The line runs towards smaller x, so its right-hand side, the front, faces larger y.
            // On the top border there is no sector above, and the line gets a back side alone.
            t += "linedef { v1 = " + std::to_string(v(x + 1, y)) + "; v2 = " + std::to_string(v(x, y)) + ";";
            if (above >= 0) {
                t += " sidefront = " + std::to_string(side) + ";";
                t += "}\nsidedef { sector = " + std::to_string(above) + "; }\n";
                ++side;
            } else {
                t += "}\n";
            }
            if (below >= 0) {
                // Back side: reopen the last linedef by appending a back key.
                size_t at = t.rfind("linedef {");
                // The front's sidedef may already follow the linedef in the text, so the new key
                // has to go in before the first closing brace after the last "linedef {". The
                // back's own sidedef is appended at the very end, after the front's, which keeps
                // the numbering in step.
                size_t close = t.find('}', at);
                t.insert(close, " sideback = " + std::to_string(side) + ";");
                t += "sidedef { sector = " + std::to_string(below) + "; }\n";
                ++side;
            }
        }
    }
    for (int x = 0; x <= 4; ++x) {
        for (int y = 0; y < 4; ++y) {
            int right = x < 4 ? y * 4 + x : -1, left = x > 0 ? y * 4 + x - 1 : -1;
            // This line runs towards larger y, which puts larger x on its right-hand side, so the
            // front takes the sector in right.
            t += "linedef { v1 = " + std::to_string(v(x, y)) + "; v2 = " + std::to_string(v(x, y + 1)) + ";";
            // Keeps the sidedef blocks apart until the linedef is closed, so both side keys can
            // simply be appended to it.
            std::string sides;
            if (right >= 0) {
                t += " sidefront = " + std::to_string(side) + ";";
                sides += "sidedef { sector = " + std::to_string(right) + "; }\n";
                ++side;
            }
            if (left >= 0) {
                t += " sideback = " + std::to_string(side) + ";";
                sides += "sidedef { sector = " + std::to_string(left) + "; }\n";
                ++side;
            }
            t += " }\n" + sides;
        }
    }
    return t + extra_lines + things;
}

// Valid inside the grid, for x and y from 0 to below 256. The point (96, 96) gives 1 * 4 + 1 = 5,
// and (160, 160) gives 2 * 4 + 2 = 10.
int64_t sector_at_grid(double x, double y) {
    return static_cast<int64_t>(y / 64) * 4 + static_cast<int64_t>(x / 64);
}

} // namespace

TEST(DoommapLower, TeleportDestinationsGetTags) {
    std::vector<int> tags(16, 0);
    // The destination for thing id 5 lies in sector 5 (x 96, y 96).
    DoomMap m = lower_ok(grid(tags, "linedef { special = 70; arg0 = 5; playercross = true; }\n",
                              "thing { x = 96; y = 96; type = 9044; id = 5; }\n"));
    // The extra lines follow the grid's own in the text, so the teleport is the last line of the
    // table.
    const auto& tele = m.lines.back();
    // arg0 is a thing id, but a Doom teleport finds its destination by sector tag. Sector 5,
    // around the thing, has no tag yet, so it and the line both get the first new one, 30000.
    EXPECT_EQ(tele.special, 39);
    EXPECT_EQ(tele.tag, 30000);
    EXPECT_EQ(m.sectors[static_cast<size_t>(sector_at_grid(96, 96))].tag, 30000);
    EXPECT_EQ(m.things[0].type, 14);
}

TEST(DoommapLower, TeleportTagsDoNotBreakTheMapsOwnTags) {
    // The map already uses tag 30000 (sector 0) and tag 7 (sector 5, the
    // destination, targeted by a door line).
    std::vector<int> tags(16, 0);
    tags[0] = 30000;
    tags[5] = 7;
    std::string lines = "linedef { special = 70; arg0 = 5; playercross = true; }\n"
                        "linedef { special = 70; arg0 = 6; playercross = true; repeatspecial = true; }\n"
                        "linedef { special = 12; arg0 = 7; playercross = true; }\n"
                        "linedef { special = 70; arg0 = 5; playercross = true; }\n";
    std::string things = "thing { x = 96; y = 96; type = 9044; id = 5; }\n"
                         "thing { x = 160; y = 160; type = 9044; id = 6; }\n";
    DoomMap m = lower_ok(grid(tags, lines, things));
    // The four extra lines are the last ones in the table, so they are counted back from its end
    // and the number of grid lines does not matter.
    size_t n = m.lines.size();
    const auto& t5 = m.lines[n - 4];
    const auto& t6 = m.lines[n - 3];
    const auto& door = m.lines[n - 2];
    const auto& t5b = m.lines[n - 1];
    // Destination sector 5 keeps tag 7; its teleports take it.
    EXPECT_EQ(m.sectors[5].tag, 7);
    EXPECT_EQ(t5.tag, 7);
    EXPECT_EQ(t5b.tag, 7);
    EXPECT_EQ(door.special, 4);
    // A new tag on sector 5 would have left this door without its sector, which is why the
    // teleports take over the old tag instead.
    EXPECT_EQ(door.tag, 7);
    // New tags start above the map's own 30000.
    EXPECT_EQ(t6.special, 97);
    // This must differ from 30000, or the teleport would also match sector 0.
    EXPECT_EQ(t6.tag, 30002);
    EXPECT_EQ(m.sectors[static_cast<size_t>(sector_at_grid(160, 160))].tag, 30002);
    EXPECT_EQ(m.sectors[0].tag, 30000);
}

TEST(DoommapLower, BackSectorTagsForTaglessSpecials) {
    std::vector<int> tags(16, 0);
    tags[4] = 3;
    // Sectors 8 and 9 share this tag, so a line given it would act on both. Tag 3 above belongs to
    // sector 4 alone and can be passed on to a line.
    tags[8] = 9;
    tags[9] = 9;
    // Horizontal edge y=1 x=0 separates sector 4 (front, above) and 0
    // (back); the extra lines below reuse real sides for their back.
    DoomMap base = lower_ok(grid(tags, "", ""));
    // Finds the first side that lies in the given sector. The numbers stay valid for the second
    // map, because it is built from the same grid text with only linedefs added at the end.
    auto back_side_of = [&](int64_t sector) {
        for (size_t k = 0; k < base.sides.size(); ++k) {
            if (base.sides[k].sector == sector) {
                return static_cast<int64_t>(k);
            }
        }
        return int64_t{-1};
    };
    std::string lines;
    // Sector 0 comes twice to show that the second line reuses the tag made for the first instead
    // of making another.
    for (int64_t sec : {0, 0, 4, 8}) {
        lines += "linedef { special = 62; playeruse = true; sidefront = 0; sideback = " +
                 std::to_string(back_side_of(sec)) + "; }\n";
    }
    lines += "linedef { special = 12; playeruse = true; sidefront = 0; sideback = " +
             std::to_string(back_side_of(4)) + "; }\n"; // type 1 acts on its own back sector
    DoomMap m = lower_ok(grid(tags, lines, ""));
    size_t n = m.lines.size();
    // Special 62 without a tag becomes type 21, which in Doom finds its sectors by tag. With tag 0
    // it would not mean the sector behind the line, so that sector's tag is filled in.
    EXPECT_EQ(m.lines[n - 5].special, 21);
    EXPECT_EQ(m.lines[n - 5].tag, 30000); // sector 0 had no tag: a new one
    EXPECT_EQ(m.sectors[0].tag, 30000);
    EXPECT_EQ(m.lines[n - 4].tag, 30000); // the same sector again
    EXPECT_EQ(m.lines[n - 3].tag, 3);     // sector 4's own single tag
    EXPECT_EQ(m.lines[n - 2].tag, 0);     // tag 9 is shared: stays 0
    EXPECT_EQ(m.lines[n - 1].special, 1);
    EXPECT_EQ(m.lines[n - 1].tag, 0);
}

TEST(DoommapLower, TranslucencyAndWrapping) {
    DoomMap m = lower_ok(R"(
        linedef { id = 4; }
        linedef { id = 4; alpha = 0.5; }
        linedef { special = 208; arg0 = 4; arg1 = 51; }
        linedef { special = 208; arg1 = 102; }
        linedef { wrapmidtex = true; }
        linedef { alpha = 1.0; }
        linedef { special = 208; arg0 = 99; arg1 = 10; }
    )");
    ASSERT_EQ(m.mid_lines.size(), 4u);
    EXPECT_EQ(m.mid_lines[0].line, 0);
    EXPECT_EQ(m.mid_lines[0].alpha, 51 / 255.0);
    EXPECT_EQ(m.mid_lines[1].alpha, 51 / 255.0); // the special overrides the key
    EXPECT_EQ(m.mid_lines[2].line, 3);
    EXPECT_EQ(m.mid_lines[2].alpha, 102 / 255.0);
    // Wrapping alone is enough for an entry, and the alpha then stays at 1.0.
    EXPECT_EQ(m.mid_lines[3].line, 4);
    EXPECT_TRUE(m.mid_lines[3].wrap);
    EXPECT_EQ(m.mid_lines[3].alpha, 1.0);
}

TEST(DoommapLower, FirstFailingReadIsTheError) {
    struct Row {
        const char* text;
        const char* error;
    };
    // Unquoted values go by how they parse: nan is a float and 1e999 overflows to infinity, while
    // "1.5." is no number and stays text. The raw byte FF is read as ÿ, which the message shows in
    // UTF-8 as C3 BF. arg3 is read because the special is not 0. The sector row has two bad
    // values, and only the first one read is reported.
    const Row rows[] = {
        {"thing { x = \"abc\"; }", "could not convert string to float: 'abc'"},
        {"thing { angle = 1.5.; }", "invalid literal for int() with base 10: '1.5.'"},
        {"thing { type = nan; }", "cannot convert float NaN to integer"},
        {"sector { xpanningfloor = \"p\"; heightfloor = \"h\"; }", "could not convert string to float: 'p'"},
        {"sidedef { texturetop = \"\xFF\"; }", "'latin-1' codec can't encode the upper case of '\xC3\xBF'"},
        {"sidedef { offsetx = 1e999; }", "cannot convert float inf to integer"},
        {"linedef { special = 12; playeruse = true; arg3 = \"x\"; }",
         "invalid literal for int() with base 10: 'x'"},
        {"linedef { v1 = \"99999999999999999999999\"; }", "int too large: 99999999999999999999999"},
        {"linedef { id = \"q\"; }", "invalid literal for int() with base 10: 'q'"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(lower_err(r.text), r.error) << r.text;
    }
    // A line whose special is 0 never reads its arguments.
    EXPECT_EQ(lower_err("linedef { arg0 = \"x\"; }"), "(no error)");
}

TEST(DoommapLower, NonFiniteGeometryIsAnErrorNamingTheValue) {
    // NaN passes every range check and an infinite height leaves no scale:
    // the map is refused before either reaches the geometry.
    struct Row {
        const char* text;
        const char* error;
    };
    // Elements are counted from 0 within their kind, so the second vertex is vertex 1. Infinity
    // arrives both as the text "-inf" and as 1e999, which overflows, and both are refused. Things
    // of type 9300 and 9301 are checked because their positions move polyobjects.
    const Row rows[] = {
        {"vertex { x = 0; y = 0; } vertex { x = nan; y = 0; }",
         "ValueError: vertex 1 x = nan is not a finite number"},
        {"vertex { x = 0; y = \"-inf\"; }", "ValueError: vertex 0 y = -inf is not a finite number"},
        {"sector { heightceiling = 1e999; }", "ValueError: sector 0 heightceiling = inf is not a finite number"},
        {"sector { } sector { heightfloor = -1e999; }",
         "ValueError: sector 1 heightfloor = -inf is not a finite number"},
        {"thing { type = 1; } thing { type = 9300; x = 1e999; }",
         "ValueError: thing 1 x = inf is not a finite number"},
        {"thing { type = 9301; x = 0; y = nan; }", "ValueError: thing 0 y = nan is not a finite number"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(lower_err(r.text), r.error) << r.text;
    }
    // Large but finite values and other things' positions are read as before.
    EXPECT_EQ(lower_err("vertex { x = 1e300; y = -1e300; } sector { heightceiling = 1e300; }"), "(no error)");
    EXPECT_EQ(lower_err("thing { type = 1; x = nan; }"), "(no error)");
}

TEST(DoommapLower, DoomNumberingNamespacesKeepDoomTypes) {
    // Namespace names are compared without regard to case, as "Heretic" shows. Specials in these
    // namespaces are Doom types already, so they pass through unchanged and the tag comes from the
    // id key.
    for (const char* ns : {"doom", "Heretic", "strife", "zdoomtranslated"}) {
        DoomMap m = lower_ok(std::string("namespace = \"") + ns + "\";\n" + R"(
            sector { special = 9; id = 3; }
            sidedef { sector = 0; }
            linedef { special = 1; playeruse = true; sideback = 0; sidefront = 0; }
            linedef { special = 70; id = 3; arg0 = 5; }
            linedef { special = 208; arg1 = 1; }
            thing { x = 1; type = 9300; angle = 1; }
        )");
        ASSERT_EQ(m.lines.size(), 3u) << ns;
        EXPECT_EQ(m.sectors[0].special, 9) << ns;
        EXPECT_EQ(m.lines[0].special, 1) << ns;
        EXPECT_EQ(m.lines[0].tag, 0) << ns; // no back-sector tag for Doom types
        // In the zdoom namespace 70 is a teleport with a thing id in arg0. Here it is just a type
        // number, so it stays 70 and the tag is the line's id 3, not arg0 5.
        EXPECT_EQ(m.lines[1].special, 70) << ns;
        EXPECT_EQ(m.lines[1].tag, 3) << ns;
        EXPECT_EQ(m.lines[2].special, 208) << ns;
        EXPECT_TRUE(m.mid_lines.empty()) << ns;
        EXPECT_EQ(m.sectors[0].tag, 3) << ns;
    }
    EXPECT_FALSE(doommap::doom_numbering("zdoom"));
    EXPECT_FALSE(doommap::doom_numbering("hexen"));
    EXPECT_FALSE(doommap::doom_numbering(""));
}

// ---- polyobjects ------------------------------------------------------------------------------------

namespace {

// Vertices 0 to 3 are the corners of a 64 by 64 square, counter-clockwise from the origin. The
// lines in the tests below name them by these numbers.
const char* SQUARE_VERTS = "vertex { x = 0; y = 0; } vertex { x = 64; y = 0; } vertex { x = 64; y = 64; } "
                           "vertex { x = 0; y = 64; }\n";

} // namespace

TEST(DoommapPolyobjects, ClosedChainMovedToItsSpot) {
    DoomMap m = lower_ok(std::string(SQUARE_VERTS) + R"(
        sidedef { texturemiddle = "-"; texturetop = "wood"; }
        sidedef { texturemiddle = "metal"; }
        linedef { v1 = 0; v2 = 1; special = 1; arg0 = 7; sidefront = 0; dontpegbottom = true; }
        linedef { v1 = 1; v2 = 2; sidefront = 1; }
        linedef { v1 = 2; v2 = 3; }
        linedef { v1 = 3; v2 = 0; sidefront = 70000; }
        thing { x = 0; y = 0; type = 9300; angle = 7; }
        thing { x = 100; y = 50; type = 9302; angle = 7; }
    )");
    // Special 1 starts the polyobject numbered in arg0, and the walk goes from a line's end to a
    // line starting there until it is back at vertex 0. Thing 9300 marks the anchor and 9302 the
    // spot, both matched to the polyobject by angle 7. Points move by spot minus anchor, (100,
    // 50), so the corner (64, 64) lands on (164, 114).
    ASSERT_EQ(m.polys.size(), 1u);
    const auto& p = m.polys[0];
    EXPECT_EQ(p.number, 7);
    ASSERT_EQ(p.points.size(), 4u);
    EXPECT_EQ(p.points[0].x, 100.0);
    EXPECT_EQ(p.points[2].x, 164.0);
    EXPECT_EQ(p.points[2].y, 114.0);
    ASSERT_EQ(p.segments.size(), 4u);
    EXPECT_EQ(p.segments[0].flags, 16);
    EXPECT_EQ(p.segments[0].x2, 164.0);
    EXPECT_EQ(p.segments[1].side, 1);
    // A line without a front side is stored as -1 here, not as 65535. Side 70000 moves up by one
    // as it does in the line table, because both index the same sides.
    EXPECT_EQ(p.segments[2].side, -1);
    EXPECT_EQ(p.segments[3].side, 70001);
    EXPECT_EQ(p.texture, "WOOD"); // middle "-": the upper texture
    // The type of the spot thing sets these two: 9302 crushes, and 9303 in the next test hurts.
    EXPECT_TRUE(p.crush);
    EXPECT_FALSE(p.hurt);
    EXPECT_EQ(p.mirror, 0);
    EXPECT_EQ(p.anchor.x, 0.0);
    EXPECT_EQ(p.spot.x, 100.0);
}

TEST(DoommapPolyobjects, ExplicitLinesChainsAndMirrors) {
    DoomMap m = lower_ok(std::string(SQUARE_VERTS) + R"(
        linedef { v1 = 0; v2 = 1; special = 5; arg0 = 3; arg1 = 2; }
        linedef { v1 = 1; v2 = 2; special = 5; arg0 = 3; arg1 = 1; arg2 = 9; }
        linedef { v1 = 2; v2 = 3; special = 5; arg0 = 3; arg1 = 1; }
        linedef { v1 = 2; v2 = 2; special = 1; arg0 = 4; arg1 = 0; }
        linedef { v1 = 0; v2 = 2; special = 1; arg0 = 5; arg1 = 8; }
        linedef { v1 = 2; v2 = 0; }
        linedef { v1 = 2; v2 = 3; }
        linedef { v1 = 3; v2 = 0; special = 5; arg0 = 5; arg1 = 1; }
        thing { type = 9300; angle = 3; } thing { type = 9301; angle = 3; x = 1; }
        thing { type = 9300; angle = 4; } thing { type = 9303; angle = 4; }
        thing { type = 9300; angle = 5; } thing { type = 9301; angle = 5; }
        thing { type = 9300; angle = 6; }
    )");
    // Number 6 has an anchor but no spot, so it makes no polyobject and no error.
    ASSERT_EQ(m.polys.size(), 3u);
    const auto& p3 = m.polys[0];
    EXPECT_EQ(p3.number, 3);
    // Orders 1, 1, 2: equal orders by line index.
    ASSERT_EQ(p3.segments.size(), 3u);
    EXPECT_EQ(p3.segments[0].x1, 65.0);
    EXPECT_EQ(p3.segments[1].x1, 65.0);
    EXPECT_EQ(p3.segments[1].y1, 64.0);
    EXPECT_EQ(p3.segments[2].x1, 1.0);
    // Special 5 has number, order and mirror in arg0, arg1 and arg2. Special 1 has no order, so
    // its mirror stands in arg1, which gives the 8 of number 5 below.
    EXPECT_EQ(p3.mirror, 9);
    EXPECT_EQ(p3.texture, "-");
    const auto& p4 = m.polys[1];
    EXPECT_EQ(p4.segments.size(), 1u); // a start line ending at its own start
    EXPECT_TRUE(p4.hurt);
    const auto& p5 = m.polys[2];
    // From vertex 2 the walk takes the lowest line index starting there (line
    // 2, not line 5 back to the start), then line 7 home; the chain overrides
    // the explicit line 7 for number 5.
    ASSERT_EQ(p5.segments.size(), 3u);
    EXPECT_EQ(p5.segments[1].x1, 64.0);
    EXPECT_EQ(p5.segments[1].y2, 64.0);
    EXPECT_EQ(p5.segments[2].x1, 0.0);
    EXPECT_EQ(p5.segments[2].y2, 0.0);
    EXPECT_EQ(p5.mirror, 8);
}

TEST(DoommapPolyobjects, VertexBeyondTheTableIsAnError) {
    // The table ends at vertex 3. A bad vertex number in a polyobject ends the whole lowering with
    // an error instead of dropping the line, and the message gives the numbers needed to find it
    // in the text.
    EXPECT_EQ(lower_err(std::string(SQUARE_VERTS) + R"(
        linedef { v1 = 0; v2 = 40; special = 1; arg0 = 2; }
        thing { type = 9300; angle = 2; } thing { type = 9301; angle = 2; }
    )"),
              "polyobject 2: line 0 names vertex 40 beyond the vertex table");
}

// ---- real maps ------------------------------------------------------------------------------------------

namespace {

// Rewrites a Doom-format map as UDMF text in the given namespace.
std::string doom_as_udmf(const DoomMap& d, const std::string& ns) {
    using conv::py::itos;
    std::string t = "namespace = \"" + ns + "\";\n";
    for (const auto& v : d.vertices) {
        // The coordinates must read back as the same doubles, since the test compares them
        // exactly.
        t += "vertex { x = " + conv::py::repr(v.x) + "; y = " + conv::py::repr(v.y) + "; }\n";
    }
    // Only the low eight flag bits have keys in this table. Higher ones are lost in the rewriting,
    // so the comparison masks the decoded flags with 255.
    static const std::pair<int, const char*> LFLAGS[] = {
        {1, "blocking"},       {2, "blockmonsters"}, {4, "twosided"},    {8, "dontpegtop"},
        {16, "dontpegbottom"}, {32, "secret"},       {64, "blocksound"}, {128, "dontdraw"}};
    for (const auto& l : d.lines) {
        t += "linedef { v1 = " + itos(l.v1) + "; v2 = " + itos(l.v2) + ";";
        // 65535 means no side in the Doom format. With the key left out the lowering gives 65535
        // again; written out, it would name a real side and come back as 65536.
        if (l.front != 65535) {
            t += " sidefront = " + itos(l.front) + ";";
        }
        if (l.back != 65535) {
            t += " sideback = " + itos(l.back) + ";";
        }
        for (const auto& [bit, key] : LFLAGS) {
            if (l.flags & bit) {
                t += std::string(" ") + key + " = true;";
            }
        }
        t += " special = " + itos(l.special) + "; id = " + itos(l.tag) + "; }\n";
    }
    // Decoded texture fields keep all eight raw bytes with their NUL padding, so they are turned
    // into plain names before they are put in quotes.
    auto tex = [](const std::string& raw) { return "\"" + conv::py::name(raw) + "\""; };
    for (const auto& s : d.sides) {
        t += "sidedef { offsetx = " + itos(s.x_offset) + "; offsety = " + itos(s.y_offset) +
             "; texturetop = " + tex(s.upper) + "; texturebottom = " + tex(s.lower) +
             "; texturemiddle = " + tex(s.middle) + "; sector = " + itos(s.sector) + "; }\n";
    }
    for (const auto& s : d.sectors) {
        t += "sector { heightfloor = " + itos(s.floor_h) + "; heightceiling = " + itos(s.ceil_h) +
             "; texturefloor = " + tex(s.floor_tex) + "; textureceiling = " + tex(s.ceil_tex) +
             "; lightlevel = " + itos(s.light) + "; special = " + itos(s.special) + "; id = " + itos(s.tag) +
             "; }\n";
    }
    for (const auto& th : d.things) {
        t += "thing { x = " + itos(th.x) + "; y = " + itos(th.y) + "; angle = " + itos(th.angle) +
             "; type = " + itos(th.type) + ";";
        // The first and third skill bits each stand for two UDMF skills, so both keys are written
        // for them.
        if (th.flags & 1) {
            t += " skill1 = true; skill2 = true;";
        }
        if (th.flags & 2) {
            t += " skill3 = true;";
        }
        if (th.flags & 4) {
            t += " skill4 = true; skill5 = true;";
        }
        if (th.flags & 8) {
            t += " ambush = true;";
        }
        // The sense is reversed for these bits: a set bit keeps the thing out of a mode, so the
        // key is written when the bit is clear.
        t += (th.flags & 16) ? "" : " single = true;";
        t += (th.flags & 32) ? "" : " dm = true;";
        t += (th.flags & 64) ? "" : " coop = true;";
        t += " }\n";
    }
    return t;
}

} // namespace

// A Freedoom map rewritten as UDMF text lowers to the tables of its
// Doom-format decode (in a Doom-numbering namespace, line types and tags too).
TEST(DoommapLower, FreedoomMapsAsUdmfMatchTheirDoomDecode) {
    // The map file comes from a system package and not from the tests, so a machine without it
    // skips the test instead of failing it.
    const std::string path = fx::FREEDOOM[1];
    if (!fx::exists(path)) {
        GTEST_SKIP() << path << " is missing (Debian package freedoom)";
    }
    auto image = fx::read_file(path);
    auto lumps = wad::read_wad_bytes(image);
    ASSERT_TRUE(lumps);
    wad::MapList maps;
    wad::maps_in_lumps(*lumps, maps);
    ASSERT_EQ(maps.size(), 32u);
    for (const char* name : {"MAP01", "MAP07", "MAP29"}) {
        const wad::Found* f = nullptr;
        for (const auto& [n, found] : maps) {
            if (n == name) {
                f = &found;
            }
        }
        // Without this stop, a missing map name would lead to reading through a null pointer on
        // the next line.
        ASSERT_NE(f, nullptr);
        DoomMap d = doommap::classic_decode(f->lumps.list);
        // In zdoom the same numbers mean other specials and get translated, so types and tags are
        // compared only in doom. Geometry, sides, textures, heights and things have to agree in
        // both.
        for (const char* ns : {"doom", "zdoom"}) {
            DoomMap u = lower_ok(doom_as_udmf(d, ns));
            const bool doom_types = std::string(ns) == "doom";
            ASSERT_EQ(u.vertices.size(), d.vertices.size());
            for (size_t k = 0; k < d.vertices.size(); ++k) {
                ASSERT_EQ(u.vertices[k].x, d.vertices[k].x);
                ASSERT_EQ(u.vertices[k].y, d.vertices[k].y);
            }
            ASSERT_EQ(u.lines.size(), d.lines.size());
            for (size_t k = 0; k < d.lines.size(); ++k) {
                const auto &a = u.lines[k], &b = d.lines[k];
                ASSERT_EQ(std::tie(a.v1, a.v2, a.front, a.back), std::tie(b.v1, b.v2, b.front, b.back)) << k;
                ASSERT_EQ(a.flags, b.flags & 255) << k;
                if (doom_types) {
                    ASSERT_EQ(std::tie(a.special, a.tag), std::tie(b.special, b.tag)) << name << " " << k;
                }
            }
            ASSERT_EQ(u.sides.size(), d.sides.size());
            for (size_t k = 0; k < d.sides.size(); ++k) {
                const auto &a = u.sides[k], &b = d.sides[k];
                // Both sides go through name because the decode keeps the eight bytes as stored,
                // padding included, while the lowering gives the plain name.
                ASSERT_EQ(conv::py::name(a.upper), conv::py::name(b.upper));
                ASSERT_EQ(conv::py::name(a.lower), conv::py::name(b.lower));
                ASSERT_EQ(conv::py::name(a.middle), conv::py::name(b.middle));
                ASSERT_EQ(std::tie(a.x_offset, a.y_offset, a.sector),
                          std::tie(b.x_offset, b.y_offset, b.sector));
            }
            ASSERT_EQ(u.sectors.size(), d.sectors.size());
            for (size_t k = 0; k < d.sectors.size(); ++k) {
                const auto &a = u.sectors[k], &b = d.sectors[k];
                ASSERT_EQ(conv::py::name(a.floor_tex), conv::py::name(b.floor_tex));
                ASSERT_EQ(conv::py::name(a.ceil_tex), conv::py::name(b.ceil_tex));
                ASSERT_EQ(std::tie(a.floor_h, a.ceil_h, a.light), std::tie(b.floor_h, b.ceil_h, b.light));
                if (doom_types) {
                    ASSERT_EQ(std::tie(a.special, a.tag), std::tie(b.special, b.tag));
                }
            }
            ASSERT_EQ(u.things.size(), d.things.size());
            for (size_t k = 0; k < d.things.size(); ++k) {
                const auto &a = u.things[k], &b = d.things[k];
                ASSERT_EQ(std::tie(a.x, a.y, a.angle, a.type), std::tie(b.x, b.y, b.angle, b.type)) << k;
                // Seven flag bits survive the rewriting: 1, 2 and 4 for skills, 8 for ambush, and
                // 16, 32 and 64 for the modes.
                ASSERT_EQ(a.flags, b.flags & 127) << k;
            }
        }
    }
}

// ---- Doom-format maps ---------------------------------------------------------------------------

// Golden Doom-format records: sign extension per field.
TEST(DoommapClassic, DecodeFields) {
    // The values sit at the ends of the 16-bit range so that a wrong sign shows. FFFF must read as
    // -1 in positions, offsets, heights, light and a sector's special and tag, but as 65535 in a
    // line's fields, a side's sector and a thing's angle and type. Spare bytes at the end of a
    // lump make no record.
    wad::Lumps l;
    l.emplace_back("VERTEXES",
                   le16(-1) + le16(0x7FFF) + le16(0x8000) + le16(5) + "xy"); // 10 bytes: 2 vertices
    l.emplace_back("LINEDEFS", doom_line(0, 1, 0x8001, 0xFFFF, 0xFFFF, 0, 0xFFFF) + "abc");
    // The length 8 is passed explicitly because a string made from the bare literal would end at
    // its first NUL.
    l.emplace_back("SIDEDEFS", le16(-8) + le16(0xFFFF) + std::string("-\0\0\0\0\0\0\0", 8) + name8("step1") +
                                   name8("BIGDOOR2") + le16(0xFFFF));
    l.emplace_back("SECTORS", le16(-16) + le16(0x8000) + name8("FLAT") + name8("ceil") + le16(0xFFFF) +
                                  le16(0xFFFF) + le16(0xFFFF));
    l.emplace_back("THINGS", le16(0x8000) + le16(-1) + le16(0xFFFF) + le16(0xFFFF) + le16(0x8007));
    l.emplace_back("VERTEXES", le16(1) + le16(1)); // only the first lump of a name counts
    doommap::DoomMap m = doommap::classic_decode(l);
    ASSERT_EQ(m.vertices.size(), 2u);
    EXPECT_EQ(m.vertices[0].x, -1.0);
    EXPECT_EQ(m.vertices[0].y, 32767.0);
    EXPECT_EQ(m.vertices[1].x, -32768.0);
    ASSERT_EQ(m.lines.size(), 1u);
    EXPECT_EQ(m.lines[0].flags, 0x8001);
    EXPECT_EQ(m.lines[0].special, 65535);
    EXPECT_EQ(m.lines[0].tag, 65535);
    EXPECT_EQ(m.lines[0].back, 65535);
    ASSERT_EQ(m.sides.size(), 1u);
    EXPECT_EQ(m.sides[0].x_offset, -8);
    EXPECT_EQ(m.sides[0].y_offset, -1);
    EXPECT_EQ(m.sides[0].upper, std::string("-\0\0\0\0\0\0\0", 8)); // all eight bytes kept
    EXPECT_EQ(m.sides[0].lower, std::string("step1\0\0\0", 8));
    EXPECT_EQ(m.sides[0].sector, 65535);
    ASSERT_EQ(m.sectors.size(), 1u);
    EXPECT_EQ(m.sectors[0].floor_h, -16);
    EXPECT_EQ(m.sectors[0].ceil_h, -32768);
    EXPECT_EQ(m.sectors[0].light, -1);
    EXPECT_EQ(m.sectors[0].special, -1);
    EXPECT_EQ(m.sectors[0].tag, -1);
    ASSERT_EQ(m.things.size(), 1u);
    EXPECT_EQ(m.things[0].x, -32768);
    EXPECT_EQ(m.things[0].y, -1);
    EXPECT_EQ(m.things[0].angle, 65535);
    EXPECT_EQ(m.things[0].type, 65535);
    EXPECT_EQ(m.things[0].flags, 0x8007);
    // The binary format has no separate alignment values, so these tables stay empty rather than
    // being filled with defaults, and code that reads them cannot index them by side or sector
    // here.
    EXPECT_TRUE(m.side_aligns.empty());
    EXPECT_TRUE(m.flat_aligns.empty());
    // Absent lumps give an empty map, not an error.
    EXPECT_TRUE(doommap::classic_decode(wad::Lumps{}).things.empty());
}

// ---- extent and scale fit ---------------------------------------------------------------------

TEST(DoommapExtent, RangesAndFit) {
    const double nan = NaN;
    struct Row {
        const char* what;
        std::vector<doommap::Vertex> vertices;
        std::vector<std::pair<int64_t, int64_t>> heights; // (floor, ceiling) per sector
        double min_x, max_x, min_y, max_y;
        int64_t lowest, highest;
        double fit;
    };
    // fit is 62000 divided by the largest of the x span, the y span, the height span and 1, so the
    // first row gives 62000 / 2000 = 31. A NaN drops only its own coordinate: (nan, 3) still
    // counts with y = 3. In the last row the height span is 2 to the power 64 minus 1, which no
    // signed 64-bit number holds, so it must not be taken by plain integer subtraction.
    const Row rows[] = {
        {"x span rules", {{0, 0}, {1000, 10}, {-1000, -20}}, {{0, 128}}, -1000, 1000, -20, 10, 0, 128, 31.0},
        {"height span rules", {{0, 0}, {10, 10}}, {{-500, 0}, {0, 1500}}, 0, 10, 0, 10, -500, 1500, 31.0},
        {"tiny map: extent at least 1", {{5, 5}}, {{0, 0}}, 5, 5, 5, 5, 0, 0, 62000.0},
        {"NaN coordinates passed over", {{nan, 3}, {-4, nan}, {4, 0}}, {{0, 0}}, -4, 4, 0, 3, 0, 0, 7750.0},
        {"no sectors: heights 0", {{0, 0}, {62, 0}}, {}, 0, 62, 0, 0, 0, 0, 1000.0},
        {"64-bit heights without overflow", {{0, 0}}, {{INT64_MIN, INT64_MAX}}, 0, 0, 0, 0, INT64_MIN,
         INT64_MAX, 62000.0 / 18446744073709551615.0},
    };
    for (const Row& r : rows) {
        DoomMap m;
        m.vertices = r.vertices;
        for (const auto& [floor, ceiling] : r.heights) {
            doommap::Sector s;
            s.floor_h = floor;
            s.ceil_h = ceiling;
            m.sectors.push_back(s);
        }
        doommap::Extent e = doommap::extent(m);
        EXPECT_EQ(e.min_x, r.min_x) << r.what;
        EXPECT_EQ(e.max_x, r.max_x) << r.what;
        EXPECT_EQ(e.min_y, r.min_y) << r.what;
        EXPECT_EQ(e.max_y, r.max_y) << r.what;
        EXPECT_EQ(e.lowest, r.lowest) << r.what;
        EXPECT_EQ(e.highest, r.highest) << r.what;
        // The fit is a quotient, so unlike the ranges it is allowed a few units of difference in
        // the last place.
        EXPECT_DOUBLE_EQ(e.fit, r.fit) << r.what;
    }
    // Without vertices the ranges are NaN and only the heights count.
    DoomMap empty;
    empty.sectors.resize(1);
    // The floor stays at its default of 0, so the height span is 2000 and the fit 62000 / 2000 =
    // 31.
    empty.sectors[0].ceil_h = 2000;
    doommap::Extent e = doommap::extent(empty);
    EXPECT_TRUE(std::isnan(e.min_x) && std::isnan(e.max_y));
    EXPECT_EQ(e.fit, 31.0);
}
