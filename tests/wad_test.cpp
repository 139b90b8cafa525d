/*
 * Exercises the WAD and PK3 code from single bytes up to loaded maps: directory decoding, file
 * images, the record cursor, inflating, archives, grouping lumps into maps, and the conversion of
 * Hexen maps to text that udmf::parse can read back. Inputs are mostly assembled by hand with
 * le16, le32 and name8, so each expected offset can be worked out from the test itself. Failures
 * come back as results whose error texts are often compared in full, which makes the wording part
 * of the contract. File tests work in temporary folders, and the order of calls matters where a
 * file is replaced or truncated while its image is held.
 */
#include "wad.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <zlib.h>

#include "doom_fixtures.h"
#include "fixture_paths.h"
#include "map_builders.h"

using fx::le16;
using fx::le32;
using fx::name8;

namespace {

// Takes int because values such as 0xDF would be a narrowing error in a list of signed char.
// Appending one character at a time keeps zero bytes, which a C string would end at.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) {
        s += static_cast<char>(c);
    }
    return s;
}

} // namespace

// ---- directory reader ---------------------------------------------------------------

// Hand-made image: a name with an inner NUL, a Latin-1 name that upper-cases
// to two letters, a lump running past the end (cut), an empty lump, and the
// directory at the end.
TEST(WadDirectory, GoldenImageDecodes) {
    // The header is 12 bytes and the data 6, so the directory starts at 18. Four entries of 16
    // bytes follow, which makes the image 82 bytes long.
    std::string img = "PWAD" + le32(4) + le32(18);
    img += "abcdef"; // data 12..17
    // The explicit length 8 is needed: built from the bare literal, the string would stop at its
    // first NUL. Only the trailing NULs are padding, so the name comes back with three bytes, the
    // inner NUL among them.
    img += le32(12) + le32(3) + std::string("a\0b\0\0\0\0\0", 8);
    img += le32(15) + le32(100) + bytes({'s', 't', 0xDF, 0xFF, 0, 0, 0, 0});
    img += le32(0) + le32(0) + name8("E1M1");
    img += le32(1000) + le32(4) + name8("FAR");
    auto lumps = wad::read_wad_bytes(img);
    ASSERT_TRUE(lumps) << lumps.error();
    ASSERT_EQ(lumps->size(), 4u);
    EXPECT_EQ((*lumps)[0].first, std::string("A\0B", 3));
    EXPECT_EQ((*lumps)[0].second, "abc");
    EXPECT_EQ((*lumps)[1].first, "STSS\xC5\xB8"); // ß -> SS, ÿ -> Ÿ
    // The entry asks for 100 bytes at position 15, but the image ends at 82. The lump is the 67
    // bytes that remain, directory included.
    EXPECT_EQ((*lumps)[1].second, img.substr(15));
    EXPECT_EQ((*lumps)[2].second, "");
    // Position 1000 lies past the end of the image; that gives an empty lump, not an error.
    EXPECT_EQ((*lumps)[3].second, "");
}

TEST(WadDirectory, EveryShorterPrefixFailsWithItsText) {
    // The directory must come last in this image for the test to hold: each missing byte then cuts
    // into the last entry. Below 12 bytes the header itself is short, which gives the other text.
    std::string img = fx::wad_image({{"MAP01", ""}, {"THINGS", "0123456789"}, {"X", "y"}});
    for (size_t n = 0; n < img.size(); ++n) {
        auto r = wad::read_wad_bytes(std::string_view(img).substr(0, n));
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error(),
                  n < 12 ? "unpack requires a buffer of 12 bytes" : "unpack requires a buffer of 16 bytes")
            << n;
    }
    EXPECT_TRUE(wad::read_wad_bytes(img));
}

TEST(WadDirectory, HeaderCountAndOffsetCases) {
    struct Row {
        int64_t count, offset;
        size_t lumps; // when ok
        const char* error;
    };
    // 48-byte image: header, 36 bytes whose last 32 are two entries.
    std::string body = "abcd" + le32(0) + le32(2) + name8("ONE") + le32(2) + le32(2) + name8("TWO");
    // Entry k is the slice from offset + 16k to offset + 16k + 16, and a negative bound counts
    // from the end. In the 48-byte image -32 means byte 16, so entry 0 is bytes 16 to 31. Entry 1
    // would run from -16 to 0, and since 0 is the start of the image, that slice is empty and the
    // read fails. The same happens at once with offset -16.
    const Row rows[] = {
        {0, 0, 0, nullptr},
        {-5, 0, 0, nullptr},                                 // negative count: none
        {1, -32, 1, nullptr},                                // counts from the end
        {2, -32, 0, "unpack requires a buffer of 16 bytes"}, // second ends at bound 0
        {1, -16, 0, "unpack requires a buffer of 16 bytes"}, // ends at bound 0: empty
        {2, 16, 2, nullptr},
        {3, -32, 0, "unpack requires a buffer of 16 bytes"},
        {0x7FFFFFFF, 16, 0, "unpack requires a buffer of 16 bytes"}, // huge count, no huge allocation
        {1, 0x7FFFFFFF, 0, "unpack requires a buffer of 16 bytes"},
        {1, -0x7FFFFFFF - 1, 0, "unpack requires a buffer of 16 bytes"},
    };
    for (const Row& r : rows) {
        std::string img = "IWAD" + le32(r.count) + le32(r.offset) + body;
        auto got = wad::read_wad_bytes(img);
        if (r.error) {
            // The message carries count and offset because the rows have no label of their own.
            ASSERT_FALSE(got) << r.count << " " << r.offset;
            EXPECT_EQ(got.error(), r.error);
        } else {
            ASSERT_TRUE(got) << r.count << " " << r.offset << ": " << got.error();
            EXPECT_EQ(got->size(), r.lumps) << r.count << " " << r.offset;
        }
    }
    // With offset -32 the only entry is the 16 bytes ending 16 before the end.
    auto one = wad::read_wad_bytes("IWAD" + le32(1) + le32(-32) + body);
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)[0].first, "ONE");
    // Lump positions count from the start of the image, header included, so position 0 and size 2
    // give the first two letters of the magic.
    EXPECT_EQ((*one)[0].second, "IW");
    auto two = wad::read_wad_bytes("IWAD" + le32(2) + le32(16) + body);
    EXPECT_EQ((*two)[1].first, "TWO");
    EXPECT_EQ((*two)[1].second, "AD"); // bytes 2..3 of the image
}

