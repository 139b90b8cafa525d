// Level conversion's self-contained functions and built-in tables: texture
// kinds and choice, liquid falls, movers, item kinds and scenery.
#include "conv/level/steps.h"
#include "conv/main.h"
#include "conv/main/cli.h"
#include "conv/tables.h"
#include "doom_fixtures.h"
#include "wad.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <limits>
#include <set>
#include <thread>

using namespace conv::level;

namespace {

// Reads four bytes, lowest first, and gives 0 when they do not all lie inside the lump. The loop
// starts at the highest byte: 01 02 00 00 becomes 0x0201 = 513.
uint32_t le32(const std::string& b, size_t at) {
    if (at + 4 > b.size()) {
        return 0;
    }
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        // Without the cast a byte of 0x80 or more could be negative as a char and would set all
        // the higher bits.
        v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    }
    return v;
}

// Reads a name field of eight bytes, padded with zero bytes. A name that fills all eight has no
// zero byte; find() then gives npos and the whole field is kept. The start must lie within the
// lump, or substr() throws.
std::string name8(const std::string& b, size_t at) {
    std::string n = b.substr(at, 8);
    n = n.substr(0, n.find('\0'));
    for (char& c : n) {
        // toupper() is defined only for unsigned char values and EOF, hence the inner cast.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return n;
}

// The lumps of a real IWAD, none when it is not installed.
std::optional<wad::Lumps> read_test_wad(const std::string& path) {
    Result<std::string> image = wad::read_file(path);
    if (!image) {
        // An unreadable file is not a failure: the caller gets nothing and skips its test. A file
        // that can be read but not parsed does record a failure before it returns nothing.
        return std::nullopt;
    }
    Result<wad::Lumps> lumps = wad::read_wad_bytes(*image);
    if (!lumps) {
        ADD_FAILURE() << path << ": " << lumps.error();
        return std::nullopt;
    }
    return std::move(*lumps);
}

// Texture names of TEXTURE1/TEXTURE2 and flat names between the flat markers.
std::set<std::string> texture_and_flat_names(const wad::Lumps& lumps) {
    std::set<std::string> names;
    bool in_flats = false;
    // Goes through the lumps in directory order, because only their position between the start and
    // end markers tells that they are flats.
    for (const auto& [name, b] : lumps) {
        if (name == "TEXTURE1" || name == "TEXTURE2") {
            uint32_t n = le32(b, 0);
            for (uint32_t i = 0; i < n; ++i) {
                // The lump starts with a count, followed by one offset of four bytes for each
                // texture: the offset of texture 2 is at byte 4 + 4 * 2 = 12. The texture's record
                // begins with its name.
                uint32_t off = le32(b, 4 + 4 * i);
                if (off + 8 <= b.size()) {
                    names.insert(name8(b, off));
                }
            }
        }
        if (name == "F_START" || name == "FF_START") {
            in_flats = true;
        } else if (name == "F_END" || name == "FF_END") {
            // The flag is changed only at the outer markers. Empty markers nested between them are
            // dropped by the size test below, as a flat is 64 * 64 = 4096 bytes.
            in_flats = false;
        } else if (in_flats && b.size() == 4096) {
            names.insert(name);
        }
    }
    return names;
}

const std::string FREEDOOM2 = "/usr/share/games/doom/freedoom2.wad";

// Collection 17 of the infinity texture set, in table order.
const TexKinds INFINITY_17 = {
    {17,
     {{"switch", {0, 1}},
      {"door", {15, 18, 26, 8}},
      {"light", {10, 25, 27, 9}},
      {"liquid", {19}},
      {"wall", {6, 11, 12, 14, 16, 20, 21, 22, 23, 24}},
      {"floor", {5, 13, 17, 28, 7}},
      {"ceiling", {17, 28, 7, 6}}}},
};

// The plain zlib CRC-32 of the text, from which the tests work out their expected list entries.
// The length is passed along, so the view needs no terminating zero.
uint32_t crc(std::string_view s) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

} // namespace

// ---- texture kinds --------------------------------------------------------------

struct KindCase {
    // A texture name, the place it is used in, and the kind expected from the two together.
    const char* name;
    const char* role;
    const char* kind;
};

// Real Freedoom names (checked against the IWAD below) and the rule edges.
const KindCase REAL_KINDS[] = {
    {"BIGDOOR1", "wall", "door"},   {"BIGDOOR7", "wall", "door"},      {"DOOR1", "wall", "door"},
    {"DOOR3", "wall", "door"},      {"DOORBLU", "wall", "door"},       {"DOORRED", "wall", "door"},
    {"SPCDOOR1", "wall", "door"},   {"DOORTRAK", "wall", "wall"},      {"DOORSTOP", "wall", "wall"},
    {"SW1BRN1", "wall", "switch"},  {"SW2EXIT", "wall", "switch"},     {"SW1COMP", "wall", "switch"},
    {"NUKAGE1", "floor", "liquid"}, {"FWATER1", "floor", "liquid"},    {"SWATER4", "wall", "liquid"},
    {"LAVA1", "floor", "liquid"},   {"BLOOD1", "floor", "liquid"},     {"SLIME01", "floor", "liquid"},
    {"FIREBLU1", "wall", "liquid"}, {"SFALL1", "wall", "liquid"},      {"BFALL2", "wall", "liquid"},
    {"WFALL3", "wall", "liquid"},   {"RROCK05", "floor", "liquid"},    {"RROCK08", "floor", "liquid"},
    {"RROCK04", "floor", "floor"},  {"RROCK09", "ceiling", "ceiling"}, {"LITE3", "wall", "light"},
    {"LITEBLU1", "wall", "light"},  {"TEKLITE", "wall", "light"},      {"TLITE6_1", "ceiling", "light"},
    {"STARTAN3", "wall", "wall"},   {"STARG1", "wall", "wall"},        {"COMPTALL", "wall", "wall"},
    {"FLOOR4_8", "floor", "floor"}, {"CEIL3_5", "ceiling", "ceiling"}, {"FLAT14", "floor", "floor"},
    {"STARTAN3", "door", "door"},   {"FLOOR4_8", "door", "door"},      {"SW1BRN1", "floor", "switch"},
};

// Near misses and overlaps. BIGDOO is one letter short of a door, and SW needs a digit to be a
// switch. LAVALITE fits both liquid and light, and liquid wins. DOORTRAK and DOORSTOP names are
// never doors by their name and keep their role. An unknown role counts as wall, and an empty name
// simply takes its role.
const KindCase EDGE_KINDS[] = {
    {"BIGDOO", "wall", "wall"},     {"DOOR", "wall", "door"},
    {"doortrak2", "wall", "wall"},  {"SW", "wall", "wall"},
    {"SW1", "wall", "switch"},      {"sw2x", "floor", "switch"},
    {"LAVALITE", "wall", "liquid"}, {"XLAMP", "floor", "light"},
    {"MYLIGHT", "wall", "light"},   {"STARTAN3", "something", "wall"},
    {"", "ceiling", "ceiling"},     {"DOORSTOPX", "floor", "floor"},
};

TEST(TextureKind, ClassifiesNamesByRuleOrder) {
    for (const auto& c : REAL_KINDS) {
        EXPECT_EQ(texture_kind(c.name, c.role), c.kind) << c.name << " as " << c.role;
    }
    for (const auto& c : EDGE_KINDS) {
        EXPECT_EQ(texture_kind(c.name, c.role), c.kind) << c.name << " as " << c.role;
    }
}

