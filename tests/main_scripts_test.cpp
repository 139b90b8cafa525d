// Script gathering: libraries from WAD lumps, PK3 entries and resource
// archives, breadth-first loading that ends on cycles, the two failure kinds,
// LANGUAGE/MAPINFO/CVARINFO merged first-wins, MAPINFO facts, script
// pictures, and the level order and exits that follow MAPINFO in a run.
#include "conv/main.h"

#include <gtest/gtest.h>
#include <set>

#include "fixture_paths.h"
#include "acs_fixture.h"
#include "conv/main/run.h"
#include "conv/py.h"
#include "doom_fixtures.h"
#include "mapfile_reader.h"

using namespace conv::main;
using conv::acs::Module;

namespace {

using Maps = std::vector<std::pair<std::string, M>>;

// Builds a byte string for test images. Integers go out least significant byte first and each call
// returns the builder, so `u32(0x1234)` appends 34 12 00 00. Bits above the requested width are
// dropped without an error.
struct Bytes {
    std::string b;
    Bytes& u8(int64_t v) {
        b.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    Bytes& u16(int64_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(int64_t v) { return u16(v).u16(v >> 16); }
    Bytes& raw(std::string_view s) {
        b += s;
        return *this;
    }
};

// The size field counts the payload alone, not the 8 bytes of id and size before it, and no
// padding follows. `chunk("MINI", "abc")` is therefore 11 bytes long with a size of 3.
std::string chunk(std::string_view id, const std::string& data) {
    return Bytes().raw(id).u32(static_cast<int64_t>(data.size())).raw(data).b;
}

// A chunked module with one string per entry of `strings` and a LOAD chunk
// naming `loads`.
std::string module(const std::vector<std::string>& loads, const std::vector<std::string>& strings = {}) {
    // Each name needs its own terminating zero byte, which is added as a one-character string
    // because appending the literal "\0" would append nothing. With no loads the chunk is still
    // written, with an empty payload.
    std::string load;
    for (const std::string& l : loads) {
        load += l + std::string(1, '\0');
    }
    Bytes strl;
    // The payload opens with three words, the string count in the middle, followed by one offset
    // per string and then the text.
    strl.u32(0).u32(static_cast<int64_t>(strings.size())).u32(0);
    // Offsets count from the start of the STRL payload, so the first string sits right after the
    // 12 header bytes and the table. For {"title", "other"} that gives 12 + 8 = 20, and the second
    // offset is 20 + 5 + 1 = 26. The extra 1 is the terminating zero written in the loop below,
    // and the two loops must agree on it.
    size_t off = 12 + 4 * strings.size();
    for (const std::string& s : strings) {
        strl.u32(static_cast<int64_t>(off));
        off += s.size() + 1;
    }
    for (const std::string& s : strings) {
        strl.raw(s).u8(0);
    }
    Bytes m;
    // The chunks start at byte 12: 4 bytes of tag, 4 for this offset and the 4 bytes of code. The
    // offset has to change if more is put before the first chunk.
    m.raw("ACSE").u32(12).u32(0); // 4 bytes of code
    m.raw(chunk("LOAD", load)).raw(chunk("STRL", strl.b));
    return m.b;
}

M map_with_behavior(const std::string& behavior) {
    M m;
    m.lumps.set("BEHAVIOR", behavior);
    return m;
}

// An empty file counts as absent, so a caller has a single case to test before it gives up with
// FIXTURE_MISSING. The path is relative to the directory the tests run in.
std::optional<std::string> acs_file(const std::string& name) {
    std::string b = fx::read_file("../shared/fixtures/acs/" + name);
    if (b.empty()) {
        return std::nullopt;
    }
    return b;
}

// Every lump of a WAD image, in directory order.
std::vector<std::pair<std::string, std::string>> wad_lumps(const std::string& wad) {
    std::vector<std::pair<std::string, std::string>> out;
    // The WAD header holds the lump count at byte 4 and the directory offset at byte 8. Each
    // 16-byte directory entry is data offset, data size and an 8-byte name.
    uint32_t count = acs_fixture::le32(wad, 4);
    uint32_t dir = acs_fixture::le32(wad, 8);
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = dir + 16 * i;
        std::string n = wad.substr(at + 8, 8);
        // Short names are padded with zero bytes and get cut at the first one. A name that fills
        // all 8 bytes has none, so `find` returns npos and `substr` keeps the whole name.
        out.emplace_back(n.substr(0, n.find('\0')),
                         wad.substr(acs_fixture::le32(wad, at), acs_fixture::le32(wad, at + 4)));
    }
    return out;
}

// The map lumps of a room WAD renamed to `name`, with `behavior` as its
// BEHAVIOR lump.
std::vector<std::pair<std::string, std::string>> room_map(const std::string& room, const std::string& name,
                                                          const std::optional<std::string>& behavior = {}) {
    std::vector<std::pair<std::string, std::string>> out;
    // The pair is taken by value, so renaming the map or swapping its BEHAVIOR changes only this
    // copy before it is appended. Lump order is kept, which matters because a map's lumps are
    // found by following its marker.
    for (auto [n, b] : wad_lumps(room)) {
        if (n == "MAP01") {
            n = name;
        } else if (n == "BEHAVIOR" && behavior) {
            b = *behavior;
        } else if (n == "A_START" || n == "A_END" || n == "MYLIB" || n == "LANGUAGE") {
            // The embedded library, its markers and LANGUAGE are left out, so a test that needs
            // the library has to supply it from somewhere else.
            continue;
        }
        out.emplace_back(n, b);
    }
    return out;
}

// Absent modules and an empty list both come out as an empty result. Tests that care about the
// difference check the optional itself.
std::vector<std::string> names_of(const std::optional<std::vector<Module>>& mods) {
    std::vector<std::string> out;
    if (mods) {
        for (const Module& m : *mods) {
            out.push_back(m.name);
        }
    }
    return out;
}

struct Gathered {
    ScriptData data;
    std::string out, err;
};

// Runs `attach_acs` with both output streams captured. It fills in `maps` in place, while the
// merged text data comes back in the result. `inputs` lists the converted file first and then the
// resources, and an empty `names` selects every map.
Gathered gather(Maps& maps, const std::vector<std::string>& inputs,
                const std::vector<std::string>& names = {}) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Gathered g;
    g.data = attach_acs(maps, names, inputs);
    // Text still held in the stdio buffer has to reach the redirected stream before the capture is
    // read and ended.
    std::fflush(stdout);
    g.out = testing::internal::GetCapturedStdout();
    g.err = testing::internal::GetCapturedStderr();
    return g;
}

// A failed load is recorded as a test failure and yields an empty list, and the test carries on.
// Callers that index the result should check its size first.
Maps load(const std::string& path) {
    doommap::Synths synths = doommap::Synths::make({});
    Result<Maps> maps = load_maps(path, synths);
    EXPECT_TRUE(maps) << maps.error();
    return maps ? std::move(*maps) : Maps{};
}

// The reference points into the vector, so it is good only until `maps` grows or is destroyed. An
// unknown name goes to `fatal`, which must not return because nothing follows it.
M& map_named(Maps& maps, const std::string& name) {
    for (auto& [n, m] : maps) {
        if (n == name) {
            return m;
        }
    }
    fatal("no map " + name);
}

// Strings are put in quotes so that the text '3' and the number 3 stay distinct in the expected
// lists.
std::string cval(const conv::lua::CvarValue& v) {
    return std::holds_alternative<std::string>(v) ? "'" + std::get<std::string>(v) + "'"
                                                  : conv::py::itos(std::get<int64_t>(v));
}

} // namespace

