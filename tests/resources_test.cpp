#include "resources.h"

#include <cmath>
#include <gtest/gtest.h>

using resources::py_float;
using resources::upper;

TEST(Upper, FullCaseMapping) {
    struct Row {
        const char* in;
        const char* want;
    };
    const Row rows[] = {
        {"", ""},
        {"map01 e1m1_!9", "MAP01 E1M1_!9"},
        {"stra\xC3\x9F" "e", "STRASSE"},
        {"\xC3\xBF", "\xC5\xB8"},                          // y diaeresis
        {"\xC5\x89", "\xCA\xBCN"},                         // U+0149 -> U+02BC N
        {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},          // U+0390 -> three characters
        {"\xC2\xB5", "\xCE\x9C"},                          // micro sign
        {"\xC3\xA0\xC3\xB7\xC3\xBE", "\xC3\x80\xC3\xB7\xC3\x9E"},  // division sign unchanged
    };
    for (const Row& r : rows) {
        EXPECT_EQ(upper(r.in), r.want) << r.in;
    }
}

TEST(StripWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
    struct Row {
        const char* in;
        const char* want;
    };
    const Row rows[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"  a b \t", "a b"},
        {"\xC2\xA0" "3\xE2\x80\xA8", "3"},                  // no-break space, line separator
        {"\xE3\x80\x80x\xC2\x85", "x"},                      // ideographic space, next line
        {"\x1cx\x1f", "\x1cx\x1f"},                            // information separators are not White_Space
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                  // zero width space is not either
        {"\xFF x ", "\xFF x"},                                   // a stray byte ends the strip
        {"x \xC2", "x \xC2"},                                    // so does a cut sequence at the end
    };
    for (const Row& r : rows) {
        EXPECT_EQ(resources::strip_white_space(r.in), r.want) << r.in;
    }
}

TEST(PyFloat, AcceptsPythonForms) {
    struct Row {
        const char* in;
        double want;
    };
    const Row rows[] = {
        {" 1_000.5\t", 1000.5}, {"1E5", 100000.0}, {"-1.5e-3", -0.0015}, {".5", 0.5}, {"5.", 5.0},
        {"+7", 7.0},            {"\xC2\xA0" "3\xE2\x80\xA8", 3.0},        {"1e400", INFINITY}, {"-1e400", -INFINITY},
        {"1e-400", 0.0},        {"0.1", 0.1},
    };
    for (const Row& r : rows) {
        auto v = py_float(r.in);
        ASSERT_TRUE(v) << r.in;
        EXPECT_EQ(*v, r.want) << r.in;
    }
    EXPECT_EQ(*py_float("-Infinity"), -INFINITY);
    EXPECT_EQ(*py_float("iNF"), INFINITY);
    EXPECT_TRUE(std::isnan(*py_float("nan")));
    EXPECT_TRUE(std::signbit(*py_float("-0.0")));
}

TEST(PyFloat, RejectsWithTheTextUnchanged) {
    for (const char* in : {"1__0", "_1", "1_", "1_.5", "0x10", "", "   ", "1e", "--1", "1.2.3", "+-inf", "1e5_",
                           "abc", "++1", "nan1", "1 2"}) {
        auto v = py_float(in);
        ASSERT_FALSE(v) << in;
        EXPECT_EQ(v.error(), std::string("could not convert string to float: '") + in + "'");
    }
}
