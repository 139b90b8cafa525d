// UDMF value readers: key lookup, truth, integer/float/name/script coercion
// with their fixed error texts, activation and flat alignment; and the table
// of synthesized movers.
#include "doommap.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unicode/uchar.h>

#include "conv/py.h"
#include "resources.h"

namespace doommap {

// ---- synthesized movers -------------------------------------------------------

namespace {

// Makes a speed usable as an exact lookup key. Even NaN, which never equals itself as a double,
// finds its own entry; 0.0 and -0.0 count as different speeds.
uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

} // namespace

// Rebuilds the lookup from a stored list, keeping the numbers given there. If two entries describe
// the same mover, lookups return the number of the later one.
Synths Synths::make(std::vector<Synth> entries) {
    Synths s;
    s.entries = std::move(entries);
    for (const Synth& e : s.entries) {
        s.index[{e.kind, e.target, e.trigger, bits(e.speed)}] = e.number;
    }
    return s;
}

// Equal requests share one number; only a new combination adds an entry.
int64_t Synths::mover(const std::string& kind, const std::string& target, const std::string& trigger,
                      double speed) {
    auto key = std::make_tuple(kind, target, trigger, bits(speed));
    auto it = index.find(key);
    if (it != index.end()) {
        return it->second;
    }
    // Numbers follow the position in the list: with three entries present the next is SYNTH_BASE +
    // 3. Removing entries or loading a list with gaps would break this and could hand out a number
    // twice.
    int64_t number = SYNTH_BASE + static_cast<int64_t>(entries.size());
    entries.push_back({kind, target, trigger, speed, number});
    index.emplace(std::move(key), number);
    return number;
}

// ---- readers -------------------------------------------------------------------

namespace {

// Python's str.strip() set: Unicode white space plus U+001C..U+001F.
bool py_space(char32_t c) {
    return (c >= 0x1C && c <= 0x1F) || resources::is_white_space(c);
}

// Decodes before trimming because some white space takes several bytes in UTF-8. Text of nothing
// but white space gives an empty result.
std::u32string trimmed(std::string_view text) {
    auto cps = conv::py::decode_utf8(text);
    size_t a = 0, b = cps.size();
    while (a < b && py_space(cps[a])) {
        ++a;
    }
    while (b > a && py_space(cps[b - 1])) {
        --b;
    }
    return std::u32string(cps.begin() + static_cast<std::ptrdiff_t>(a),
                          cps.begin() + static_cast<std::ptrdiff_t>(b));
}

Result<int64_t> int_of_text(const std::string& text) {
    auto invalid = [&] { return err("invalid literal for int() with base 10: '" + text + "'"); };
    std::u32string t = trimmed(text);
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        neg = t[i] == '-';
        ++i;
    }
    // Empty text and a lone sign are not numbers.
    if (i >= t.size()) {
        return invalid();
    }
    unsigned __int128 v = 0;
    bool big = false, prev_digit = false;
    for (; i < t.size(); ++i) {
        char32_t c = t[i];
        if (c >= '0' && c <= '9') {
            // Once the value is too large it is no longer updated, which keeps it within 128 bits.
            // Reading goes on, so a bad character further along still gives the "invalid literal"
            // error instead of "too large".
            if (!big) {
                v = v * 10 + static_cast<unsigned>(c - '0');
                big = v > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
            }
            prev_digit = true;
        } else if (c == '_' && prev_digit && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') {
            // An underscore is allowed only between two digits, as in Python: "1_000" gives 1000,
            // while "_1", "1_" and "1__0" are refused.
            prev_digit = false;
        } else {
            return invalid();
        }
    }
    if (!prev_digit) {
        return invalid();
    }
    // The digits are read before the sign applies, so -2^63 is too large.
    if (big) {
        return err("int too large: " + text);
    }
    int64_t x = static_cast<int64_t>(v);
    // The value is at most the largest int64 here, so negating it cannot overflow.
    return neg ? -x : x;
}

// How a character shows inside the name errors: itself when printable, else
// a Python-style escape.
std::string shown(char32_t c) {
    auto t = u_charType(static_cast<UChar32>(c));
    bool hidden = t == U_CONTROL_CHAR || t == U_FORMAT_CHAR || t == U_SURROGATE || t == U_PRIVATE_USE_CHAR ||
                  t == U_UNASSIGNED || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR ||
                  (t == U_SPACE_SEPARATOR && c != ' ');
    std::string s;
    if (!hidden) {
        conv::py::append_utf8(s, c);
        return "'" + s + "'";
    }
    char buf[16];
    const char* prefix = c < 0x100 ? "\\x" : c < 0x10000 ? "\\u" : "\\U";
    int width = c < 0x100 ? 2 : c < 0x10000 ? 4 : 8;
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(c), 16);
    std::string hex(buf, res.ptr);
    return "'" + std::string(prefix) + std::string(static_cast<size_t>(width) - hex.size(), '0') + hex + "'";
}

} // namespace

