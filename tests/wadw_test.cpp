/*
 * Checks the map file writer from two sides: literal bytes at fixed offsets for small inputs, and
 * a separate reader that parses the output and lists the problems it finds. A file is a 128-byte
 * header, then one block of chunks per level, then a directory that the header points to. Levels
 * come either from the small helper with made-up data or from the full map builder, and go through
 * wad_bytes for one string or wad_pieces for views that are joined here. Results carry a value or
 * an error text, so tests assert success before dereferencing them.
 */
#include "conv/wadw.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "mapfile_reader.h"

using conv::mapbuild::Chunk;
using conv::wadw::Level;
using conv::wadw::wad_bytes;

namespace {

// Turns raw bytes into lowercase hex so that failures are readable. The loop variable is unsigned
// char because a negative char would index before the digit table; 0xac gives indexes 10 and 12,
// hence "ac".
std::string hex(const std::string& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Makes a level whose chunk data depends on position: lengths cycle 0, 1, 2 and the letter
// advances, so three tags get "", "b" and "cc". Tests rely on this to tell chunks with equal tags
// apart and to include empty ones.
Level level(std::vector<std::string> tags, std::string name = "L") {
    Level l;
    for (size_t i = 0; i < tags.size(); ++i) {
        l.chunks.push_back(Chunk{tags[i], std::string(i % 3, static_cast<char>('a' + i))});
    }
    l.name = std::move(name);
    return l;
}

// Keeps the reader's order and any duplicates, so comparing the result checks sequence and count
// as well as presence.
std::vector<std::string> stored_tags(const mapread::FileLevel& l) {
    std::vector<std::string> t;
    for (const auto& c : l.chunks) {
        t.push_back(c.first);
    }
    return t;
}

} // namespace

TEST(Wadw, OneLevelGoldenBytes) {
    Level l;
    l.chunks = {Chunk{"PNTS", "\x01\x02\x03\x04"}, Chunk{"LINS", std::string(8, '\x07')}};
    l.entry_flags = 5;
    l.name = "ignored with one level";
    auto bytes = wad_bytes({l}, "Map.sceA");
    ASSERT_TRUE(bytes) << bytes.error();
    const std::string& b = *bytes;
    // The terms are the header, a 16-byte entry header with 4 bytes of data, another with 8 bytes,
    // and one 10-byte directory entry: 182 in total. The fixed offsets below depend on this
    // layout.
    ASSERT_EQ(b.size(), 128u + 16 + 4 + 16 + 8 + 10);
    // Header field by field.
    EXPECT_EQ(hex(b.substr(0, 4)), "00020001") << "version 2, data version 1";
    EXPECT_EQ(b.substr(4, 64), std::string("Map.sceA") + std::string(56, '\0'));
    // Bytes 68 to 71, skipped here, hold the checksum, which is tested through the reader further
    // down. 128 + 44 = 172, or 0xac.
    EXPECT_EQ(hex(b.substr(72, 4)), "000000ac") << "directory at 128 + 44";
    // In order: one level, no extra directory data, 16-byte entry headers and 10-byte base
    // directory entries. The zero in the second field goes with the level name being left out.
    EXPECT_EQ(hex(b.substr(76, 12)), "0001"
                                     "0000"
                                     "0010"
                                     "000a"
                                     "00000000");
    EXPECT_EQ(b.substr(88, 40), std::string(40, '\0'));
    // The level block: two entry headers with their data.
    EXPECT_EQ(hex(b.substr(128, 20)), hex("PNTS") + "00000014"
                                                    "00000004"
                                                    "00000000"
                                                    "01020304");
    // The second header starts at 128 + 16 + 4 = 148. Its next offset is zero because it is the
    // last chunk, whereas the first one holds 0x14, the distance to this header.
    EXPECT_EQ(hex(b.substr(148, 24)), hex("LINS") + "00000000"
                                                    "00000008"
                                                    "00000000"
                                                    "0707070707070707");
    // The 10-byte directory entry.
    EXPECT_EQ(hex(b.substr(172)), "00000080"
                                  "0000002c"
                                  "0000");
    // The checksum is the CRC-32 of the file with its own field zeroed.
    EXPECT_EQ(mapread::crc_with_zeroed_field(b), mapread::read_file(b).checksum);
    // A stored zero would mean the field was never filled in, so the match above is backed by a
    // nonzero check.
    EXPECT_NE(mapread::read_file(b).checksum, 0u);
    EXPECT_TRUE(mapread::read_file(b).problems.empty());
}

TEST(Wadw, TwoLevelsGetTheLongDirectory) {
    Level a = level({"PNTS", "Minf"}, "First");
    // The flags are wider than their fields on purpose: 0x10003 must be stored as 3, and
    // 0x100000001 below as 1, dropping the upper bits without an error.
    a.mission_flags = 0x10003;
    a.environment_flags = 2;
    a.entry_flags = 0x100000001;
    Level c = level({}, "Second");
    auto bytes = wad_bytes({a, c}, "two");
    ASSERT_TRUE(bytes) << bytes.error();
    mapread::MapFile f = mapread::read_file(*bytes);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list. The same pattern recurs in later tests.
    EXPECT_TRUE(f.problems.empty()) << f.problems.front();
    EXPECT_EQ(f.version, 4);
    EXPECT_EQ(f.data_version, 1);
    EXPECT_EQ(f.count, 2);
    // More than one level switches to version 4, where each entry has 74 bytes of extra data after
    // the 10-byte base. That makes the 84 used in the size check at the end.
    EXPECT_EQ(f.dir_data_size, 74);
    EXPECT_EQ(f.entry_header_size, 16);
    EXPECT_EQ(f.dir_base, 10);
    EXPECT_EQ(f.name, "two");
    ASSERT_EQ(f.levels.size(), 2u);
    EXPECT_EQ(f.levels[0].offset, 128u);
    EXPECT_EQ(f.levels[0].mission, 3) << "low 16 bits";
    EXPECT_EQ(f.levels[0].environment, 2);
    EXPECT_EQ(f.levels[0].entry, 1u) << "low 32 bits";
    EXPECT_EQ(f.levels[0].name, "First");
    EXPECT_EQ(f.levels[1].size, 0u) << "a level without chunks has an empty block";
    EXPECT_EQ(f.levels[1].name, "Second");
    EXPECT_EQ(f.dir_offset + 2 * 84, bytes->size());
}

TEST(Wadw, SharedChunkBytesWriteAsTheirCopies) {
    // Two levels holding one collection, one with its own bytes after it;
    // also a shared part that is empty.
    auto patch = std::make_shared<const conv::mapbuild::Bytes>("COLLECTION");
    Level a = level({"PNTS", "LINS"}, "A"), b = level({"PNTS"}, "B");
    // The copies are taken before the shared chunks are added, so both pairs start from identical
    // chunks and differ only in how the later bytes are held.
    Level a_copy = a, b_copy = b;
    a.chunks.push_back(Chunk{"ShPa", "", patch});
    // Shared bytes come before the chunk's own: "COLLECTION" shared plus "monsters" owned must be
    // written as "COLLECTIONmonsters".
    b.chunks.push_back(Chunk{"ShPa", "monsters", patch});
    b.chunks.push_back(Chunk{"LUAS", "x", std::make_shared<const conv::mapbuild::Bytes>()});
    a_copy.chunks.push_back(Chunk{"ShPa", "COLLECTION"});
    b_copy.chunks.push_back(Chunk{"ShPa", "COLLECTIONmonsters"});
    b_copy.chunks.push_back(Chunk{"LUAS", "x"});
    auto shared = wad_bytes({a, b}, "f");
    auto copied = wad_bytes({a_copy, b_copy}, "f");
    ASSERT_TRUE(shared) << shared.error();
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(hex(*shared), hex(*copied));
    // The pieces are the same file; the collection's bytes are not copied.
    // The pieces point into the levels, which must outlive them.
    const std::vector<Level> both{a, b};
    auto pieces = conv::wadw::wad_pieces(both, "f");
    ASSERT_TRUE(pieces) << pieces.error();
    std::string joined;
    size_t views_of_patch = 0;
    for (std::string_view v : pieces->views) {
        joined += v;
        // Compares addresses, not contents: a copied collection would still join to the right file
        // but would not be counted. Two hits are expected, one for each level that refers to it.
        views_of_patch += v.data() == patch->data() ? 1 : 0;
    }
    EXPECT_EQ(joined, *shared);
    EXPECT_EQ(views_of_patch, 2u);
    mapread::MapFile f = mapread::read_file(joined);
    EXPECT_TRUE(f.problems.empty()) << f.problems.front();
}

TEST(Wadw, BlockOrder) {
    // The input is deliberately out of order, with SLOP and LUAS placed among the standard tags.
    // Standard tags must come out in their fixed order, and SLOP, LUAS and ShPa follow in the
    // order given here.
    Level l = level({"PNTS", "LINS", "SIDS", "POLY", "SLOP", "LITE", "OBJS", "NOTE", "Minf", "plac", "plat",
                     "medi", "LUAS", "ambi", "bonk", "ShPa", "PNTS"});
    auto bytes = wad_bytes({l}, "x");
    ASSERT_TRUE(bytes);
    mapread::MapFile f = mapread::read_file(*bytes);
    EXPECT_TRUE(f.problems.empty());
    EXPECT_EQ(stored_tags(f.levels[0]),
              (std::vector<std::string>{"PNTS", "LINS", "SIDS", "POLY", "LITE", "NOTE", "OBJS", "Minf",
                                        "plac", "plat", "medi", "ambi", "bonk", "SLOP", "LUAS", "ShPa"}))
        << "a second chunk of a standard tag is not stored";
    // The first PNTS is at index 0 and has no data; the repeated one at index 16 holds one byte,
    // since 16 % 3 is 1. Empty data therefore shows which of them was kept.
    EXPECT_EQ(f.levels[0].chunks[0].second, "") << "the first PNTS";
}

TEST(Wadw, NextOffsets) {
    Level l;
    l.chunks = {Chunk{"ab12", "1234"}, Chunk{"cd34", "12345678"}};
    auto bytes = wad_bytes({l}, "x");
    ASSERT_TRUE(bytes);
    // The next offset is relative to the start of the level block, 16 + 4 = 20. The second header
    // is at 148, so its own next field is at 152 and reads zero as the end of the chain.
    EXPECT_EQ(hex(bytes->substr(132, 4)), "00000014") << "20";
    EXPECT_EQ(hex(bytes->substr(152, 4)), "00000000");
}

TEST(Wadw, Errors) {
    // Pairs a bad tag with the exact error text, including how quotes, backslashes and control
    // characters are escaped. The tag with a leading NUL needs an explicit length, or it would be
    // built as an empty string.
    struct Row {
        std::string tag;
        std::string want;
    };
    const Row rows[] = {
        {"abc", "chunk tag \"abc\" is not 4 characters"},
        {"a\"b\\cd", "chunk tag \"a\\\"b\\\\cd\" is not 4 characters"},
        {std::string("\0\t\r\n\x01", 5), "chunk tag \"\\0\\t\\r\\n\\u{1}\" is not 4 characters"},
        {"\xc3\xa9t\xc3\xa9", "chunk tag \"\xc3\xa9t\xc3\xa9\" is not 4 characters"}, // 5 bytes
    };
    for (const Row& r : rows) {
        Level l;
        // The bad tag follows a valid chunk, so the check has to reach beyond the first one.
        l.chunks = {Chunk{"PNTS", "x"}, Chunk{r.tag, "y"}};
        auto bytes = wad_bytes({l}, "x");
        ASSERT_FALSE(bytes) << r.want;
        EXPECT_EQ(bytes.error(), r.want);
    }
    // One character in three UTF-8 bytes that the file's text encoding cannot represent. Level
    // names are encoded only when the long directory stores them, while the file name is in the
    // header and fails even with a single level.
    Level named = level({"PNTS"}, "\xe6\x97\xa5");
    auto a = wad_bytes({named, named}, "x");
    ASSERT_FALSE(a);
    // rfind with position 0 tests for a prefix, leaving the rest of the message unpinned.
    EXPECT_EQ(a.error().rfind("'charmap' codec can't encode character", 0), 0u);
    EXPECT_TRUE(wad_bytes({named}, "x")) << "one level: no names in the directory";
    EXPECT_FALSE(wad_bytes({level({})}, "\xe6\x97\xa5"));
}

TEST(Wadw, LongFileNameIsCut) {
    auto bytes = wad_bytes({level({"PNTS"})}, std::string(100, 'f'));
    ASSERT_TRUE(bytes);
    // The name field is 64 bytes and keeps a terminating NUL, so at most 63 characters of the name
    // survive.
    EXPECT_EQ(bytes->substr(4, 64), std::string(63, 'f') + '\0');
}

namespace {

conv::mapbuild::T tex(int64_t shape) {
    conv::mapbuild::T t;
    t.shape = shape;
    return t;
}

// A small level through the whole back end: two rooms, a door, a liquid,
// objects and texts.
Level converted_level(const std::string& name, double dx) {
    using namespace conv::mapbuild;
    Builder b;
    b.name = name;
    b.near_tolerance = 48;
    b.end_clearance = 2;
    // Adds a rectangular room shifted by dx and returns its polygon index. The polygon map gets
    // the same index, a one-to-one mapping, so the returned value can be used to attach the door
    // and platform.
    auto room = [&](double x0, double y0, double x1, double y1, double f, double c) {
        Poly p;
        p.ring = {{x0 + dx, y0, 0}, {x1 + dx, y0, 0}, {x1 + dx, y1, 0}, {x0 + dx, y1, 0}};
        p.floor_height = f;
        p.ceiling_height = c;
        p.wall = Wall::texture(tex(0x1100));
        p.floor_texture = tex(0x1101);
        p.ceiling_texture = tex(0x1102);
        b.polygons.push_back(p);
        b.polygon_map.push_back(b.polygons.size() - 1);
        return b.polygons.size() - 1;
    };
    room(0, 0, 8, 8, 0, 3);
    // The door fills the gap from x = 8 to 9 between the two rooms, sharing an edge line with
    // each. Being added second, it is polygon 1, which the read-back test relies on.
    size_t door = room(8, 2, 9, 6, 0, 3);
    room(9, 0, 17, 8, 0.5, 2.5);
    b.polygons[door].door_face = Slot::of(tex(0x1103));
    b.platform(
        door,
        PlatformSpec{
            .type = 0, .speed = 37, .delay = 90, .min_height = 0, .max_height = 3, .flags = 0x80, .tag = 1});
    Liquid lq;
    lq.low = 0;
    lq.high = 0.25;
    b.liquids.push_back(lq);
    b.polygons[0].media = 0;
    b.lights.push_back(Light{});
    for (int i = 0; i < 3; ++i) {
        Obj o;
        o.type = i == 0 ? 3 : 2;
        o.index = i;
        // Objects 0 and 2 land in the middle of the first room at x = 4 + dx, object 1 in the
        // middle of the last at 13 + dx.
        o.x = 4 + dx + 9 * (i % 2);
        o.y = 4;
        b.objects.push_back(o);
    }
    b.lua = "print(1)";
    EXPECT_TRUE(b.build());
    auto chunks = b.chunks();
    EXPECT_TRUE(chunks) << chunks.error();
    Level l;
    l.chunks = std::move(*chunks);
    l.entry_flags = 1;
    l.name = name;
    return l;
}

} // namespace

TEST(Wadw, ConvertedLevelsReadBackConsistently) {
    auto bytes = wad_bytes({converted_level("Alpha", 0), converted_level("Beta", -5)}, "Test.sceA");
    ASSERT_TRUE(bytes) << bytes.error();
    mapread::MapFile f = mapread::read_file(*bytes);
    ASSERT_TRUE(f.problems.empty()) << f.problems.front();
    ASSERT_EQ(f.levels.size(), 2u);
    for (const auto& fl : f.levels) {
        mapread::Level lv = mapread::read_level(fl.chunks);
        EXPECT_TRUE(lv.problems.empty()) << fl.name << ": " << lv.problems.front();
        EXPECT_EQ(lv.polys.size(), 3u);
        EXPECT_EQ(lv.objs.size(), 3u);
        // One platform was added, so the chunk holds a single 32-byte record.
        EXPECT_EQ(lv.data["plat"].size(), 32u);
        EXPECT_TRUE(lv.data.count("LUAS"));
        EXPECT_EQ(lv.tags.back(), "LUAS") << "extension chunks after the standard ones";
        // The door polygon is a platform polygon.
        EXPECT_EQ(lv.polys[1].type, 5);
        EXPECT_EQ(lv.polys[0].media, 0);
    }
    EXPECT_EQ(f.levels[1].name, "Beta");
    // The same input gives the same bytes.
    // The same input gives the same bytes, whether the levels are kept or
    // handed over (and let go of on the way).
    const std::vector<conv::wadw::Level> kept{converted_level("Alpha", 0), converted_level("Beta", -5)};
    // These levels were built afresh, so equality also shows that the builder gives the same
    // chunks on each run, not just the writer.
    auto again = wad_bytes(kept, "Test.sceA");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *bytes);
    // A copy is handed over so that kept stays intact; given is not read after the move.
    std::vector<conv::wadw::Level> given = kept;
    auto handed = wad_bytes(std::move(given), "Test.sceA");
    ASSERT_TRUE(handed);
    EXPECT_EQ(*handed, *bytes);
}

