// Map-building helpers of the Doom input tests: UDMF key values, and the
// records of Doom-format and Hexen-format map lumps, byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "doom_fixtures.h"
#include "udmf.h"

namespace mapfx {

// UDMF values of each kind.
inline udmf::Val S(const char* s) {
    return udmf::Val{std::string(s)};
}
inline udmf::Val I(int64_t i) {
    return udmf::Val{i};
}
inline udmf::Val F(double d) {
    return udmf::Val{d};
}
inline udmf::Val B(bool b) {
    return udmf::Val{b};
}

// A 14-byte Doom-format linedef.
inline std::string doom_line(int v1, int v2, int flags, int type, int tag, int front, int back) {
    using fx::le16;
    return le16(v1) + le16(v2) + le16(flags) + le16(type) + le16(tag) + le16(front) + le16(back);
}

// A 16-byte Hexen-format linedef: special and its five byte arguments.
inline std::string hexen_line(int v1, int v2, int flags, int special, std::array<int, 5> args, int front,
                              int back) {
    using fx::le16;
    std::string s = le16(v1) + le16(v2) + le16(flags) + static_cast<char>(special);
    for (int a : args) {
        s += static_cast<char>(a);
    }
    return s + le16(front) + le16(back);
}

// A 20-byte Hexen-format thing.
inline std::string hexen_thing(int tid, int x, int y, int height, int angle, int type, int flags, int special,
                               std::array<int, 5> args) {
    using fx::le16;
    std::string s = le16(tid) + le16(x) + le16(y) + le16(height) + le16(angle) + le16(type) + le16(flags) +
                    static_cast<char>(special);
    for (int a : args) {
        s += static_cast<char>(a);
    }
    return s;
}

} // namespace mapfx
