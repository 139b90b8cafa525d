#include "textures.h"

#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

using textures::Img;
using textures::Palette;

namespace {

Img picture(int64_t w, int64_t h, const std::vector<std::array<int, 4>>& px) {
    Img img;
    img.width = w;
    img.height = h;
    for (const auto& p : px) {
        img.rgba.insert(img.rgba.end(), {static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]),
                                         static_cast<uint8_t>(p[2]), static_cast<uint8_t>(p[3])});
    }
    return img;
}

// 300 distinct colours, colour k repeated 1 + k^2 mod 17 times, in one row.
Img many_colours() {
    std::vector<std::array<int, 4>> px;
    for (int k = 0; k < 300; ++k) {
        std::array<int, 4> c{(k * 37) % 256, (k * 91 + k / 7) % 256, (k * 53) % 256, 255};
        for (int n = 0; n < 1 + (k * k) % 17; ++n) {
            px.push_back(c);
        }
    }
    return picture(static_cast<int64_t>(px.size()), 1, px);
}

std::string text_of(const Palette& p) {
    std::string s;
    for (const auto& c : p) {
        if (!s.empty()) {
            s += ';';
        }
        s += std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
    }
    return s;
}

} // namespace

TEST(PaletteFor, FewColoursKeepFirstSeenOrder) {
    // Pictures in list order, rows top to bottom; transparent pixels (alpha
    // below 128) take no part.
    Img a = picture(2, 2, {{5, 5, 5, 255}, {1, 2, 3, 127}, {9, 9, 9, 128}, {5, 5, 5, 200}});
    Img b = picture(3, 1, {{1, 2, 3, 255}, {9, 9, 9, 255}, {0, 0, 0, 0}});
    Palette p = textures::palette_for({a, b});
    EXPECT_EQ(p, (Palette{{5, 5, 5}, {9, 9, 9}, {1, 2, 3}}));
    textures::Memo memo;
    EXPECT_EQ(textures::indexed(a, p, memo), (std::vector<uint8_t>{1, 0, 2, 1}));
    EXPECT_EQ(textures::indexed(b, p, memo), (std::vector<uint8_t>{3, 2, 0}));
    EXPECT_EQ(memo.size(), 3u);

    // Exactly 255 colours: no averaging, and the mapping back is exact.
    std::vector<std::array<int, 4>> px;
    for (int k = 0; k < 255; ++k) {
        px.push_back({k, 255 - k, (k * 3) % 256, 255});
    }
    Img full = picture(255, 1, px);
    Palette q = textures::palette_for({full});
    ASSERT_EQ(q.size(), 255u);
    EXPECT_EQ(q[17], (textures::Rgb{17, 238, 51}));
    textures::Memo m2;
    std::vector<uint8_t> idx = textures::indexed(full, q, m2);
    for (int k = 0; k < 255; ++k) {
        EXPECT_EQ(idx[static_cast<size_t>(k)], k + 1);
    }
}

TEST(PaletteFor, TransparentAndEmpty) {
    Img clear = picture(2, 1, {{1, 2, 3, 0}, {4, 5, 6, 127}});
    EXPECT_TRUE(textures::palette_for({clear}).empty());
    EXPECT_TRUE(textures::palette_for({}).empty());
    textures::Memo memo;
    EXPECT_EQ(textures::indexed(clear, {}, memo), (std::vector<uint8_t>{0, 0}));
}

TEST(PaletteFor, ManyColoursMedianCut) {
    Img img = many_colours();
    Palette p = textures::palette_for({img});
    ASSERT_EQ(p.size(), 255u) << "every split adds one box";
    // Golden palette of a reference run of the same cut. It pins the two
    // choices the cut leaves open: the score is sqrt(pixel count) x range
    // (not sqrt(count x range)), and half the count is a real number (the
    // cut follows the first colour whose running sum reaches total / 2).
    // Each other choice gives another palette.
    EXPECT_EQ(p[0], (textures::Rgb{15, 12, 15}));
    EXPECT_EQ(p[1], (textures::Rgb{0, 36, 0}));
    EXPECT_EQ(p[4], (textures::Rgb{119, 24, 39}));
    std::string t = text_of(p);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(t.data()), static_cast<uInt>(t.size())), 2678881726u)
        << t;
    // The same pictures give the same palette, split over two pictures too.
    Img left = img, right = img;
    size_t half = img.rgba.size() / 8 * 4;
    left.rgba.resize(half);
    left.width = static_cast<int64_t>(half / 4);
    right.rgba.erase(right.rgba.begin(), right.rgba.begin() + static_cast<std::ptrdiff_t>(half));
    right.width = img.width - left.width;
    EXPECT_EQ(textures::palette_for({left, right}), p);
}

TEST(Colours, CountsOfPicturesApartAddUpToThemTogether) {
    // Runs of one colour, a transparent pixel inside a run and a colour that
    // comes back after others: counted apart and added in picture order,
    // the first-seen order and the counts are those of one pass.
    Img a = picture(
        6, 1,
        {{1, 1, 1, 255}, {1, 1, 1, 255}, {1, 1, 1, 100}, {1, 1, 1, 255}, {2, 2, 2, 255}, {1, 1, 1, 255}});
    Img b = picture(3, 1, {{3, 3, 3, 255}, {2, 2, 2, 255}, {2, 2, 2, 255}});
    Img many = many_colours();
    textures::Colours apart, pa, pb, pm;
    pa.add(a);
    pb.add(b);
    pm.add(many);
    for (const textures::Colours* c : {&pa, &pb, &pm}) {
        apart.add(*c);
    }
    textures::Colours together;
    for (const Img* i : {&a, &b, &many}) {
        together.add(*i);
    }
    EXPECT_EQ(apart.seen, together.seen);
    ASSERT_GE(together.seen.size(), 3u);
    EXPECT_EQ(together.seen[0], (std::pair<uint32_t, int64_t>{0x010101, 4}));
    EXPECT_EQ(together.seen[1], (std::pair<uint32_t, int64_t>{0x020202, 3}));
    EXPECT_EQ(together.seen[2], (std::pair<uint32_t, int64_t>{0x030303, 1}));
    EXPECT_EQ(textures::palette_of(apart), textures::palette_for({a, b, many}));
}

