// Map kind tests of a map's lumps (record offsets, BSP nodes) and the list
// form of the built-in texture-kind tables.
#include "conv/level/steps.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#include "conv/tables.h"

using namespace conv::level;
namespace fs = std::filesystem;
using Lumps = std::vector<std::pair<std::string, std::string>>;

namespace {

// The lumps of one map of a WAD file (the map-data lumps after its marker),
// read with a minimal directory reader of the test's own.
Lumps map_lumps(const std::string& wad, const std::string& map) {
    // A file that cannot be opened leaves d empty, so the size check below turns a missing WAD
    // into an empty lump list instead of an error.
    std::ifstream in(wad, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string d = ss.str();
    // Reads a little-endian 32-bit number. Each char goes through unsigned char first, because a
    // signed char of 0x80 or more would be sign-extended and set the upper bits of the result.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(d[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(d[at + 3])) << 24;
    };
    // These names decide where a map ends: the first directory entry after the marker whose name
    // is not in the set closes the map. The GL_ lumps that a node builder adds are therefore left
    // out of the result.
    const std::set<std::string> data = {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",    "SSECTORS",
                                        "NODES",  "SECTORS",  "REJECT",   "BLOCKMAP", "BEHAVIOR"};
    Lumps out;
    // A WAD header has 12 bytes: four of signature, then the entry count at 4 and the directory
    // offset at 8.
    if (d.size() < 12) {
        return out;
    }
    uint32_t n = u32(4), dir = u32(8);
    bool in_map = false;
    // A directory entry has 16 bytes: data offset at 0, data size at 4 and name at 8. The second
    // condition ends the loop at an entry that would run past the end of the file.
    for (uint32_t i = 0; i < n && dir + 16 * (i + 1) <= d.size(); ++i) {
        size_t e = dir + 16 * i;
        std::string name = d.substr(e + 8, 8);
        // Short names are padded with zero bytes and cut at the first one. A full eight-letter
        // name such as SSECTORS has no zero byte, so find gives npos and substr keeps all of it.
        name = name.substr(0, name.find('\0'));
        if (in_map && data.count(name) == 0) {
            break;
        }
        if (in_map) {
            out.emplace_back(name, d.substr(u32(e), u32(e + 4)));
        }
        // Set after the entry has been handled, so the marker itself is not stored and collecting
        // starts with the entry behind it.
        in_map = in_map || name == map;
    }
    return out;
}

} // namespace

