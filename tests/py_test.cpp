/*
 * Pins down number formatting, rounding, integer division, name casing, text encoding and counting
 * against expected values that follow Python's behaviour. The tests share no state, so each can
 * run alone, and most new cases are one more line. Wanted strings are compared byte for byte:
 * Unicode results are written as UTF-8 escapes, while the lump-name test feeds in single Latin-1
 * bytes.
 */
#include "conv/py.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace conv::py;

TEST(Py, ReprBoundariesAndSpecials) {
    struct Row {
        double x;
        const char* want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The neighbours of both switches to exponent form are listed: 9999999999999998.0 keeps its
    // digits but 1e16 becomes 1e+16, and 0.0001 stays plain but 0.00001 becomes 1e-05.
    const Row rows[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::nan(""), "nan"},
        {inf, "inf"},
        {-inf, "-inf"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {9.999e-05, "9.999e-05"},
        {1.5e-05, "1.5e-05"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {-2.5e20, "-2.5e+20"},
        {-0.5, "-0.5"},
        {123.0, "123.0"},
        {2048.0, "2048.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(repr(r.x), r.want) << r.want;
    }
}

TEST(Py, FixedRoundsTheExactValueHalfToEven) {
    // 0.125 and 0.375 are exact in binary, so both are true ties: the first goes down to the even
    // digit 2, the second up to the even digit 8.
    EXPECT_EQ(fixed(0.125, 2), "0.12");
    EXPECT_EQ(fixed(0.375, 2), "0.38");
    EXPECT_EQ(fixed(2.5, 0), "2");
    EXPECT_EQ(fixed(3.5, 0), "4");
    EXPECT_EQ(fixed(-0.0, 3), "-0.000");
    EXPECT_EQ(fixed(1.0 / 3.0, 4), "0.3333");
    EXPECT_EQ(fixed(1e20, 1), "100000000000000000000.0");
}

TEST(Py, RoundingAndSaturation) {
    EXPECT_EQ(round_i64(0.5), 0);
    EXPECT_EQ(round_i64(1.5), 2);
    EXPECT_EQ(round_i64(2.5), 2);
    EXPECT_EQ(round_i64(-2.5), -2);
    EXPECT_EQ(round_i64(-3.5), -4);
    EXPECT_EQ(sat_i64(std::nan("")), 0);
    EXPECT_EQ(sat_i64(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(sat_i64(-1e300), std::numeric_limits<int64_t>::min());
    // Saturating conversion truncates toward zero, so -2.7 gives -2, where rounding to nearest
    // would give -3.
    EXPECT_EQ(sat_i64(-2.7), -2);
    EXPECT_EQ(sat<int16_t>(40000.0), 32767);
    EXPECT_EQ(sat<uint16_t>(-1.0), 0);
    EXPECT_EQ(sat<int32_t>(std::numeric_limits<double>::infinity()), std::numeric_limits<int32_t>::max());
}

TEST(Py, FloorDivisionAndModulo) {
    struct Row {
        int64_t a, b, q, r;
    };
    // The quotient rounds down and the remainder takes the divisor's sign: -7 = 2 * -4 + 1, where
    // C++ division would give -3 and -1.
    const Row rows[] = {{7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {-8, 2, -4, 0}, {0, 5, 0, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(floordiv(r.a, r.b), r.q) << r.a << "//" << r.b;
        EXPECT_EQ(floormod(r.a, r.b), r.r) << r.a << "%" << r.b;
    }
    EXPECT_EQ(fmod_py(-1.0, 360.0), 359.0);
    EXPECT_EQ(fmod_py(370.0, 360.0), 10.0);
}

TEST(Py, NameOfLumpFields) {
    EXPECT_EQ(name(std::string("FLOOR4_8", 8)), "FLOOR4_8");
    EXPECT_EQ(name(std::string("flat\0\0\0\0", 8)), "FLAT");
    EXPECT_EQ(name(std::string(8, '\0')), "");
    // Trailing NULs are dropped but one between letters stays. The explicit lengths matter, since
    // a bare literal would end at its first NUL.
    EXPECT_EQ(name(std::string("a\0b\0", 4)), std::string("A\0B", 3));
    EXPECT_EQ(name("\xE9"), "\xC3\x89");     // e acute -> E acute
    EXPECT_EQ(name("\xDF"), "SS");           // sharp s
    EXPECT_EQ(name("\xFF"), "\xC5\xB8");     // y diaeresis -> U+0178
    EXPECT_EQ(name("\xB5"), "\xCE\x9C");     // micro sign -> Greek capital mu
    EXPECT_EQ(name("ab\xE9" "c"), "AB\xC3\x89" "C"); // ASCII around a Latin-1 letter
}

TEST(Py, LowerAsciiTouchesOnlyAsciiLetters) {
    EXPECT_EQ(lower_ascii("Map01.WAD"), "map01.wad");
    EXPECT_EQ(lower_ascii("@AZ[`az{"), "@az[`az{"); // the bytes around both letter ranges
    EXPECT_EQ(lower_ascii("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89"); // E acute stays
    EXPECT_EQ(lower_ascii(std::string("A\0B", 3)), std::string("a\0b", 3));
    EXPECT_EQ(lower_ascii(""), "");
}

TEST(Py, MacRoman) {
    auto r = mac_roman("Caf\xC3\xA9");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "Caf\x8E");
    EXPECT_EQ(*mac_roman("\xE2\x82\xAC"), "\xDB");  // euro
    EXPECT_EQ(*mac_roman("\xCE\xA9"), "\xBD");      // Greek capital omega
    EXPECT_EQ(*mac_roman("\xEF\xA3\xBF"), "\xF0");  // Apple logo
    auto cjk = mac_roman("a\xE4\xB8\xAD");
    ASSERT_FALSE(cjk);
    EXPECT_EQ(cjk.error(), "'charmap' codec can't encode character '\xE4\xB8\xAD'");
    // A lone combining mark shows as an escape in the message, while the Chinese character above
    // shows as itself.
    auto mark = mac_roman("e\xCC\x81");
    ASSERT_FALSE(mark);
    EXPECT_EQ(mark.error(), "'charmap' codec can't encode character '\\u{301}'");
}

TEST(Py, Utf8Validation) {
    EXPECT_TRUE(valid_utf8("plain"));
    EXPECT_TRUE(valid_utf8("\xC3\xA9\xF0\x9F\x98\x80"));
    EXPECT_FALSE(valid_utf8("\xC3"));
    EXPECT_FALSE(valid_utf8("\xC0\x80"));          // overlong NUL
    EXPECT_FALSE(valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(valid_utf8("\xFF"));
}

TEST(Py, CounterKeepsFirstSeenOrderOnTies) {
    Counter c;
    EXPECT_TRUE(c.most_common().empty());
    for (int64_t k : {5, 7, 5, 9, 7}) {
        c.add(k);
    }
    auto mc = c.most_common();
    ASSERT_EQ(mc.size(), 3u);
    using P = std::pair<int64_t, int64_t>;
    // 5 and 7 are both counted twice; 5 was seen first, so it leads.
    EXPECT_EQ(mc, (std::vector<P>{{5, 2}, {7, 2}, {9, 1}}));
}

TEST(Py, CounterManyDistinctKeys) {
    // Many keys, each seen a number of times that depends on the key; the
    // order of first sight is descending so that ties must keep it.
    Counter c;
    const int64_t n = 50000;
    for (int64_t round = 0; round < 3; ++round) {
        for (int64_t k = n; k > 0; --k) {
            // Even keys are added in all three rounds, odd ones just in the first, giving 25000
            // keys with count 3 and 25000 with count 1.
            if (round == 0 || k % 2 == 0) {
                c.add(k);
            }
        }
    }
    auto mc = c.most_common();
    ASSERT_EQ(mc.size(), static_cast<size_t>(n));
    EXPECT_EQ(mc.front(), (std::pair<int64_t, int64_t>{n, 3}));
    // Index 24999 is the last key of count 3, the smallest even one; index 25000 starts the odd
    // keys at 49999.
    EXPECT_EQ(mc[static_cast<size_t>(n / 2 - 1)], (std::pair<int64_t, int64_t>{2, 3}));
    EXPECT_EQ(mc[static_cast<size_t>(n / 2)], (std::pair<int64_t, int64_t>{n - 1, 1}));
    EXPECT_EQ(mc.back(), (std::pair<int64_t, int64_t>{1, 1}));
}