TEST(Wadw, ChecksumTakenInRunsOnSeveralThreads) {
    // Chunks that straddle the checksum's 4 MiB runs, some shared, some
    // empty: any thread count gives the file of one pass.
    auto big = std::make_shared<const conv::mapbuild::Bytes>((size_t{9} << 20) + 7, 'x');
    Level a = level({"PNTS", "LINS"}, "A"), b = level({"PNTS"}, "B");
    // The shared 9 MiB comes first, then these 5 MiB, and the odd 7 and 3 bytes keep the chunk
    // ends off the run boundaries.
    a.chunks.push_back(Chunk{"ShPa", std::string((size_t{5} << 20) + 3, 'y'), big});
    b.chunks.push_back(Chunk{"ShPa", "", big});
    b.chunks.push_back(Chunk{"LUAS", ""});
    auto one = wad_bytes({a, b}, "f");
    ASSERT_TRUE(one) << one.error();
    mapread::MapFile f = mapread::read_file(*one);
    EXPECT_TRUE(f.problems.empty()) << f.problems.front();
    const std::vector<Level> both{a, b};
    // The file is a little over 23 MiB, which is six runs of 4 MiB, so 8 asks for more threads
    // than there are runs. The reader has already verified the reference file, so equality carries
    // that over to each thread count.
    for (size_t threads : {1, 2, 8}) {
        auto pieces = conv::wadw::wad_pieces(both, "f", threads);
        ASSERT_TRUE(pieces) << pieces.error();
        std::string joined;
        for (std::string_view v : pieces->views) {
            joined += v;
        }
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 23 MiB.
        EXPECT_TRUE(joined == *one) << threads << " threads";
    }
}