// The one directory reader under both rule sets: they differ only in the
// short-header text and in what a negative directory offset means.
TEST(WadDirectory, SlicedAndStrictRules) {
    std::string body = "abcd" + le32(0) + le32(2) + name8("one") + le32(2) + le32(2) + name8("T\xE9");
    struct Row {
        const char* what;
        std::string image;
        const char* sliced; // entry names joined by ",", or the error text
        const char* strict;
    };
    // An empty string in the last two columns stands for success with no entries. A zero or
    // negative count never looks at the offset's target, so -16 passes under both rule sets there,
    // while -32 with one entry is an error under Strict.
    const Row rows[] = {
        {"short header", "PWAD" + le32(1), "unpack requires a buffer of 12 bytes",
         "unpack requires a buffer of 8 bytes"},
        {"no entries", "PWAD" + le32(0) + le32(-16) + body, "", ""},
        {"negative count", "PWAD" + le32(-3) + le32(-16) + body, "", ""},
        {"offset from the start", "PWAD" + le32(2) + le32(16) + body, "one,T\xE9", "one,T\xE9"},
        {"offset from the end", "PWAD" + le32(1) + le32(-32) + body, "one",
         "unpack requires a buffer of 16 bytes"},
        {"entry past the end", "PWAD" + le32(3) + le32(16) + body, "unpack requires a buffer of 16 bytes",
         "unpack requires a buffer of 16 bytes"},
    };
    for (const Row& r : rows) {
        for (wad::DirRules rules : {wad::DirRules::Sliced, wad::DirRules::Strict}) {
            auto got = wad::wad_directory(r.image, rules);
            std::string text;
            // Names and error text share one string, so a row needs a single column for each rule
            // set whatever the outcome.
            if (!got) {
                text = got.error();
            } else {
                for (const wad::RawDirEntry& e : *got) {
                    text += (text.empty() ? "" : ",") + std::string(e.name);
                }
            }
            EXPECT_EQ(text, rules == wad::DirRules::Sliced ? r.sliced : r.strict) << r.what;
        }
    }
    // Names come back as the bytes stand (trailing NULs cut), positions and
    // sizes as written.
    const std::string image = "PWAD" + le32(2) + le32(16) + body;
    // Unlike the lump readers, wad_directory neither upper-cases names nor decodes Latin-1: "one"
    // stays in lower case and the byte 0xE9 stays a single byte.
    auto two = wad::wad_directory(image, wad::DirRules::Strict);
    ASSERT_TRUE(two);
    EXPECT_EQ((*two)[1].pos, 2);
    EXPECT_EQ((*two)[1].size, 2);
}

TEST(WadDirectory, ViewsMatchCopiesAndPointIntoTheImage) {
    std::string img = fx::wad_image({{"MAP01", ""}, {"THINGS", "0123456789"}, {"x\xDF", "y"}});
    // The views point into img, so img must stay alive and unchanged for as long as they are used.
    auto views = wad::read_wad_views(img);
    auto copies = wad::read_wad_bytes(img);
    ASSERT_TRUE(views && copies);
    ASSERT_EQ(views->size(), copies->size());
    for (size_t i = 0; i < views->size(); ++i) {
        EXPECT_EQ((*views)[i].first, (*copies)[i].first);
        EXPECT_EQ((*views)[i].second, (*copies)[i].second);
    }
    EXPECT_EQ((*views)[2].first, "XSS");
    // A forged directory of many entries that each cover the whole image:
    // every lump is the image itself, not a copy of it.
    const int n = 4096;
    // The directory follows the header directly, and each entry starts at 0 with a size that is
    // cut to the image length. The image is 12 + 4096 * 16 = 65548 bytes, so copying each lump
    // would take about 268 million bytes.
    std::string big = "PWAD" + le32(n) + le32(12);
    for (int i = 0; i < n; ++i) {
        big += le32(0) + le32(0x7FFFFFFF) + name8("ALL");
    }
    auto all = wad::read_wad_views(big);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), static_cast<size_t>(n));
    for (const auto& [name, data] : *all) {
        // Comparing the pointer proves that no copy was made; equal contents alone would not.
        ASSERT_EQ(data.data(), big.data());
        ASSERT_EQ(data.size(), big.size());
    }
    for (size_t k = 0; k < img.size(); ++k) {
        auto r = wad::read_wad_views(std::string_view(img).substr(0, k));
        ASSERT_FALSE(r) << k;
        EXPECT_EQ(r.error(),
                  k < 12 ? "unpack requires a buffer of 12 bytes" : "unpack requires a buffer of 16 bytes");
    }
}

TEST(WadBytes, ClampedRangesAndRecordFields) {
    const std::string d = "0123456789";
    struct Row {
        int64_t a, b;
        const char* want;
    };
    // The range is half open. A negative bound first has the length added and is then limited to 0
    // to 10: -3 becomes 7, so {-3, 100} gives bytes 7 to 9, and -20 becomes -10 and then 0. An end
    // at or before the start gives an empty result, as in {7, 3}. The last row uses bounds far
    // outside the string on both sides.
    const Row rows[] = {
        {2, 5, "234"},   {-3, 100, "789"},
        {-100, 2, "01"}, {5, 5, ""},
        {7, 3, ""},      {10, 12, ""},
        {-1, -1, ""},    {-4, -2, "67"},
        {0, -20, ""},    {INT64_MIN / 2, INT64_MAX / 2, "0123456789"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(wad::clamped(d, r.a, r.b), r.want) << r.a << " " << r.b;
    }
    // The same two bytes FE FF read as 65534 unsigned and as 65534 - 65536 = -2 signed. The last
    // four bytes give 0x80000001, one above the lowest 32-bit integer, so the sign bit has to come
    // from the fourth byte.
    const std::string rec = bytes({0xFE, 0xFF, 0x34, 0x12, 0x01, 0x00, 0x00, 0x80});
    EXPECT_EQ(wad::le_u16(rec, 0), 0xFFFE);
    EXPECT_EQ(wad::le_i16(rec, 0), -2);
    EXPECT_EQ(wad::le_u16(rec, 2), 0x1234);
    EXPECT_EQ(wad::le_i32(rec, 4), INT32_MIN + 1);
    EXPECT_EQ(wad::le_i32(rec, 0), 0x1234FFFE);
}

TEST(WadFiles, PrefixWholeFileAndOsErrors) {
    fx::TempDir d;
    const std::string path = d.file("f.bin", std::string("PK\x03\x04rest", 8));
    EXPECT_EQ(wad::read_prefix(path, 4).bytes, std::string("PK\x03\x04", 4));
    EXPECT_EQ(wad::read_prefix(path, 0).bytes, "");
    EXPECT_EQ(wad::read_prefix(path).bytes.size(), 8u);
    EXPECT_EQ(*wad::read_file(path), std::string("PK\x03\x04rest", 8));
    // More than one read buffer of data.
    const std::string big(200000, 'q');
    EXPECT_EQ(*wad::read_file(d.file("big", big)), big);
    EXPECT_EQ(wad::read_prefix(d.file("big", big), 70000).bytes.size(), 70000u);

    // read_prefix reports a failure as an errno value beside empty bytes, while read_file turns
    // the same failure into text. Callers of read_prefix must look at errnum, since an empty file
    // has empty bytes too.
    wad::FileBytes missing = wad::read_prefix(d.at("none"), 4);
    EXPECT_EQ(missing.errnum, ENOENT);
    EXPECT_EQ(missing.bytes, "");
    EXPECT_EQ(wad::read_file(d.at("none")).error(), "No such file or directory (os error 2)");
    // A folder opens but cannot be read.
    wad::FileBytes folder = wad::read_prefix(d.path.string());
    // On Linux, opening a folder for reading succeeds and only the read fails, so this covers an
    // error that arises after a good open. The numbers 2, 13 and 21 in the texts are the Linux
    // errno values.
    EXPECT_EQ(folder.errnum, EISDIR);
    EXPECT_EQ(folder.bytes, "");
    EXPECT_EQ(wad::read_file(d.path.string()).error(), "Is a directory (os error 21)");
    EXPECT_EQ(wad::os_error(EACCES), "Permission denied (os error 13)");
}

// ---- cursor, vertex block, zlib --------------------------------------------------------

TEST(WadCursor, ReadsLittleEndianAndKeepsPositionOnShortRead) {
    // Seven bytes: the i16 takes two and the i32 four, which leaves one at position 6. The second
    // i16 needs two and fails without moving, so the u8 after it can still read 0x7F. Callers may
    // rely on pos after a failed read.
    std::string b = bytes({0xFE, 0xFF, 0x01, 0x02, 0x03, 0x80, 0x7F});
    wad::Rd rd{b};
    EXPECT_EQ(*rd.i16(), -2);
    EXPECT_EQ(*rd.i32(), static_cast<int32_t>(0x80030201u));
    EXPECT_EQ(rd.pos, 6u);
    auto bad = rd.i16();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "unpack_from requires a bigger buffer");
    EXPECT_EQ(rd.pos, 6u);
    EXPECT_EQ(*rd.u8(), 0x7F);
    EXPECT_FALSE(rd.u8());
    EXPECT_FALSE(rd.take());
    // One take yields the full 16 bytes, so the second call finds nothing left.
    std::string sixteen(16, 'z');
    wad::Rd r2{sixteen};
    EXPECT_EQ(*r2.take(), sixteen);
    EXPECT_FALSE(r2.take());
    // Size minus position would wrap to a huge number in unsigned arithmetic, so the bounds check
    // must not depend on that difference.
    wad::Rd past{b, 100}; // a position past the end reads nothing
    EXPECT_FALSE(past.u8());
}