// ---- libraries ---------------------------------------------------------------------

TEST(AttachAcs, LibrariesLoadBreadthFirstOnceEach) {
    fx::TempDir d;
    // BEHAVIOR loads A, B, a again (names ignore case), a missing name and F;
    // A loads C and itself; B loads A; C loads B.
    std::string wad = fx::wad_image(
        {{"A", module({"C", "A"})}, {"B", module({"A"})}, {"C", module({"b"})}, {"F", module({})}});
    std::string in = d.file("libs.wad", wad);
    Maps maps;
    // The names are queued level by level: A, B and F come from the map itself, and C is added
    // only once A's own list is read. Going depth first would give MAP01, A, C, B, F instead. The
    // second "a", A's reference to itself and C's "b" all hit names already taken, which is what
    // ends the cycles.
    maps.emplace_back("MAP01", map_with_behavior(module({"A", "B", "a", "missing", "F"})));
    Gathered g = gather(maps, {in});
    EXPECT_EQ(names_of(maps[0].second.modules), (std::vector<std::string>{"MAP01", "A", "B", "F", "C"}));
    // The library called "missing" is passed over without a message, and the ones after it still
    // load.
    EXPECT_EQ(g.out, "");
}

TEST(AttachAcs, FailuresOfMapsAndLibraries) {
    fx::TempDir d;
    std::string pk3 = d.at("libs.pk3");
    // The tag is right and the chunks start at byte 8, directly after the header, but MINI carries
    // 3 bytes where the reader takes a 4-byte word. This makes it a module that is recognised and
    // then runs out of data, unlike the text file and the empty one.
    std::string shorty = Bytes().raw("ACSE").u32(8).raw(chunk("MINI", "abc")).b;
    ASSERT_TRUE(fx::write_zip(pk3, {{"acs/notacs.o", "this is text"},
                                    {"acs/empty.o", ""},
                                    {"acs/sub/deep.o", module({})},
                                    {"acs/short.o", shorty},
                                    {"acs/", ""}}));
    Maps maps;
    maps.emplace_back("VALUE", map_with_behavior(module({"notacs", "empty", "deep"})));
    maps.emplace_back("SHORT", map_with_behavior(module({"deep", "short"})));
    // The length is given because the literal contains zero bytes and would otherwise stop after
    // "ACS". The word after the tag is 0x40, so reading 4 bytes at offset 64 needs 68 bytes while
    // only 8 are present, which are the numbers in the expected message.
    maps.emplace_back("BAD", map_with_behavior(std::string("ACS\0\x40\0\0\0", 8)));
    maps.emplace_back("EMPTY", map_with_behavior(""));
    maps.emplace_back("TEXT", map_with_behavior("AC"));
    maps.emplace_back("NONE", M{});
    Gathered g = gather(maps, {pk3});
    // Not ACS or empty: skipped silently; nested entries count by their last name.
    EXPECT_EQ(names_of(maps[0].second.modules), (std::vector<std::string>{"VALUE", "deep"}));
    // A short read drops every module of the map.
    EXPECT_FALSE(maps[1].second.modules);
    EXPECT_FALSE(maps[2].second.modules);
    EXPECT_FALSE(maps[3].second.modules);
    EXPECT_FALSE(maps[4].second.modules);
    EXPECT_FALSE(maps[5].second.modules);
    // Only the two maps whose data starts as ACS and then runs short print a line. An empty
    // BEHAVIOR, one too short to hold the tag and a map with no BEHAVIOR stay silent. SHORT loses
    // its own module and "deep" as well, although both can be read.
    EXPECT_EQ(g.out,
              "SHORT: scripts not read (unpack_from requires a buffer of at least 4 bytes (3 available))\n"
              "BAD: scripts not read (unpack_from requires a buffer of at least 68 bytes (8 available))\n");
}

