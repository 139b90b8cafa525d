// The picture currency of the graphics work: one decoded RGBA image.
#pragma once

#include <cstdint>
#include <vector>

namespace textures {

// One decoded picture: width x height pixels of four bytes (red, green,
// blue, alpha), rows top to bottom. Pixels a format leaves uncovered are
// transparent black. Decoders set both scales to 1.0; texture definitions
// change them later.
struct Img {
    std::vector<uint8_t> rgba;
    int64_t width = 0;
    int64_t height = 0;
    double xscale = 1.0; // horizontal pixels per map unit
    double yscale = 1.0; // vertical pixels per map unit
};

} // namespace textures