TEST(TextureKind, RealNamesAreFreedoomTexturesAndFlats) {
    auto w = read_test_wad(FREEDOOM2);
    if (!w) {
        GTEST_SKIP() << "freedoom2.wad not installed (Debian package freedoom)";
    }
    std::set<std::string> names = texture_and_flat_names(*w);
    // Guards the loops below: a directory that was parsed wrongly and gave few names would
    // otherwise leave little to check.
    ASSERT_GT(names.size(), 1000u);
    for (const auto& c : REAL_KINDS) {
        EXPECT_TRUE(names.count(c.name)) << c.name;
    }
    // Every name gets one of the seven kinds for each role.
    for (const std::string& n : names) {
        for (const char* role : {"wall", "floor", "ceiling"}) {
            std::string_view k = texture_kind(n, role);
            EXPECT_TRUE(k == "door" || k == "switch" || k == "liquid" || k == "light" || k == "wall" ||
                        k == "floor" || k == "ceiling")
                << n;
        }
    }
}

// ---- texture choice -------------------------------------------------------------

TEST(TextureChoice, PicksFromTheKindListByStableHash) {
    // The expected shapes are written out as numbers, so they hold the hash and the list order in
    // place. NUKAGE1 must give 19, the only entry of the liquid list; STARTAN3 gives 6, entry 0 of
    // the wall list; BIGDOOR1 gives 18, entry 1 of the door list.
    struct Case {
        const char* name;
        const char* role;
        int64_t shape;
    };
    // Expected bitmaps: list[crc32(kind + NAME) % len] of collection 17.
    const Case cases[] = {
        {"STARTAN3", "wall", 17 * 256 + 6},   {"startan3", "wall", 17 * 256 + 6},
        {"SW1BRN1", "wall", 17 * 256 + 16},   {"BIGDOOR1", "wall", 17 * 256 + 18},
        {"FLOOR4_8", "floor", 17 * 256 + 13}, {"CEIL3_5", "ceiling", 17 * 256 + 6},
        {"NUKAGE1", "floor", 17 * 256 + 19},  {"TLITE6_1", "ceiling", 17 * 256 + 27},
        {"STARTAN3", "door", 17 * 256 + 15},
    };
    for (const auto& c : cases) {
        auto r = texture_choice(c.name, c.role, 17, nullptr, INFINITY_17);
        // The message after the assertion is evaluated only on failure, so error() is not called
        // on a successful result.
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.shape) << c.name;
    }
    // The switch hashes as a wall: wallSW1BRN1 over the wall list.
    const std::vector<int64_t> walls = {6, 11, 12, 14, 16, 20, 21, 22, 23, 24};
    // Works out the entry from the formula instead of a fixed number. The kind is "switch" and a
    // switch list exists, yet both the hashed text and the list are those of a wall.
    EXPECT_EQ(*texture_choice("SW1BRN1", "wall", 17, nullptr, INFINITY_17),
              17 * 256 + walls[crc("wallSW1BRN1") % walls.size()]);
    // The same answer every time, from any number of threads.
    std::vector<int64_t> got(8);
    std::vector<std::thread> ts;
    for (size_t i = 0; i < got.size(); ++i) {
        // The index is captured by value because the loop changes i while the threads are
        // starting. Each thread writes only its own element, so no lock is needed.
        ts.emplace_back([&, i] { got[i] = *texture_choice("STARTAN3", "wall", 17, nullptr, INFINITY_17); });
    }
    // The results may be read only after the joins.
    for (auto& t : ts) {
        t.join();
    }
    // A set with the one expected member shows at once that the eight answers agree and that they
    // are right.
    EXPECT_EQ(std::set<int64_t>(got.begin(), got.end()), std::set<int64_t>{17 * 256 + 6});
}

TEST(TextureChoice, BuiltInTextureSets) {
    // Names and roles: STARTAN3 wall, SW1BRN1 wall, BIGDOOR1 wall, FLOOR4_8
    // floor, CEIL3_5 ceiling, NUKAGE1 floor, TLITE6_1 ceiling, LITE3 wall,
    // FWATER1 floor, DOOR3 wall, STARTAN3 door. Collection 22 is in no set.
    const std::pair<const char*, const char*> names[] = {
        {"STARTAN3", "wall"},   {"SW1BRN1", "wall"},  {"BIGDOOR1", "wall"},    {"FLOOR4_8", "floor"},
        {"CEIL3_5", "ceiling"}, {"NUKAGE1", "floor"}, {"TLITE6_1", "ceiling"}, {"LITE3", "wall"},
        {"FWATER1", "floor"},   {"DOOR3", "wall"},    {"STARTAN3", "door"},
    };
    // The shapes stand in the order of the names above, so index i means the same texture in both
    // arrays, and a new name needs a new column in every row.
    struct Row {
        const conv::val::V* set;
        int64_t collection;
        std::array<int64_t, 11> shapes;
    };
    // The first shape is 17 * 256 + 6 = 4358. Collection 22 has no lists, so the kind plays no
    // part there and STARTAN3 gets bitmap 9 both as wall and as door (5641). Collection 20 of the
    // two marathon sets shows the same bitmaps, from 5129 = 20 * 256 + 9 onwards.
    const Row rows[] = {
        {&conv::tables::INFINITY_KINDS,
         17,
         {4358, 4368, 4370, 4365, 4358, 4371, 4379, 4377, 4371, 4367, 4367}},
        {&conv::tables::INFINITY_KINDS,
         18,
         {4619, 4635, 4623, 4627, 4624, 4620, 4625, 4625, 4620, 4617, 4617}},
        {&conv::tables::INFINITY_KINDS,
         19,
         {4872, 4889, 4876, 4888, 4888, 4877, 4884, 4884, 4877, 4879, 4876}},
        {&conv::tables::INFINITY_KINDS,
         20,
         {5150, 5145, 5129, 5143, 5152, 5133, 5152, 5152, 5133, 5153, 5149}},
        {&conv::tables::INFINITY_KINDS,
         21,
         {5393, 5389, 5391, 5401, 5386, 5381, 5395, 5400, 5381, 5399, 5391}},
        {&conv::tables::INFINITY_KINDS,
         22,
         {5641, 5640, 5654, 5633, 5649, 5643, 5647, 5646, 5645, 5646, 5641}},
        {&conv::tables::MARATHON_KINDS,
         17,
         {4353, 4362, 4375, 4380, 4369, 4359, 4358, 4358, 4380, 4377, 4365}},
        {&conv::tables::MARATHON_KINDS,
         18,
         {4631, 4614, 4612, 4630, 4630, 4608, 4635, 4622, 4608, 4609, 4609}},
        {&conv::tables::MARATHON_KINDS,
         19,
         {4878, 4872, 4876, 4886, 4870, 4868, 4890, 4890, 4868, 4884, 4876}},
        {&conv::tables::MARATHON_KINDS,
         20,
         {5129, 5128, 5142, 5121, 5137, 5131, 5135, 5134, 5133, 5134, 5129}},
        {&conv::tables::MARATHON2_KINDS,
         17,
         {4379, 4365, 4378, 4358, 4369, 4371, 4377, 4361, 4371, 4370, 4370}},
        {&conv::tables::MARATHON2_KINDS,
         18,
         {4630, 4616, 4617, 4627, 4628, 4620, 4618, 4633, 4620, 4629, 4617}},
        {&conv::tables::MARATHON2_KINDS,
         19,
         {4876, 4874, 4879, 4887, 4872, 4877, 4885, 4885, 4877, 4873, 4873}},
        {&conv::tables::MARATHON2_KINDS,
         20,
         {5129, 5128, 5142, 5121, 5137, 5131, 5135, 5134, 5133, 5134, 5129}},
        {&conv::tables::MARATHON2_KINDS,
         21,
         {5398, 5392, 5391, 5386, 5396, 5381, 5388, 5388, 5381, 5383, 5383}},
    };
    for (const Row& r : rows) {
        TexKinds kinds = tex_kinds_of(*r.set);
        for (size_t i = 0; i < std::size(names); ++i) {
            auto got = texture_choice(names[i].first, names[i].second, r.collection, nullptr, kinds);
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, r.shapes[i]) << names[i].first << " in " << r.collection;
        }
    }
}