TEST(AttachAcs, RoomWadsAndTheirLibrary) {
    std::optional<std::string> acse = acs_file("room-acse.wad");
    std::optional<std::string> acs0 = acs_file("room-acs0.wad");
    if (!acse || !acs0) {
        FIXTURE_MISSING("../shared/fixtures/acs/room-acse.wad or room-acs0.wad");
    }
    // room-acse links its library by name: lump MYLIB between A_START and A_END.
    Maps maps = load("../shared/fixtures/acs/room-acse.wad");
    Gathered g = gather(maps, {"../shared/fixtures/acs/room-acse.wad"});
    ASSERT_EQ(maps.size(), 1u);
    M& m = maps[0].second;
    // The lump is called MYLIB but the module is listed as "mylib": lookup ignores case, and the
    // name does not take the lump's spelling.
    EXPECT_EQ(names_of(m.modules), (std::vector<std::string>{"MAP01", "mylib"}));
    EXPECT_EQ((*m.modules)[0].format, "enhanced");
    EXPECT_EQ((*m.modules)[1].mexp, (std::vector<std::string>{"libtable", "libcount"}));
    EXPECT_EQ(m.levelnum, 1);
    ASSERT_EQ(g.data.language.size(), 2u);
    EXPECT_EQ(g.data.language[0].first, "ZEVA_GREETING");
    EXPECT_EQ(g.data.language[0].second, "Greetings from set A");
    EXPECT_EQ(g.data.language[1].first, "ZEVB_FAREWELL");
    Maps old = load("../shared/fixtures/acs/room-acs0.wad");
    gather(old, {"../shared/fixtures/acs/room-acs0.wad"});
    // The old format map stands alone in its list, with no library after it.
    EXPECT_EQ(names_of(old[0].second.modules), (std::vector<std::string>{"MAP01"}));
    EXPECT_EQ((*old[0].second.modules)[0].format, "old");
}

