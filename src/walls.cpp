// Walls of a level: the hypotenuse rule.
#include "walls.h"

#include <cmath>
#include <limits>

namespace walls {

double py_hypot(double a, double b) {
    const double fa = std::fabs(a), fb = std::fabs(b);
    if (std::isnan(a) || std::isnan(b)) {
        return std::isinf(a) || std::isinf(b) ? std::numeric_limits<double>::infinity()
                                              : std::numeric_limits<double>::quiet_NaN();
    }
    const double m = fa > fb ? fa : fb;
    if (m == 0.0 || std::isinf(m)) {
        return m;
    }
    // Scaled by the larger magnitude, with the rounding errors of the sum of
    // squares folded back in.
    const double ra = fa / m, rb = fb / m;
    const double x = ra * ra;
    const double f = x + 1.0;
    const double y = rb * rb;
    const double g = y + f;
    return m * std::sqrt((g - 1.0) + ((x + (1.0 - f)) + (y + (f - g))));
}

} // namespace walls