TEST(WadVertexBlock, CutsBaseVerticesAndAppendsFixedPoint) {
    // Base count 10 below the map's 12 vertices drops the last two.
    std::string blk = le32(10) + le32(2) + le32(0x00018000) + le32(-0x10000) + le32(0) + le32(0x7FFFFFFF);
    std::vector<doommap::Vertex> v(12, {1, 1});
    wad::Rd rd{blk};
    ASSERT_TRUE(wad::bsp::vertex_block(rd, v));
    // Ten kept and two added give 12 again, the size before the call. Only the coordinates, which
    // were all 1, show that the last two were replaced.
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[10].x, 1.5);
    EXPECT_EQ(v[10].y, -1.0);
    EXPECT_EQ(v[11].y, 0x7FFFFFFF / 65536.0);
    EXPECT_EQ(rd.pos, blk.size());
    // A shorter list stays whole.
    std::vector<doommap::Vertex> few(3);
    wad::Rd r2{blk};
    ASSERT_TRUE(wad::bsp::vertex_block(r2, few));
    // A base count above the list's length does not pad it: 3 vertices plus 2 new ones make 5.
    EXPECT_EQ(few.size(), 5u);
    // Every truncation fails with the cursor text.
    for (size_t n = 0; n < blk.size(); ++n) {
        // vertex_block changes the list it is given, so each truncation starts with a fresh one.
        std::vector<doommap::Vertex> w(12);
        wad::Rd r{std::string_view(blk).substr(0, n)};
        auto s = wad::bsp::vertex_block(r, w);
        ASSERT_FALSE(s) << n;
        EXPECT_EQ(s.error(), "unpack_from requires a bigger buffer");
    }
    // A huge new-vertex count with no data fails without sizing from it.
    std::string huge = le32(0) + le32(0xFFFFFFFF);
    // The count says over four billion vertices with no bytes behind it. Reserving room from the
    // count before reading would ask for many gigabytes.
    std::vector<doommap::Vertex> w;
    wad::Rd r3{huge};
    EXPECT_FALSE(wad::bsp::vertex_block(r3, w));
}

TEST(WadInflate, WholeStreamsStopAtTheLimit) {
    // A stream of about a megabyte that would inflate one byte past the
    // limit.
    const std::string packed = fx::deflated_zeros(wad::MAX_INFLATED + 1);
    // Makes sure that the input really is small, so that the limit is reached by inflating and not
    // by the size of the file.
    ASSERT_LT(packed.size(), size_t{2} << 20);
    auto r = wad::inflate(packed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "zlib: inflates to more than 268435456 bytes");
    // A caller that keeps a prefix holds only that and the stream is read
    // to its end.
    auto part = wad::inflate(packed, 10);
    ASSERT_TRUE(part) << part.error();
    EXPECT_EQ(*part, std::string(10, '\0'));
}

TEST(WadInflate, RoundTripAndFaults) {
    std::string plain;
    for (int k = 0; k < 100000; ++k) {
        plain += static_cast<char>((k * 7) % 251);
    }
    // compressBound gives the worst-case size for the buffer. compress2 then overwrites n with the
    // real length, so the string must be cut to n afterwards, or unused zero bytes would follow
    // the stream.
    uLongf n = compressBound(plain.size());
    std::string packed(n, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &n,
                        reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 6),
              Z_OK);
    packed.resize(n);
    auto back = wad::inflate(packed);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, plain);
    // Reading stops at the end of the zlib stream, and bytes after it are ignored.
    EXPECT_EQ(*wad::inflate(packed + "trailing"), plain);
    // The inputs are nothing, no zlib header, half a stream, and a stream without its last byte.
    // In the last one all the data is present and just the checksum is incomplete, which must
    // still fail. The rfind at position 0 tests that the message begins with "zlib: ", since the
    // rest varies with the fault.
    for (std::string bad : {std::string(), std::string("xyz"), packed.substr(0, packed.size() / 2),
                            packed.substr(0, packed.size() - 1)}) {
        auto r = wad::inflate(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("zlib: ", 0), 0u) << r.error();
    }
    std::string corrupt = packed;
    // A zlib stream ends in a four-byte checksum of the plain data. Changing the last byte but one
    // leaves the data readable and spoils only the check.
    corrupt[corrupt.size() - 2] ^= 0x55; // checksum
    EXPECT_FALSE(wad::inflate(corrupt));
    // A kept prefix: only that much is held, and the rest of the stream is
    // still checked.
    for (size_t keep : {size_t{0}, size_t{1}, size_t{32767}, size_t{32768}, size_t{99999}, size_t{100000},
                        size_t{1} << 40}) {
        // The sizes cover nothing, one byte, both sides of 32768 and both sides of the full
        // length. With 1 << 40 the whole text comes back, so keep is an upper limit and must not
        // be used as an amount to allocate. substr cuts in the same way.
        auto part = wad::inflate(packed, keep);
        ASSERT_TRUE(part) << keep;
        EXPECT_EQ(*part, plain.substr(0, keep)) << keep;
        EXPECT_FALSE(wad::inflate(corrupt, keep)) << keep;
    }
}

