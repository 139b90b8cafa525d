// Shapes patches: the collection records read back by an independent reader,
// and the texture collection encoder: repeat factors and transfer modes,
// square sides, resampling, flats, bitmap flags and whole collections.
#include "conv/shapes.h"

#include <gtest/gtest.h>

#include "shapes_reader.h"

using namespace conv::shapes;

namespace {

// A w x h picture, every pixel opaque and distinct by position.
textures::Img grid(int64_t w, int64_t h, double xs = 1, double ys = 1) {
    textures::Img img;
    img.width = w;
    img.height = h;
    img.xscale = xs;
    img.yscale = ys;
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            img.rgba.insert(img.rgba.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7, 255});
        }
    }
    return img;
}

const uint8_t* at(const textures::Img& img, int64_t x, int64_t y) {
    return &img.rgba[static_cast<size_t>((y * img.width + x) * 4)];
}

} // namespace

TEST(ShapesRecords, ReadBackByTheTestReader) {
    Bytes b;
    begin_collection(b, 18);
    ASSERT_TRUE(cldf(b, Cldf{TEXTURE_COLLECTION, 1, 0, 2, 2, 0}));
    ctab(b, 0, textures::Palette{{255, 0, 1}, {0, 128, 0}});
    // 2 x 3 bitmap, row by row: stored column by column.
    ASSERT_TRUE(bmap(b, 0, 2, 3, BMAP_COLUMNS | BMAP_TRANSPARENT, {1, 2, 3, 4, 5, 0}));
    Llsh l;
    l.bitmap = 0;
    l.origin_x = 1;
    l.origin_y = 1;
    ASSERT_TRUE(llsh(b, 0, l));
    endc(b);

    const shtest::Stream s = shtest::read_stream(b);
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.collections.size(), 1u);
    const shtest::Collection& c = s.collections[0];
    EXPECT_EQ(c.number, 18u);
    EXPECT_EQ(c.bits, 8u);
    EXPECT_EQ(c.tags, (std::vector<std::string>{"cldf", "ctab", "bmap", "llsh", "endc"}));
    EXPECT_EQ(c.version, 3);
    EXPECT_EQ(c.type, 1);
    EXPECT_EQ(c.colours, 256);
    EXPECT_EQ(c.tables, 1);
    EXPECT_EQ(c.low, 2);
    EXPECT_EQ(c.bitmaps, 2);
    EXPECT_TRUE(c.cldf_zero_rest);
    ASSERT_EQ(c.ctabs.size(), 1u);
    const auto& t = c.ctabs[0];
    EXPECT_EQ(t[0].value + t[0].r + t[0].g + t[0].b, 0);
    EXPECT_EQ(t[1].value, 1);
    EXPECT_EQ(t[1].r, 255 * 257);
    EXPECT_EQ(t[1].b, 257);
    EXPECT_EQ(t[2].g, 128 * 257);
    // Past the palette: value m, zero channels.
    EXPECT_EQ(t[3].value, 3);
    EXPECT_EQ(t[255].value, 255);
    EXPECT_EQ(t[255].r + t[255].g + t[255].b + t[255].flags, 0);
    ASSERT_EQ(c.bmaps.size(), 1u);
    EXPECT_EQ(c.bmaps[0].width, 2);
    EXPECT_EQ(c.bmaps[0].height, 3);
    EXPECT_EQ(c.bmaps[0].row_bytes, 3);
    EXPECT_EQ(c.bmaps[0].bits, 8);
    EXPECT_EQ(c.bmaps[0].flags, 0xC000);
    EXPECT_TRUE(c.bmaps[0].zero_table);
    EXPECT_EQ(c.bmaps[0].row_major, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0}));
    ASSERT_EQ(c.llshs.size(), 1u);
    EXPECT_EQ(c.llshs[0].origin_x, 1);
    EXPECT_TRUE(c.llshs[0].zero_rest);
}

