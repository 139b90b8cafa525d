// PNG writing: the exact layout of the files the plugin folder receives.
#include "textures.h"

#include <gtest/gtest.h>

#include "shapes_reader.h"

namespace {

// Builds the pixels row by row from y = 0, four bytes each in R, G, B, A order, so rgba ends up
// with w * h * 4 bytes.
textures::Img picture(int64_t w, int64_t h) {
    textures::Img img;
    img.width = w;
    img.height = h;
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            // The cast keeps the low eight bits, so the ramp repeats every 16 columns: x = 17
            // gives 272, stored as 16.
            img.rgba.push_back(static_cast<uint8_t>(x * 16));
            img.rgba.push_back(static_cast<uint8_t>(y * 16));
            img.rgba.push_back(static_cast<uint8_t>(x ^ y));
            // Alternate pixels have alpha 0 but keep their colour, so an encoder that cleared or
            // premultiplied transparent pixels would fail the comparison.
            img.rgba.push_back(static_cast<uint8_t>((x + y) % 2 == 0 ? 255 : 0));
        }
    }
    return img;
}

} // namespace

TEST(TexturesPng, HeaderChunksAndImageData) {
    // The 3 by 5 size exposes swapped width and height, and 512 by 512 gives 1048576 pixel bytes
    // that must still fit in one IDAT chunk.
    for (const auto& [w, h] : {std::pair{16, 16}, {1, 1}, {512, 512}, {3, 5}}) {
        const textures::Img img = picture(w, h);
        const std::string file = textures::encode_png(img);
        const shtest::Png p = shtest::read_png(file);
        ASSERT_EQ(p.error, "") << w;
        EXPECT_EQ(p.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"})) << w;
        EXPECT_TRUE(p.crcs_ok) << w;
        EXPECT_EQ(p.width, static_cast<uint32_t>(w));
        EXPECT_EQ(p.height, static_cast<uint32_t>(h));
        EXPECT_EQ(p.depth, 8);
        EXPECT_EQ(p.colour, 6);
        EXPECT_EQ(p.compression + p.filter + p.interlace, 0);
        EXPECT_TRUE(p.filters_zero) << w;
        EXPECT_EQ(p.rgba, img.rgba) << w;
        // The image data is zlib level 6 of the filter-0 rows, byte for byte.
        EXPECT_EQ(p.idat, shtest::deflate6(p.raw)) << w;
    }
}

// Compares literal bytes without the PNG reader, so a mistake shared by writer and reader cannot
// hide.
TEST(TexturesPng, GoldenBytesOfOnePixel) {
    textures::Img img;
    img.width = 1;
    img.height = 1;
    img.rgba = {0xFF, 0x00, 0x80, 0xFF};
    const std::string file = textures::encode_png(img);
    // Signature and IHDR: 1 x 1, depth 8, RGBA, with the CRC of Python's
    // zlib.crc32(b"IHDR" + data).
    const std::string head(
        "\x89PNG\r\n\x1a\n"
        "\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89",
        33);
    // The 33 bytes are 8 of signature, 4 of length, 4 of type, 13 of data and 4 of CRC.
    EXPECT_EQ(file.substr(0, 33), head);
    // The explicit length is needed because the literal begins with a zero byte and would
    // otherwise make an empty string.
    const std::string tail("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12);
    EXPECT_EQ(file.substr(file.size() - 12), tail);
}