TEST(AttachAcs, LibraryFromAnotherEntryAndFromAResourceArchive) {
    std::optional<std::string> room = acs_file("room-acse.wad");
    std::optional<std::string> lib = acs_file("mylib-acse.o");
    std::optional<std::string> libc = acs_file("mylib-acsec.o");
    if (!room || !lib || !libc) {
        FIXTURE_MISSING("../shared/fixtures/acs/ (room-acse.wad, mylib-acse.o, mylib-acsec.o)");
    }
    fx::TempDir d;
    // The map's inner WAD holds no library; the archive has it under acs/.
    std::string inner = fx::wad_image(room_map(*room, "MAP01"));
    std::string with_lib = d.at("with.pk3");
    ASSERT_TRUE(fx::write_zip(with_lib, {{"maps/MAP01.wad", inner}, {"acs/MyLib.o", *lib}}));
    std::string bare = d.at("bare.pk3");
    ASSERT_TRUE(fx::write_zip(bare, {{"maps/MAP01.wad", inner}}));
    std::string res_pk3 = d.at("res.pk3");
    ASSERT_TRUE(fx::write_zip(res_pk3, {{"acs/mylib.o", *libc}}));
    std::string res_wad = d.file("res.wad", fx::wad_image({{"MYLIB", *lib}}));
    // The two library files report different formats, "enhanced" for mylib-acse.o and "little" for
    // mylib-acsec.o. The format column therefore tells which copy was picked when several are on
    // offer.
    struct Row {
        const char* what;
        std::string input;
        std::vector<std::string> resources;
        std::string format; // of the library loaded, empty for none
    };
    const Row rows[] = {
        {"another entry of the input", with_lib, {}, "enhanced"},
        {"a resource PK3", bare, {res_pk3}, "little"},
        {"a resource WAD", bare, {res_wad}, "enhanced"},
        {"the input's copy wins over a resource's", with_lib, {res_pk3}, "enhanced"},
        {"the first resource wins", bare, {res_wad, res_pk3}, "enhanced"},
        {"no library anywhere", bare, {}, ""},
    };
    for (const Row& r : rows) {
        Maps maps = load(r.input);
        std::vector<std::string> inputs{r.input};
        // Resources follow the input in their given order, and that order decides which copy of a
        // library wins.
        inputs.insert(inputs.end(), r.resources.begin(), r.resources.end());
        gather(maps, inputs);
        ASSERT_EQ(maps.size(), 1u) << r.what;
        const auto& mods = maps[0].second.modules;
        ASSERT_TRUE(mods) << r.what;
        // A library found nowhere costs only itself: the map still has modules, and the single one
        // left is its own.
        if (r.format.empty()) {
            EXPECT_EQ(mods->size(), 1u) << r.what;
            continue;
        }
        ASSERT_EQ(mods->size(), 2u) << r.what;
        EXPECT_EQ((*mods)[1].name, "mylib") << r.what;
        EXPECT_EQ((*mods)[1].format, r.format) << r.what;
    }
}

TEST(AttachAcs, OnlyRequestedMapsGetModules) {
    std::optional<std::string> room = acs_file("room-acs0.wad");
    if (!room) {
        FIXTURE_MISSING("../shared/fixtures/acs/room-acs0.wad");
    }
    fx::TempDir d;
    std::vector<std::pair<std::string, std::string>> lumps = room_map(*room, "MAP01");
    // The same room is used twice under two marker names, so both maps carry a readable BEHAVIOR.
    // If MAP01 ends up without modules, that can only come from the name filter.
    auto second = room_map(*room, "MAP02");
    lumps.insert(lumps.end(), second.begin(), second.end());
    lumps.emplace_back("MAPINFO", "map MAP01 \"One\" { next = MAP02 }\nmap MAP02 \"Two\" { }\n");
    std::string in = d.file("two.wad", fx::wad_image(lumps));
    Maps maps = load(in);
    // The filter limits script loading alone. MAPINFO facts are still applied to MAP01, as the
    // next checks show.
    gather(maps, {in}, {"MAP02"});
    EXPECT_FALSE(map_named(maps, "MAP01").modules);
    EXPECT_EQ(map_named(maps, "MAP01").next, "MAP02"); // facts for every map
    EXPECT_EQ(map_named(maps, "MAP01").title, "One");
    EXPECT_EQ(names_of(map_named(maps, "MAP02").modules), (std::vector<std::string>{"MAP02"}));
}

// ---- text lumps and pictures -----------------------------------------------------

TEST(AttachAcs, TextLumpsMergeFirstWinsAcrossInputs) {
    fx::TempDir d;
    std::string pk3 = d.at("mod.pk3");
    // A text lump counts only at the top level of the archive, whatever its case or extension.
    // "maps/LANGUAGE" sits in a folder, and "language.fr/x" has the word only in its folder name,
    // so keys C and D must not appear. Libraries differ here, since those are accepted from nested
    // folders.
    ASSERT_TRUE(
        fx::write_zip(pk3, {{"LANGUAGE.txt", "[enu]\nA = \"pk3 a\";\nB = \"pk3 b\";\n"},
                            {"maps/LANGUAGE", "C = \"nested\";"},
                            {"language.fr/x", "D = \"nested too\";"},
                            {"cvarinfo.txt", "server int speed = 3; bool fast = true;"},
                            {"MAPINFO.lmp", "map MAP01 \"First\" { next = MAP05 }"},
                            {"zmapinfo.txt", "map MAP01 \"Later\" { next = MAP09 secretnext = MAP07 }"}}));
    std::string wad =
        d.file("res.wad", fx::wad_image({{"LANGUAGE", "A = \"wad a\"; E = \"wad e\";"},
                                         {"CVARINFO", "int speed = 9; string name = \"n\";"},
                                         {"ZMAPINFO", "map MAP02 lookup \"E\" { levelnum = 42 }"}}));
    Maps maps;
    maps.emplace_back("MAP01", M{});
    maps.emplace_back("MAP02", M{});
    // The first input does not exist. It is skipped without a message, and the empty `err` at the
    // end of the test confirms that.
    Gathered g = gather(maps, {d.at("missing.pk3"), pk3, wad});
    std::vector<std::string> lang;
    for (const auto& [k, v] : g.data.language) {
        lang.push_back(k + "=" + v);
    }
    // A is defined in both archives and keeps the text of the earlier one, while E exists only in
    // the WAD and is added after it. The result keeps the order in which keys were first seen.
    EXPECT_EQ(lang, (std::vector<std::string>{"A=pk3 a", "B=pk3 b", "E=wad e"}));
    std::vector<std::string> cvars;
    for (const auto& [k, v] : g.data.cvars) {
        cvars.push_back(k + "=" + cval(v));
    }
    // The same rule holds for CVARINFO: speed stays 3 although the WAD says 9. A boolean is stored
    // as an integer, so `true` shows as 1.
    EXPECT_EQ(cvars, (std::vector<std::string>{"speed=3", "fast=1", "name='n'"}));
    M& one = maps[0].second;
    // MAPINFO merges field by field, not block by block. The later lump's title and next lose to
    // those already set, but its secretnext fills a field that was still empty.
    EXPECT_EQ(one.title, "First");
    EXPECT_EQ(one.next, "MAP05");
    EXPECT_EQ(one.secretnext, "MAP07"); // a field of a later lump still counts
    M& two = maps[1].second;
    // With `lookup` the quoted word is a LANGUAGE key, so "E" becomes "wad e".
    EXPECT_EQ(two.title, "wad e");
    EXPECT_EQ(two.levelnum, 42);
    EXPECT_EQ(g.err, "");
}