// ---- names ---------------------------------------------------------------------------

TEST(WadNames, ZipNameAndMapTextName) {
    EXPECT_EQ(wad::zip_name("maps/map01.wad"), "maps/map01.wad");
    EXPECT_EQ(wad::zip_name("caf\xC3\xA9.wad"), "caf\xC3\xA9.wad");               // valid UTF-8 kept
    // These bytes are not valid UTF-8, so each one is read as CP437 and written out as UTF-8.
    EXPECT_EQ(wad::zip_name("\x80\xE1\xFF.wad"), "\xC3\x87\xC3\x9F\xC2\xA0.wad"); // CP437: Ç ß nbsp
    EXPECT_EQ(wad::map_text_name(std::string("step1\0\0\0", 8)), "step1");
    // Quotes and backslashes get a backslash in front so that the name can stand inside a quoted
    // string of the map text; udmf::quoted_value undoes exactly these two escapes. Other bytes
    // pass unchanged: the next case keeps 0xE9 and an inner NUL, and loses only the trailing NULs.
    EXPECT_EQ(wad::map_text_name(std::string("a\"b\\c\0\0\0", 8)), "a\\\"b\\\\c");
    EXPECT_EQ(wad::map_text_name(std::string("\xE9\0x\0\0\0\0\0", 8)), std::string("\xE9\0x", 3));
}

TEST(WadFiles, ReleasedPagesReadTheSameAndOtherMemoryIsLeftAlone) {
    fx::TempDir d;
    std::string content;
    // The pattern repeats every 23 bytes, which does not divide a power of two, so a page that
    // came back from the wrong place in the file would not match.
    for (size_t k = 0; k < 200000; ++k) {
        content += static_cast<char>('a' + k % 23);
    }
    const std::string path = d.file("a.wad", content);
    auto image = wad::read_image(path);
    ASSERT_TRUE(image) << image.error();
    // Without a mapping the calls below would release nothing and the test would prove little, so
    // this has to hold first.
    ASSERT_TRUE(wad::mapped_image(path));
    // Whole image, a piece across page edges, an empty piece: all read the same after.
    wad::release_pages(image->bytes.substr(5000, 100000));
    wad::release_pages(image->bytes);
    wad::release_pages(image->bytes.substr(7, 0));
    EXPECT_EQ(image->bytes, content);
    // Bytes in ordinary memory keep their contents.
    wad::Image owned = wad::own_image(content);
    wad::release_pages(owned.bytes);
    EXPECT_EQ(owned.bytes, content);
    std::vector<char> heap(content.begin(), content.end());
    wad::release_pages(std::string_view(heap.data(), heap.size()));
    EXPECT_EQ(std::string(heap.begin(), heap.end()), content);
}

TEST(WadFiles, ImagesAreSharedWhileHeld) {
    fx::TempDir d;
    const std::string path = d.file("a.wad", std::string(100000, 'w'));
    auto first = wad::read_image(path);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->bytes, std::string(100000, 'w'));
    // Held: the same bytes again, through another spelling of the path too.
    auto again = wad::read_image(d.path.string() + "/./a.wad");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes.data(), first->bytes.data());
    std::optional<wad::Image> held = wad::mapped_image(path);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->bytes.data(), first->bytes.data());
    // The file as it is now once it has changed, whether held or not.
    fx::TempDir other;
    // The rename puts another file under the same path and leaves the old file's data intact for
    // whoever still holds it. So a new read must notice that the path now leads elsewhere, while
    // first keeps reading its 100000 letters. Writing into the old file instead would have changed
    // the held bytes as well.
    std::filesystem::rename(other.file("b", "changed"), path);
    auto changed = wad::read_image(path);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->bytes, "changed");
    EXPECT_EQ(first->bytes, std::string(100000, 'w'));

    // Read, not mapped: empty files and anything else; errors as read_file's.
    EXPECT_EQ(wad::read_image(d.file("empty", ""))->bytes, "");
    EXPECT_FALSE(wad::mapped_image(d.at("empty")));
    EXPECT_EQ(wad::read_image(d.at("none")).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(wad::read_image(d.path.string()).error(), "Is a directory (os error 21)");
    EXPECT_FALSE(wad::mapped_image(d.path.string()));
    EXPECT_FALSE(wad::mapped_image(d.at("none")));
}

TEST(WadFilesDeathTest, ImageCutShortEndsTheRunAsAnError) {
    fx::TempDir d;
    const std::string path = d.file("cut.wad", std::string(1 << 20, 'c'));
    // Touching a mapped page that lies past the end of its file raises SIGBUS, which would
    // normally kill the process without a message. The child must instead exit with code 1 and an
    // error line. Codes 3 and 4 tell the other outcomes apart: the image could not be read, or the
    // access went through. The volatile variable keeps the otherwise unused read from being
    // dropped, and _Exit leaves without running destructors in the child.
    EXPECT_EXIT(
        {
            auto image = wad::read_image(path);
            if (!image) {
                std::_Exit(3);
            }
            std::filesystem::resize_file(path, 0);
            volatile char c = image->bytes[image->bytes.size() - 1];
            (void)c;
            std::_Exit(4);
        },
        testing::ExitedWithCode(1), "error: an input file was cut short while it was read");
}

// ---- archives ---------------------------------------------------------------------------

