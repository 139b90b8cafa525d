// Look keys: writing and reading the alignment numbers of a texture variant.
#include "align.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "conv/py.h"

namespace align {

namespace {

// Shortest text that reads back to the same double, in plain decimal.
std::string number(double v) {
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v < 0 ? "-inf" : "inf";
    }
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

bool same_word(std::string_view a, std::string_view word) {
    if (a.size() != word.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

// Whether an out-of-range decimal text is too large rather than too small:
// a non-negative exponent, or without one a non-zero digit before the point.
bool overflows(std::string_view t) {
    const size_t e = t.find_first_of("eE");
    if (e != std::string_view::npos) {
        return e + 1 < t.size() && t[e + 1] != '-';
    }
    for (char c : t) {
        if (c == '.') {
            return false;
        }
        if (c >= '1' && c <= '9') {
            return true;
        }
    }
    return false;
}

// One number of a key: an optional sign, then a decimal number or one of
// the words inf, infinity, nan (any case); anything else reads as 0.
double read_number(std::string_view text) {
    bool negative = false;
    std::string_view t = text;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (same_word(t, "inf") || same_word(t, "infinity")) {
        return negative ? -INFINITY : INFINITY;
    }
    if (same_word(t, "nan")) {
        return negative ? -NAN : NAN;
    }
    if (t.empty() || !((t[0] >= '0' && t[0] <= '9') || t[0] == '.')) {
        return 0;
    }
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the double range: too large reads as infinity, too small
        // as zero, as decimal parsing does.
        v = overflows(t) ? INFINITY : 0.0;
    } else if (r.ec != std::errc{}) {
        return 0;
    }
    if (r.ptr != t.data() + t.size()) {
        return 0;
    }
    return negative ? -v : v;
}

} // namespace

bool Look::is_default() const {
    return x_offset == 0 && y_offset == 0 && x_scale == 1 && y_scale == 1 && repeat_height == 0 && turns == 0;
}

std::string Look::key(std::string_view base, const Look& look) {
    std::string k(base);
    if (look.is_default()) {
        return k;
    }
    k += KEY_MARK;
    k += number(look.x_scale);
    k += ',';
    k += number(look.y_scale);
    k += ',';
    k += conv::py::itos(look.turns);
    k += ',';
    k += number(look.repeat_height);
    k += ',';
    k += number(look.x_offset);
    k += ',';
    k += number(look.y_offset);
    return k;
}

std::pair<std::string, Look> Look::parse(std::string_view key) {
    const size_t mark = key.find(KEY_MARK);
    if (mark == std::string_view::npos) {
        return {std::string(key), Look{}};
    }
    std::vector<double> nums;
    std::string_view rest = key.substr(mark + 1);
    for (;;) {
        const size_t comma = rest.find(',');
        nums.push_back(read_number(rest.substr(0, comma)));
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    Look look;
    if (nums.size() == 6) {
        look.x_scale = nums[0];
        look.y_scale = nums[1];
        look.turns = conv::py::sat<uint8_t>(nums[2]);
        look.repeat_height = nums[3];
        look.x_offset = nums[4];
        look.y_offset = nums[5];
    }
    return {std::string(key.substr(0, mark)), look};
}

} // namespace align