TEST(AttachAcs, MapinfoFacts) {
    fx::TempDir d;
    // The doubled backslashes put a literal `\cD` or `\n` into the lump, so it is the code under
    // test that has to interpret them.
    std::string info = "map MAP01 lookup \"$HUSTR_1\" { next = \"MAP03\" }\n"
                       "map MAP02 \"$HUSTR_1\" { secretnext = MAP31 }\n"
                       "map MAP03 lookup \"CODED\" { levelnum = 12 next = EndGame1 }\n"
                       "map MAP04 lookup \"MISSING\" { }\n"
                       "map MAP05 \"  \\cDspaced\\n \" { }\n";
    std::string in = d.file("info.wad", fx::wad_image({{"MAPINFO", info},
                                                       {"LANGUAGE", "HUSTR_1 = \"Entryway\";\n"
                                                                    "CODED = \"\\cGRed\\nline\";"}}));
    Maps maps;
    for (const char* n :
         {"MAP01", "MAP02", "MAP03", "MAP04", "MAP05", "MAP07", "E2M3", "START", "MAP99999999999999999999"}) {
        maps.emplace_back(n, M{});
    }
    // MAP04 gets a title beforehand. Its lookup key is not in LANGUAGE, and a failed lookup must
    // leave an existing title alone.
    maps[3].second.title = "kept";
    gather(maps, {in});
    struct Row {
        const char* name;
        std::optional<std::string> title, next, secret;
        int64_t levelnum;
    };
    // A `$` before the key is dropped when `lookup` is present, but without `lookup` the text is
    // taken as it stands, so MAP02 keeps "$HUSTR_1". Colour codes and line breaks do not survive
    // in a title and its ends are trimmed. Map names are upper-cased, so EndGame1 becomes
    // ENDGAME1. An explicit levelnum beats the name: MAP03 gives 12, not 3. Otherwise MAPxx gives
    // its number and E2M3 gives (2 - 1) * 10 + 3 = 13. START has no number and the 20-digit one
    // does not fit in 64 bits, so both give 0.
    const Row rows[] = {
        {"MAP01", "Entryway", "MAP03", std::nullopt, 1},
        {"MAP02", "$HUSTR_1", std::nullopt, "MAP31", 2},
        {"MAP03", "Red line", "ENDGAME1", std::nullopt, 12},
        {"MAP04", "kept", std::nullopt, std::nullopt, 4},
        {"MAP05", "spaced", std::nullopt, std::nullopt, 5},
        {"MAP07", std::nullopt, std::nullopt, std::nullopt, 7},
        {"E2M3", std::nullopt, std::nullopt, std::nullopt, 13},
        {"START", std::nullopt, std::nullopt, std::nullopt, 0},
        {"MAP99999999999999999999", std::nullopt, std::nullopt, std::nullopt, 0},
    };
    for (const Row& r : rows) {
        const M& m = map_named(maps, r.name);
        EXPECT_EQ(m.title, r.title) << r.name;
        EXPECT_EQ(m.next, r.next) << r.name;
        EXPECT_EQ(m.secretnext, r.secret) << r.name;
        EXPECT_EQ(m.levelnum, r.levelnum) << r.name;
    }
}