TEST(PaletteFor, GreyRampAveragesHalvesToEven) {
    // 256 greys once each, then grey 0 three more times. Every box ends up
    // with one grey but the last, which holds 254 and 255 once each: their
    // mean 254.5 rounds to the even 254.
    std::vector<std::array<int, 4>> px;
    for (int g = 0; g < 256; ++g) {
        px.push_back({g, g, g, 255});
    }
    for (int k = 0; k < 3; ++k) {
        px.push_back({0, 0, 0, 255});
    }
    Palette p = textures::palette_for({picture(static_cast<int64_t>(px.size()), 1, px)});
    ASSERT_EQ(p.size(), 255u);
    for (int64_t i = 0; i < 255; ++i) {
        EXPECT_EQ(p[static_cast<size_t>(i)], (textures::Rgb{i, i, i}));
    }
}

TEST(Indexed, NearestColourWeightsAndTies) {
    struct Row {
        std::array<int, 3> pixel;
        Palette palette;
        uint8_t want;
    };
    const Row rows[] = {
        // Green weighs 4, red 3, blue 2: one step off in each channel.
        {{10, 10, 10}, {{11, 10, 10}, {10, 11, 10}, {10, 10, 11}}, 3},
        {{10, 10, 10}, {{11, 10, 10}, {10, 11, 10}}, 1},
        {{10, 10, 10}, {{10, 11, 10}, {10, 10, 12}}, 1} /* 4 against 8 */,
        {{10, 10, 10}, {{10, 10, 12}, {10, 11, 10}}, 2},
        // Equal distances go to the earlier entry: 3 x 2^2 = 4 x 1 + 2 x 2^2.
        {{0, 0, 0}, {{2, 0, 0}, {0, 1, 2}}, 1},
        {{0, 0, 0}, {{0, 1, 2}, {2, 0, 0}}, 1},
        {{0, 0, 0}, {{2, 0, 0}, {0, 0, 0}}, 2},
        {{0, 0, 0}, {{0, 1, 0}, {0, 0, 1}, {2, 0, 0}, {0, 0, 2}}, 2},
        {{6, 0, 0}, {{4, 0, 0}, {8, 0, 0}}, 1},
        {{0, 0, 0}, {{0, 2, 0}, {0, 0, 2}, {2, 0, 0}}, 2} /* 16, 8, 12 */,
        {{0, 0, 0}, {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}, 3},
        {{0, 0, 0}, {{0, 0, 2}, {2, 0, 0}}, 1},
        {{0, 0, 0}, {{1, 1, 0}, {0, 0, 2}, {0, 1, 1}}, 3} /* 7, 8, 6 */,
    };
    for (const Row& r : rows) {
        textures::Memo memo;
        Img img = picture(1, 1, {{r.pixel[0], r.pixel[1], r.pixel[2], 255}});
        EXPECT_EQ(textures::indexed(img, r.palette, memo)[0], r.want)
            << r.pixel[0] << " " << r.palette.size();
    }
}

TEST(Indexed, MemoAnswersForTheSameColour) {
    // A memo entry is taken as it stands: the palette is not searched again.
    textures::Memo memo{{0x010203, 7}};
    Img img = picture(3, 1, {{1, 2, 3, 255}, {1, 2, 3, 100}, {200, 0, 0, 255}});
    Palette p{{200, 0, 0}};
    EXPECT_EQ(textures::indexed(img, p, memo), (std::vector<uint8_t>{7, 0, 1}));
    EXPECT_EQ(memo.at(0xC80000), 1);
    // Every opaque pixel of the many-colour picture maps to its nearest entry.
    Img many = many_colours();
    Palette q = textures::palette_for({many});
    textures::Memo m;
    std::vector<uint8_t> idx = textures::indexed(many, q, m);
    for (size_t i = 0; i < idx.size(); i += 37) {
        const uint8_t* px = many.rgba.data() + 4 * i;
        int64_t best = -1;
        for (const auto& c : q) {
            int64_t d = 3 * (px[0] - c[0]) * (px[0] - c[0]) + 4 * (px[1] - c[1]) * (px[1] - c[1]) +
                        2 * (px[2] - c[2]) * (px[2] - c[2]);
            best = best < 0 || d < best ? d : best;
        }
        ASSERT_GE(idx[i], 1);
        const auto& got = q[idx[i] - 1u];
        int64_t d = 3 * (px[0] - got[0]) * (px[0] - got[0]) + 4 * (px[1] - got[1]) * (px[1] - got[1]) +
                    2 * (px[2] - got[2]) * (px[2] - got[2]);
        EXPECT_EQ(d, best);
    }
    EXPECT_EQ(m.size(), 300u);
    // Runs of one colour, broken by a transparent pixel, take the run's
    // index.
    Img runs =
        picture(5, 1, {{200, 0, 0, 255}, {200, 0, 0, 255}, {200, 0, 0, 0}, {200, 0, 0, 255}, {1, 2, 3, 255}});
    textures::Memo fresh;
    EXPECT_EQ(textures::indexed(runs, {{0, 0, 0}, {200, 0, 0}}, fresh),
              (std::vector<uint8_t>{2, 2, 0, 2, 1}));
}