// Takes a map from JSON text to chosen shapes. Numbers and strings are both accepted as values,
// and names match in any case on either side: the key "Flat1" answers to "flat1".
TEST(TextureChoice, TextureMapFile) {
    auto j = conv::main::json_parse(R"({"startan3": 7, "door3": "20:9", "Flat1": " 4 ", "BAD": "x"})");
    ASSERT_TRUE(j) << j.error();
    auto map = conv::main::json_tex_map(*j);
    ASSERT_TRUE(map) << map.error();
    TexKinds kinds = tex_kinds_of(conv::tables::INFINITY_KINDS);
    // A plain number stays in the level's collection, 18 here; "20:9" in the next check brings its
    // own collection and ignores the 18.
    EXPECT_EQ(*texture_choice("STARTAN3", "wall", 18, &*map, kinds), 18 * 256 + 7);
    EXPECT_EQ(*texture_choice("DOOR3", "wall", 18, &*map, kinds), 20 * 256 + 9);
    EXPECT_EQ(*texture_choice("flat1", "floor", 19, &*map, kinds), 19 * 256 + 4);
    // A bad value passes json_tex_map() and is reported only when its texture is chosen, so a map
    // with unused bad entries still loads.
    EXPECT_EQ(texture_choice("BAD", "wall", 18, &*map, kinds).error(),
              "invalid literal for int() with base 10: 'x'");
    // Not in the map, so the kind table decides, with the same 4635 as in the table of the
    // built-in sets.
    EXPECT_EQ(*texture_choice("SW1BRN1", "wall", 18, &*map, kinds), 4635);
}

TEST(TextureChoice, FallsBackThroughKindLists) {
    // No ceiling list: floor; no light list: ceiling, then wall; empty lists
    // count as absent; nothing usable: bitmaps 5..29.
    const TexKinds kinds = {
        {18, {{"floor", {40, 41}}, {"wall", {50}}, {"light", {}}}},
        {19, {{"ceiling", {60}}, {"wall", {70}}}},
        {20, {{"door", {80}}}},
        {21, {}},
    };
    // The selection rule under test: the CRC-32 of kind and name, modulo the list length. The list
    // may be a substitute, but the hashed text keeps the kind the name had at first, as in
    // "ceilingCEIL3_5" over the floor list.
    auto pick = [](const std::vector<int64_t>& l, std::string_view text) { return l[crc(text) % l.size()]; };
    EXPECT_EQ(*texture_choice("CEIL3_5", "ceiling", 18, nullptr, kinds),
              18 * 256 + pick({40, 41}, "ceilingCEIL3_5"));
    // A light looks in the light list, which is empty, then in the ceiling list, which is absent,
    // and ends at the wall list. The floor list is not tried, or the result would be 40 or 41.
    EXPECT_EQ(*texture_choice("TLITE6_1", "ceiling", 18, nullptr, kinds), 18 * 256 + 50);
    EXPECT_EQ(*texture_choice("TLITE6_1", "ceiling", 19, nullptr, kinds), 19 * 256 + 60);
    // A liquid without a liquid or floor list also ends at the wall list, here with the single
    // bitmap 70.
    EXPECT_EQ(*texture_choice("NUKAGE1", "floor", 19, nullptr, kinds), 19 * 256 + 70);
    std::vector<int64_t> dflt;
    for (int64_t b = 5; b <= 29; ++b) {
        dflt.push_back(b);
    }
    // Collection 20 has kinds, but none that a wall can use, so bitmaps 5 to 29 serve as the list.
    // The kind is still part of the hashed text, unlike in a collection without any kinds.
    EXPECT_EQ(*texture_choice("STARTAN3", "wall", 20, nullptr, kinds), 20 * 256 + pick(dflt, "wallSTARTAN3"));
    EXPECT_EQ(*texture_choice("DOOR1", "wall", 20, nullptr, kinds), 20 * 256 + 80);
    // A collection with no kinds, or none at all: CRC-32 of the name as spelled.
    EXPECT_EQ(*texture_choice("startan2", "wall", 21, nullptr, kinds), 21 * 256 + 3);
    // The spelling counts here: with no kinds the name is hashed as given, so "startan2" gives
    // bitmap 3 and "STARTAN2" gives 9.
    EXPECT_EQ(*texture_choice("STARTAN2", "wall", 21, nullptr, kinds), 21 * 256 + 9);
    EXPECT_EQ(*texture_choice("STARTAN2", "wall", 5, nullptr, kinds), 5 * 256 + 9);
    EXPECT_EQ(*texture_choice("STARTAN2", "wall", 17, nullptr, TexKinds{}), 17 * 256 + 9);
}

TEST(TextureChoice, EmptyLiquidListTakesTheFloorList) {
    // Collection 17 of the marathon set has an empty liquid list: floor list
    // 7, 11, 18, 22, 28, 17, hashed as liquidNUKAGE1.
    TexKinds marathon = tex_kinds_of(conv::tables::MARATHON_KINDS);
    const std::vector<int64_t> floors = {7, 11, 18, 22, 28, 17};
    // Entry 0, bitmap 7, as in the marathon row of the built-in sets: 4359 = 17 * 256 + 7.
    EXPECT_EQ(*texture_choice("NUKAGE1", "floor", 17, nullptr, marathon),
              17 * 256 + floors[crc("liquidNUKAGE1") % floors.size()]);
}

TEST(TextureChoice, TextureMapValues) {
    // The value is split at its first colon. "20:7:1" therefore leaves "7:1" as the bitmap, which
    // is no number, and ":7" has an empty collection. With nothing after the colon, "5:" means the
    // same as "5". Space around a number is ignored, including the Unicode spaces of NBSP, but an
    // error quotes the text untrimmed, as SPACE shows.
    const TexMap map = {
        {"STARTAN3", "5"}, {"DOOR1", "20:7"}, {"FLAT1", "5:"},     {"BLANKS", " 20 : \t7 "},
        {"SIGNED", "+3"},  {"BAD", "x"},      {"BADTAIL", "20:x"}, {"TWOCOLONS", "20:7:1"},
        {"NOHEAD", ":7"},  {"EMPTY", ""},     {"SPACE", "  "},     {"NBSP", "\u00a012\u2003"},
    };
    // A null error means that the choice must succeed with the given shape; otherwise the shape is
    // not looked at.
    struct Case {
        const char* name;
        int64_t shape;
        const char* error;
    };
    const Case cases[] = {
        {"STARTAN3", 18 * 256 + 5, nullptr},
        {"startan3", 18 * 256 + 5, nullptr},
        {"DOOR1", 20 * 256 + 7, nullptr},
        {"FLAT1", 18 * 256 + 5, nullptr},
        {"BLANKS", 20 * 256 + 7, nullptr},
        {"SIGNED", 18 * 256 + 3, nullptr},
        {"NBSP", 18 * 256 + 12, nullptr},
        {"BAD", 0, "invalid literal for int() with base 10: 'x'"},
        {"BADTAIL", 0, "invalid literal for int() with base 10: 'x'"},
        {"TWOCOLONS", 0, "invalid literal for int() with base 10: '7:1'"},
        {"NOHEAD", 0, "invalid literal for int() with base 10: ''"},
        {"EMPTY", 0, "invalid literal for int() with base 10: ''"},
        {"SPACE", 0, "invalid literal for int() with base 10: '  '"},
    };
    for (const auto& c : cases) {
        auto r = texture_choice(c.name, "wall", 18, &map, INFINITY_17);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name << ": " << r.error();
            EXPECT_EQ(*r, c.shape) << c.name;
        }
    }
    // Names the map lacks, and an empty map, go to the kind table.
    EXPECT_EQ(*texture_choice("STARTAN2", "wall", 18, &map, INFINITY_17), 18 * 256 + 9);
    // An empty map must behave like no map at all.
    const TexMap none;
    EXPECT_EQ(*texture_choice("STARTAN3", "wall", 17, &none, INFINITY_17), 17 * 256 + 6);
}