TEST(ShapesRecords, GoldenBytes) {
    // The stored columns of a 2 x 2 bitmap: column 0 (1, 3), column 1 (2, 4).
    Bytes b;
    ASSERT_TRUE(bmap(b, 5, 2, 2, BMAP_COLUMNS, {1, 2, 3, 4}));
    std::string want("bmap\0\0\0\x05\0\0\0\x2a"
                     "\0\x02\0\x02\0\x02\x80\0\0\x08",
                     22);
    want.append(28, '\0');
    want += std::string("\x01\x03\x02\x04", 4);
    EXPECT_EQ(b, want);

    Bytes l;
    Llsh shape;
    shape.bitmap = 3;
    shape.origin_x = 64;
    shape.origin_y = -2;
    ASSERT_TRUE(llsh(l, 3, shape));
    std::string lw("llsh\0\0\0\x03"
                   "\0\0\0\0\0\0\0\x03\0\x40\xff\xfe",
                   20);
    lw.append(24, '\0');
    EXPECT_EQ(l, lw);
}

TEST(ShapesRecords, SignedFieldsAreChecked) {
    Bytes b;
    Llsh l;
    l.left = 40000;
    const Status st = llsh(b, 0, l);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "'h' format requires -32768 <= number <= 32767 (40000)");
    Hlsh h;
    h.views = 1;
    h.frames = 2;
    h.shapes = {0, 1};
    Bytes hb;
    ASSERT_TRUE(hlsh(hb, 0, h));
    EXPECT_EQ(hb.size(), 4 + 4 + 4 + HLSH_FIXED + 4);
    EXPECT_EQ(hb.substr(16, 4), "doom");
}

TEST(ShapesTextures, RepeatFactorAndTransferMode) {
    struct Row {
        const char* name;
        textures::Img picture;
        double b;
        int64_t factor;
    };
    const Row rows[] = {
        {"64 wide into 128: twice", grid(64, 64), 128, 1},
        {"128 into 128", grid(128, 64), 128, 1},
        {"96 fits 192, not 96+", grid(96, 96), 96 * 1.5, 2},
        {"fits nothing: 4 anyway", grid(100, 100), 128, 4},
        {"taller than wide, height decides", grid(64, 96), 128, 4},
        {"scaled picture: 128 pixels at scale 2 are 64 units", grid(128, 128, 2, 2), 128, 1},
        {"within the 0.02 tolerance", grid(64, 64), 128.015, 1},
        {"just outside it", grid(64, 64), 128.05, 4},
        {"bigger than the span: no repetition", grid(256, 256), 128, 2},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(repeat_factor(r.picture, r.b), r.factor) << r.name;
    }
    EXPECT_EQ(transfer_of(1), 0);
    EXPECT_EQ(transfer_of(2), 26);
    EXPECT_EQ(transfer_of(4), 27);
}

TEST(ShapesTextures, SquareSideStaysWithin16To512) {
    struct Row {
        double xs, ys, O;
        int64_t side;
    };
    const Row rows[] = {
        {1, 1, 128, 128},  {2, 1, 128, 256},      {1, 0.5, 100, 100}, {1, 1, 8, 16},
        {1, 1, 4096, 512}, {1, 1, 20.5, 20},      {1, 1, 21.5, 22}, // halves to even
        {3, 3, 200, 512},  {0.01, 0.01, 128, 16},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(square_side(grid(1, 1, r.xs, r.ys), r.O), r.side) << r.xs << " " << r.O;
    }
}

TEST(ShapesTextures, ResampleRepeatsAndTransposesFlats) {
    // 64 x 64 at scale 1 over 128 map units into 128: the picture twice.
    const textures::Img src = grid(64, 64);
    const textures::Img sq = resample(src, 128, 128, false);
    ASSERT_EQ(sq.width, 128);
    ASSERT_EQ(sq.height, 128);
    for (const auto& [x, y] : {std::pair{0, 0}, {63, 10}, {64, 10}, {127, 127}, {5, 100}}) {
        const uint8_t* got = at(sq, x, y);
        const uint8_t* want = at(src, x % 64, y % 64);
        EXPECT_TRUE(std::equal(got, got + 4, want)) << x << "," << y;
    }
    // A flat is transposed: pixel (x, y) is the unturned square's (y, x).
    const textures::Img fl = resample(src, 128, 128, true);
    EXPECT_TRUE(std::equal(at(fl, 3, 70), at(fl, 3, 70) + 4, at(sq, 70, 3)));
    // Downsampling takes the source pixel under each square pixel's centre.
    const textures::Img half = resample(src, 64, 16, false);
    EXPECT_EQ(at(half, 1, 2)[0], 6); // trunc(64 * 1.5 / 16)
    EXPECT_EQ(at(half, 1, 2)[1], 10);
}