TEST(WadArchive, OpenFaults) {
    fx::TempDir tmp;
    auto missing = wad::open_archive(tmp.at("nope.wad"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    // Three bytes are one short of the ZIP signature, so the file is treated as a WAD and fails on
    // its 12-byte header.
    auto tiny = wad::open_archive(tmp.file("tiny.wad", "PK\x03"));
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error(), "unpack requires a buffer of 12 bytes");
    // The signature is right but no ZIP structure follows. Only the start of the message is
    // compared, as the detail after it is not pinned.
    auto badzip = wad::open_archive(tmp.file("bad.pk3", std::string("PK\x03\x04", 4) + std::string(60, 'x')));
    ASSERT_FALSE(badzip);
    EXPECT_EQ(badzip.error().rfind("BadZipFile: ", 0), 0u) << badzip.error();
    auto dir = wad::open_archive(tmp.path.string());
    ASSERT_FALSE(dir);
    EXPECT_NE(dir.error().find("(os error 21)"), std::string::npos) << dir.error();
}

TEST(WadArchive, Pk3InnerWadsInNameOrder) {
    fx::TempDir tmp;
    std::string inner_zip;
    // write_zip writes to a path, so the inner archive goes through a file and is read back as
    // bytes.
    ASSERT_TRUE(fx::write_zip(tmp.at("inner.zip"), {{"a.txt", "hello"}}));
    inner_zip = fx::read_file(tmp.at("inner.zip"));
    std::string w1 = fx::wad_image({{"B", "1"}});
    std::string w2 = fx::wad_image({{"A", "2"}}, "IWAD");
    std::string w3 = fx::wad_image({{"C", "3"}});
    std::string w4 = fx::wad_image({{"CP", "4"}});
    std::string path = tmp.at("mod.pk3");
    // Entries are stored out of order on purpose. The result is sorted by the bytes of the decoded
    // names, so "A" (0x41) comes before "b" (0x62), "m" (0x6D) and the CP437 name, which starts
    // with 0xC3 in UTF-8. The ending .wad is matched in either case.
    ASSERT_TRUE(fx::write_zip(path, {{"b.wad", w1},
                                     {"maps/c.wad", w3},
                                     {"A.WAD", w2},
                                     {"x.wad", inner_zip}, // not a WAD image: skipped
                                     {"readme.txt", w1},   // not named .wad: skipped
                                     {"short.wad", "PWA"}, // too short: skipped
                                     {"\x80.wad", w4}}));  // CP437 name sorts after ASCII
    auto wads = wad::pk3_wads(path);
    ASSERT_TRUE(wads) << wads.error();
    std::vector<std::string> names;
    for (const auto& [n, l] : *wads) {
        // The first lump's name identifies each WAD, so a list paired with the wrong entry name
        // would show.
        names.push_back(n + "=" + l[0].first);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A.WAD=A", "b.wad=B", "maps/c.wad=C", "\xC3\x87.wad=CP"}));
    auto lists = wad::open_archive(path);
    ASSERT_TRUE(lists);
    EXPECT_EQ(lists->size(), 4u);
    // A failing inner WAD fails the whole archive with its text.
    ASSERT_TRUE(fx::write_zip(tmp.at("broken.pk3"), {{"a.wad", "PWAD" + le32(5) + le32(12)}}));
    // An entry that is no WAD image is skipped, but this one has a valid header that promises five
    // entries and then ends. Such a file is an error for the whole archive.
    auto broken = wad::open_archive(tmp.at("broken.pk3"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "unpack requires a buffer of 16 bytes");
}

namespace {

// Rewrites the uncompressed size that the local header and the central
// directory state for the first entry of a ZIP image.
std::string with_stated_size(std::string zip, uint32_t size) {
    const std::string le = le32(size);
    // In the ZIP format the uncompressed size stands 22 bytes into a local header and 24 bytes
    // into a central directory record. The first local header starts at byte 0 of the image. Both
    // places are changed so that the two headers still agree, and four bytes replace four, so no
    // stored offset moves.
    zip.replace(22, 4, le);
    size_t central = zip.find("PK\x01\x02");
    EXPECT_NE(central, std::string::npos);
    zip.replace(central + 24, 4, le);
    return zip;
}

} // namespace

TEST(WadArchive, EntriesInflateNoFurtherThanTheyState) {
    // A forged entry states 100 bytes and inflates to a megabyte; another
    // states more than any entry may hold.
    fx::TempDir tmp;
    const std::string map = fx::wad_image({{"MAP01", ""}, {"TEXTMAP", "namespace=\"zdoom\";"}});
    ASSERT_TRUE(fx::write_zip(tmp.at("a.zip"), {{"maps/a.wad", std::string(1 << 20, 'a')}}));
    ASSERT_TRUE(fx::write_zip(tmp.at("b.zip"), {{"maps/big.wad", map}}));
    ASSERT_TRUE(fx::write_zip(tmp.at("c.zip"), {{"maps/ok.wad", map}}));
    // Only the stated sizes change; the compressed data stays as written and still yields 1048576
    // bytes.
    const std::string lying = tmp.file("lying.pk3", with_stated_size(fx::read_file(tmp.at("a.zip")), 100));
    const std::string big =
        tmp.file("big.pk3", with_stated_size(fx::read_file(tmp.at("b.zip")), uint32_t{300} << 20));
    // The bound is the stated size, exactly.
    const std::string exact =
        tmp.file("exact.pk3", with_stated_size(fx::read_file(tmp.at("c.zip")), static_cast<uint32_t>(map.size())));

    // Opening succeeds because the stated size is contradicted only when the entry is inflated.
    // The error then stops open_archive as a whole, unlike an oversized entry, which is skipped.
    auto z = wad::open_zip(lying);
    ASSERT_TRUE(z) << z.error();
    auto r = wad::read_zip_index(*z, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "entry inflates past its stated size of 100 bytes");
    auto whole = wad::open_archive(lying);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), "entry inflates past its stated size of 100 bytes");

    // Too large to read: left out of the entries and named once.
    auto zb = wad::open_zip(big);
    ASSERT_TRUE(zb) << zb.error();
    // The entry is missing from the list and from the name index, so it cannot be reached by
    // either way. Its stated size is 300 << 20 = 314572800, above the limit of 256 << 20 =
    // 268435456.
    EXPECT_TRUE(zb->entries.empty());
    EXPECT_TRUE(zb->by_name.empty());
    EXPECT_EQ(zb->oversized, (std::vector<std::pair<std::string, uint64_t>>{{"maps/big.wad", 314572800}}));
    std::vector<std::string> dropped;
    // Skipping is no error: the call succeeds with an empty list and names the skipped entry
    // through the second argument. load_maps passes on the same text in its own dropped list.
    auto wads = wad::open_archive(big, &dropped);
    ASSERT_TRUE(wads) << wads.error();
    EXPECT_TRUE(wads->empty());
    EXPECT_EQ(dropped, std::vector<std::string>{
                           "maps/big.wad: skipped (entry states 314572800 bytes, more than 268435456)"});
    doommap::Synths synths;
    auto loaded = wad::load_maps(big, synths);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->maps.empty());
    EXPECT_EQ(loaded->dropped, dropped);

    auto ze = wad::open_zip(exact);
    ASSERT_TRUE(ze) << ze.error();
    auto e = wad::read_zip_index(*ze, 0);
    ASSERT_TRUE(e) << e.error();
    // An entry that inflates to exactly its stated size passes, so the check must fail only on the
    // first byte beyond it.
    EXPECT_EQ(*e, map);
}