TEST(AttachAcs, ScriptPictures) {
    fx::TempDir d;
    std::string pk3 = d.at("pics.pk3");
    // Pictures are matched by their last path part without extension, ignoring case, and only
    // below graphics/. Two entries are called "title", so the first in the archive has to win.
    ASSERT_TRUE(fx::write_zip(pk3, {{"graphics/hud/TITLE.png", "title png"},
                                    {"graphics/title.png", "second title"},
                                    {"graphics/Other.PNG", "other png"},
                                    {"graphics/unused.png", "unused"},
                                    {"graphics/a..b.png", "dots"},
                                    {"graphics/x\\y.png", "backslash"},
                                    {"sprites/SPRITE.png", "not graphics"}}));
    Maps maps;
    // The strings of a script decide which pictures its map receives. "sprite" names a file
    // outside graphics/, and no string mentions "unused", so neither is attached.
    maps.emplace_back("MAP01", map_with_behavior(module({}, {"title", "other", "a..b", "x\\y", "sprite"})));
    maps.emplace_back("MAP02", map_with_behavior(module({}, {"nothing"})));
    maps.emplace_back("MAP03", map_with_behavior(module({}, {"a..b"})));
    Gathered g = gather(maps, {pk3});
    std::vector<std::string> got;
    for (const auto& [name, bytes] : maps[0].second.pictures) {
        got.push_back(name + "=" + bytes);
    }
    // Names come back in upper case and sorted, not in the order of the script's strings.
    EXPECT_EQ(got, (std::vector<std::string>{"OTHER=other png", "TITLE=title png"}));
    EXPECT_TRUE(maps[1].second.pictures.empty());
    // MAP03 uses the same bad name as MAP01, so its picture is left out too, but the warning is
    // not printed a second time.
    EXPECT_TRUE(maps[2].second.pictures.empty());
    // Each unusable name is reported once.
    EXPECT_EQ(g.err, "script picture \"A..B\" left out: not usable as a file name\n"
                     "script picture \"X\\Y\" left out: not usable as a file name\n");
}

TEST(AttachAcs, FixtureMods) {
    // All three archives are checked before any work starts, so the test does not stop halfway
    // when one is absent.
    for (const char* f : {"light.pk3", "pda-starter-kit.pk3", "space-invaders.pk3"}) {
        if (!fx::exists(std::string("../shared/fixtures/") + f)) {
            FIXTURE_MISSING("../shared/fixtures/" << f);
        }
    }
    // light: two compact modules behind old headers, old-form LANGUAGE.
    Maps light = load("../shared/fixtures/light.pk3");
    Gathered g = gather(light, {"../shared/fixtures/light.pk3"});
    EXPECT_EQ(names_of(map_named(light, "MAP01").modules), (std::vector<std::string>{"MAP01"}));
    EXPECT_EQ((*map_named(light, "MAP01").modules)[0].format, "little");
    EXPECT_EQ((*map_named(light, "MAP02").modules)[0].format, "little");
    // Key and text must match in the same pair, so a key that is present with other text counts as
    // not found.
    auto has = [](const conv::lua::Language& l, const std::string& k, const std::string& v) {
        return std::find(l.begin(), l.end(), std::make_pair(k, v)) != l.end();
    };
    EXPECT_TRUE(has(g.data.language, "TXT_MAP02", "Underdark"));
    EXPECT_TRUE(has(g.data.language, "SKILL_NIGHTMARE", "Very Hard"));
    EXPECT_EQ(g.out, "");
    // pda-starter-kit: LANGUAGE (language.enu) and a MAPINFO title; its UDMF
    // map has no BEHAVIOR.
    Maps pda = load("../shared/fixtures/pda-starter-kit.pk3");
    Gathered p = gather(pda, {"../shared/fixtures/pda-starter-kit.pk3"});
    EXPECT_TRUE(has(p.data.language, "PDA_READER", "PDA Reader"));
    EXPECT_EQ(map_named(pda, "MAP01").title, "PDA Test Map");
    EXPECT_FALSE(map_named(pda, "MAP01").modules);
    // space-invaders: an empty BEHAVIOR gives no modules and no message.
    Maps si = load("../shared/fixtures/space-invaders.pk3");
    Gathered s = gather(si, {"../shared/fixtures/space-invaders.pk3"});
    EXPECT_EQ(map_named(si, "MAP01").title, "Space Invaders");
    EXPECT_FALSE(map_named(si, "MAP01").modules);
    EXPECT_EQ(s.out, "");
}

// ---- the run follows MAPINFO -------------------------------------------------------

namespace {

// Every lump is zero-filled and holds one record of its Doom binary format, except VERTEXES, whose
// 8 bytes make two 4-byte vertices. The map is enough to be loaded and ordered, and it has no
// BEHAVIOR.
std::vector<std::pair<std::string, std::string>> doom_map(const std::string& name) {
    return {{name, ""},
            {"THINGS", std::string(10, '\0')},
            {"LINEDEFS", std::string(14, '\0')},
            {"SIDEDEFS", std::string(30, '\0')},
            {"VERTEXES", std::string(8, '\0')},
            {"SEGS", std::string(12, '\0')},
            {"SSECTORS", std::string(4, '\0')},
            {"NODES", std::string(28, '\0')},
            {"SECTORS", std::string(26, '\0')}};
}

// Writes the normal exit, a slash and the secret exit, with "none" where no target is set.
std::string exits_text(const conv::level::Exits& e) {
    auto opt = [](const std::optional<int64_t>& v) { return v ? conv::py::itos(*v) : std::string("none"); };
    return opt(e.normal) + "/" + opt(e.secret);
}

} // namespace

