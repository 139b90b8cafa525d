// The picture currency of the graphics work (one decoded RGBA image), and the
// palette of a collection with the mapping of pictures onto it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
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

// (red, green, blue), each 0..255.
using Rgb = std::array<int64_t, 3>;

// At most 255 colours; entry p is colour index p + 1, index 0 being
// transparent.
using Palette = std::vector<Rgb>;

// Colour (red << 16 | green << 8 | blue) -> index already chosen for it;
// shared by every picture mapped onto one palette.
using Memo = std::unordered_map<uint32_t, uint8_t>;

// The opaque colours (alpha 128 or more) of pictures with their pixel
// counts, in the order first seen (pictures in the order added, pixels
// row-major). Counts of pictures taken apart and added in their order equal
// the counts of the pictures taken together.
struct Colours {
    std::vector<std::pair<uint32_t, int64_t>> seen; // (red << 16 | green << 8 | blue, pixels)
    std::unordered_map<uint32_t, size_t> where;     // colour -> its place in `seen`
    void add(const Img& picture);
    void add(const Colours& more);
};

// One palette for the counted colours: those colours as first seen when
// there are at most 255, else a weighted median cut to 255. Deterministic.
Palette palette_of(const Colours& colours);

// palette_of the colours of all the pictures.
Palette palette_for(const std::vector<Img>& pictures);

// The picture as width x height colour indexes, row-major: 0 for pixels with
// alpha below 128, else 1 + the nearest palette entry (weights 3, 4, 2 on
// red, green, blue; ties to the earlier entry). `memo` is read and filled.
std::vector<uint8_t> indexed(const Img& picture, const Palette& palette, Memo& memo);

// ---- PNG writing ------------------------------------------------------------------

// The picture as a PNG file: 8-bit RGBA, every row with filter byte 0, the
// whole image in one IDAT compressed by zlib at level 6, so that the bytes
// depend on nothing but the pixels. A zlib failure stops the run with
// "zlib compress2 failed: {}". Thread-safe.
std::string encode_png(const Img& picture);

} // namespace textures