TEST(WadArchive, FixturePk3sListTheirMaps) {
    struct Row {
        const char* file;
        std::vector<std::string> wads;
        std::vector<std::string> maps;
    };
    const Row rows[] = {
        {"pda-starter-kit.pk3", {"maps/map01.wad"}, {"MAP01"}},
        {"space-invaders.pk3", {"maps/MAP01.wad"}, {"MAP01"}},
        {"light.pk3",
         {"maps/map01.wad", "maps/map02.wad", "maps/test.wad", "maps/titlemap.wad"},
         {"MAP01", "MAP02", "TEST", "TITLEMAP"}},
    };
    for (const Row& r : rows) {
        std::string path = testfx::fixture(r.file);
        REQUIRE_FIXTURE(path);
        auto wads = wad::pk3_wads(path);
        ASSERT_TRUE(wads) << wads.error();
        std::vector<std::string> names;
        // One list collects the maps of all inner WADs of a file, because maps_in_lumps adds to
        // what it is given.
        wad::MapList maps;
        for (const auto& [n, l] : *wads) {
            names.push_back(n);
            wad::maps_in_lumps(l, maps);
        }
        EXPECT_EQ(names, r.wads) << r.file;
        std::vector<std::string> found;
        for (const auto& [n, f] : maps) {
            found.push_back(n);
            EXPECT_EQ(f.kind, wad::Kind::Udmf) << n;
            EXPECT_NE(f.lumps.find("TEXTMAP"), nullptr) << n;
            // ENDMAP closes the group but is not stored as one of the map's lumps.
            EXPECT_EQ(f.lumps.find("ENDMAP"), nullptr) << n;
        }
        EXPECT_EQ(found, r.maps) << r.file;
    }
}

// ---- map grouping ------------------------------------------------------------------------

namespace {

// Builds a lump list in the order written. The order matters, as a map is recognised by what
// follows its marker.
wad::Lumps named(std::initializer_list<std::pair<const char*, std::string>> xs) {
    wad::Lumps l;
    for (const auto& [n, b] : xs) {
        l.emplace_back(n, b);
    }
    return l;
}

// Writes each lump as NAME:size, so rows that expect a replaced or dropped lump can tell it by its
// length.
std::string lump_names(const wad::Found& f) {
    std::string s;
    for (const auto& [n, b] : f.lumps.list) {
        s += (s.empty() ? "" : " ") + n + ":" + std::to_string(b.size());
    }
    return s;
}

} // namespace

TEST(WadGrouping, Cases) {
    struct Row {
        const char* what;
        wad::Lumps lumps;
        std::vector<std::string> want; // "NAME kind lumps"
    };
    // One line record is 14 bytes in the Doom format and 16 in the Hexen format, and together with
    // BEHAVIOR this length decides the kind.
    const std::string l14(14, 'l'), l16(16, 'h');
    // REJECT and BLOCKMAP belong to the group but are not stored, so no want lists them. In the
    // row with eleven lumps BEHAVIOR is the eleventh after the marker and makes the map Hexen. A
    // second REJECT in the next row pushes it to twelfth place, where it is not seen, and the same
    // 16-byte lines are then taken as Doom.
    const Row rows[] = {
        {"standard doom map",
         named({{"MAP01", ""},
                {"THINGS", "t"},
                {"LINEDEFS", l14},
                {"SIDEDEFS", "s"},
                {"VERTEXES", "v"},
                {"SEGS", "g"},
                {"SSECTORS", "u"},
                {"NODES", "n"},
                {"SECTORS", "e"},
                {"REJECT", "r"},
                {"BLOCKMAP", "b"},
                {"MAP02", ""},
                {"THINGS", "tt"}}),
         {"MAP01 D THINGS:1 LINEDEFS:14 SIDEDEFS:1 VERTEXES:1 SEGS:1 SSECTORS:1 NODES:1 SECTORS:1",
          "MAP02 D THINGS:2"}},
        {"missing REJECT and BLOCKMAP does not take the next map's lumps",
         named({{"MAP01", ""},
                {"THINGS", "t"},
                {"LINEDEFS", l14},
                {"SECTORS", "e"},
                {"MAP02", ""},
                {"THINGS", "tt"},
                {"LINEDEFS", "ll"}}),
         {"MAP01 D THINGS:1 LINEDEFS:14 SECTORS:1", "MAP02 D THINGS:2 LINEDEFS:2"}},
        {"an unknown lump ends the group",
         named({{"E1M1", ""}, {"THINGS", "t"}, {"FOO", ""}, {"SECTORS", "e"}}),
         {"E1M1 D THINGS:1"}},
        {"behavior with 16-byte lines is hexen",
         named({{"MAP01", ""}, {"THINGS", "t"}, {"LINEDEFS", l16}, {"BEHAVIOR", "bb"}}),
         {"MAP01 H THINGS:1 LINEDEFS:16 BEHAVIOR:2"}},
        {"behavior without lines is hexen",
         named({{"MAP01", ""}, {"THINGS", "t"}, {"BEHAVIOR", ""}}),
         {"MAP01 H THINGS:1 BEHAVIOR:0"}},
        {"behavior with 14-byte lines is doom without it",
         named({{"MAP01", ""}, {"THINGS", "t"}, {"LINEDEFS", l14}, {"BEHAVIOR", "bb"}}),
         {"MAP01 D THINGS:1 LINEDEFS:14"}},
        {"a repeated name replaces in place",
         named({{"MAP01", ""}, {"THINGS", "t"}, {"SECTORS", "e"}, {"SECTORS", "eee"}}),
         {"MAP01 D THINGS:1 SECTORS:3"}},
        {"a lump followed by THINGS is the next map's marker, even a map lump",
         named({{"MAP01", ""}, {"THINGS", "t"}, {"SECTORS", "e"}, {"THINGS", "ttt"}}),
         {"MAP01 D THINGS:1", "SECTORS D THINGS:3"}},
        {"eleven lumps after the marker are examined",
         named({{"M", ""},
                {"THINGS", ""},
                {"LINEDEFS", l16},
                {"SIDEDEFS", ""},
                {"VERTEXES", ""},
                {"SEGS", ""},
                {"SSECTORS", ""},
                {"NODES", ""},
                {"SECTORS", ""},
                {"REJECT", ""},
                {"BLOCKMAP", ""},
                {"BEHAVIOR", "b"}}),
         {"M H THINGS:0 LINEDEFS:16 SIDEDEFS:0 VERTEXES:0 SEGS:0 SSECTORS:0 NODES:0 SECTORS:0 BEHAVIOR:1"}},
        {"the twelfth is not",
         named({{"M", ""},
                {"THINGS", ""},
                {"LINEDEFS", l16},
                {"SIDEDEFS", ""},
                {"VERTEXES", ""},
                {"SEGS", ""},
                {"SSECTORS", ""},
                {"NODES", ""},
                {"SECTORS", ""},
                {"REJECT", ""},
                {"REJECT", ""},
                {"BLOCKMAP", ""},
                {"BEHAVIOR", "b"}}),
         {"M D THINGS:0 LINEDEFS:16 SIDEDEFS:0 VERTEXES:0 SEGS:0 SSECTORS:0 NODES:0 SECTORS:0"}},
        {"textmap to endmap",
         named({{"MAP01", ""}, {"TEXTMAP", "abc"}, {"ZNODES", "z"}, {"ENDMAP", ""}, {"FOO", "f"}}),
         {"MAP01 U TEXTMAP:3 ZNODES:1"}},
        {"textmap without endmap takes every lump to the end",
         named({{"MAP01", ""}, {"TEXTMAP", "abc"}, {"BEHAVIOR", "b"}, {"DIALOGUE", "dd"}}),
         {"MAP01 U TEXTMAP:3 BEHAVIOR:1 DIALOGUE:2"}},
        {"a later map of the same name replaces the first in its place",
         named({{"MAP01", ""},
                {"THINGS", "t"},
                {"MAP02", ""},
                {"THINGS", "tt"},
                {"MAP01", ""},
                {"TEXTMAP", "x"},
                {"ENDMAP", ""}}),
         {"MAP01 U TEXTMAP:1", "MAP02 D THINGS:2"}},
        {"any lump before THINGS is a marker",
         named({{"PLAYPAL", "p"}, {"THINGS", "t"}}),
         {"PLAYPAL D THINGS:1"}},
        {"no maps", named({{"PLAYPAL", "p"}, {"COLORMAP", "t"}}), {}},
        {"empty list", named({}), {}},
    };
    for (const Row& r : rows) {
        // The list must be new for each row, since a map of a name already present replaces the
        // older one in its place.
        wad::MapList maps;
        wad::maps_in_lumps(r.lumps, maps);
        std::vector<std::string> got;
        for (const auto& [n, f] : maps) {
            const char* k = f.kind == wad::Kind::Doom ? "D" : f.kind == wad::Kind::Hexen ? "H" : "U";
            got.push_back(n + " " + k + " " + lump_names(f));
        }
        EXPECT_EQ(got, r.want) << r.what;
    }
}