// Searches from the end, so the last of several equal keys wins. The pointer leads into the key
// list and is valid only while that list stays unchanged.
const udmf::Val* last(const udmf::Keys& keys, std::string_view key) {
    for (size_t k = keys.size(); k-- > 0;) {
        if (keys[k].first == key) {
            return &keys[k].second;
        }
    }
    return nullptr;
}

// Follows Python's idea of truth: any non-empty string is true, even "0" or "false", and NaN is
// true as well.
bool truth(const udmf::Val& v) {
    switch (v.kind()) {
    case udmf::Val::Bool:
        return v.boolean();
    case udmf::Val::Int:
        return v.integer() != 0;
    case udmf::Val::Float:
        return v.real() != 0.0;
    case udmf::Val::Str:
        return !v.str().empty();
    }
    return false;
}

bool flag(const udmf::Keys& keys, std::string_view key) {
    const udmf::Val* v = last(keys, key);
    return v && truth(*v);
}

Result<int64_t> int_of(const udmf::Val& v) {
    switch (v.kind()) {
    case udmf::Val::Bool:
        return int64_t{v.boolean() ? 1 : 0};
    case udmf::Val::Int:
        return v.integer();
    case udmf::Val::Float: {
        double d = v.real();
        // NaN and infinity have no integer value and are errors, whereas finite values outside the
        // range go through sat_i64.
        if (std::isnan(d)) {
            return err("cannot convert float NaN to integer");
        }
        if (std::isinf(d)) {
            return err(d > 0 ? "cannot convert float inf to integer"
                             : "cannot convert float -inf to integer");
        }
        return conv::py::sat_i64(d);
    }
    case udmf::Val::Str:
        return int_of_text(v.str());
    }
    return int64_t{0};
}

Result<double> float_of(const udmf::Val& v) {
    switch (v.kind()) {
    case udmf::Val::Bool:
        return v.boolean() ? 1.0 : 0.0;
    case udmf::Val::Int:
        return static_cast<double>(v.integer());
    case udmf::Val::Float:
        return v.real();
    case udmf::Val::Str: {
        const std::string& text = v.str();
        auto fail = [&] { return err("could not convert string to float: '" + text + "'"); };
        // Python itself would accept "1_0" as a float, so underscores are refused before parsing.
        if (text.find('_') != std::string::npos) {
            return fail();
        }
        std::u32string t = trimmed(text);
        std::string ascii;
        for (char32_t c : t) {
            // Tested after trimming, so a no-break space around the number is fine but a non-ASCII
            // digit inside it is not.
            if (c >= 0x80) {
                return fail();
            }
            ascii += static_cast<char>(c);
        }
        auto f = resources::py_float(ascii);
        if (!f) {
            return fail();
        }
        return *f;
    }
    }
    return 0.0;
}

