// Walls of a level. For now only the length rule that every edge length and
// perimeter of the floor geometry uses.
#pragma once

namespace walls {

// ---- hypotenuse ---------------------------------------------------------------

// sqrt(a² + b²) by a fixed sequence of double operations, so that lengths are
// bit-identical everywhere: m = max(|a|, |b|); 0 or infinity gives m; a NaN
// gives infinity when the other is infinite, else NaN.
double py_hypot(double a, double b);

} // namespace walls
