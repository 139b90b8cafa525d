// Line special translation: a Hexen-style action special with its activation
// becomes a Doom/Boom line type, or a synthesized mover for floor and ceiling
// moves that no classic type expresses.
#include "doommap.h"

#include <algorithm>

namespace doommap {

namespace {

// Doom types of one row, by activation code: W1, WR, S1, SR.
using Row = std::array<int64_t, 4>;

// One row shared by several specials. The lists are bound while FIXED itself is initialized, so
// their elements live as long as the table does; a FixedRow copied out of a temporary would be
// left with a dangling list.
struct FixedRow {
    std::initializer_list<int64_t> specials;
    Row row;
};

// Specials whose Doom type depends only on the activation; tag = arg0.
const FixedRow FIXED[] = {
    {{10}, {3, 75, 50, 42}},        {{21, 240, 241}, {38, 82, 23, 60}},
    {{22, 242}, {19, 83, 102, 45}}, {{24, 238}, {5, 91, 101, 64}},
    {{25}, {119, 128, 18, 69}},     {{26, 27, 217}, {8, 8, 7, 7}},
    {{28}, {56, 94, 55, 65}},       {{42}, {6, 77, 49, 49}},
    {{43, 192}, {44, 72, 41, 43}},  {{195, 196}, {25, 73, 49, 49}},
    {{228}, {22, 95, 20, 68}},
};

// Used when a mover by value cannot be made (tag 0, no height change); only
// the rows of 20, 23, 40 and 41 are reached, the others being fixed rows.
Row fallback(int64_t special) {
    switch (special) {
    case 20:
    case 21:
        return {38, 82, 23, 60};
    case 22:
        return {19, 83, 102, 45};
    case 23:
    case 25:
        return {119, 128, 18, 69};
    case 24:
        return {5, 91, 101, 64};
    case 26:
    case 27:
        return {8, 8, 7, 7};
    case 28:
        return {56, 94, 55, 65};
    case 40:
        return {44, 72, 41, 43};
    // Crossing or using, once or repeatable, all give the same type here.
    case 41:
        return {40, 40, 40, 40};
    default:
        return {0, 0, 0, 0};
    }
}

// Same order as Row, so one activation index serves both; it must be checked for -1 before it is
// used here.
const char* const CODES[4] = {"W1", "WR", "S1", "SR"};

enum Colour { NONE, RED, BLUE, YELLOW };

// Several lock numbers share a colour: 1 to 6 repeat red, blue, yellow, and 129 to 134 are the
// same six plus 128. Any other number gives NONE, which the caller treats as an unlocked door.
Colour lock_colour(int64_t v) {
    switch (v) {
    case 1:
    case 4:
    case 129:
    case 132:
        return RED;
    case 2:
    case 5:
    case 130:
    case 133:
        return BLUE;
    case 3:
    case 6:
    case 131:
    case 134:
        return YELLOW;
    default:
        return NONE;
    }
}

} // namespace

// Decimal text that always carries a sign, so zero becomes "+0". The negation is done unsigned
// because the lowest __int128 has no positive counterpart.
std::string signed_text(__int128 n) {
    bool neg = n < 0;
    unsigned __int128 u = neg ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(n)
                              : static_cast<unsigned __int128>(n);
    std::string digits;
    // Digits come out lowest first, -40 giving "04" before the reversal; testing after the body
    // still writes one digit for zero.
    do {
        digits += static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    } while (u != 0);
    std::reverse(digits.begin(), digits.end());
    return (neg ? "-" : "+") + digits;
}

// The first matching branch decides, and use wins over crossing when both are set. A synthesized
// mover is requested only once tag, activation and target are known to be usable, so a rejected
// line never reaches synths.
Special doom_special(int64_t special, const Args& args, bool used, bool cross, bool repeat, Synths& synths) {
    const int64_t g = args[0];
    // An eighth of arg1, at least 0.125: 16 gives 2.0, while zero and negative values give 0.125.
    const double speed = std::max(static_cast<double>(args[1]) * 0.125, 0.125);
    const bool manual = used && g == 0;
    // Activation code index into a row, -1 when there is none.
    const int act = used ? (repeat ? 3 : 2) : cross ? (repeat ? 1 : 0) : -1;
    const Special none{};
    // Special 10 used repeatably has index 3 and gives 42. The index is tested before the row is
    // read, and a zero entry also means no type.
    auto by_row = [&](const Row& row, int64_t tag) {
        if (act < 0 || row[static_cast<size_t>(act)] == 0) {
            return none;
        }
        return Special{row[static_cast<size_t>(act)], 0, tag};
    };
    const Row door{4, 90, 29, 63};
    // Widened: arguments are arbitrary 64-bit values, 8 x arg2 and -arg2 may
    // not fit.
    const __int128 a2 = args[2];

    // Arg3 is read as a lock for 13 only.
    if (special == 12 || special == 13) {
        Colour c = special == 13 ? lock_colour(args[3]) : NONE;
        if (c != NONE) {
            if (used && g != 0) {
                int64_t t = c == RED    ? (repeat ? 134 : 135)
                            : c == BLUE ? (repeat ? 99 : 133)
                                        : (repeat ? 136 : 137);
                return {t, 0, g};
            }
            // Without a tag the key alone picks the type; repeat plays no part.
            if (manual) {
                return {c == RED ? 28 : c == BLUE ? 26 : 27, 0, 0};
            }
            // Only lines that are not used get here, so the key requirement is dropped.
            return by_row(door, g);
        }
        return manual ? Special{1, 0, 0} : by_row(door, g);
    }
    if (special == 11) {
        return manual ? Special{31, 0, 0} : by_row({2, 86, 103, 61}, g);
    }
    if (special == 202) {
        return manual ? Special{1, 0, 0} : by_row(door, g);
    }
    // Must come before the next test, which also accepts 203.
    if (special == 203 && args[3] != 1) {
        return none;
    }
    if (special == 60 || special == 62 || special == 203 || special == 206) {
        return by_row({10, 88, 21, 62}, g);
    }
    if (special == 74 || special == 243) {
        return by_row({52, 52, 11, 11}, 0);
    }
    if (special == 244) {
        return by_row({124, 124, 51, 51}, 0);
    }
    if (special == 70 || special == 71) {
        // With arg0 zero the tag is taken from arg1; otherwise arg0 stays the tag and kind becomes
        // 1.
        Special s = by_row({39, 97, 174, 195}, g);
        if (s.kind == 0 && g == 0) {
            s.tag = args[1];
        } else if (s.kind == 0) {
            s.kind = 1;
        }
        return s;
    }
    // No special appears in two rows, so the order of the table does not matter.
    for (const FixedRow& f : FIXED) {
        if (std::find(f.specials.begin(), f.specials.end(), special) != f.specials.end()) {
            return by_row(f.row, g);
        }
    }
    if (special == 20 || special == 23 || special == 35 || special == 36 || special == 40 || special == 41) {
        const char* kind = special == 40 || special == 41 ? "ceiling" : "floor";
        // The sign carries the direction: special 36 with arg2 3 gives -24, special 35 with 16
        // gives +128.
        __int128 d = special == 20 || special == 40 ? -a2
                     : special == 35                ? 8 * a2
                     : special == 36                ? -8 * a2
                                                    : a2;
        if (g != 0 && act >= 0 && d != 0) {
            return {synths.mover(kind, signed_text(d), CODES[act], speed), 0, g};
        }
        // These two have no fallback row.
        if (special == 35 || special == 36) {
            return none;
        }
        return by_row(fallback(special), g);
    }
    // Arg2 is used with its own sign, so -64 moves the floor down.
    if (special == 239) {
        if (g != 0 && act >= 0 && a2 != 0) {
            return {synths.mover("floor", signed_text(a2), CODES[act], speed), 0, g};
        }
        return none;
    }
    // Arg3 selects the target, and bit 8 of arg4 the direction, which matters only for targets 0
    // and 3.
    if ((special == 200 || special == 201) && g != 0 && act >= 0) {
        const bool floor = special == 200;
        const bool raise = (args[4] & 8) != 0;
        std::string target;
        switch (args[3]) {
        case 0:
            if (a2 == 0) {
                return none;
            }
            // An arg2 of 24 gives "+24" with the bit set and "-24" without it.
            target = signed_text(raise ? a2 : -a2);
            break;
        case 1:
            target = floor ? "hnf" : "hnc";
            break;
        case 2:
            target = floor ? "lnf" : "lnc";
            break;
        case 3:
            target = floor ? (raise ? "nnf" : "nlf") : (raise ? "nnc" : "nlc");
            break;
        case 4:
            target = floor ? "lnc" : "hnf";
            break;
        case 5:
            target = floor ? "ceiling" : "floor";
            break;
        default:
            return none;
        }
        return {synths.mover(floor ? "floor" : "ceiling", target, CODES[act], speed), 0, g};
    }
    // Also reached by 200 and 201 without a tag or an activation.
    return none;
}

} // namespace doommap