TEST(TextureChoice, ShapePartsOutOfRangeAreErrorsNamingTheTexture) {
    // HUGE has more digits than 64 bits can hold, yet the message must repeat them in full.
    // HUGECOLL is 2 to the power 55; multiplied by 256 it would overflow a signed 64-bit number,
    // so the range has to be checked before the parts are packed. EDGE is the largest valid shape,
    // 255 * 256 + 255 = 65535.
    const TexMap map = {
        {"BIGBITMAP", "256"},
        {"NEGBITMAP", "-1"},
        {"BIGCOLL", "300:7"},
        {"NEGCOLL", "-5:3"},
        {"HUGE", "99999999999999999999"},
        {"HUGECOLL", "36028797018963968:0"},
        {"EDGE", "255:255"},
    };
    // Builds the full expected message. The texture name appears in upper case even when it was
    // asked for in lower case, as with "bigbitmap".
    auto msg = [](const char* name, const char* c, const char* b) {
        return std::string("ValueError: shape out of range for texture '") + name + "': collection " + c +
               ", bitmap " + b + " (each must be 0 to 255)";
    };
    EXPECT_EQ(texture_choice("bigbitmap", "wall", 18, &map, INFINITY_17).error(),
              msg("BIGBITMAP", "18", "256"));
    EXPECT_EQ(texture_choice("NEGBITMAP", "wall", 18, &map, INFINITY_17).error(),
              msg("NEGBITMAP", "18", "-1"));
    EXPECT_EQ(texture_choice("BIGCOLL", "wall", 18, &map, INFINITY_17).error(), msg("BIGCOLL", "300", "7"));
    EXPECT_EQ(texture_choice("NEGCOLL", "wall", 18, &map, INFINITY_17).error(), msg("NEGCOLL", "-5", "3"));
    EXPECT_EQ(texture_choice("HUGE", "wall", 18, &map, INFINITY_17).error(),
              msg("HUGE", "18", "99999999999999999999"));
    EXPECT_EQ(texture_choice("HUGECOLL", "wall", 18, &map, INFINITY_17).error(),
              msg("HUGECOLL", "36028797018963968", "0"));
    EXPECT_EQ(*texture_choice("EDGE", "wall", 18, &map, INFINITY_17), 65535);
    // From a kinds file, and from the level's own collection.
    const TexKinds kinds = {{17, {{"wall", {300}}}}, {400, {{"wall", {5}}}}};
    // The same range check covers shapes that do not come from a map: a bitmap of 300 in a kind
    // list, then the level's own collection of 400 and of -1.
    EXPECT_EQ(texture_choice("STARTAN3", "wall", 17, nullptr, kinds).error(), msg("STARTAN3", "17", "300"));
    EXPECT_EQ(texture_choice("STARTAN3", "wall", 400, nullptr, kinds).error(), msg("STARTAN3", "400", "5"));
    EXPECT_EQ(texture_choice("STARTAN2", "wall", -1, nullptr, kinds).error(), msg("STARTAN2", "-1", "9"));
}

// ---- liquid falls ---------------------------------------------------------------

TEST(LiquidWall, FallPatternAndModLiquids) {
    // The two entries carry different kinds, 0 and 3, and both must count as falls: being in the
    // map is enough.
    const LiquidMap mod = {{"MYFALLS", 0}, {"OOZE1", 3}};
    struct Case {
        const char* name;
        bool fall;
    };
    // Pairs around the edges of the pattern. SLIME takes the digits 1 to 8, with or without a
    // leading 0, so SLIME9 fails and SLIME01 passes. NUKAGE needs a digit. ABCDFALL has four other
    // letters before FALL and fails, while LAVAFALL and GOO_FALL pass. The digit after FWATER may
    // be a Unicode digit. "myfalls" finds its map entry in spite of its case.
    const Case cases[] = {
        {"NUKAGE1", true},  {"nukage12", true},  {"SFALL3", true},       {"BFALL1", true},
        {"LAVAFALL", true}, {"FALL", true},      {"FALLB2", true},       {"X1FALL", true},
        {"GOO_FALL", true}, {"TARFALLS", true},  {"SLIME1", true},       {"SLIME8", true},
        {"SLIME9", false},  {"SLIME01", true},   {"SLIME", false},       {"STARTAN3", false},
        {"NUKAGE", false},  {"ABCDFALL", false}, {"FALLEN", false},      {"myfalls", true},
        {"OOZE1", true},    {"OOZE2", false},    {"FWATER\u0661", true}, {"WATERFALLX", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(liquid_wall(c.name, mod), c.fall) << c.name;
    }
}

TEST(LiquidWall, ModLiquidsAsTheLumpReaderGivesThem) {
    // A WAD that declares an ooze terrain and an animated fall.
    fx::TempDir d;
    const std::string wad = d.file(
        "mod.wad", fx::wad_image({{"TERRAIN", "terrain Ooze\n{\n  liquid\n}\nfloor OOZE1 Ooze\n"},
                                  {"ANIMDEFS", "// Nukage fall\ntexture MYCASCADE\npic MYCASCADE\n"}}));
    Result<lumps::Liquids> found = lumps::read_mod_liquids({wad}, {});
    ASSERT_TRUE(found) << found.error();
    const LiquidMap mod = liquid_map(*found);
    // A floor with a liquid terrain arrives as kind 0, and the texture whose animation comment
    // speaks of a fall arrives as kind 3.
    EXPECT_EQ(mod, (LiquidMap{{"OOZE1", 0}, {"MYCASCADE", 3}}));
    struct Case {
        const char* name;
        bool fall;
    };
    // Names from the map must match in full: CASCADE is only a part of MYCASCADE, and OOZE2 was
    // not declared.
    const Case cases[] = {{"ooze1", true}, {"MYCASCADE", true}, {"OOZE2", false}, {"CASCADE", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(liquid_wall(c.name, mod), c.fall) << c.name;
    }
    // The table keeps one kind a name: the later entry of a repeated name.
    EXPECT_EQ(liquid_map({{"A", 1}, {"B", 0}, {"A", 3}}), (LiquidMap{{"A", 3}, {"B", 0}}));
    EXPECT_TRUE(liquid_map({}).empty());
}

TEST(LiquidWall, FreedoomFallTextures) {
    auto w = read_test_wad(FREEDOOM2);
    if (!w) {
        GTEST_SKIP() << "freedoom2.wad not installed (Debian package freedoom)";
    }
    // Wall textures only: flats such as NUKAGE1 are floors, not falls.
    wad::Lumps textures;
    for (const auto& l : *w) {
        if (l.first == "TEXTURE1" || l.first == "TEXTURE2") {
            // Passing on only these two lumps removes the flat markers, so
            // texture_and_flat_names() can find no flats.
            textures.push_back(l);
        }
    }
    std::set<std::string> falls;
    for (const std::string& n : texture_and_flat_names(textures)) {
        // With an empty map only the built-in pattern can match.
        if (liquid_wall(n, LiquidMap{})) {
            falls.insert(n);
        }
    }
    const std::set<std::string> want = {"BFALL1", "BFALL2", "BFALL3", "BFALL4", "FALL3",  "SFALL1", "SFALL2",
                                        "SFALL3", "SFALL4", "SLIME1", "SLIME2", "SLIME3", "SLIME4", "SLIME5",
                                        "SLIME8", "WFALL1", "WFALL2", "WFALL3", "WFALL4"};
    // Comparing whole sets catches both a fall that was missed and an ordinary wall that was taken
    // for one.
    EXPECT_EQ(falls, want);
}

TEST(LiquidWall, PatternCompilesOnceForManyThreads) {
    // int rather than bool: a vector<bool> packs its elements into shared words, and threads
    // writing neighbouring elements would race. The -1 shows up in the checks if a thread stored
    // nothing.
    std::vector<int> got(8, -1);
    std::vector<std::thread> ts;
    for (size_t i = 0; i < got.size(); ++i) {
        // Odd indexes ask for a fall and even ones for a wall, so both answers are worked out at
        // the same time.
        ts.emplace_back([&, i] { got[i] = liquid_wall(i % 2 ? "SFALL1" : "STARTAN3", LiquidMap{}); });
    }
    for (auto& t : ts) {
        t.join();
    }
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], i % 2 ? 1 : 0);
    }
    EXPECT_EQ(fall_re().c, fall_re().c);
}