TEST(Wadw, ChecksumOfVariedBytesAndLengths) {
    // The checksum's fast path takes 64-byte steps and 16-byte tails; the
    // reader checks it against zlib's table method on pseudo-random bytes.
    uint32_t seed = 12345;
    // The seed is captured by reference, so each call continues the sequence, yet every run of the
    // test sees the same data. Unsigned arithmetic wraps modulo 2^32, and the shift takes bits 23
    // to 30 because the low bits of such a generator repeat quickly. The first step gives seed
    // 3554416254, which yields the byte 0xa7.
    auto bytes = [&seed](size_t n) {
        std::string b(n, '\0');
        for (char& c : b) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 23);
        }
        return b;
    };
    // Lengths fall below, on and above the step sizes: 48 is three 16-byte pieces, 79 is 64 + 15,
    // and 200 is three 64-byte steps with 8 bytes over.
    for (size_t n : {size_t{1}, size_t{15}, size_t{48}, size_t{63}, size_t{64}, size_t{65}, size_t{79},
                     size_t{127}, size_t{128}, size_t{200}, size_t{4097}, (size_t{1} << 20) + 13}) {
        Level l = level({"PNTS"}, "L");
        l.chunks.push_back(Chunk{"LUAS", bytes(n)});
        auto file = wad_bytes({l}, "f");
        ASSERT_TRUE(file) << file.error();
        mapread::MapFile f = mapread::read_file(*file);
        EXPECT_TRUE(f.problems.empty()) << n << " bytes: " << f.problems.front();
    }
}