Result<std::string> name_of(const udmf::Val* v) {
    // A missing texture key becomes "-", the Doom name for no texture.
    if (!v) {
        return std::string("-");
    }
    std::string text;
    switch (v->kind()) {
    case udmf::Val::Str:
        text = v->str();
        break;
    case udmf::Val::Bool:
        text = v->boolean() ? "True" : "False";
        break;
    case udmf::Val::Int:
        text = conv::py::itos(v->integer());
        break;
    case udmf::Val::Float:
        text = conv::py::repr(v->real());
        break;
    }
    std::string out;
    out.reserve(text.size());
    // Builds the upper-case name with one Latin-1 byte per character, so the result is not UTF-8.
    for (char32_t c : conv::py::decode_utf8(text)) {
        if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 32);
        } else if (c == 0xDF) {
            // The sharp s has no single upper-case letter in Latin-1, so the name grows by one
            // character.
            out += "SS";
        } else if (c >= 224 && c <= 254 && c != 247) {
            // Accented small letters lie 32 above their capitals, so 233 becomes 201. 247 is the
            // division sign and has no case.
            out += static_cast<char>(c - 32);
        } else if (c == 181 || c == 255) {
            // The micro sign and y with diaeresis are Latin-1 themselves, but their capitals are
            // not.
            return err("'latin-1' codec can't encode the upper case of " + shown(c));
        } else if (c > 255) {
            return err("'latin-1' codec can't encode " + shown(c));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A script is either a number or a name. Floats are turned into names, so 2.0 does not select
// script number 2 as an integer would.
Script script_of(const udmf::Val& v) {
    switch (v.kind()) {
    case udmf::Val::Bool:
        return int64_t{v.boolean() ? 1 : 0};
    case udmf::Val::Int:
        return v.integer();
    case udmf::Val::Str:
        return v.str();
    case udmf::Val::Float: {
        double d = v.real();
        if (std::isnan(d)) {
            return std::string("nan");
        }
        if (std::isinf(d)) {
            return std::string(d > 0 ? "inf" : "-inf");
        }
        // Shortest round-trip digits in plain notation: 2.0 gives "2".
        char buf[400];
        // Plain notation takes 309 digits for the largest doubles and somewhat more characters for
        // the smallest, so the 400-byte buffer is large enough.
        auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        return std::string(buf, res.ptr);
    }
    }
    return int64_t{0};
}

// The default covers only a missing key. A key that is present but unreadable is an error, so bad
// input is not silently replaced.
Result<int64_t> int_key(const udmf::Keys& keys, std::string_view key, int64_t def) {
    const udmf::Val* v = last(keys, key);
    return v ? int_of(*v) : Result<int64_t>(def);
}

Result<double> float_key(const udmf::Keys& keys, std::string_view key, double def) {
    const udmf::Val* v = last(keys, key);
    return v ? float_of(*v) : Result<double>(def);
}

// Player use wins over everything, then any crossing flag rules use out, and only then do the
// rarer triggers count as use. A line with monstercross and impact is therefore not used.
bool used(const udmf::Keys& line) {
    if (flag(line, "playeruse")) {
        return true;
    }
    if (flag(line, "playercross") || flag(line, "monstercross")) {
        return false;
    }
    return flag(line, "playeruseback") || flag(line, "impact") || flag(line, "playerpush") ||
           flag(line, "missilecross");
}

// Gives a two-character code: S or W for used or crossed, then R or 1 for repeating or once. A
// line with no trigger flags at all gives "W1".
std::string activation(const udmf::Keys& line) {
    std::string a = used(line) ? "S" : "W";
    a += flag(line, "repeatspecial") ? "R" : "1";
    return a;
}

// Missing arguments become 0, so callers can index all five. The first unreadable one fails the
// call.
Result<Args> args_of(const udmf::Keys& keys) {
    static const char* const NAMES[5] = {"arg0", "arg1", "arg2", "arg3", "arg4"};
    Args a{};
    for (size_t k = 0; k < 5; ++k) {
        a[k] = TRY(int_key(keys, NAMES[k], 0));
    }
    return a;
}

// The suffix picks the plane, so "floor" reads xpanningfloor and so on. Scales default to 1 and
// the rest to 0, which leaves the flat unchanged.
Result<align::FlatAlign> flat_align(const udmf::Keys& keys, std::string_view suffix) {
    std::string s(suffix);
    align::FlatAlign f;
    f.xpan = TRY(float_key(keys, "xpanning" + s, 0.0));
    f.ypan = TRY(float_key(keys, "ypanning" + s, 0.0));
    f.xscale = TRY(float_key(keys, "xscale" + s, 1.0));
    f.yscale = TRY(float_key(keys, "yscale" + s, 1.0));
    f.rotation = TRY(float_key(keys, "rotation" + s, 0.0));
    return f;
}

} // namespace doommap