// ---- movers ---------------------------------------------------------------------

namespace {

// The triggers in the order of their numbers 0 to 7 in the generalized specials. A final 1 means
// once and R repeatable.
const std::set<std::string> TRIGGERS = {"W1", "WR", "S1", "SR", "G1", "GR", "D1", "DR"};
// The targets a floor or ceiling mover may name, apart from distances such as "+512", which the
// test recognizes by their sign.
const std::set<std::string> CODES = {"lnc",  "lnc8", "hnc", "nnc",   "nlc",    "lnf",    "hnf",
                                     "hnf8", "nnf",  "nlf", "floor", "floor8", "ceiling"};

// Callers name the type of a number or an empty target, as in int64_t{8}, so that it lands in the
// variant alternative that the comparison expects.
Mv mv(const char* kind, std::variant<std::monostate, int64_t, std::string> target, const char* trigger,
      double speed) {
    return Mv{kind, std::move(target), trigger, speed};
}

} // namespace

// The kind decides what the target may hold: text for floors and ceilings, a number for stairs,
// and nothing for crushers, perpetual lifts and donuts.
TEST(Movers, BuiltInTableIsWellFormed) {
    std::set<int64_t> specials;
    for (const auto& r : conv::tables::MOVERS) {
        // insert() reports false for a number seen before, so a special listed twice fails here.
        EXPECT_TRUE(specials.insert(r.special).second) << "special " << r.special << " twice";
        EXPECT_TRUE(TRIGGERS.count(std::string(r.trigger))) << r.special;
        EXPECT_GT(r.speed, 0) << r.special;
        std::string_view k = r.kind;
        if (k == "floor" || k == "ceiling") {
            const auto* code = std::get_if<std::string_view>(&r.target);
            // Ends the test if the target is not text, since the next line dereferences the
            // pointer.
            ASSERT_NE(code, nullptr) << r.special;
            EXPECT_TRUE(CODES.count(std::string(*code)) || (*code)[0] == '+') << r.special;
        } else if (k == "stairs") {
            EXPECT_TRUE(std::holds_alternative<int64_t>(r.target)) << r.special;
        } else {
            EXPECT_TRUE(k == "crusher" || k == "perpetual" || k == "donut") << r.special;
            EXPECT_TRUE(std::holds_alternative<std::monostate>(r.target)) << r.special;
        }
    }
    // Duplicates were ruled out above, so the size of the set is also the number of rows. A row
    // that is added or lost must be matched here.
    EXPECT_EQ(specials.size(), 122u);
    EXPECT_EQ(specials.count(0), 0u);
    // No mover special is also a door, lift, locked door or switch teleport.
    for (const auto& r : conv::tables::MOVERS) {
        // These groups must not overlap: a special found in two of them would have two meanings
        // for one line.
        EXPECT_FALSE(door_trigger(r.special) || lift_trigger(r.special) || locked_special(r.special) ||
                     switch_teleport(r.special))
            << r.special;
    }
}

TEST(Movers, ClassicAndGeneralizedSpecials) {
    struct Case {
        int64_t special;
        std::optional<Mv> mover;
    };
    // For generalized floors and ceilings bits 0 to 2 are the trigger, bits 3 and 4 the speed,
    // 0x40 the direction and bits 7 to 9 the target. In 0x6000 | 0x40 | 6 << 7 | 2 << 3 | 1,
    // target 6 upwards is "+24", speed 2 is 4 and trigger 1 is "WR". The last rows lie just
    // outside the ranges: crushers start at 0x2F80, so 0x2F7F is none; stairs end at 0x33FF and
    // floors at 0x7FFF.
    const Case cases[] = {
        {23, mv("floor", "lnf", "S1", 1)},
        {5, mv("floor", "lnc", "W1", 1)},
        {24, mv("floor", "lnc", "G1", 1)},
        {47, mv("floor", "nnf", "G1", 0.5)},
        {140, mv("floor", "+512", "S1", 1)},
        {36, mv("floor", "hnf8", "W1", 4)},
        {221, mv("floor", "nlf", "S1", 1)},
        {43, mv("ceiling", "floor", "SR", 1)},
        {113, mv("ceiling", "floor", "S1", 8)},
        {44, mv("ceiling", "floor8", "W1", 1)},
        {206, mv("ceiling", "hnf", "SR", 1)},
        {25, mv("crusher", std::monostate{}, "W1", 1)},
        {77, mv("crusher", std::monostate{}, "WR", 2)},
        {53, mv("perpetual", std::monostate{}, "W1", 1)},
        {8, mv("stairs", int64_t{8}, "W1", 0.25)},
        {259, mv("stairs", int64_t{16}, "SR", 4)},
        {191, mv("donut", std::monostate{}, "SR", 0.5)},
        // Generalized floor: down, target 0 (hnf), speed 0, trigger D1.
        {0x6000 + 6, mv("floor", "hnf", "D1", 1)},
        // Floor up (0x40), target 6 (+24), speed 2, WR.
        {0x6000 | 0x40 | 6 << 7 | 2 << 3 | 1, mv("floor", "+24", "WR", 4)},
        {0x6000 | 5 << 7 | 1 << 3 | 4, mv("floor", "lnf", "G1", 2)},
        {0x6000 | 0x40 | 5 << 7 | 1 << 3 | 4, mv("floor", "nnf", "G1", 2)},
        {0x7FFF, mv("floor", "+32", "DR", 8)},
        {0x7FBF, mv("floor", "-32", "DR", 8)},
        // Generalized ceiling: target 4 (floor), speed 3, SR; up target 5 (hnc).
        {0x4000 | 4 << 7 | 3 << 3 | 3, mv("ceiling", "floor", "SR", 8)},
        {0x4000 | 0x40 | 5 << 7 | 2, mv("ceiling", "hnc", "S1", 1)},
        {0x4000 | 2 << 7, mv("ceiling", "nlc", "W1", 1)},
        {0x4000 | 0x40 | 2 << 7, mv("ceiling", "nnc", "W1", 1)},
        {0x5FFF, mv("ceiling", "+32", "DR", 8)},
        // Generalized stairs: up (0x100) step 16, speed 0.5; down step 24.
        {0x3000 | 0x100 | 2 << 6 | 1 << 3, mv("stairs", int64_t{16}, "W1", 0.5)},
        {0x3000 | 3 << 6 | 3 << 3 | 5, mv("stairs", int64_t{-24}, "GR", 4)},
        {0x3000, mv("stairs", int64_t{-4}, "W1", 0.25)},
        {0x33FF, mv("stairs", int64_t{24}, "DR", 4)},
        // Generalized crusher.
        {0x2F80 | 1 << 3 | 4, mv("crusher", std::monostate{}, "G1", 2)},
        {0x2FFF, mv("crusher", std::monostate{}, "DR", 8)},
        // Not movers: doors, lifts, locked doors, exits, gaps between ranges.
        {0, std::nullopt},
        {1, std::nullopt},
        {11, std::nullopt},
        {62, std::nullopt},
        {26, std::nullopt},
        {0x2F7F, std::nullopt},
        {0x3400, std::nullopt},
        {0x3800, std::nullopt},
        {0x3C00, std::nullopt},
        {0x8000, std::nullopt},
        {-1, std::nullopt},
    };
    const doommap::Synths none;
    for (const auto& c : cases) {
        // With no synthesized movers both functions must give the same answer, including the empty
        // one.
        EXPECT_EQ(table_mover(c.special), c.mover) << "special " << c.special;
        EXPECT_EQ(mover_of(c.special, none), c.mover) << "special " << c.special;
    }
}

