// Name and number rules shared by the whole converter: lump names, the text of
// doubles, Mac OS Roman encoding, rounding and saturating conversions, UTF-8
// code points, and the first-seen-order counter. Everything here is pure and
// safe to call from any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "result.h"

namespace conv::py {

// ---- numbers -------------------------------------------------------------

// Nearest integer value, halves to even (the current rounding mode, which the
// program never changes from round-to-nearest).
double round_even(double x);

// Saturating double -> integer, truncating toward zero: NaN gives 0, values
// beyond the range give the nearest limit. The one conversion every
// double -> integer goes through.
template <class T> T sat(double x) {
    static_assert(std::numeric_limits<T>::is_integer);
    if (x != x) {
        return 0;
    }
    // The limits as doubles: max() rounds up to 2^k for 64-bit types, so the
    // comparison uses >= on that bound.
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (x <= lo) {
        return std::numeric_limits<T>::min();
    }
    if (x >= hi) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(x);
}

inline int64_t sat_i64(double x) { return sat<int64_t>(x); }

// Nearest integer, halves to even, saturating (NaN gives 0).
inline int64_t round_i64(double x) { return sat<int64_t>(round_even(x)); }

// Python's // and % on integers: quotient rounded toward negative infinity,
// remainder with the divisor's sign (non-negative for a positive divisor).
// b must not be 0.
int64_t floordiv(int64_t a, int64_t b);
int64_t floormod(int64_t a, int64_t b);

// Python's math.floor / % on doubles.
double fmod_py(double a, double b);

// ---- numbers to text (never locale-dependent) -----------------------------

std::string itos(int64_t v);
std::string utos(uint64_t v);

// Shortest round-trip text of a double in Python's repr form: "nan", "inf",
// "-inf", "0.0", "-0.0"; plain decimal for 1e-4 <= |x| < 1e16 (".0" appended
// to whole numbers), else exponent form "1e+16", "9.999e-05".
std::string repr(double x);

// Fixed notation with `decimals` digits after the point (Python's "%.Nf"):
// exact decimal value of the double, rounded half to even on the digit string.
std::string fixed(double x, int decimals);

// ---- names and texts ------------------------------------------------------

// 8-byte lump-name field -> name: trailing NULs cut, each byte the character
// of that code (0-255), upper-cased with full Unicode rules.
std::string name(std::string_view bytes);

// Text -> Mac OS Roman bytes. Fails with
// "'charmap' codec can't encode character {}" at the first character the
// code page lacks.
Result<std::string> mac_roman(std::string_view text);

// UTF-8 helpers. Internal texts are valid UTF-8; `decode_utf8` reports whether
// the bytes were valid (invalid sequences are not decoded).
bool valid_utf8(std::string_view bytes);
std::vector<char32_t> decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(const std::vector<char32_t>& cps);

// Bytes -> text with each byte the character of the same code (Latin-1).
std::string latin1(std::string_view bytes);

// ASCII letters A-Z lower-cased, every other byte as it is: keywords and file
// endings compare this way (names use the Unicode rules above).
std::string lower_ascii(std::string_view text);

// ---- counter --------------------------------------------------------------

// Counts integer keys, remembering the order in which keys were first seen.
struct Counter {
    std::vector<std::pair<int64_t, int64_t>> pairs;
    // Position of each key in `pairs`, so that counting many distinct keys
    // stays linear. Change the counter only through add().
    std::unordered_map<int64_t, size_t> index;

    void add(int64_t key);
    // Pairs by count, highest first; equal counts keep first-seen order.
    std::vector<std::pair<int64_t, int64_t>> most_common() const;
};

} // namespace conv::py
