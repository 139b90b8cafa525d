// Shapes patches: collection records and the texture collection encoder.
#include "conv/shapes.h"

#include <algorithm>
#include <cmath>

#include "conv/looks.h"
#include "conv/mapbuild.h"
#include "conv/py.h"
#include "conv/sprites.h"

namespace conv::shapes {

namespace {

using conv::sprites::be16;
using conv::sprites::be32;

// The array parameter accepts just a four-letter literal, whose terminating NUL is the fifth char;
// the count 4 keeps that NUL out of the stream.
void tag(Bytes& out, const char (&t)[5]) {
    out.append(t, 4);
}

// Keeps the low 8 bits of v without a range check, so callers pass 0 to 255.
void u8(Bytes& out, int64_t v) {
    out.push_back(static_cast<char>(static_cast<uint8_t>(v)));
}

void zeros(Bytes& out, size_t n) {
    out.append(n, '\0');
}

// Checks that a record body came out at its fixed size.
void check_size(const Bytes& out, size_t start, size_t want, const char* what) {
    // `out` usually holds earlier records already, so the body is measured from `start`, which
    // each caller takes after writing the tag and any index or length field.
    if (out.size() - start != want) {
        fatal(std::string("shapes: ") + what + " body of " + conv::py::utos(out.size() - start) + " bytes");
    }
}

} // namespace

void begin_collection(Bytes& out, int64_t number) {
    be32(out, number);
    be32(out, 8);
}

// The fields come to 38 bytes and the zeros to 506, which makes the 544 of CLDF_BODY; a new field
// has to be taken out of the padding. When a count does not fit 16 bits the function returns early
// with part of the record already in `out`, so the caller must drop the buffer. The same holds for
// the other writers that return a Status.
Status cldf(Bytes& out, const Cldf& c) {
    tag(out, "cldf");
    const size_t start = out.size();
    TRY_OK(be16(out, 3)); // version
    TRY_OK(be16(out, c.type));
    conv::mapbuild::beu16(out, 0); // flags
    TRY_OK(be16(out, 256));        // colours
    TRY_OK(be16(out, c.colour_tables));
    be32(out, 0);
    TRY_OK(be16(out, c.high_level_shapes));
    be32(out, 0);
    TRY_OK(be16(out, c.low_level_shapes));
    be32(out, 0);
    TRY_OK(be16(out, c.bitmaps));
    be32(out, 0);
    TRY_OK(be16(out, c.pixels_to_world));
    be32(out, 0);
    zeros(out, 506);
    check_size(out, start, CLDF_BODY, "cldf");
    return {};
}

void ctab(Bytes& out, int64_t index, const textures::Palette& palette) {
    tag(out, "ctab");
    be32(out, index);
    zeros(out, 8); // entry 0: transparent
    // Each entry is 8 bytes: a zero byte, the entry's own number and three 16-bit channels.
    // Palette colours start at entry 1, so a palette can supply at most 255 of them and anything
    // beyond that is ignored.
    for (size_t m = 1; m < CTAB_ENTRIES; ++m) {
        u8(out, 0);
        u8(out, static_cast<int64_t>(m));
        if (m - 1 < palette.size()) {
            for (int64_t channel : palette[m - 1]) {
                // Multiplying by 257 repeats the byte in both halves of the 16-bit field, so 255
                // becomes 65535 and 128 becomes 0x8080.
                conv::mapbuild::beu16(out, channel * 257);
            }
        } else {
            zeros(out, 6);
        }
    }
}

Status hlsh(Bytes& out, int64_t index, const Hlsh& h) {
    tag(out, "hlsh");
    be32(out, index);
    // The length stands in front of the body, so it is computed rather than measured, and
    // check_size later holds the body to the same sum. Eight views of 4 frames have 32 shapes,
    // giving 88 + 64 = 152.
    be32(out, static_cast<int64_t>(HLSH_FIXED + 2 * h.shapes.size()));
    const size_t start = out.size();
    TRY_OK(be16(out, 0)); // shape type
    conv::mapbuild::beu16(out, 0);
    out += "doom";
    zeros(out, 30);
    TRY_OK(be16(out, h.views));
    TRY_OK(be16(out, h.frames));
    TRY_OK(be16(out, h.ticks_per_frame));
    TRY_OK(be16(out, h.key_frame));
    TRY_OK(be16(out, 0));
    TRY_OK(be16(out, 0));
    for (int i = 0; i < 3; ++i) {
        TRY_OK(be16(out, -1));
    }
    TRY_OK(be16(out, h.pixels_to_world));
    TRY_OK(be16(out, h.loop_frame));
    zeros(out, 28);
    for (int64_t s : h.shapes) {
        TRY_OK(be16(out, s));
    }
    check_size(out, start, HLSH_FIXED + 2 * h.shapes.size(), "hlsh");
    return {};
}

Status bmap(Bytes& out, int64_t index, int64_t width, int64_t height, int64_t flags,
            const std::vector<uint8_t>& pixels) {
    // The sign tests must come first: a negative side cast to size_t would turn into a huge number
    // and the product could wrap. A wrong pixel count is a caller's error and goes to fatal, while
    // a side too large for its field comes back as a failed Status.
    if (width < 0 || height < 0 ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        fatal("shapes: bitmap of " + conv::py::itos(width) + " x " + conv::py::itos(height) + " with " +
              conv::py::utos(pixels.size()) + " pixels");
    }
    const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    tag(out, "bmap");
    be32(out, index);
    // For a 64 x 64 bitmap this is 30 + 256 + 4096 = 4382 bytes.
    be32(out, static_cast<int64_t>(BMAP_FIXED + 4 * w + w * h));
    const size_t start = out.size();
    TRY_OK(be16(out, width));
    TRY_OK(be16(out, height));
    TRY_OK(be16(out, height)); // bytes per stored column
    conv::mapbuild::beu16(out, flags);
    TRY_OK(be16(out, 8));
    // Twenty zeros complete the 30 fixed bytes after the five fields above; the rest is the column
    // table, 4 zero bytes per column.
    zeros(out, 20 + 4 * w);
    // The column loop is the outer one, which turns row order into column order: a 3 x 2 bitmap
    // with rows a b c and d e f is stored as a d b e c f. BMAP_COLUMNS in the caller's flags has
    // to agree with this.
    for (size_t x = 0; x < w; ++x) {
        for (size_t y = 0; y < h; ++y) {
            out.push_back(static_cast<char>(pixels[y * w + x]));
        }
    }
    check_size(out, start, BMAP_FIXED + 4 * w + w * h, "bmap");
    return {};
}

Status llsh(Bytes& out, int64_t index, const Llsh& l) {
    tag(out, "llsh");
    be32(out, index);
    const size_t start = out.size();
    conv::mapbuild::beu16(out, l.flags);
    be32(out, 0);
    // The order of this list is the order in the stream. All the values are 2 bytes wide, so
    // check_size would not notice two of them being swapped.
    for (int64_t v : {l.bitmap, l.origin_x, l.origin_y, l.key_x, l.key_y, l.left, l.right, l.top, l.bottom,
                      int64_t{0}, int64_t{0}}) {
        TRY_OK(be16(out, v));
    }
    zeros(out, 8);
    check_size(out, start, LLSH_BODY, "llsh");
    return {};
}

void endc(Bytes& out) {
    tag(out, "endc");
}

// The picture's size in map units is its pixels divided by its scale, which must not be 0. With b
// = 64, a 128 x 64 picture at scale 1 does not fit a span of 64, but 128 holds it once across and
// twice down, so the result is 2. The span for 4 is not tested, as 4 is also the fallback.
int64_t repeat_factor(const textures::Img& picture, double b) {
    const double N = static_cast<double>(picture.width) / picture.xscale;
    const double W = static_cast<double>(picture.height) / picture.yscale;
    for (int64_t f : {1, 2}) {
        const double span = static_cast<double>(f) * b;
        if (conv::looks::fits(N, span) && conv::looks::fits(W, span)) {
            return f;
        }
    }
    return 4;
}

int64_t transfer_of(int64_t factor) {
    return factor == 1 ? 0 : factor == 2 ? 26 : 27;
}

int64_t square_side(const textures::Img& picture, double O) {
    // With scales 1 and 2 and O = 128 the finer scale gives 256. The clamp lifts a tiny result to
    // 16 and cuts a large one to 512, so the bitmap may be coarser than the picture.
    const int64_t side = conv::py::round_i64(std::max(picture.xscale, picture.yscale) * O);
    return std::clamp<int64_t>(side, 16, 512);
}

Sampling sampling(const textures::Img& picture, double O, int64_t side, bool flat) {
    const auto n = static_cast<size_t>(side);
    // The picture repeats in both directions.
    auto sources = [&](double scale, int64_t size) {
        std::vector<size_t> at(n);
        for (size_t k = 0; k < n; ++k) {
            // The added 0.5 samples at the middle of a square pixel. With scale 1, O = 128 and
            // side 64, k = 0 reads source pixel 1 and k = 63 reads 127.
            const int64_t v =
                conv::py::sat_i64(scale * (O * ((static_cast<double>(k) + 0.5) / static_cast<double>(side))));
            // Wrapping makes the picture repeat: 127 in a picture 64 wide reads column 63. `size`
            // must be at least 1, and the result then lies in 0 to size - 1, which gather relies
            // on when it indexes without a check.
            at[k] = static_cast<size_t>(conv::py::floormod(v, size));
        }
        return at;
    };
    Sampling out;
    out.side = side;
    out.flat = flat;
    out.rows = sources(picture.yscale, picture.height);
    out.cols = sources(picture.xscale, picture.width);
    return out;
}

namespace {

// Square pixel (x, y) of `unit`-byte pixels taken from the picture's
// `source` pixels; a flat's rows run along the engine's x axis.
template <size_t unit> std::vector<uint8_t> gather(const uint8_t* source, int64_t width, const Sampling& at) {
    const auto n = static_cast<size_t>(at.side);
    const auto pw = static_cast<size_t>(width);
    // The source must hold `width` pixels of `unit` bytes for each row that `at` names, so `at`
    // has to come from the same picture.
    std::vector<uint8_t> out(n * n * unit);
    for (size_t y = 0; y < n; ++y) {
        const uint8_t* row = source + at.rows[y] * pw * unit;
        for (size_t x = 0; x < n; ++x) {
            const uint8_t* p = row + at.cols[x] * unit;
            // A flat swaps the two coordinates on writing: with n = 64, x = 3 and y = 1 go to
            // pixel 193 instead of 67.
            const size_t to = at.flat ? (x * n + y) * unit : (y * n + x) * unit;
            std::copy(p, p + unit, &out[to]);
        }
    }
    return out;
}

} // namespace

// Just the size and the pixels are filled in; the picture's scales are not carried over to the
// square.
textures::Img resample(const textures::Img& picture, const Sampling& at) {
    textures::Img out;
    out.width = at.side;
    out.height = at.side;
    out.rgba = gather<4>(picture.rgba.data(), picture.width, at);
    return out;
}

textures::Img resample(const textures::Img& picture, double O, int64_t side, bool flat) {
    return resample(picture, sampling(picture, O, side, flat));
}

Square square_plan(const textures::Img& picture, bool flat, double scale) {
    // A level scale of 8 gives b = 128, and a factor of 2 then makes O = 256 map units for the
    // whole square.
    const double b = 1024 / scale;
    const int64_t factor = repeat_factor(picture, b);
    const double O = b * static_cast<double>(factor);
    Square out;
    out.transfer = static_cast<int32_t>(transfer_of(factor));
    out.at = sampling(picture, O, square_side(picture, O), flat);
    return out;
}

// `square.at` must have been planned from this same picture, because its rows and columns index
// the picture's pixels directly.
void draw_square(const textures::Img& picture, Square& square) {
    const textures::Img drawn = resample(picture, square.at);
    square.colours.add(drawn);
    square.png = textures::encode_png(drawn);
}

Square make_square(const textures::Img& picture, bool flat, double scale) {
    Square out = square_plan(picture, flat, scale);
    draw_square(picture, out);
    return out;
}

std::vector<uint8_t> square_indexes(const textures::Img& picture, const Sampling& at,
                                    const textures::Palette& palette, textures::Memo& memo) {
    // The call to indexed stays inside the return expression so that a temporary vector outlives
    // the gathering; keeping just its data() pointer in a variable could leave it dangling.
    return gather<1>(textures::indexed(picture, palette, memo).data(), picture.width, at);
}

size_t texture_records_size(int64_t side) {
    // The 12 counts tag, index and length of "bmap", the 8 tag and index of "llsh", which has no
    // length field. A side of 64 gives 12 + 30 + 256 + 4096 + 8 + 36 = 4438.
    const auto w = static_cast<size_t>(side);
    return 12 + BMAP_FIXED + 4 * w + w * w + 8 + LLSH_BODY;
}

Bytes texture_records(int64_t index, int64_t side, const std::vector<uint8_t>& pixels) {
    Bytes c;
    c.reserve(texture_records_size(side));
    // Index 0 is the transparent colour table entry, so a single pixel of it is enough to set the
    // flag.
    const bool clear = std::find(pixels.begin(), pixels.end(), 0) != pixels.end();
    Status ok = bmap(c, index, side, side, BMAP_COLUMNS | (clear ? BMAP_TRANSPARENT : 0), pixels);
    if (ok) {
        Llsh l;
        // Texture, bitmap and low-level shape share one number, which is why collection_head
        // announces the same count for both kinds of record.
        l.bitmap = index;
        // The origin is the middle of the square, rounded down for an odd side.
        l.origin_x = side / 2;
        l.origin_y = side / 2;
        ok = llsh(c, index, l);
    }
    // At most 256 squares of at most 512 pixels a side always fit the fields.
    if (!ok) {
        fatal("texture " + conv::py::itos(index) + ": " + ok.error());
    }
    return c;
}

Bytes collection_head(int64_t number, int64_t textures, const textures::Palette& palette) {
    Bytes c;
    begin_collection(c, number);
    if (Status ok = cldf(c, Cldf{TEXTURE_COLLECTION, 1, 0, textures, textures, 0}); !ok) {
        fatal("texture collection " + conv::py::itos(number) + ": " + ok.error());
    }
    ctab(c, 0, palette);
    return c;
}

Bytes collection_bytes(int64_t number, const std::vector<textures::Img>& squares) {
    // The palette has to exist before any record is written, since the colour table precedes the
    // bitmaps and every bitmap's indexes refer to it.
    const textures::Palette palette = textures::palette_for(squares);
    textures::Memo memo;
    Bytes c = collection_head(number, static_cast<int64_t>(squares.size()), palette);
    for (size_t k = 0; k < squares.size(); ++k) {
        const textures::Img& sq = squares[k];
        // texture_records takes a single side for both directions, so an oblong bitmap cannot be
        // passed on.
        if (sq.width != sq.height) {
            fatal("texture collection " + conv::py::itos(number) + ": a bitmap that is not square");
        }
        c += texture_records(static_cast<int64_t>(k), sq.width, textures::indexed(sq, palette, memo));
    }
    endc(c);
    return c;
}

Encoded encode_group(const Group& g) {
    Encoded out;
    std::vector<textures::Img> squares;
    for (const auto& [flat, picture] : g.textures) {
        Square sq = make_square(picture, flat, g.scale);
        out.pngs.emplace_back(sq.transfer, std::move(sq.png));
        // A Square keeps its colours and PNG but not its pixels, so the picture is sampled again
        // with the same plan. Moving the PNG out above leaves `sq.at` intact.
        squares.push_back(resample(picture, sq.at));
    }
    out.collection = collection_bytes(g.collection, squares);
    return out;
}

} // namespace conv::shapes