// Every value of the generalized fields that give a mover its step and
// speed: staircases by (special >> 6) & 3 and (special >> 3) & 3, floors,
// ceilings and crushers by (special >> 3) & 3.
TEST(Movers, GeneralizedStepAndSpeedFields) {
    // Indexed by the two-bit step field. Stairs have their own speed list below, so the same speed
    // bits mean 0.25 for stairs but 1 for the other movers.
    const int64_t stair_steps[4] = {4, 8, 16, 24};
    const double stair_speeds[4] = {0.25, 0.5, 2, 4};
    const double speeds[4] = {1, 2, 4, 8};
    for (int64_t step = 0; step < 4; ++step) {
        for (int64_t speed = 0; speed < 4; ++speed) {
            for (bool up : {false, true}) {
                // Shifts bind tighter than |, so no brackets are needed. Step 2 and speed 1 going
                // up give 0x3189: a rise of 16 at speed 0.5. The final 1 is trigger WR.
                const int64_t special = 0x3000 | (up ? 0x100 : 0) | step << 6 | speed << 3 | 1;
                // The table holds only sizes; downward stairs carry the same step with a minus
                // sign.
                const int64_t h = up ? stair_steps[step] : -stair_steps[step];
                EXPECT_EQ(table_mover(special), mv("stairs", h, "WR", stair_speeds[speed])) << special;
            }
        }
    }
    for (int64_t speed = 0; speed < 4; ++speed) {
        // Direction and target bits are zero here, which means "hnf" for a floor and "hnc" for a
        // ceiling. Only the speed and trigger S1 are set.
        EXPECT_EQ(table_mover(0x6000 | speed << 3 | 2), mv("floor", "hnf", "S1", speeds[speed])) << speed;
        EXPECT_EQ(table_mover(0x4000 | speed << 3 | 2), mv("ceiling", "hnc", "S1", speeds[speed])) << speed;
        EXPECT_EQ(table_mover(0x2F80 | speed << 3 | 2), mv("crusher", std::monostate{}, "S1", speeds[speed]))
            << speed;
    }
}

TEST(Movers, SynthesizedSpecialsComeFromTheMapsTable) {
    doommap::Synths synths;
    // Numbers are handed out upwards from SYNTH_BASE in the order in which movers are added, so
    // the calls must stay in this order.
    EXPECT_EQ(synths.mover("floor", "-24", "WR", 2.0), SYNTH_BASE);
    EXPECT_EQ(synths.mover("ceiling", "lnc", "S1", 0.5), SYNTH_BASE + 1);
    EXPECT_EQ(mover_of(SYNTH_BASE, synths), mv("floor", "-24", "WR", 2.0));
    EXPECT_EQ(mover_of(SYNTH_BASE + 1, synths), mv("ceiling", "lnc", "S1", 0.5));
    // One past the last number given out and one before the first must both find nothing, so the
    // lookup is bounded at both ends.
    EXPECT_EQ(mover_of(SYNTH_BASE + 2, synths), std::nullopt);
    EXPECT_EQ(mover_of(SYNTH_BASE - 1, synths), std::nullopt);
    // table_mover() does not get the map's list and so cannot know these numbers; code that may
    // meet a synthesized special has to ask mover_of().
    EXPECT_EQ(table_mover(SYNTH_BASE), std::nullopt);
    // A table special is never shadowed by the synthesized list.
    EXPECT_EQ(mover_of(23, synths), mv("floor", "lnf", "S1", 1));
}