TEST(WadGrouping, Pk3MapNamedByItsFile) {
    struct Row {
        const char* entry;
        std::optional<std::string> want;
    };
    // The folder is matched in any case, and only the last dot starts the ending, so "my.map.wad"
    // gives MY.MAP. A further slash after maps/, another folder in front of it, or nothing behind
    // it gives no name, and such a file keeps the names of its markers.
    const Row rows[] = {
        {"maps/frostbite.wad", "FROSTBITE"},
        {"MAPS/Mixed.Wad", "MIXED"},
        {"maps/e1m1.wad", "E1M1"},
        {"maps/my.map.wad", "MY.MAP"},
        {"maps/stra\u00DFe.wad", "STRASSE"}, // full upper-casing, like requested names
        {"maps/noext", "NOEXT"},
        {"maps/sub/deep.wad", std::nullopt}, // not directly in maps/
        {"frostbite.wad", std::nullopt},
        {"levels/maps/x.wad", std::nullopt},
        {"maps/", std::nullopt},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(wad::pk3_map_name(r.entry), r.want) << r.entry;
    }
}

namespace {

// A Doom-format map that only needs to be found: its marker and THINGS.
wad::Lumps marker_map(const std::string& name) {
    // Ten zero bytes are one whole THINGS record in the Doom format.
    return {{name, ""}, {"THINGS", std::string(10, '\0')}};
}

// Puts the lists one after the other, so each marker_map takes up two lumps of the result.
wad::Lumps joined(std::initializer_list<wad::Lumps> parts) {
    wad::Lumps out;
    for (const wad::Lumps& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::vector<std::string> loaded_names(const wad::Loaded& l) {
    std::vector<std::string> out;
    for (const auto& [n, m] : l.maps) {
        out.push_back(n);
    }
    return out;
}

} // namespace

TEST(WadLoad, Pk3MapsTakeTheirFileNames) {
    fx::TempDir tmp;
    // Three files of one mod, each with the marker MAP01: three maps.
    std::string three = tmp.at("three.pk3");
    ASSERT_TRUE(fx::write_zip(three, {{"maps/frostbite.wad", fx::wad_image(marker_map("MAP01"))},
                                      {"maps/cave.wad", fx::wad_image(marker_map("MAP01"))},
                                      {"maps/map01.wad", fx::wad_image(marker_map("MAP01"))}}));
    doommap::Synths synths = doommap::Synths::make({});
    auto loaded = wad::load_maps(three, synths);
    ASSERT_TRUE(loaded) << loaded.error();
    // The maps follow the sorted entry names, not the order in which the entries were written.
    EXPECT_EQ(loaded_names(*loaded), (std::vector<std::string>{"CAVE", "FROSTBITE", "MAP01"}));
    EXPECT_TRUE(loaded->replaced.empty());

    // Files of several maps, and WADs outside maps/, keep their markers; a
    // map that still replaces another is reported with both entries.
    std::string mixed = tmp.at("mixed.pk3");
    ASSERT_TRUE(fx::write_zip(
        mixed, {{"maps/two.wad", fx::wad_image(joined({marker_map("MAP02"), marker_map("MAP03")}))},
                {"extra.wad", fx::wad_image(marker_map("MAP03"))},
                {"maps/sub/deep.wad", fx::wad_image(marker_map("MAP09"))},
                {"MAPS/Cave.Wad", fx::wad_image(marker_map("CAVE1"))},
                {"maps/empty.wad", fx::wad_image({{"PLAYPAL", "p"}})}}));
    loaded = wad::load_maps(mixed, synths);
    ASSERT_TRUE(loaded) << loaded.error();
    // Entries are read as MAPS/Cave.Wad, extra.wad, maps/empty.wad, maps/sub/deep.wad,
    // maps/two.wad. MAP03 first comes from extra.wad and keeps that second place when maps/two.wad
    // replaces it later, so it stands before MAP09 and MAP02. The cave file holds a single map and
    // takes its file name over the marker CAVE1.
    EXPECT_EQ(loaded_names(*loaded), (std::vector<std::string>{"CAVE", "MAP03", "MAP09", "MAP02"}));
    EXPECT_EQ(loaded->replaced, (std::vector<std::string>{"MAP03: maps/two.wad replaces extra.wad"}));

    // Two maps of one name in one WAD file: told apart by their markers.
    std::string wad = tmp.file(
        "twice.wad", fx::wad_image(joined({marker_map("MAP01"), marker_map("MAP02"), marker_map("MAP01")})));
    // The local string is also called wad, but a name in front of :: is looked up among namespaces
    // and types only, so wad::load_maps still finds the namespace.
    loaded = wad::load_maps(wad, synths);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded_names(*loaded), (std::vector<std::string>{"MAP01", "MAP02"}));
    // Lump numbers count from 0. With two lumps for each map the markers stand at 0, 2 and 4, and
    // the third map replaces the first.
    EXPECT_EQ(loaded->replaced,
              (std::vector<std::string>{"MAP01: " + wad + " (lump 4) replaces " + wad + " (lump 0)"}));
    // A WAD file in a folder named maps is no PK3 entry: markers name its maps.
    std::filesystem::create_directory(tmp.at("maps"));
    std::string in_folder = tmp.file("maps/frostbite.wad", fx::wad_image(marker_map("MAP01")));
    loaded = wad::load_maps(in_folder, synths);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded_names(*loaded), std::vector<std::string>{"MAP01"});
}

// ---- Hexen-to-UDMF text ----------------------------------------------------------------------

namespace {

using mapfx::hexen_line;
using mapfx::hexen_thing;

} // namespace

