#include "walls.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using walls::py_hypot;

TEST(WallsHypot, SpecialValuesAndKnownResults) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double a, b, want;
    };
    const Row rows[] = {
        {3, 4, 5},
        {-3, 4, 5},
        {0, 0, 0},
        {-0.0, 0, 0},
        {1, 1, 1.4142135623730951},
        {1e308, 1e308, 1.4142135623730951e308}, // no overflow
        {3e-320, 4e-320, 5e-320},               // no underflow
        {inf, 1, inf},
        {-inf, nan, inf},
        {nan, inf, inf},
        {0, 7, 7},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(py_hypot(r.a, r.b), r.want) << r.a << "," << r.b;
    }
    EXPECT_TRUE(std::isnan(py_hypot(nan, 1)));
    EXPECT_TRUE(std::isnan(py_hypot(0, nan)));
    EXPECT_FALSE(std::signbit(py_hypot(-0.0, -0.0)));
}

TEST(WallsHypot, WithinTwoUlpsOfTheTrueLength) {
    // Scaling by the larger magnitude costs at most two roundings after the
    // compensated sum; checked against a long double reference.
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int64_t> d(-2000000, 2000000);
    for (int i = 0; i < 20000; ++i) {
        const double a = static_cast<double>(d(rng)), b = static_cast<double>(d(rng));
        const long double ref = std::sqrt(static_cast<long double>(a) * a + static_cast<long double>(b) * b);
        const double got = py_hypot(a, b);
        const long double err = std::fabs(static_cast<long double>(got) - ref);
        const double ulp = std::nextafter(got, std::numeric_limits<double>::infinity()) - got;
        ASSERT_LE(err, 2.0L * ulp) << a << "," << b;
    }
}