TEST(Movers, LockDoorLiftAndTeleportTables) {
    struct LockCase {
        int64_t special;
        const char* colour;
        const char* trigger;
    };
    // Every row of Doom's locked doors: a swapped colour or trigger opens a
    // door with the wrong key.
    const LockCase locks[] = {
        {26, "blue", "DR"}, {27, "yellow", "DR"}, {28, "red", "DR"},     {32, "blue", "D1"},
        {33, "red", "D1"},  {34, "yellow", "D1"}, {99, "blue", "SR"},    {133, "blue", "S1"},
        {134, "red", "SR"}, {135, "red", "S1"},   {136, "yellow", "SR"}, {137, "yellow", "S1"},
    };
    for (const auto& c : locks) {
        auto l = locked_special(c.special);
        ASSERT_TRUE(l) << c.special;
        EXPECT_EQ(l->colour, c.colour) << c.special;
        EXPECT_EQ(l->trigger, c.trigger) << c.special;
    }
    // Numbers next to or between the locked ones, among them the keyless doors 1, 29, 31 and 117,
    // must not ask for a key.
    for (int64_t special : {1, 29, 31, 100, 117, 138}) {
        EXPECT_FALSE(locked_special(special)) << special;
    }
    // The loop proves that the rows above are in the table; the equal size proves that the table
    // has no others.
    EXPECT_EQ(conv::tables::LOCKED_SPECIALS.size(), std::size(locks));
    // Generalized locked doors: colour from bits 6-8, trigger from bits 0-2.
    const char* colours[] = {"any", "red", "blue", "yellow", "red", "blue", "yellow", "all"};
    // The eight values of the lock field. Values 1 to 3 and 4 to 6 give the same three colours, so
    // two kinds of key of one colour are not told apart; 0 is any key and 7 all of them.
    for (int64_t c = 0; c < 8; ++c) {
        EXPECT_EQ(lock_name(0x3800 | c << 6 | 3), colours[c]);
    }
    // Every row of the door tables: the action a door special gives its door.
    using conv::tables::DoorAction;
    const std::pair<int64_t, DoorAction> manual[] = {
        {1, DoorAction::raise},       {26, DoorAction::raise},       {27, DoorAction::raise},
        {28, DoorAction::raise},      {117, DoorAction::raise_fast}, {31, DoorAction::open},
        {32, DoorAction::open},       {33, DoorAction::open},        {34, DoorAction::open},
        {118, DoorAction::open_fast},
    };
    const std::pair<int64_t, DoorAction> tagged[] = {
        {4, DoorAction::raise},        {29, DoorAction::raise},       {63, DoorAction::raise},
        {90, DoorAction::raise},       {105, DoorAction::raise_fast}, {108, DoorAction::raise_fast},
        {111, DoorAction::raise_fast}, {114, DoorAction::raise_fast}, {2, DoorAction::open},
        {46, DoorAction::open},        {61, DoorAction::open},        {86, DoorAction::open},
        {103, DoorAction::open},       {106, DoorAction::open_fast},  {109, DoorAction::open_fast},
        {112, DoorAction::open_fast},  {115, DoorAction::open_fast},  {99, DoorAction::open_fast},
        {133, DoorAction::open_fast},  {134, DoorAction::open_fast},  {135, DoorAction::open_fast},
        {136, DoorAction::open_fast},  {137, DoorAction::open_fast},
    };
    // Reduces a table to pairs of special and action. They are compared in order, so moving a row
    // fails as well as changing one.
    auto rows_of = [](const auto& table) {
        std::vector<std::pair<int64_t, DoorAction>> out;
        for (const auto& r : table) {
            out.emplace_back(r.special, r.action);
        }
        return out;
    };
    EXPECT_EQ(rows_of(conv::tables::MANUAL_DOORS), (std::vector(std::begin(manual), std::end(manual))));
    EXPECT_EQ(rows_of(conv::tables::TAGGED_DOORS), (std::vector(std::begin(tagged), std::end(tagged))));
    EXPECT_EQ(conv::tables::LIFT_SPECIALS, (std::array<int64_t, 8>{10, 21, 62, 88, 120, 121, 122, 123}));
    EXPECT_EQ(gen_trigger(0x3C00), "W1");
    // Only the lowest three bits count: 0x3C03 gives 3, "SR", and 0x3407 gives 7, "DR", whatever
    // range the special is from.
    EXPECT_EQ(gen_trigger(0x3C03), "SR");
    EXPECT_EQ(gen_trigger(0x3407), "DR");
    EXPECT_EQ(door_trigger(46), "GR");
    EXPECT_EQ(door_trigger(2), "W1");
    EXPECT_EQ(door_trigger(115), "SR");
    // 62 is a lift and 2 a door, and each must be unknown to the other's table.
    EXPECT_EQ(door_trigger(62), std::nullopt);
    EXPECT_EQ(lift_trigger(62), "SR");
    EXPECT_EQ(lift_trigger(10), "W1");
    EXPECT_EQ(lift_trigger(2), std::nullopt);
    EXPECT_EQ(switch_teleport(195), "SR");
    EXPECT_EQ(switch_teleport(174), "S1");
    EXPECT_EQ(switch_teleport(97), std::nullopt);
    EXPECT_EQ(conv::tables::DOOR_TRIGGERS.size(), 17u);
    EXPECT_EQ(conv::tables::LIFT_TRIGGERS.size(), 8u);
    // Shared by both loops, so a special listed both as a door and as a lift fails in the second
    // one.
    std::set<int64_t> seen;
    for (const auto& r : conv::tables::DOOR_TRIGGERS) {
        EXPECT_TRUE(seen.insert(r.special).second && TRIGGERS.count(std::string(r.trigger))) << r.special;
    }
    for (const auto& r : conv::tables::LIFT_TRIGGERS) {
        EXPECT_TRUE(seen.insert(r.special).second && TRIGGERS.count(std::string(r.trigger))) << r.special;
    }
}

// ---- things to objects ----------------------------------------------------------

namespace {

// The order matters as well as the values: item_kinds() gives a list, and the tests compare it
// entry by entry.
const ItemKinds DOOM_ITEM_KINDS = {
    {"SHOTGUN", 22},
    {"SUPERSHOTGUN", 22},
    {"CHAINGUN", 5},
    {"ROCKETLAUNCHER", 8},
    {"PLASMARIFLE", 3},
    {"BFG9000", 13},
    {"CLIP", 6},
    {"CLIPBOX", 6},
    {"SHELL", 23},
    {"SHELLBOX", 23},
    {"ROCKETAMMO", 9},
    {"ROCKETBOX", 9},
    {"CELL", 4},
    {"CELLPACK", 4},
    {"BACKPACK", 7},
    {"STIMPACK", 19},
    {"MEDIKIT", 19},
    {"BERSERK", 19},
    {"SOULSPHERE", 20},
    {"MEGASPHERE", 21},
    {"GREENARMOR", 20},
    {"BLUEARMOR", 21},
    {"INVULNERABILITYSPHERE", 11},
    {"BLURSPHERE", 10},
    {"INFRARED", 12},
    {"RADSUIT", 18},
    {"ALLMAP", 17},
};

// Classes C0 .. C{n-1}, each the child of the next; the last has `last`.
lumps::ActorClasses chain(int n, lumps::ActorClass last) {
    // With n = 3, C0 has parent C1 and C1 has parent C2, which is the class passed in. From C0 the
    // last class is therefore n - 1 steps away, the number that the depth tests count on.
    lumps::ActorClasses out;
    for (int i = 0; i + 1 < n; ++i) {
        out.push_back({"C" + std::to_string(i),
                       lumps::ActorClass{std::nullopt, "C" + std::to_string(i + 1), std::nullopt}});
    }
    out.push_back({"C" + std::to_string(n - 1), std::move(last)});
    return out;
}

} // namespace

TEST(ItemKinds, DoomItemsAlone) {
    EXPECT_EQ(item_kinds(lumps::ActorClasses{}), DOOM_ITEM_KINDS);
    // Every item name has an editor number with a kind.
    for (const auto& r : conv::tables::ITEM_NAMES) {
        EXPECT_TRUE(doom_item_kind(r.ednum)) << r.name;
    }
    // Editor number 2001 is the shotgun; 3004, a monster, has no item kind.
    EXPECT_EQ(doom_item_kind(2001), 22);
    EXPECT_EQ(doom_item_kind(5), std::nullopt); // blue keycard: a key, not an item
    EXPECT_EQ(doom_item_kind(3004), std::nullopt);
}

