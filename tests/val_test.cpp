/*
 * Pins how conv::val::V converts, looks up and prints values, and how it ends the process with
 * code 101 when asked for the wrong kind. The debug form matters twice, as the death tests match
 * it inside the error message.
 */
#include "conv/val.h"

#include <gtest/gtest.h>
#include <limits>

using conv::val::Dict;
using conv::val::List;
using conv::val::V;

TEST(Val, IntegerReadingRules) {
    EXPECT_EQ(V(true).i(), 1);
    EXPECT_EQ(V(false).i(), 0);
    EXPECT_EQ(V(int64_t{-5}).i(), -5);
    EXPECT_EQ(V(-2.7).i(), -2);
    // Out of range saturates, and NaN reads as 0.
    EXPECT_EQ(V(1e300).i(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(V(std::numeric_limits<double>::quiet_NaN()).i(), 0);
    EXPECT_EQ(V(List{V(1), V(true), V(2.9)}).ints(), (std::vector<int64_t>{1, 1, 2}));
    EXPECT_TRUE(V(List{}).ints().empty());
}

TEST(Val, DictLookupByIntegerKey) {
    // The kind of the key counts as well as its number: 3.0 and true match no integer key. Among
    // equal keys the first wins.
    V d(Dict{{V(3), V("first")}, {V(3), V("second")}, {V(3.0), V("float")}});
    ASSERT_NE(d.get_i(3), nullptr);
    EXPECT_EQ(d.get_i(3)->str(), "first");
    EXPECT_EQ(d.get_i(4), nullptr);
    V f(Dict{{V(3.0), V("float")}, {V(true), V("bool")}});
    EXPECT_EQ(f.get_i(3), nullptr);
    EXPECT_EQ(f.get_i(1), nullptr);
}

TEST(Val, DebugForm) {
    V v(List{V(), V(true), V(5), V(1.5), V("a\"b"), V(Dict{{V(1), V(List{})}})});
    EXPECT_EQ(v.debug(), "L([N, B(true), I(5), F(1.5), S(\"a\\\"b\"), D([(I(1), L([]))])])");
}

TEST(ValDeath, WrongKindsStopWithExit101) {
    // The last argument is a regular expression, hence the escaped brackets.
    EXPECT_EXIT(V("3").i(), ::testing::ExitedWithCode(101), "not an int: S\\(\"3\"\\)");
    EXPECT_EXIT(V(1).at(0), ::testing::ExitedWithCode(101), "not a list: I\\(1\\)");
    EXPECT_EXIT(V(List{V(1)}).at(1), ::testing::ExitedWithCode(101), "index out of range");
    EXPECT_EXIT(V(List{V("x")}).ints(), ::testing::ExitedWithCode(101), "not an int: S\\(\"x\"\\)");
    EXPECT_EXIT(V(List{}).get_i(1), ::testing::ExitedWithCode(101), "not a dict: L\\(\\[\\]\\)");
    EXPECT_EXIT(V(2).str(), ::testing::ExitedWithCode(101), "not a str: I\\(2\\)");
}
