// The program-wide name and float text rules. They use ICU alone, so that
// conv::py (lump names) can build on them without a loop back.
#include "resources.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <vector>

namespace resources {

namespace {

// Lenient UTF-8 decoding: a lead byte fixes the sequence length and the
// continuation bits are taken as they come (internal texts are valid UTF-8).
std::vector<char32_t> code_points(std::string_view b) {
    std::vector<char32_t> out;
    out.reserve(b.size());
    size_t i = 0, n = b.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len && i + k < n; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(b[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

} // namespace

bool is_white_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

std::string_view strip_white_space(std::string_view text) {
    // One code point at a time from each end; a byte that starts no valid
    // sequence ends the strip there.
    auto white = [](std::string_view one) {
        std::vector<char32_t> cp = code_points(one);
        return cp.size() == 1 && is_white_space(cp[0]);
    };
    auto lead_len = [](unsigned char c) -> size_t { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; };
    while (!text.empty()) {
        size_t n = std::min(lead_len(static_cast<unsigned char>(text[0])), text.size());
        if (!white(text.substr(0, n))) {
            break;
        }
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        size_t i = text.size() - 1;
        while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            --i;
        }
        if (!white(text.substr(i))) {
            break;
        }
        text.remove_suffix(text.size() - i);
    }
    return text;
}

std::string upper(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 32);
            }
        }
        return out;
    }
    // The root locale applies exactly the unconditional full mappings: the
    // conditional ones of SpecialCasing are all tied to lt/tr/az.
    std::vector<UChar> src(text.size() + 1);
    int32_t srclen = 0;
    UErrorCode ec = U_ZERO_ERROR;
    u_strFromUTF8Lenient(src.data(), static_cast<int32_t>(src.size()), &srclen, text.data(),
                         static_cast<int32_t>(text.size()), &ec);
    if (U_FAILURE(ec)) {
        fatal("upper: text is not UTF-8");
    }
    std::vector<UChar> dst(static_cast<size_t>(srclen) * 3 + 4);
    ec = U_ZERO_ERROR;
    int32_t dlen = u_strToUpper(dst.data(), static_cast<int32_t>(dst.size()), src.data(), srclen, "", &ec);
    if (U_FAILURE(ec)) {
        fatal("upper: ICU failed");
    }
    std::string out(static_cast<size_t>(dlen) * 3 + 4, '\0');
    int32_t olen = 0;
    ec = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &olen, dst.data(), dlen, &ec);
    if (U_FAILURE(ec)) {
        fatal("upper: ICU failed");
    }
    out.resize(static_cast<size_t>(olen));
    return out;
}

namespace {

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Parses the grammar sign? (digits [. digits] | . digits) ([eE] sign? digits)?
// over ASCII text; returns false when the text does not match it exactly.
bool parse_decimal(const std::string& s, double& out) {
    size_t i = 0, n = s.size();
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    size_t mant_start = i;
    size_t int_digits = 0, frac_digits = 0;
    while (i < n && is_digit(static_cast<unsigned char>(s[i]))) {
        ++i;
        ++int_digits;
    }
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(static_cast<unsigned char>(s[i]))) {
            ++i;
            ++frac_digits;
        }
    }
    if (int_digits + frac_digits == 0) {
        return false;
    }
    size_t mant_end = i;
    long long exp10 = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool eneg = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            eneg = s[i] == '-';
            ++i;
        }
        size_t es = i;
        while (i < n && is_digit(static_cast<unsigned char>(s[i]))) {
            if (exp10 < 100000000) {
                exp10 = exp10 * 10 + (s[i] - '0');
            }
            ++i;
        }
        if (i == es) {
            return false;
        }
        if (eneg) {
            exp10 = -exp10;
        }
    }
    if (i != n) {
        return false;
    }
    std::string body = s.substr(mant_start);
    double v = 0;
    auto res = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Decide overflow against underflow from the position of the first
        // significant digit relative to the decimal point.
        long long order = 0;
        bool seen = false;
        long long pos = static_cast<long long>(int_digits);
        for (size_t k = mant_start; k < mant_end; ++k) {
            if (s[k] == '.') {
                continue;
            }
            if (s[k] != '0') {
                seen = true;
                order = pos + exp10;
                break;
            }
            --pos;
        }
        v = (seen && order > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
        return false;
    }
    out = neg ? -v : v;
    return true;
}

} // namespace

Result<double> py_float(std::string_view text) {
    auto fail = [&] { return err("could not convert string to float: '" + std::string(text) + "'"); };
    auto cps = code_points(strip_white_space(text));
    size_t a = 0, b = cps.size();
    if (a == b) {
        return fail();
    }
    // Underscores: only single ones between two ASCII digits.
    std::vector<char32_t> t;
    for (size_t i = a; i < b; ++i) {
        if (cps[i] == '_') {
            if (i == a || i + 1 == b || !is_digit(cps[i - 1]) || !is_digit(cps[i + 1])) {
                return fail();
            }
            continue;
        }
        t.push_back(cps[i]);
    }
    size_t k = 0;
    while (k < t.size() && (t[k] == '+' || t[k] == '-')) {
        ++k;
    }
    std::string rest;
    bool ascii = true;
    for (size_t i = k; i < t.size(); ++i) {
        if (t[i] >= 0x80) {
            ascii = false;
            break;
        }
        rest += static_cast<char>(ascii_lower(t[i]));
    }
    bool special = ascii && (rest == "inf" || rest == "infinity" || rest == "nan");
    if (!special) {
        for (size_t i = k; i < t.size(); ++i) {
            char32_t c = ascii_lower(t[i]);
            if (!(is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e')) {
                return fail();
            }
        }
    }
    std::string s;
    for (char32_t c : t) {
        s += static_cast<char>(c);
    }
    if (special) {
        // Exactly one optional sign before the word.
        if (k > 1) {
            return fail();
        }
        bool neg = k == 1 && s[0] == '-';
        if (rest == "nan") {
            return neg ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
        }
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    double v = 0;
    if (!parse_decimal(s, v)) {
        return fail();
    }
    return v;
}

} // namespace resources
