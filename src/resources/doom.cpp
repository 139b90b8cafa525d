// Doom paletted pictures (flats and column/post pictures) and the entry
// point that tells the formats apart by their first bytes.
#include "resources.h"

#include <cmath>
#include <cstring>

#include "conv/py.h"
#include "wad.h"

namespace resources {

namespace {

// Turns graphics lumps into RGBA images and chooses the decoder for a lump of unknown format.
// `decode_any` tests leading signatures first and tries the two Doom formats, which have none, in
// the order the caller asks for. NONE means "not this format" and lets the next decoder try, while
// an error ends the search. Both Doom decoders need a palette and write their pixels through
// `put_colour`.
const std::optional<textures::Img> NONE;

bool starts(std::string_view d, std::string_view magic) {
    return d.substr(0, magic.size()) == magic;
}

// Writes palette entry `v` at pixel `k`; false when the palette is too short.
bool put_colour(textures::Img& img, size_t k, unsigned v, std::string_view pal) {
    // The entry's last byte is at 3v + 2, so v = 255 needs a palette of 768 bytes.
    if (3 * static_cast<size_t>(v) + 3 > pal.size()) {
        return false;
    }
    uint8_t* px = img.rgba.data() + 4 * k;
    px[0] = static_cast<uint8_t>(pal[3 * v]);
    px[1] = static_cast<uint8_t>(pal[3 * v + 1]);
    px[2] = static_cast<uint8_t>(pal[3 * v + 2]);
    px[3] = 255;
    return true;
}

} // namespace

Decoded decode_flat(std::string_view d, Palette palette) {
    if (!palette) {
        return NONE;
    }
    int64_t n = conv::py::sat_i64(std::sqrt(static_cast<double>(d.size())));
    if (n * n != static_cast<int64_t>(d.size()) || n < 8) {
        if (d.size() != 4160) {
            return NONE;
        }
        // Only the first 4096 bytes become pixels; the last 64 of the 4160 are ignored.
        n = 64;
    }
    if (n * n > MAX_PIXELS) {
        return err("picture too large: " + conv::py::itos(n) + " x " + conv::py::itos(n));
    }
    textures::Img img;
    img.width = img.height = n;
    size_t count = static_cast<size_t>(n * n);
    img.rgba.assign(count * 4, 0);
    for (size_t k = 0; k < count; ++k) {
        if (!put_colour(img, k, static_cast<unsigned char>(d[k]), *palette)) {
            return err("index out of range (palette)");
        }
    }
    return std::optional<textures::Img>{std::move(img)};
}

Decoded decode_picture(std::string_view d, Palette palette) {
    if (!palette || d.size() < 8) {
        return NONE;
    }
    const int64_t width = wad::le_i16(d, 0);
    const int64_t height = wad::le_i16(d, 2);
    // The width is checked before the cast, so 8 + 4 * width cannot be negative. Sides up to 4096
    // also keep the image at 2^24 pixels, below MAX_PIXELS.
    if (width < 1 || width > 4096 || height < 1 || height > 4096 ||
        d.size() < static_cast<size_t>(8 + 4 * width)) {
        return NONE;
    }
    textures::Img img;
    img.width = width;
    img.height = height;
    // Pixels that no post covers keep alpha 0 and stay transparent.
    img.rgba.assign(static_cast<size_t>(width * height) * 4, 0);
    const uint64_t n = d.size();
    for (int64_t x = 0; x < width; ++x) {
        // Column offsets count as unsigned: a stored -1 becomes 4294967295, normally past the
        // data, and the column stays empty.
        uint64_t p = static_cast<uint32_t>(wad::le_i32(d, static_cast<size_t>(8 + 4 * x)));
        // Rows only grow along a column: a post whose top delta is not past
        // the current top continues below it (pictures taller than 254).
        int64_t top = -1;
        while (p < n) {
            unsigned delta = static_cast<unsigned char>(d[p]);
            if (delta == 255) {
                break;
            }
            if (p + 1 >= n) {
                return err("index out of range");
            }
            uint64_t len = static_cast<unsigned char>(d[p + 1]);
            // With top 200, a delta of 100 gives 300, while 220 is taken as it is. Starting at -1
            // makes a first delta of 0 give row 0.
            top = static_cast<int64_t>(delta) > top ? static_cast<int64_t>(delta) : top + delta;
            for (uint64_t j = 0; j < len; ++j) {
                int64_t row = top + static_cast<int64_t>(j);
                // Pixels start after the delta, the length and one padding byte.
                uint64_t at = p + 3 + j;
                // Ends this post only; later posts of the column are still read.
                if (row >= height || at >= n) {
                    break;
                }
                size_t k = static_cast<size_t>(row * width + x);
                if (!put_colour(img, k, static_cast<unsigned char>(d[at]), *palette)) {
                    return err("index out of range (palette)");
                }
            }
            // The 4 covers delta, length and a padding byte on each side of the pixels, so a post
            // of 2 pixels takes 6 bytes.
            p += len + 4;
        }
    }
    return std::optional<textures::Img>{std::move(img)};
}

Decoded decode_any(std::string_view d, Palette palette, bool flat_first) {
    auto nonempty = [](Decoded r) -> Decoded {
        if (r && *r && ((*r)->width == 0 || (*r)->height == 0)) {
            return NONE;
        }
        return r;
    };
    const char* coder = nullptr;
    if (starts(d, std::string_view("\x89PNG\r\n\x1a\n", 8))) {
        Decoded r = decode_png(d);
        if (!r || *r) {
            return nonempty(std::move(r));
        }
        coder = "png";
    } else if (starts(d, "\xFF\xD8\xFF")) {
        coder = "jpeg";
    } else if (starts(d, "GIF8")) {
        // The explicit length keeps the zero byte, where a plain literal would end early.
        coder = "gif";
    } else if (starts(d, std::string_view("II*\0", 4)) || starts(d, std::string_view("MM\0*", 4))) {
        coder = "tiff";
    } else if (starts(d, "BM")) {
        coder = "bmp";
    }
    // A recognised signature settles the format: if the converter gives none, the Doom decoders
    // are not tried.
    if (coder != nullptr) {
        return nonempty(convert_outside(d, coder));
    }
    Decoded first = flat_first ? decode_flat(d, palette) : decode_picture(d, palette);
    if (!first || *first) {
        return first;
    }
    return flat_first ? decode_picture(d, palette) : decode_flat(d, palette);
}

} // namespace resources