TEST(ItemKinds, ModClassesComeFirstAndInherit) {
    // MYGUN gets 22 through its parent's name, and ARMOURY gets 20 through its number. CLIP has
    // the shotgun's number, but its own name goes first and gives 6. BIGARMOURY's number says
    // nothing, so its parent decides. ZOMBIE and ORPHAN lead to no item, and the two LOOP classes
    // name each other, so only the depth limit ends their search.
    lumps::ActorClasses classes = {
        {"MYGUN", {std::nullopt, "SHOTGUN", std::nullopt}}, {"CLIP", {2001, std::nullopt, std::nullopt}},
        {"ARMOURY", {2018, std::nullopt, std::nullopt}},    {"ZOMBIE", {3004, std::nullopt, 20}},
        {"ORPHAN", {std::nullopt, "", std::nullopt}},       {"BIGARMOURY", {9999, "ARMOURY", std::nullopt}},
        {"LOOPA", {std::nullopt, "LOOPB", std::nullopt}},   {"LOOPB", {std::nullopt, "LOOPA", std::nullopt}},
    };
    // Classes with a kind come first, in the order they were declared, and those without are left
    // out.
    ItemKinds want = {{"MYGUN", 22}, {"CLIP", 6}, {"ARMOURY", 20}, {"BIGARMOURY", 20}};
    for (const auto& row : DOOM_ITEM_KINDS) {
        // CLIP already stands among the classes; a second entry would make the list ambiguous, so
        // the built-in row is dropped.
        if (row.first != "CLIP") {
            want.push_back(row);
        }
    }
    EXPECT_EQ(item_kinds(classes), want);
    EXPECT_EQ(item_kind("LOOPA", 0, classes), std::nullopt);
    EXPECT_EQ(item_kind("NOSUCH", 0, classes), std::nullopt);
    // The depth of 99 is far past the limit, yet the answer is found: item names are tried before
    // the depth is checked.
    EXPECT_EQ(item_kind("SHOTGUN", 99, classes), 22);
}

TEST(ItemKinds, ClassesAsTheDecorateReaderGivesThem) {
    fx::TempDir d;
    const std::string pk3 = d.at("items.pk3");
    // Covers the ways a class can get its kind in DECORATE: from a parent, from its own name, and
    // from the item it replaces. Orphan has only a number that belongs to no item.
    ASSERT_TRUE(fx::write_zip(pk3, {{"DECORATE", "actor MyGun : Shotgun {}\n"
                                                 "actor Clip 2001 {}\n"
                                                 "actor Medals replaces Medikit {}\n"
                                                 "actor Orphan 12345 {}\n"}}));
    Result<lumps::ActorClasses> classes = lumps::read_actor_classes({pk3});
    ASSERT_TRUE(classes) << classes.error();
    // A class named like a Doom item keeps its place and takes the item's kind.
    ItemKinds want = {{"MYGUN", 22}, {"CLIP", 6}, {"MEDALS", 19}};
    for (const auto& row : DOOM_ITEM_KINDS) {
        if (row.first != "CLIP") {
            want.push_back(row);
        }
    }
    EXPECT_EQ(item_kinds(*classes), want);
    EXPECT_EQ(item_kind("MEDALS", 0, *classes), 19);
    EXPECT_EQ(item_kind("ORPHAN", 0, *classes), std::nullopt);
}

TEST(ItemKinds, ParentChainsEndAfterTwentySteps) {
    // The class itself is depth 0: an ancestor 20 steps up still counts.
    EXPECT_EQ(item_kind("C0", 0, chain(21, lumps::ActorClass{2001, std::nullopt, std::nullopt})), 22);
    EXPECT_EQ(item_kind("C0", 0, chain(22, lumps::ActorClass{2001, std::nullopt, std::nullopt})),
              std::nullopt);
    // A Doom item name is reached one step further, as a name, not a class.
    EXPECT_EQ(item_kind("C0", 0, chain(21, lumps::ActorClass{std::nullopt, "MEDIKIT", std::nullopt})), 19);
    EXPECT_EQ(item_kind("C0", 0, chain(22, lumps::ActorClass{std::nullopt, "MEDIKIT", std::nullopt})),
              std::nullopt);
    // Starting at depth 1 uses up one step: from C2 the last class C21 is 19 steps away and
    // reaches depth 20, while from C1 it would be at 21.
    EXPECT_EQ(item_kind("C2", 1, chain(22, lumps::ActorClass{2001, std::nullopt, std::nullopt})), 22);
    EXPECT_EQ(item_kind("C1", 1, chain(22, lumps::ActorClass{2001, std::nullopt, std::nullopt})),
              std::nullopt);
    // A long DECORATE stays quick: every class of a 5000-deep chain.
    lumps::ActorClasses big = chain(5000, lumps::ActorClass{2001, std::nullopt, std::nullopt});
    ItemKinds got = item_kinds(big);
    // Only the 21 classes nearest the end reach the last one in time: C4979 is 4999 - 4979 = 20
    // steps away. The built-in items follow them, none dropped, because no class has an item's
    // name.
    ASSERT_EQ(got.size(), 21u + DOOM_ITEM_KINDS.size());
    EXPECT_EQ(got[0].first, "C4979");
    EXPECT_EQ(got[20].first, "C4999");
}

TEST(Scenery, RolesAndEnvironments) {
    struct RoleCase {
        int64_t type;
        const char* role;
    };
    const RoleCase roles[] = {{2028, "light"}, {70, "light"},   {2035, "barrel"}, {24, "pool"},
                              {79, "pool"},    {10, "corpse"},  {26, "corpse"},   {27, "skull"},
                              {29, "skull"},   {30, "pillar"},  {54, "pillar"},   {1, nullptr},
                              {2001, nullptr}, {3004, nullptr}, {0, nullptr}};
    for (const auto& c : roles) {
        // A null role stands for a thing that is no scenery. It is turned into nullopt first,
        // since a string view must not be made from a null pointer.
        EXPECT_EQ(tbl_s(c.type), c.role ? std::optional<std::string_view>(c.role) : std::nullopt) << c.type;
    }
    std::set<int64_t> types;
    for (const auto& r : conv::tables::SCENERY_ROLES) {
        EXPECT_TRUE(types.insert(r.type).second) << r.type;
        // No type may be both scenery and an item, so the two lookups can never claim the same
        // thing.
        EXPECT_FALSE(doom_item_kind(r.type)) << r.type;
    }
    struct Case {
        int64_t type, environment;
        std::optional<Scenery> scenery;
    };
    // Having a role does not promise an object: types 10, 24 and 27 have roles but no scenery in
    // environment 3. Environments run from 0 to 4, so 5 and -1 give nothing even for the barrel,
    // which has scenery in environment 3.
    const Case cases[] = {
        {2035, 3, Scenery{55, 0}}, {2028, 0, Scenery{14, 2}}, {10, 3, std::nullopt},
        {24, 3, std::nullopt},     {27, 3, std::nullopt},     {30, 3, Scenery{59, 0}},
        {85, 4, Scenery{40, 2}},   {79, 2, Scenery{38, 0}},   {12, 1, Scenery{4, 0}},
        {28, 4, Scenery{48, 0}},   {2035, 5, std::nullopt},   {2035, -1, std::nullopt},
        {3004, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scenery_of(c.type, c.environment), c.scenery) << c.type << " in " << c.environment;
    }
}

TEST(Facing, DoomAnglesToEngineFacings) {
    // A full turn is 512 units and runs the other way: 90 degrees is 512 - 128 = 384, and 100
    // degrees is 142.2, rounded to 142, giving 370. Angles are first reduced to one turn, so 810
    // equals 90. That also keeps the extremes from overflowing when scaled: the smallest number
    // leaves -8 degrees, which gives 11, and the largest leaves 7, which gives 512 - 10 = 502.
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 0},
        {90, 384},
        {45, 448},
        {1, 511},
        {270, 128},
        {359, 1},
        {180, 256},
        {360, 0},
        {-90, 128},
        {810, 384},
        {100, 370},
        {17, 488},
        {std::numeric_limits<int64_t>::min(), 11},
        {std::numeric_limits<int64_t>::max(), 502},
    };
    for (const auto& [angle, want] : cases) {
        EXPECT_EQ(facing(angle), want) << angle;
    }
}