TEST(AttachAcs, RunOrderAndExitsFollowMapinfo) {
    fx::TempDir d;
    std::vector<std::pair<std::string, std::string>> lumps;
    for (const char* n : {"MAP01", "MAP02", "MAP03", "MAP04"}) {
        auto l = doom_map(n);
        lumps.insert(lumps.end(), l.begin(), l.end());
    }
    // The chain runs 01, 03, 02, which differs from the lump order in the WAD. MAP04 has no block
    // of its own and is reached only through a secret exit.
    lumps.emplace_back("MAPINFO", "map MAP01 \"One\" { next = MAP03 }\n"
                                  "map MAP03 \"Three\" { next = MAP02 }\n"
                                  "map MAP02 \"Two\" { secretnext = MAP04 }\n");
    std::string in = d.file("in.wad", fx::wad_image(lumps));
    Cli cli;
    cli.input = in;
    cli.output = d.at("out.sceA");
    std::map<std::string, std::string> seen;
    // Stands in for the real conversion and stores the title and exits it was given in the level.
    // Reading the written file back then shows what the run decided. MAP04 has no title, so its
    // map name is used.
    ConvertFn fake = [&](const std::string& name, const M& m, const Shared& s) -> Result<Converted> {
        Converted c;
        c.level.name = m.title.value_or(name);
        c.level.entry_flags = 1;
        c.level.chunks.push_back({"EXIT", exits_text(s.exits.at(name))});
        c.summary = name;
        return c;
    };
    // The log check at the end expects each map's lines to follow one another in level order. The
    // variable applies to the whole process, so it is removed right after the run and before the
    // first ASSERT, which could leave the test early.
    setenv("QV_SERIAL", "1", 1);
    testing::internal::CaptureStdout();
    Result<int> rc = run_with(cli, fake);
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("QV_SERIAL");
    ASSERT_TRUE(rc) << rc.error();
    mapread::MapFile f = mapread::read_file(fx::read_file(cli.output));
    // Exit numbers are zero-based positions in the written order: One is 0, Three 1, Two 2 and
    // MAP04 3. One therefore leads to 1. Where MAPINFO names no secret target, the secret exit
    // repeats the normal one, giving "1/1".
    std::vector<std::string> got;
    for (const mapread::FileLevel& l : f.levels) {
        std::string exits;
        for (const auto& [tag, data] : l.chunks) {
            if (tag == "EXIT") {
                exits = data;
            }
        }
        got.push_back(l.name + " " + exits);
    }
    // One, Three, Two along the chain; Two's only target is secret, so its
    // normal exit ends the game (256); MAP04 goes on to MAP05, which is not
    // there.
    EXPECT_EQ(got, (std::vector<std::string>{"One 1/1", "Three 2/2", "Two 256/3", "MAP04 none/none"}));
    // Each map name appears twice because the fake conversion returns it as the summary, which is
    // printed after the "converting" line.
    EXPECT_NE(out.find("converting MAP01\nMAP01\nconverting MAP03\nMAP03\nconverting MAP02\n"),
              std::string::npos)
        << out;
}

TEST(AttachAcs, ToolConvertsInZmapinfoOrderWithTitles) {
#ifndef ZEV_BINARY
    GTEST_SKIP() << "the zev-convert binary is not built";
#else
    std::optional<std::string> room = acs_file("room-acs0.wad");
    if (!room) {
        FIXTURE_MISSING("../shared/fixtures/acs/room-acs0.wad");
    }
    fx::TempDir d;
    std::vector<std::pair<std::string, std::string>> lumps = room_map(*room, "MAP01");
    auto second = room_map(*room, "MAP02");
    lumps.insert(lumps.end(), second.begin(), second.end());
    std::string pk3 = d.at("mod.pk3");
    // The WAD stores MAP01 before MAP02, but zmapinfo.txt lists MAP02 first and chains it to
    // MAP01. The output must follow the latter, and with it the title taken through `lookup`.
    ASSERT_TRUE(fx::write_zip(pk3, {{"maps/rooms.wad", fx::wad_image(lumps)},
                                    {"zmapinfo.txt", "map MAP02 \"Second Room\" { next = MAP01 }\n"
                                                     "map MAP01 lookup \"ROOM_ONE\" { next = EndGame }\n"},
                                    {"language.enu", "[enu default]\nROOM_ONE = \"First \\cRRoom\";\n"}}));
    std::string out = d.at("out.sceA");
    // The quotes keep a path with spaces as one argument, and `2>&1` brings error output into
    // `log` so that failed checks can show it.
    std::string log = fx::capture(std::string(ZEV_BINARY) + " '" + pk3 + "' '" + out + "' 2>&1");
    mapread::MapFile f = mapread::read_file(fx::read_file(out));
    ASSERT_EQ(f.levels.size(), 2u) << log;
    EXPECT_EQ(f.levels[0].name, "Second Room");
    // There are two spaces here: the one written in LANGUAGE and one more where `\cR` stood. A
    // colour code does not simply vanish from inside a title.
    EXPECT_EQ(f.levels[1].name, "First  Room");
    EXPECT_EQ(log.find("scripts not read"), std::string::npos) << log;
#endif
}

