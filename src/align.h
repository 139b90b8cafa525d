// Texture alignment of one surface use and its key text: the form in which
// level conversion and the custom-texture build name a texture variant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace align {

// The alignment a surface asks of its texture. All fields at their defaults
// mean the texture as it is.
struct Look {
    double x_offset = 0;      // horizontal roll, map units (walls)
    double y_offset = 0;      // vertical roll, map units (walls)
    double x_scale = 1;       // negative mirrors
    double y_scale = 1;       // negative flips
    double repeat_height = 0; // height one padded repetition covers (walls)
    uint8_t turns = 0;        // clockwise quarter turns (flats)

    bool is_default() const;

    // The base name alone for the default look; else the name, the byte 0x01
    // and "x_scale,y_scale,turns,repeat_height,x_offset,y_offset", each
    // number as its shortest round-trip decimal without exponent (1 for 1.0).
    static std::string key(std::string_view base, const Look& look);

    // (base name, look) of a key. A number that does not read is 0; a count
    // other than six numbers gives the default look; turns is cut toward
    // zero and kept within 0..255. Never fails.
    static std::pair<std::string, Look> parse(std::string_view key);
};

// The separator between a key's base name and its numbers.
inline constexpr char KEY_MARK = '\x01';

} // namespace align
