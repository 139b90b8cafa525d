// Exact number kernel of the planar geometry: 128-bit <-> GMP conversions,
// rounding of rationals, and the integer ring kernels.
#include "planar.h"

#include <algorithm>
#include <cmath>

#include "conv/py.h"
#include "result.h"

namespace planar {

namespace {

using u128 = unsigned __int128;

u128 magnitude(__int128 v) {
    return v < 0 ? u128(0) - u128(v) : u128(v);
}

std::optional<int64_t> i64_of(const mpz_class& z) {
    if (!mpz_fits_slong_p(z.get_mpz_t())) {
        return std::nullopt;
    }
    return static_cast<int64_t>(mpz_get_si(z.get_mpz_t()));
}

} // namespace

mpz_class mpz_of(__int128 v) {
    u128 m = magnitude(v);
    uint64_t words[2] = {static_cast<uint64_t>(m), static_cast<uint64_t>(m >> 64)};
    mpz_class z;
    mpz_import(z.get_mpz_t(), 2, -1, sizeof(uint64_t), 0, 0, words);
    if (v < 0) {
        mpz_neg(z.get_mpz_t(), z.get_mpz_t());
    }
    return z;
}

std::optional<__int128> i128_of(const mpz_class& z) {
    if (mpz_sizeinbase(z.get_mpz_t(), 2) > 128) {
        return std::nullopt;
    }
    uint64_t words[2] = {0, 0};
    size_t count = 0;
    mpz_export(words, &count, -1, sizeof(uint64_t), 0, 0, z.get_mpz_t());
    u128 m = (u128(words[1]) << 64) | words[0];
    bool neg = sgn(z) < 0;
    // The signed range holds magnitudes up to 2^127 for negatives, 2^127 - 1 otherwise.
    const u128 top = u128(1) << 127;
    if (m > top || (m == top && !neg)) {
        return std::nullopt;
    }
    return neg ? static_cast<__int128>(u128(0) - m) : static_cast<__int128>(m);
}

Q q_of(__int128 num, __int128 den) {
    Q r;
    if (num >= INT64_MIN && num <= INT64_MAX && den >= INT64_MIN && den <= INT64_MAX) {
        mpz_set_si(r.get_num_mpz_t(), static_cast<long>(num));
        mpz_set_si(r.get_den_mpz_t(), static_cast<long>(den));
    } else {
        r.get_num() = mpz_of(num);
        r.get_den() = mpz_of(den);
    }
    r.canonicalize();
    return r;
}

int64_t round_even(const Q& r) {
    mpz_class f, q;
    mpz_fdiv_qr(f.get_mpz_t(), q.get_mpz_t(), r.get_num_mpz_t(), r.get_den_mpz_t());
    // q is the fractional part times the (positive) denominator.
    int c = cmp(mpz_class(q * 2), r.get_den());
    if (c > 0 || (c == 0 && mpz_odd_p(f.get_mpz_t()))) {
        ++f;
    }
    auto v = i64_of(f);
    if (!v) {
        fatal("coordinate out of range");
    }
    return *v;
}

int64_t floor_div(const Q& r) {
    mpz_class den = r.get_den() * 256;
    mpz_class f;
    mpz_fdiv_q(f.get_mpz_t(), r.get_num_mpz_t(), den.get_mpz_t());
    auto v = i64_of(f);
    if (!v) {
        fatal("cell number out of range");
    }
    return *v;
}

bool operator==(const RPt& a, const RPt& b) {
    return a.x == b.x && a.y == b.y;
}

std::strong_ordering operator<=>(const RPt& a, const RPt& b) {
    int c = cmp(a.x, b.x);
    if (c == 0) {
        c = cmp(a.y, b.y);
    }
    return c < 0   ? std::strong_ordering::less
           : c > 0 ? std::strong_ordering::greater
                   : std::strong_ordering::equal;
}

std::optional<I2> as_int(const RPt& p) {
    if (p.x.get_den() != 1 || p.y.get_den() != 1) {
        return std::nullopt;
    }
    auto x = i128_of(p.x.get_num());
    auto y = i128_of(p.y.get_num());
    if (!x || !y) {
        return std::nullopt;
    }
    return I2{*x, *y};
}

Pt to_piece(double x, double y, double scale, double ox, double oy) {
    return Pt{conv::py::round_i64(scale * (x - ox)), conv::py::round_i64(-((y - oy) * scale))};
}

__int128 area2(const Ring& ring) {
    // Each point with the one before it (the first with the last): the same
    // terms as each with the one after it.
    if (ring.empty()) {
        return 0;
    }
    __int128 s = 0;
    const Pt* a = &ring.back();
    for (const Pt& b : ring) {
        s += __int128(a->x) * b.y - __int128(b.x) * a->y;
        a = &b;
    }
    return s;
}

namespace {

// The turns of a ring in machine integers I, no clockwise one. 64 bits do
// when every coordinate lies below 2^30 in magnitude: differences stay below
// 2^31, products below 2^62.
template <class I>
bool no_clockwise_turn(const Ring& ring) {
    const size_t n = ring.size();
    const Pt* prev = &ring[n - 1];
    for (size_t i = 0; i < n; ++i) {
        const Pt& cur = ring[i];
        const Pt& next = ring[i + 1 == n ? 0 : i + 1];
        const I c = (I(cur.x) - prev->x) * (I(next.y) - prev->y) - (I(next.x) - prev->x) * (I(cur.y) - prev->y);
        if (c < 0) {
            return false;
        }
        prev = &cur;
    }
    return true;
}

} // namespace

bool convex(const Ring& ring) {
    if (ring.empty()) {
        return true;
    }
    constexpr int64_t LIMIT = int64_t(1) << 30;
    const bool narrow = std::all_of(ring.begin(), ring.end(), [](const Pt& p) {
        return p.x > -LIMIT && p.x < LIMIT && p.y > -LIMIT && p.y < LIMIT;
    });
    return narrow ? no_clockwise_turn<int64_t>(ring) : no_clockwise_turn<__int128>(ring);
}

} // namespace planar