TEST(WadHexenText, GoldenTemplates) {
    wad::LumpMap l;
    // Two vertices take 8 bytes; the two bytes left over are less than a record and are ignored.
    l.set("VERTEXES", le16(-64) + le16(32) + le16(0) + le16(0) + "xy"); // trailing partial record
    // Special 121 is not written as a special: its first and fifth arguments become the id, 5 + 1
    // * 256 = 261. Side number 65535 means no side, so the third line has neither. Arguments that
    // are 0 are left out, as arg1 is in the second line, and the fourth line has special 0, so its
    // five arguments are not written at all.
    l.set("LINEDEFS", hexen_line(0, 1, 0x0001 | 0x0004 | 0x0200, 121, {5, 0, 0, 0, 1}, 0, 65535) +
                          hexen_line(1, 0, 0x0400 | 0x8000, 80, {7, 0, 3, 0, 0}, 1, 2) +
                          hexen_line(2, 3, 0x1C00, 12, {0, 0, 0, 0, 0}, 65535, 65535) +
                          hexen_line(3, 4, 0x2000, 0, {1, 2, 3, 4, 5}, 0, 0));
    l.set("SIDEDEFS",
          le16(-1) + le16(8) + name8("STARTAN3") + std::string("a\"b\\c\0\0\0", 8) + name8("-") + le16(3));
    // The tag 0xFFFF is read as signed and comes out as id -1. A special or tag of 0 is left out,
    // as in the first sector.
    l.set("SECTORS", le16(-8) + le16(128) + name8("FLOOR4_8") + name8("ceil") + le16(160) + le16(0) +
                         le16(0) + le16(0) + le16(256) + name8("F") + name8("C") + le16(-1) + le16(65) +
                         le16(0xFFFF));
    // One flag bit can set two keys: 0x0001 gives skill1 and skill2, and 0x0004 gives skill4 and
    // skill5, while 0x0002 gives skill3 alone. Id and height are written only when they are not 0.
    l.set("THINGS",
          hexen_thing(0, 10, -20, 0, 90, 1, 0x0001 | 0x0004 | 0x0100 | 0x0400, 0, {0, 0, 0, 0, 0}) +
              hexen_thing(5, 0, 0, 24, 0, 9300, 0x0008 | 0x0010 | 0x0200 | 0x0002, 84, {3, 7, 0, 0, 0}));
    const std::string want =
        "namespace = \"zdoom\";\n"
        "vertex { x = -64; y = 32; }\n"
        "vertex { x = 0; y = 0; }\n"
        "linedef { v1 = 0; v2 = 1; sidefront = 0; blocking = true; twosided = true; repeatspecial = true; id "
        "= 261; }\n"
        "linedef { v1 = 1; v2 = 0; sidefront = 1; sideback = 2; blockeverything = true; playeruse = true; "
        "special = 80; arg0 = 7; arg2 = 3; }\n"
        "linedef { v1 = 2; v2 = 3; playercross = true; special = 12; }\n"
        "linedef { v1 = 3; v2 = 4; sidefront = 0; sideback = 0; monsteractivate = true; }\n"
        "sidedef { offsetx = -1; offsety = 8; texturetop = \"STARTAN3\"; texturebottom = \"a\\\"b\\\\c\"; "
        "texturemiddle = \"-\"; sector = 3; }\n"
        "sector { heightfloor = -8; heightceiling = 128; texturefloor = \"FLOOR4_8\"; textureceiling = "
        "\"ceil\"; "
        "lightlevel = 160; }\n"
        "sector { heightfloor = 0; heightceiling = 256; texturefloor = \"F\"; textureceiling = \"C\"; "
        "lightlevel = -1; special = 65; id = -1; }\n"
        "thing { x = 10; y = -20; angle = 90; type = 1; skill1 = true; skill2 = true; skill4 = true; "
        "skill5 = true; single = true; dm = true; }\n"
        "thing { x = 0; y = 0; angle = 0; type = 9300; id = 5; height = 24; skill3 = true; ambush = true; "
        "dormant = true; coop = true; special = 84; arg0 = 3; arg1 = 7; }";
    EXPECT_EQ(wad::hexen_text(l), want);

    // It parses back, and the texture name with a quote and a backslash
    // survives unchanged.
    udmf::Text t = udmf::parse(wad::hexen_text(l));
    EXPECT_EQ(t.ns, "zdoom");
    // 2 vertices, 4 lines, 1 side, 2 sectors and 2 things make 11 blocks in that order, so block 2
    // is the first line and block 6 the side.
    ASSERT_EQ(t.blocks.size(), 11u);
    EXPECT_EQ(t.blocks[6].type, "sidedef");
    EXPECT_EQ(t.blocks[6].keys[3].first, "texturebottom");
    EXPECT_EQ(t.blocks[6].keys[3].second.str(), "a\"b\\c");
    EXPECT_EQ(t.blocks[2].keys.back().first, "id");
    EXPECT_EQ(t.blocks[2].keys.back().second.integer(), 261);
}

TEST(WadHexenText, MissingAndShortLumpsAddNothing) {
    wad::LumpMap l;
    // One byte short of a 16-byte line record. With no other lumps set, only the namespace line
    // remains, without a newline at its end.
    l.set("LINEDEFS", std::string(15, '\0'));
    EXPECT_EQ(wad::hexen_text(l), "namespace = \"zdoom\";");
}

// ---- parallel parsing --------------------------------------------------------------------------

TEST(WadParse, ResultsByPositionWhateverTheWorkers) {
    std::vector<std::optional<std::string>> texts;
    for (int k = 0; k < 40; ++k) {
        // Every third slot is empty, and text k holds k things, so the number of blocks in a
        // result tells which text it was made from.
        if (k % 3 == 0) {
            texts.push_back(std::nullopt);
        } else {
            std::string t;
            for (int j = 0; j < k; ++j) {
                t += "thing { x = " + std::to_string(j) + "; }\n";
            }
            texts.push_back(t);
        }
    }
    // The views point into texts, so texts must not change until all three runs are done.
    std::vector<std::optional<std::string_view>> views(texts.begin(), texts.end());
    // A single worker gives the reference that the runs with eight workers and with the default
    // number are held against.
    auto one = wad::parse_all(views, 1);
    auto many = wad::parse_all(views, 8);
    auto dflt = wad::parse_all(views);
    ASSERT_EQ(one.size(), texts.size());
    for (size_t k = 0; k < texts.size(); ++k) {
        // An empty slot must stay empty and keep its place, or all later results would shift.
        ASSERT_EQ(one[k].has_value(), texts[k].has_value()) << k;
        if (one[k]) {
            EXPECT_EQ(one[k]->blocks.size(), k) << k;
            EXPECT_EQ(many[k]->blocks.size(), k);
            EXPECT_EQ(dflt[k]->blocks.size(), k);
            // The last block's x is k - 1, so this compares a parsed value and not just the count.
            EXPECT_EQ(many[k]->blocks.back().keys[0].second, one[k]->blocks.back().keys[0].second);
        }
    }
    EXPECT_TRUE(wad::parse_all({}).empty());
}