TEST(AttachAcs, ConversionSeesModulesStringsAndCvarsUnlessNoScripts) {
    if (!acs_file("room-acse.wad")) {
        FIXTURE_MISSING("../shared/fixtures/acs/room-acse.wad");
    }
    fx::TempDir d;
    // The cvars are placed in a resource, not in the input, so their presence in the dump shows
    // that resources are gathered during a run as well.
    std::string res =
        d.file("cvars.wad", fx::wad_image({{"CVARINFO", "user int zev_level = 3;\n"
                                                        "server string zev_name = \"room\";"}}));
    for (bool no_scripts : {false, true}) {
        Cli cli;
        cli.input = "../shared/fixtures/acs/room-acse.wad";
        cli.output = d.at("out.sceA");
        cli.resources = {res};
        cli.no_scripts = no_scripts;
        std::string dump;
        ConvertFn fake = [&](const std::string& name, const M& m, const Shared& s) -> Result<Converted> {
            // The text is started afresh on each call, so it describes the last map converted.
            // That is enough here because the room WAD has a single map.
            dump = name + ":";
            // With no modules the loop walks an empty list. `value_or` returns a vector by value,
            // and the range-for keeps it alive until the loop ends.
            for (const Module& mod : m.modules.value_or(std::vector<Module>{})) {
                dump += " " + mod.name + "(" + conv::py::utos(mod.strings.size()) + " strings)";
            }
            for (const auto& [k, v] : s.script_data.language) {
                dump += " " + k;
            }
            for (const auto& [k, v] : s.script_data.cvars) {
                dump += " " + k + "=" + cval(v);
            }
            Converted c;
            c.level.name = name;
            c.level.entry_flags = 1;
            c.summary = name;
            return c;
        };
        testing::internal::CaptureStdout();
        Result<int> rc = run_with(cli, fake);
        // Ends the capture and drops the text. The run's log is of no interest here and would only
        // clutter the test output.
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(rc) << rc.error();
        // `no_scripts` removes the modules only. The LANGUAGE keys and cvars reach the conversion
        // in both cases.
        EXPECT_EQ(dump, no_scripts ? "MAP01: ZEVA_GREETING ZEVB_FAREWELL zev_level=3 zev_name='room'"
                                   : "MAP01: MAP01(6 strings) mylib(1 strings) ZEVA_GREETING ZEVB_FAREWELL "
                                     "zev_level=3 zev_name='room'");
    }
}

TEST(AttachAcs, UnreadableTextLumpIsSkippedWithOneLine) {
    fx::TempDir d;
    std::string pk3 = d.at("bad.pk3");
    std::string lang;
    // The lump is made long so that its compressed data reaches well beyond the bytes damaged
    // below.
    for (int i = 0; i < 2000; ++i) {
        lang += "K" + std::to_string(i) + " = \"value\";\n";
    }
    ASSERT_TRUE(fx::write_zip(pk3, {{"LANGUAGE.txt", lang}, {"CVARINFO", "int after = 5;"}}));
    // Damage the compressed data of the first entry (its local header is 30
    // bytes plus the 12-byte name).
    std::string bytes = fx::read_file(pk3);
    ASSERT_GT(bytes.size(), 80u);
    // The data starts at 30 + 12 = 42, so bytes 50 to 69 lie inside it and both the header and the
    // name stay readable. XOR with a non-zero value is sure to change every byte it touches.
    for (size_t i = 50; i < 70; ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    }
    // The damaged image replaces the archive under the same name, so `pk3` still points to it.
    d.file("bad.pk3", bytes);
    // No maps are needed: the text lumps are merged even when the list is empty.
    Maps maps;
    Gathered g = gather(maps, {pk3});
    EXPECT_TRUE(g.data.language.empty());
    ASSERT_EQ(g.data.cvars.size(), 1u); // the walk went on
    EXPECT_EQ(g.data.cvars[0].first, "after");
    // Only the start of the line is compared, which leaves the reason in the parentheses open.
    EXPECT_TRUE(g.err.starts_with(pk3 + ": LANGUAGE.txt not read (")) << g.err;
    EXPECT_EQ(std::count(g.err.begin(), g.err.end(), '\n'), 1);
}
