// Look keys: the text form of a texture's alignment and its reading back.
#include "align.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using align::Look;

namespace {

// Checks that a look survives the trip through its text key, and that damaged keys still give a
// usable look. The helpers build looks and compare them. One test pins the exact text from
// Look::key, the next feeds such keys to Look::parse and expects the same look back, and the last
// gives parse handwritten keys. The tests share no state, so their order does not matter.
Look look(double xs, double ys, int turns, double rh, double xo, double yo) {
    Look l;
    l.x_scale = xs;
    l.y_scale = ys;
    l.turns = static_cast<uint8_t>(turns);
    l.repeat_height = rh;
    l.x_offset = xo;
    l.y_offset = yo;
    return l;
}

bool same(const Look& a, const Look& b) {
    // NaN is unequal even to itself, so two NaNs need their own check to match.
    auto eq = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return eq(a.x_offset, b.x_offset) && eq(a.y_offset, b.y_offset) && eq(a.x_scale, b.x_scale) &&
           eq(a.y_scale, b.y_scale) && eq(a.repeat_height, b.repeat_height) && a.turns == b.turns;
}

} // namespace

TEST(AlignKey, WritesTheSixNumbersOnlyForAlignedLooks) {
    struct Row {
        const char* name;
        Look look;
        std::string want;
    };
    // The mark and the numbers are separate literals because a hex escape takes every hex digit
    // after it: "\x012" would be one character, not the mark followed by 2.
    const Row rows[] = {
        {"default look is the plain name", Look{}, "STARTAN3"},
        {"x scale 2", look(2, 1, 0, 0, 0, 0),
         "STARTAN3\x01"
         "2,1,0,0,0,0"},
        {"one quarter turn", look(1, 1, 1, 0, 0, 0),
         "STARTAN3\x01"
         "1,1,1,0,0,0"},
        {"order: scales, turns, repeat height, offsets", look(0.5, -1, 3, 256, 64, 128),
         "STARTAN3\x01"
         "0.5,-1,3,256,64,128"},
        {"no exponent for tiny values", look(1e-7, 1, 0, 0, 0, 0),
         "STARTAN3\x01"
         "0.0000001,1,0,0,0,0"},
        {"no exponent for huge values", look(1e20, 1, 0, 0, 0, 0),
         "STARTAN3\x01"
         "100000000000000000000,1,0,0,0,0"},
        {"shortest round trip", look(0.1, 1.0 / 3, 0, 0, 0, 0),
         "STARTAN3\x01"
         "0.1,0.3333333333333333,0,0,0,0"},
        {"negative zero offset alone is the default", look(1, 1, 0, 0, -0.0, 0), "STARTAN3"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Look::key("STARTAN3", r.look), r.want) << r.name;
    }
}

TEST(AlignKey, ParseReadsKeysBack) {
    // 255 is the largest turns value a uint8_t holds, and Look{} covers the key that has no mark
    // at all.
    const Look looks[] = {look(2, 1, 0, 0, 0, 0),         look(1, 1, 1, 0, 0, 0),
                          look(0.5, -1, 3, 256, 64, 128), look(1e-7, 1e20, 255, 0.25, 1.5, -3),
                          look(0.1, 1.0 / 3, 2, 0, 0, 0), Look{}};
    for (const Look& l : looks) {
        const std::string key = Look::key("BROWN1", l);
        const auto [base, back] = Look::parse(key);
        EXPECT_EQ(base, "BROWN1") << key;
        EXPECT_TRUE(same(back, l)) << key;
    }
}

// Errors are handled at two levels. A wrong count of numbers discards them all for the default
// look, while an unreadable number becomes 0 and leaves its neighbours intact.
TEST(AlignKey, ParseForgivesBadNumbers) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        std::string key;
        std::string base;
        Look want;
    };
    // Turns are clamped before narrowing: 300 gives 255, where plain wrapping would give 44. In
    // the two-mark row the text after the first mark still splits into six pieces, but the first
    // is "B", a mark and "1", which is no number, so x scale is 0 and the other five are read
    // normally.
    const Row rows[] = {
        {"no mark: the name with the default look", "FLAT1", "FLAT1", Look{}},
        {"five numbers: default look",
         "FLAT1\x01"
         "2,1,0,0,0",
         "FLAT1", Look{}},
        {"seven numbers: default look",
         "FLAT1\x01"
         "2,1,0,0,0,0,0",
         "FLAT1", Look{}},
        {"a word reads as 0",
         "FLAT1\x01"
         "abc,1,0,0,0,0",
         "FLAT1", look(0, 1, 0, 0, 0, 0)},
        {"blanks are not allowed",
         "FLAT1\x01"
         " 2,1,0,0,0,0",
         "FLAT1", look(0, 1, 0, 0, 0, 0)},
        {"empty pieces read as 0",
         "FLAT1\x01"
         ",,,,,",
         "FLAT1", look(0, 0, 0, 0, 0, 0)},
        {"turns 300 is 255",
         "FLAT1\x01"
         "1,1,300,0,0,0",
         "FLAT1", look(1, 1, 255, 0, 0, 0)},
        {"turns -2 is 0",
         "FLAT1\x01"
         "1,1,-2,0,0,0",
         "FLAT1", look(1, 1, 0, 0, 0, 0)},
        {"turns cut toward zero",
         "FLAT1\x01"
         "1,1,2.9,0,0,0",
         "FLAT1", look(1, 1, 2, 0, 0, 0)},
        {"turns NaN is 0",
         "FLAT1\x01"
         "1,1,nan,0,0,0",
         "FLAT1", look(1, 1, 0, 0, 0, 0)},
        {"exponents, a plus sign and infinity words",
         "FLAT1\x01"
         "1e1,+2.5,0,-Infinity,inf,.5",
         "FLAT1", look(10, 2.5, 0, -inf, inf, 0.5)},
        {"hex and trailing text read as 0",
         "FLAT1\x01"
         "0x10,1q,0,0,0,0",
         "FLAT1", look(0, 0, 0, 0, 0, 0)},
        {"out of range: infinity or 0",
         "FLAT1\x01"
         "1e400,1e-400,0,0,0,0",
         "FLAT1", look(inf, 0, 0, 0, 0, 0)},
        {"the base ends at the first mark",
         "A\x01"
         "B\x01"
         "1,1,0,0,0,0",
         "A", look(0, 1, 0, 0, 0, 0)},
        {"empty base",
         "\x01"
         "2,1,0,0,0,0",
         "", look(2, 1, 0, 0, 0, 0)},
    };
    for (const Row& r : rows) {
        const auto [base, got] = Look::parse(r.key);
        EXPECT_EQ(base, r.base) << r.name;
        EXPECT_TRUE(same(got, r.want)) << r.name;
    }
    // Unlike turns, where NaN becomes 0, a scale keeps NaN.
    const auto [base, nan_look] = Look::parse("W\x01"
                                              "NaN,1,0,0,0,0");
    EXPECT_TRUE(std::isnan(nan_look.x_scale));
}
