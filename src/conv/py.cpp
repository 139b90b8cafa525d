// Name and number rules: the one place numbers become text and names are made.
#include "conv/py.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unicode/uchar.h>

#include "resources.h"

namespace conv::py {

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
double round_even(double x) { return std::nearbyint(x); }

int64_t floordiv(int64_t a, int64_t b) {
    if (b == 0) {
        fatal("ZeroDivisionError: integer division or modulo by zero");
    }
    // The true quotient, 2^63, does not fit and the division would be undefined, so the result
    // saturates.
    if (a == std::numeric_limits<int64_t>::min() && b == -1) {
        return std::numeric_limits<int64_t>::max();
    }
    int64_t q = a / b;
    // C++ division truncates toward zero. An inexact quotient with operands of opposite signs is
    // thus one too high: -7 / 2 gives -3 and must become -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

int64_t floormod(int64_t a, int64_t b) {
    if (b == 0) {
        fatal("ZeroDivisionError: integer division or modulo by zero");
    }
    // Every remainder by -1 is zero, and the smallest int64 % -1 would be undefined.
    if (b == -1) {
        return 0;
    }
    int64_t r = a % b;
    // The remainder takes the sign of b, matching floordiv: -7 by 3 leaves -1, which becomes 2,
    // and 7 by -3 leaves 1, which becomes -2.
    if (r != 0 && ((r < 0) != (b < 0))) {
        r += b;
    }
    return r;
}

double fmod_py(double a, double b) {
    double r = std::fmod(a, b);
    // std::fmod gives the sign of a; adding b moves the remainder to b's side, so -1 by 3 gives 2.
    if (r != 0.0 && ((r < 0) != (b < 0))) {
        r += b;
    } else if (r == 0.0) {
        // A zero remainder also takes its sign from b: -4 by 2 leaves -0.0 in std::fmod and
        // returns 0.0.
        r = std::copysign(0.0, b);
    }
    return r;
}

std::string itos(int64_t v) {
    // The longest int64 text has 20 characters, sign included, so the conversion cannot run out of
    // room.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string utos(uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// Splits the shortest digits from their exponent, then lays them out again in plain or exponent
// notation. The plain form always has a decimal point, so 3.0 gives "3.0" and not "3".
std::string repr(double x) {
    if (std::isnan(x)) {
        return "nan";
    }
    if (std::isinf(x)) {
        return x > 0 ? "inf" : "-inf";
    }
    if (x == 0.0) {
        return std::signbit(x) ? "-0.0" : "0.0";
    }
    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
    std::string out;
    if (s.front() == '-') {
        out += '-';
        s.remove_prefix(1);
    }
    size_t epos = s.find('e');
    std::string digits;
    // Drops the point: "1.2345e+02" leaves the digits "12345" and the exponent 2.
    for (char c : s.substr(0, epos)) {
        if (c != '.') {
            digits += c;
        }
    }
    int exp = 0;
    std::string_view es = s.substr(epos + 1);
    bool eneg = es.front() == '-';
    // from_chars does not accept a leading plus, so the sign character is skipped here and a minus
    // applied afterwards.
    std::from_chars(es.data() + 1, es.data() + es.size(), exp);
    if (eneg) {
        exp = -exp;
    }
    // Plain notation covers 0.0001 up to but not including 1e16; 0.00001 becomes "1e-05".
    if (exp >= -4 && exp < 16) {
        if (exp >= 0) {
            // Number of digits before the point. 1500.0 has digits "15" and ip 4, so two zeros are
            // added; 123.45 has ip 3 and is split into "123" and "45".
            size_t ip = static_cast<size_t>(exp) + 1;
            if (digits.size() <= ip) {
                out += digits;
                out.append(ip - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, ip);
                out += '.';
                out += digits.substr(ip);
            }
        } else {
            out += "0.";
            // 0.00123 has exponent -3, so two zeros go between the point and "123".
            out.append(static_cast<size_t>(-exp - 1), '0');
            out += digits;
        }
        return out;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int ae = exp < 0 ? -exp : exp;
    // The exponent has at least two digits, as in "1e-05".
    if (ae < 10) {
        out += '0';
    }
    out += itos(ae);
    return out;
}

// A negative decimals counts as 0. The sign survives rounding to zero: -0.001 with two decimals
// gives "-0.00".
std::string fixed(double x, int decimals) {
    if (std::isnan(x)) {
        return "nan";
    }
    if (std::isinf(x)) {
        return x > 0 ? "inf" : "-inf";
    }
    // 310 integer digits at most, plus the requested fraction.
    std::string buf(static_cast<size_t>(340 + std::max(decimals, 0)), '\0');
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed,
                             std::max(decimals, 0));
    buf.resize(static_cast<size_t>(res.ptr - buf.data()));
    return buf;
}

// ---- texts -----------------------------------------------------------------

bool valid_utf8(std::string_view b) {
    size_t i = 0, n = b.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        size_t len;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // A continuation byte with no lead before it, or a byte from 0xF8 up, cannot start a
            // character.
            return false;
        }
        // Rejects a sequence cut off by the end of the text before its missing bytes are read.
        if (i + len > n) {
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(b[i + k]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += len;
    }
    return true;
}

// Reports no errors and trusts the lead byte for the length, so a caller that must reject
// malformed text has to run valid_utf8 first.
std::vector<char32_t> decode_utf8(std::string_view b) {
    std::vector<char32_t> out;
    out.reserve(b.size());
    size_t i = 0, n = b.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // The bound on i + k keeps a cut-off last character from reading past the end; it is
        // decoded from the bytes present.
        for (size_t k = 1; k < len && i + k < n; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(b[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Picks the shortest form for the value, as valid_utf8 demands, but does not refuse surrogates or
// values above 0x10FFFF.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string encode_utf8(const std::vector<char32_t>& cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps) {
        append_utf8(out, c);
    }
    return out;
}

std::string latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Latin-1 bytes equal their code points. Without the cast a signed char from 0x80 up would
        // turn into a huge char32_t; 0xE9 correctly gives C3 A9.
        append_utf8(out, static_cast<unsigned char>(c));
    }
    return out;
}

// Bytes from 0x80 up are left alone, so UTF-8 text stays intact and accented letters keep their
// case.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return out;
}

std::string name(std::string_view bytes) {
    // Only trailing NULs are padding here; one inside the name is kept.
    while (!bytes.empty() && bytes.back() == '\0') {
        bytes.remove_suffix(1);
    }
    // Nearly every name is ASCII, where Latin-1 is the identity.
    std::string out(bytes);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Starts over from the untouched bytes, dropping the partly converted copy, so the
            // whole name goes through the same uppercasing.
            return resources::upper(latin1(bytes));
        }
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return out;
}

namespace {

// Upper half (0x80-0xFF) of the current Mac OS Roman mapping.
constexpr char16_t MAC_ROMAN_HIGH[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// How the encoding error shows a character: itself, or \u{hex} when it would
// not print (controls, formats, separators, unassigned, combining marks).
std::string shown(char32_t cp) {
    auto t = u_charType(static_cast<UChar32>(cp));
    bool hidden = t == U_CONTROL_CHAR || t == U_FORMAT_CHAR || t == U_SURROGATE || t == U_PRIVATE_USE_CHAR ||
                  t == U_UNASSIGNED || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR ||
                  t == U_SPACE_SEPARATOR || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND);
    if (!hidden) {
        std::string s;
        append_utf8(s, cp);
        return s;
    }
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(cp), 16);
    return "\\u{" + std::string(buf, res.ptr) + "}";
}

} // namespace