TEST(ShapesTextures, EncodedGroupBitmapsMatchTheirPngs) {
    // Level scale 8: b = 128 map units. A 64 x 64 wall repeats twice (mode
    // 0, side 128); a 100 x 100 flat with a clear pixel fits no period
    // (mode 27); a 4 x 4 picture gets the smallest side.
    Group g;
    g.collection = 19;
    g.scale = 8;
    g.textures.emplace_back(false, grid(64, 64));
    textures::Img flat = grid(100, 100);
    flat.rgba[3] = 100; // one pixel below alpha 128
    g.textures.emplace_back(true, flat);
    g.textures.emplace_back(false, grid(4, 4, 0.125, 0.125));
    const Encoded e = encode_group(g);

    ASSERT_EQ(e.pngs.size(), 3u);
    EXPECT_EQ(e.pngs[0].first, 0);
    EXPECT_EQ(e.pngs[1].first, 27);
    EXPECT_EQ(e.pngs[2].first, 0);
    const shtest::Stream s = shtest::read_stream(e.collection);
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.collections.size(), 1u);
    const shtest::Collection& c = s.collections[0];
    EXPECT_EQ(c.number, 19u);
    EXPECT_EQ(c.tags, (std::vector<std::string>{"cldf", "ctab", "bmap", "llsh", "bmap", "llsh", "bmap",
                                                "llsh", "endc"}));
    EXPECT_EQ(c.low, 3);
    EXPECT_EQ(c.bitmaps, 3);
    EXPECT_EQ(c.high, 0);
    EXPECT_EQ(c.ptw, 0);
    const int64_t sides[3] = {128, 512, 16};
    const uint16_t flags[3] = {0x8000, 0xC000, 0x8000};
    for (size_t k = 0; k < 3; ++k) {
        const shtest::Png p = shtest::read_png(e.pngs[k].second);
        ASSERT_EQ(p.error, "");
        const shtest::Bitmap& bm = c.bmaps[k];
        EXPECT_EQ(bm.index, k);
        EXPECT_EQ(bm.width, sides[k]);
        EXPECT_EQ(bm.height, sides[k]);
        EXPECT_EQ(p.width, static_cast<uint32_t>(sides[k]));
        EXPECT_EQ(bm.flags, flags[k]) << k;
        EXPECT_EQ(c.llshs[k].bitmap, static_cast<int16_t>(k));
        EXPECT_EQ(c.llshs[k].origin_x, sides[k] / 2);
        EXPECT_EQ(c.llshs[k].origin_y, sides[k] / 2);
        // Every bitmap index is the nearest colour of the PNG's pixel.
        size_t wrong = 0;
        for (size_t i = 0; i < bm.row_major.size(); ++i) {
            wrong += bm.row_major[i] != shtest::nearest(c.ctabs[0], 255, &p.rgba[i * 4]);
        }
        EXPECT_EQ(wrong, 0u) << k;
    }
    // The flat was transposed before its PNG: square pixel (x, y) shows the
    // source's (y, x), whose red is its column and green its row.
    const shtest::Png fp = shtest::read_png(e.pngs[1].second);
    EXPECT_LT(fp.rgba[3], 128);
    for (const auto& [x, y] : {std::pair{5, 0}, {0, 7}, {130, 260}, {511, 3}}) {
        const uint8_t* px = &fp.rgba[static_cast<size_t>((y * 512 + x) * 4)];
        EXPECT_EQ(px[0], y % 100) << x << "," << y;
        EXPECT_EQ(px[1], x % 100) << x << "," << y;
    }
}

TEST(ShapesTextures, EmptyGroupStillWritesItsFrame) {
    Group g;
    g.collection = 21;
    g.scale = 16;
    const Encoded e = encode_group(g);
    EXPECT_TRUE(e.pngs.empty());
    const shtest::Stream s = shtest::read_stream(e.collection);
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.collections.size(), 1u);
    EXPECT_EQ(s.collections[0].tags, (std::vector<std::string>{"cldf", "ctab", "endc"}));
    EXPECT_EQ(s.collections[0].low, 0);
    EXPECT_EQ(s.collections[0].bitmaps, 0);
    EXPECT_EQ(e.collection.size(), 8 + 4 + CLDF_BODY + 8 + 8 * CTAB_ENTRIES + 4);
}