TEST(Kinds, RecordOffsets) {
    struct Row {
        size_t size, length;
        std::vector<size_t> want;
    };
    // An offset is listed for each whole record that fits, and a remainder is dropped: length 11
    // with size 4 gives 0 and 4, and the last 3 bytes have no entry. Record size 0 must give an
    // empty list rather than a division by zero.
    const Row rows[] = {
        {4, 0, {}},   {4, 3, {}},        {4, 4, {0}}, {4, 11, {0, 4}}, {10, 30, {0, 10, 20}},
        {26, 25, {}}, {14, 29, {0, 14}}, {0, 5, {}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(classic_map(r.size, r.length), r.want) << r.size << " " << r.length;
    }
    EXPECT_EQ(classic_map(1, 100000).size(), 100000u);
}

TEST(Kinds, HasNodesByLumps) {
    // The explicit length is needed because the data holds zero bytes; without it the string would
    // end after the first byte.
    const std::string standard("\x10\x00\x20\x00\x30\x00", 6);
    struct Row {
        Lumps lumps;
        bool want;
    };
    // A subsector record has 4 bytes, and with empty NODES the answer depends on how many whole
    // ones there are. 4 and 7 bytes both hold one record and give true; 8 bytes hold two and 3
    // bytes hold none, which give false. With standard NODES, one subsector record is enough.
    std::vector<Row> rows = {
        {{}, false},
        {{{"SSECTORS", "abcd"}}, false},
        // One subsector has no node: a node builder leaves NODES empty.
        {{{"NODES", ""}, {"SSECTORS", "abcd"}}, true},
        {{{"NODES", ""}, {"SSECTORS", "abcdefg"}}, true},
        {{{"NODES", ""}, {"SSECTORS", "abcdefgh"}}, false},
        {{{"NODES", ""}, {"SSECTORS", "abc"}}, false},
        {{{"NODES", ""}, {"SSECTORS", ""}}, false},
        {{{"NODES", ""}}, false},
        {{{"NODES", standard}, {"SSECTORS", "abcd"}}, true},
        {{{"SSECTORS", "abcd"}, {"NODES", standard}}, true},
        {{{"NODES", standard}}, false},
        {{{"NODES", standard}, {"SSECTORS", ""}}, false},
        // Only the first lump of each name counts.
        {{{"NODES", ""}, {"NODES", "XNOD"}}, false},
        {{{"NODES", standard}, {"SSECTORS", ""}, {"SSECTORS", "abcd"}}, false},
        // Signatures are compared byte for byte; a short lump has none.
        {{{"NODES", "xnod"}}, false},
        {{{"NODES", "XNO"}}, false},
        {{{"NODES", "XNOX"}}, false},
        {{{"nodes", "XNOD"}}, false},
    };
    // A known signature at the start of NODES is enough by itself: the first row has no SSECTORS
    // lump and the second an empty one, which would make standard nodes count as missing.
    for (const char* sig : {"XNOD", "ZNOD", "XGLN", "XGL2", "XGL3", "ZGLN", "ZGL2", "ZGL3"}) {
        rows.push_back({{{"NODES", std::string(sig) + "\x01\x02"}}, true});
        rows.push_back({{{"NODES", sig}, {"SSECTORS", ""}}, true});
    }
    for (const Row& r : rows) {
        // Names the lumps in the failure message, with four bytes of each so that a signature can
        // be read there.
        std::string what;
        for (const auto& [n, b] : r.lumps) {
            what += n + "(" + b.substr(0, 4) + ") ";
        }
        EXPECT_EQ(has_nodes(r.lumps), r.want) << what;
    }
}

TEST(Kinds, HasNodesOnRebuiltFreedoomMaps) {
    const std::string iwad = "/usr/share/games/doom/freedoom2.wad";
    if (!fs::exists(iwad)) {
        GTEST_SKIP() << "freedoom2.wad is not installed (Debian package freedoom)";
    }
    // The shell returns a nonzero status when the program is not found, so a machine without it
    // skips the test instead of failing.
    if (std::system("zdbsp --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "zdbsp is not installed";
    }
    Lumps plain = map_lumps(iwad, "MAP01");
    // has_nodes gives false for an empty list too, so this separates a map that was not found from
    // a wrong answer.
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(has_nodes(plain));

    std::string tmpl = (fs::temp_directory_path() / "zev-nodes-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why tmpl is a modifiable string and is passed
    // by data().
    fs::path dir = mkdtemp(tmpl.data());
    struct Row {
        const char* options;
        bool want; // what the node lumps of that form give
    };
    const Row rows[] = {
        {"", true},       // standard NODES and SSECTORS
        {"-X", true},     // XNOD in NODES, SSECTORS empty
        {"-z", true},     // ZNOD in NODES
        {"-g", true},     // standard nodes next to GL_ lumps
        {"-g -X", true},  // XNOD, with the GL nodes in SSECTORS
        {"-x", false},    // GL nodes only: NODES and SSECTORS empty
        {"-x -X", false}, // XGLN in SSECTORS, NODES empty
        {"-x -z", false}, // ZGLN in SSECTORS, NODES empty
    };
    for (const Row& r : rows) {
        fs::path out = dir / "out.wad";
        std::string cmd = "zdbsp -t -m MAP01 " + std::string(r.options) + " -o '" + out.string() + "' " +
                          iwad + " >/dev/null 2>&1";
        // Every row writes to the same out.wad. Going on after a failed run would test the file
        // left by the previous row.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        Lumps lumps = map_lumps(out.string(), "MAP01");
        ASSERT_FALSE(lumps.empty()) << r.options;
        EXPECT_EQ(has_nodes(lumps), r.want) << r.options;
    }
    fs::remove_all(dir);
}

TEST(Kinds, BuiltInTablesInListForm) {
    namespace t = conv::tables;
    TexKinds inf = tex_kinds_of(t::INFINITY_KINDS);
    TexKinds m2 = tex_kinds_of(t::MARATHON2_KINDS);
    TexKinds m1 = tex_kinds_of(t::MARATHON_KINDS);
    // Both helpers keep list order, so the comparisons below check the order of collections and
    // kinds as well as their presence.
    auto collections = [](const TexKinds& k) {
        std::vector<int64_t> out;
        for (const auto& [c, kinds] : k) {
            out.push_back(c);
        }
        return out;
    };
    auto names = [](const TexKindList& l) {
        std::vector<std::string> out;
        for (const auto& [n, shapes] : l) {
            out.push_back(n);
        }
        return out;
    };
    EXPECT_EQ(collections(inf), (std::vector<int64_t>{17, 18, 19, 20, 21}));
    EXPECT_EQ(collections(m2), (std::vector<int64_t>{17, 18, 19, 21}));
    EXPECT_EQ(collections(m1), (std::vector<int64_t>{17, 18, 19}));
    // The position in this list is the second index in the spot checks below: 0 is switch, 3
    // liquid, 5 floor, and 7 is sky where it exists.
    const std::vector<std::string> seven = {"switch", "door", "light", "liquid", "wall", "floor", "ceiling"};
    std::vector<std::string> eight = seven;
    eight.push_back("sky");
    for (const TexKinds* k : {&inf, &m2}) {
        for (const auto& [c, kinds] : *k) {
            EXPECT_EQ(names(kinds), seven) << c;
        }
    }
    EXPECT_EQ(names(m1[0].second), eight);
    EXPECT_EQ(names(m1[1].second), eight);
    EXPECT_EQ(names(m1[2].second), seven);
    // Spot checks of rows against the published table, in list order.
    EXPECT_EQ(inf[3].second[4].second,
              (std::vector<int64_t>{5, 6, 7, 8, 10, 11, 12, 14, 16, 19, 20, 21, 25, 28, 30, 31}));
    EXPECT_EQ(inf[0].second[5].second, (std::vector<int64_t>{5, 13, 17, 28, 7}));
    // The first index is a position, not a collection number. This table has no collection 20, so
    // position 3 is collection 21 here but 20 in inf.
    EXPECT_EQ(m2[3].second[1].second, (std::vector<int64_t>{7, 15, 23, 26}));
    EXPECT_EQ(m2[1].second[5].second, (std::vector<int64_t>{14, 16, 19, 20, 23, 28, 17}));
    // A kind without shapes keeps its place with an empty list, so the positions of the later
    // kinds do not shift.
    EXPECT_TRUE(m1[0].second[3].second.empty());
    EXPECT_TRUE(m1[1].second[3].second.empty());
    EXPECT_EQ(m1[0].second[7].second, (std::vector<int64_t>{24}));
    EXPECT_EQ(m1[2].second[0].second, (std::vector<int64_t>{16, 15, 24}));
}

TEST(Kinds, TableValuesReadByTheIntegerRule) {
    using conv::val::Dict;
    using conv::val::List;
    using conv::val::V;
    // Numbers are cut toward zero and booleans count as 1 and 0: 17.9 becomes 17, 2.5 becomes 2,
    // -0.5 becomes 0 and false becomes collection 0. The keys 17, 0, -4 are unsorted to show that
    // the dict's order is kept.
    V table(Dict{{V(17.9), V(Dict{{V("wall"), V(List{V(true), V(2.5), V(-3)})}})},
                 {V(false), V(Dict{})},
                 {V(int64_t{-4}), V(Dict{{V("a"), V(List{})}, {V("b"), V(List{V(-0.5)})}})}});
    EXPECT_EQ(tex_kinds_of(table),
              (TexKinds{{17, {{"wall", {1, 2, -3}}}}, {0, {}}, {-4, {{"a", {}}, {"b", {0}}}}}));
    EXPECT_TRUE(tex_kinds_of(V(Dict{})).empty());
}

TEST(KindsDeath, WrongShapesStopTheRun) {
    using conv::val::Dict;
    using conv::val::List;
    using conv::val::V;
    // EXPECT_EXIT runs the call in a child process and matches its error output against a regular
    // expression, hence the escaped brackets. The rows go from the outermost level inward, and an
    // empty list is not taken for an empty dict.
    EXPECT_EXIT(tex_kinds_of(V(List{})), testing::ExitedWithCode(101), "not a dict: L\\(\\[\\]\\)");
    // Text is not parsed as a number, although floats and booleans are accepted in the same place.
    EXPECT_EXIT(tex_kinds_of(V(Dict{{V("17"), V(Dict{})}})), testing::ExitedWithCode(101),
                "not an int: S\\(\"17\"\\)");
    EXPECT_EXIT(tex_kinds_of(V(Dict{{V(17), V(5)}})), testing::ExitedWithCode(101), "not a dict: I\\(5\\)");
    EXPECT_EXIT(tex_kinds_of(V(Dict{{V(17), V(Dict{{V(1), V(List{})}})}})), testing::ExitedWithCode(101),
                "not a str: I\\(1\\)");
    EXPECT_EXIT(tex_kinds_of(V(Dict{{V(17), V(Dict{{V("w"), V("x")}})}})), testing::ExitedWithCode(101),
                "not a list: S\\(\"x\"\\)");
    EXPECT_EXIT(tex_kinds_of(V(Dict{{V(17), V(Dict{{V("w"), V(List{V("1")})}})}})),
                testing::ExitedWithCode(101), "not an int: S\\(\"1\"\\)");
}