// Takes UTF-8 and returns one byte per code point. The first character without a mapping fails the
// whole call, with no partial text.
Result<std::string> mac_roman(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : decode_utf8(text)) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        const char16_t* hit = std::find(std::begin(MAC_ROMAN_HIGH), std::end(MAC_ROMAN_HIGH), cp);
        if (hit == std::end(MAC_ROMAN_HIGH)) {
            return err("'charmap' codec can't encode character '" + shown(cp) + "'");
        }
        // The table position gives the byte: the first entry, U+00C4, becomes 0x80.
        out += static_cast<char>(0x80 + (hit - std::begin(MAC_ROMAN_HIGH)));
    }
    return out;
}

// ---- counter ----------------------------------------------------------------

void Counter::add(int64_t key) {
    // pairs.size() is the position the new pair is about to take, so index and pairs stay in step
    // as long as pairs is only appended to.
    auto [it, fresh] = index.try_emplace(key, pairs.size());
    if (fresh) {
        pairs.emplace_back(key, 1);
    } else {
        ++pairs[it->second].second;
    }
}

std::vector<std::pair<int64_t, int64_t>> Counter::most_common() const {
    // Sorts a copy, because index holds positions into pairs. The stable sort leaves equal counts
    // in order of first appearance: adding 5, 3, 3, 5, 9 gives 5 twice, 3 twice, 9 once.
    auto out = pairs;
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

} // namespace conv::py
