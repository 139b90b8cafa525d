/*
 * Loads whole archives and checks which maps come out, which lumps each map keeps, and what its
 * parsed geometry holds. The input is either a small WAD image put together in a temporary folder
 * or real data: Freedoom IWADs, fixture PK3s, and files made on the spot by zdbsp, glbsp and wadc.
 * Real data is checked against a second reading, such as omgifol, a plain text count or the lump
 * sizes. The Synths object passed to a load gathers the numbers of synthesized movers across maps,
 * so loads whose numbers are compared each start with a fresh one. Tests that need a tool or an
 * archive step aside when it is absent.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include "conv/main.h"
#include "conv/py.h"
#include "doom_fixtures.h"
#include "fixture_paths.h"
#include "map_builders.h"
#include "map_dump.h"

using fx::le16;
using fx::le32;
using fx::name8;
using mapfx::doom_line;

namespace {

using Loaded = std::vector<std::pair<std::string, conv::main::M>>;

// Records a failed load without stopping the test, because the ASSERT macros can't be used in a
// function that returns a value. The caller gets an empty list in that case, so callers that index
// the result assert its size first.
Loaded load_ok(const std::string& path, doommap::Synths& synths,
               std::vector<conv::main::Skip>* skipped = nullptr, size_t workers = 0) {
    auto r = conv::main::load_maps(path, synths, skipped, workers);
    // The streamed part runs only when the check fails, so error() is asked only of a result that
    // holds an error.
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(*r) : Loaded{};
}

} // namespace

TEST(MainLoad, KindsAndKeptLumps) {
    fx::TempDir tmp;
    // A Hexen line record takes 16 bytes where a Doom one takes 14. That difference, not the mere
    // presence of BEHAVIOR, separates MAP02 from MAP01 in the image below.
    std::string hexen_line = mapfx::hexen_line(0, 1, 0, 0, {0, 0, 0, 0, 0}, 0, 65535);
    // Four maps of different kinds lie back to back, so each binary map also has to end where the
    // next marker begins. MAP01 has no node lumps at all and still loads.
    std::string img = fx::wad_image({
        {"MAP01", ""},
        {"THINGS", ""},
        {"LINEDEFS", doom_line(0, 1, 0, 0, 0, 0, 65535)},
        {"SIDEDEFS", ""},
        {"VERTEXES", le16(0) + le16(0) + le16(64) + le16(0)},
        {"SECTORS", ""},
        {"BEHAVIOR", "ACS"}, // 14-byte lines: Doom map, BEHAVIOR dropped
        {"MAP02", ""},
        {"THINGS", ""},
        {"LINEDEFS", hexen_line},
        {"SIDEDEFS", ""},
        {"VERTEXES", le16(0) + le16(0) + le16(64) + le16(0)},
        {"SEGS", ""},
        {"SSECTORS", "ss"},
        {"NODES", ""},
        {"SECTORS", ""},
        {"REJECT", "r"},
        {"BLOCKMAP", "b"},
        {"BEHAVIOR", std::string("ACS\0", 4)},
        {"MAP03", ""},
        {"TEXTMAP", "namespace=\"zdoom\"; vertex { x = 1; y = 2; }"},
        {"ZNODES", "ZNOD"},
        {"BEHAVIOR", ""},
        {"DIALOGUE", "d"},
        {"ENDMAP", ""},
        {"MAP04", ""},
        {"TEXTMAP", "vertex{}"},
        {"BEHAVIOR", "B"},
        {"ENDMAP", ""},
    });
    doommap::Synths synths;
    Loaded maps = load_ok(tmp.file("mix.wad", img), synths);
    ASSERT_EQ(maps.size(), 4u);
    // Writes the kept lumps in list order as name:size, so one string comparison covers which
    // lumps stay, their order and their lengths. An empty lump shows as ":0", which tells it apart
    // from a dropped one.
    auto names = [](const conv::main::M& m) {
        std::string s;
        for (const auto& [n, b] : m.lumps.list) {
            s += (s.empty() ? "" : " ") + n + ":" + std::to_string(b.size());
        }
        return s;
    };
    EXPECT_EQ(maps[0].first, "MAP01");
    EXPECT_FALSE(maps[0].second.udmf);
    EXPECT_EQ(names(maps[0].second), "THINGS:0 LINEDEFS:14 SIDEDEFS:0 VERTEXES:8 SECTORS:0");
    // The 8 bytes of VERTEXES are two records of two 16-bit numbers each.
    EXPECT_EQ(maps[0].second.map.vertices.size(), 2u);
    EXPECT_EQ(maps[0].second.map.lines.size(), 1u);
    // A Hexen-format map is flagged udmf although it has no TEXTMAP; its lines and vertices still
    // come from the binary lumps.
    EXPECT_TRUE(maps[1].second.udmf);
    // The Hexen map keeps its scripts and node lumps but neither its geometry lumps nor REJECT and
    // BLOCKMAP. BEHAVIOR counts 4 bytes because the image gives the string an explicit length;
    // without it the text would end before the NUL.
    EXPECT_EQ(names(maps[1].second), "BEHAVIOR:4 NODES:0 SEGS:0 SSECTORS:2");
    EXPECT_EQ(maps[1].second.map.lines.size(), 1u);
    EXPECT_EQ(maps[1].second.map.vertices[1].x, 64.0);
    EXPECT_TRUE(maps[2].second.udmf);
    EXPECT_EQ(names(maps[2].second), "NODES:4"); // empty BEHAVIOR dropped, ZNODES as NODES
    EXPECT_EQ(maps[2].second.map.vertices[0].y, 2.0);
    // One byte is enough for BEHAVIOR to stay, while the empty one of MAP03 is dropped.
    EXPECT_EQ(names(maps[3].second), "BEHAVIOR:1");
    for (const auto& [n, m] : maps) {
        // Loading alone sets none of these fields, whatever the kind of map.
        EXPECT_FALSE(m.next || m.secretnext || m.title || m.modules) << n;
        EXPECT_TRUE(m.pictures.empty());
        EXPECT_EQ(m.levelnum, 0);
    }
}

// A map that fails to lower is left out and reported; the others load and
// the mover numbers do not depend on the failed map.
TEST(MainLoad, LoweringErrorSkipsOnlyThatMap) {
    fx::TempDir tmp;
    const std::string mover = "linedef { special = 20; arg0 = 3; arg2 = 8; playercross = true; }";
    // MAP01 repeats the good mover of MAP02 and adds a line whose arg1 is text where an integer is
    // needed. One bad line costs the whole map, its good line included.
    std::string img = fx::wad_image({
        {"MAP01", ""},
        {"TEXTMAP", mover + " linedef { special = 23; arg0 = 3; arg2 = 8; playercross = true; "
                            "arg1 = \"oops\"; }"},
        {"ENDMAP", ""},
        {"MAP02", ""},
        {"TEXTMAP", mover},
        {"ENDMAP", ""},
    });
    std::string path = tmp.file("skip.wad", img);
    doommap::Synths synths;
    std::vector<conv::main::Skip> skipped;
    Loaded maps = load_ok(path, synths, &skipped);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].first, "MAP02");
    // 131072 is the first number given out from an empty Synths, as the numbering test below also
    // shows.
    EXPECT_EQ(maps[0].second.map.lines[0].special, 131072);
    ASSERT_EQ(skipped.size(), 1u);
    // A skip is the pair of map name and message. The extra parentheses keep the preprocessor from
    // splitting the braced pair at its comma.
    EXPECT_EQ(skipped[0], (conv::main::Skip{"MAP01", "invalid literal for int() with base 10: 'oops'"}));
    // The one entry is the mover of MAP02.
    EXPECT_EQ(synths.entries.size(), 1u);
    // Without a list the skip is printed.
    doommap::Synths s2;
    testing::internal::CaptureStdout();
    auto r = conv::main::load_maps(path, s2);
    // The capture ends before the ASSERT below, since an early return would leave standard output
    // redirected for later tests.
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r);
    EXPECT_EQ(out, "MAP01: skipped (invalid literal for int() with base 10: 'oops')\n");
}

// Equal movers share a number and new ones get the next in map order, whichever worker finishes
// first. MAP01 asks for arg2 = 8 and gets 131072; the first line of MAP02 asks for 16 and gets
// 131073; its second asks for 8 again and gets 131072 back. The differing arg0, 3 against 5, does
// not make a new mover. Three lines therefore leave two entries.
TEST(MainLoad, SynthesizedMoversNumberedAcrossMapsInOrder) {
    fx::TempDir tmp;
    std::string img = fx::wad_image({
        {"MAP01", ""},
        {"TEXTMAP", "linedef { special = 20; arg0 = 3; arg2 = 8; playercross = true; }"},
        {"ENDMAP", ""},
        {"MAP02", ""},
        {"TEXTMAP", "linedef { special = 20; arg0 = 3; arg2 = 16; playercross = true; } "
                    "linedef { special = 20; arg0 = 5; arg2 = 8; playercross = true; }"},
        {"ENDMAP", ""},
    });
    doommap::Synths synths;
    Loaded maps = load_ok(tmp.file("movers.wad", img), synths, nullptr, 4);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].second.map.lines[0].special, 131072);
    EXPECT_EQ(maps[1].second.map.lines[0].special, 131073);
    EXPECT_EQ(maps[1].second.map.lines[1].special, 131072);
    ASSERT_EQ(synths.entries.size(), 2u);
    // The second entry comes from arg2 = 16, which is stored as negated text.
    EXPECT_EQ(synths.entries[1].target, "-16");
}

TEST(MainLoad, ArchiveErrorsPassUnchanged) {
    fx::TempDir tmp;
    doommap::Synths synths;
    // The file has 5 bytes, fewer than the 12 of a WAD header, and the reader's message must come
    // through without a prefix.
    auto r = conv::main::load_maps(tmp.file("short.wad", "PWAD\x01"), synths);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unpack requires a buffer of 12 bytes");
    // A valid archive without lumps is no error: the load succeeds with an empty list.
    auto none = conv::main::load_maps(tmp.file("empty.wad", fx::wad_image({})), synths);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(MainLoad, OnlyARegularFileIsReadAsAnArchive) {
    // /dev/zero would be read without end and a FIFO would wait for a writer.
    fx::TempDir tmp;
    const std::string fifo = tmp.at("pipe.wad");
    // If the FIFO were not created, the load below would meet a missing path and fail for another
    // reason than the file type.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    doommap::Synths synths;
    // A character device, a FIFO and a directory must all be turned away by their type, before any
    // attempt to read them.
    for (const std::string& path : {std::string("/dev/zero"), fifo, tmp.path.string()}) {
        auto r = conv::main::load_maps(path, synths);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), path + ": not a regular file");
    }
    // A link to a regular file is read through.
    std::filesystem::create_symlink(tmp.file("real.wad", fx::wad_image({})), tmp.at("link.wad"));
    auto linked = conv::main::load_maps(tmp.at("link.wad"), synths);
    ASSERT_TRUE(linked) << linked.error();
    auto missing = conv::main::load_maps(tmp.at("none.wad"), synths);
    ASSERT_FALSE(missing);
    // A missing file gives the system's message without the path, unlike the file type error
    // above, which starts with it.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// Every Freedoom map is found with the counts an independent reader (omgifol)
// gives.
TEST(MainLoad, FreedoomMapsMatchAnIndependentReading) {
    // The counts stand in the order of fx::FREEDOOM and are matched to it by index.
    const int want_maps[] = {36, 32, 32};
    bool any = false;
    for (size_t k = 0; k < 3; ++k) {
        const std::string path = fx::FREEDOOM[k];
        if (!fx::exists(path)) {
            continue;
        }
        // Only a missing tool skips; once it is there, no output is a failure.
        if (fx::run_in(".", "/usr/bin/python3 -c 'import omg'") != 0) {
            // This ends the whole test, not just the turn of this IWAD.
            GTEST_SKIP() << "python3-omg is not installed";
        }
        // The script prints one line per map: name, then vertices, lines, sides, sectors and
        // things, parted by single spaces. The loop below must build exactly the same layout,
        // because the two texts are compared whole, which also compares the order of the maps.
        std::string py =
            fx::capture("/usr/bin/python3 -c \"import omg,sys\nw=omg.WAD(sys.argv[1])\n"
                        "for n in w.maps:\n e=omg.MapEditor(w.maps[n])\n print(n,len(e.vertexes),"
                        "len(e.linedefs),len(e.sidedefs),len(e.sectors),len(e.things))\" '" +
                        path + "'");
        ASSERT_FALSE(py.empty()) << "the omgifol reading of " << path << " printed nothing";
        any = true;
        doommap::Synths synths;
        Loaded maps = load_ok(path, synths);
        EXPECT_EQ(maps.size(), static_cast<size_t>(want_maps[k])) << path;
        std::string ours;
        for (const auto& [n, m] : maps) {
            const auto& d = m.map;
            ours += n + " " + std::to_string(d.vertices.size()) + " " + std::to_string(d.lines.size()) + " " +
                    std::to_string(d.sides.size()) + " " + std::to_string(d.sectors.size()) + " " +
                    std::to_string(d.things.size()) + "\n";
            EXPECT_FALSE(m.udmf);
            // Each map keeps its own eight lumps with their directory sizes.
            EXPECT_EQ(m.lumps.list.size(), 8u) << n;
            // A Doom vertex record has 4 bytes and a line record 14, so the sizes of the kept
            // lumps must agree with the parsed counts.
            EXPECT_EQ(m.lumps.find("VERTEXES")->size(), d.vertices.size() * 4) << n;
            EXPECT_EQ(m.lumps.find("LINEDEFS")->size(), d.lines.size() * 14) << n;
        }
        EXPECT_EQ(ours, py) << path;
    }
    if (!any) {
        GTEST_SKIP() << "no Freedoom IWAD installed (Debian package freedoom)";
    }
}

// Dumps the same archive after loads with one worker, the default number and seven. The texts must
// be identical, so neither map order nor mover numbers may depend on how the work was shared out.
TEST(MainLoad, DumpIsDeterministicAcrossRunsAndWorkers) {
    std::vector<std::string> paths = {testfx::fixture("light.pk3"), testfx::fixture("pda-starter-kit.pk3"),
                                      testfx::fixture("space-invaders.pk3"), fx::FREEDOOM[0]};
    int done = 0;
    for (const std::string& p : paths) {
        // The IWAD is looked up as an installed file and the PK3s as fixtures, so each kind has
        // its own test for being there.
        if (p == fx::FREEDOOM[0] ? !fx::exists(p) : !testfx::have_fixture(p)) {
            continue;
        }
        // One Synths per load: a shared one would already hold movers from the load before.
        doommap::Synths s1, s2, s3;
        std::string a = testdump::dump(load_ok(p, s1, nullptr, 1));
        std::string b = testdump::dump(load_ok(p, s2));
        std::string c = testdump::dump(load_ok(p, s3, nullptr, 7));
        EXPECT_EQ(a, b) << p;
        EXPECT_EQ(a, c) << p;
        EXPECT_FALSE(a.empty());
        ++done;
    }
    if (done == 0) {
        FIXTURE_MISSING("every fixture archive");
    }
}

// The UDMF maps in the fixture PK3s load with the counts of their TEXTMAP
// blocks.
TEST(MainLoad, FixtureUdmfMapsMatchTheirTextmapBlocks) {
    int done = 0;
    for (const char* f : {"light.pk3", "pda-starter-kit.pk3", "space-invaders.pk3"}) {
        std::string path = testfx::fixture(f);
        if (!testfx::have_fixture(path)) {
            continue;
        }
        ++done;
        // The raw lumps are read a second time, past load_maps, to get at the TEXTMAP behind each
        // loaded map.
        auto wads = wad::pk3_wads(path);
        ASSERT_TRUE(wads);
        wad::MapList found;
        for (const auto& [n, l] : *wads) {
            wad::maps_in_lumps(l, found);
        }
        doommap::Synths synths;
        std::vector<conv::main::Skip> skipped;
        Loaded maps = load_ok(path, synths, &skipped);
        // A skipped map would shift the list and pair the later maps with the wrong TEXTMAP in the
        // loop below, which matches them by position.
        EXPECT_TRUE(skipped.empty()) << f << ": " << (skipped.empty() ? "" : skipped[0].second);
        ASSERT_EQ(maps.size(), found.size());
        for (size_t k = 0; k < maps.size(); ++k) {
            std::string_view text = *found[k].second.lumps.find("TEXTMAP");
            // Independent count: block keywords at line starts.
            std::map<std::string, size_t> count;
            std::istringstream in{std::string(text)};
            std::string line;
            while (std::getline(in, line)) {
                size_t a = line.find_first_not_of(" \t\r");
                // Blank lines and property lines, known by their '=', are passed over. The count
                // therefore relies on each block keyword standing on a line without any property,
                // as in "vertex" followed by "{" on the next line.
                if (a == std::string::npos || line.find('=') != std::string::npos) {
                    continue;
                }
                // For "  sector // 4", a is 2 and the next space is at 8, so six characters are
                // taken: "sector". With nothing after the word, the length runs past the end and
                // substr cuts it there. Lines that hold just a brace also land in the table, under
                // keys that are never looked up.
                std::string word = line.substr(a, line.find_first_of(" \t\r{/", a) - a);
                ++count[word];
            }
            const auto& d = maps[k].second.map;
            // A keyword that did not occur reads as 0 from the table.
            EXPECT_EQ(d.vertices.size(), count["vertex"]) << f << " " << maps[k].first;
            EXPECT_EQ(d.lines.size(), count["linedef"]) << f;
            EXPECT_EQ(d.sides.size(), count["sidedef"]) << f;
            EXPECT_EQ(d.sectors.size(), count["sector"]) << f;
            EXPECT_EQ(d.things.size(), count["thing"]) << f;
            // Without this, a map where both readings found nothing would pass.
            EXPECT_GT(d.lines.size(), 0u);
        }
    }
    if (done == 0) {
        FIXTURE_MISSING("every fixture archive");
    }
}

namespace {

// E1M1 of freedoom1.wad alone, as a PWAD image.
std::string freedoom_e1m1() {
    // An unreadable archive gives an empty string. If the marker is absent, the result is an image
    // without lumps.
    auto lumps = wad::read_wad_bytes(fx::read_file(fx::FREEDOOM[0]));
    if (!lumps) {
        return {};
    }
    wad::Lumps one;
    for (size_t k = 0; k < lumps->size(); ++k) {
        if ((*lumps)[k].first == "E1M1") {
            // Takes 11 lumps: the marker and the ten that follow it in a Doom map, THINGS to
            // BLOCKMAP. The range is cut by count, not by name, so it relies on the IWAD's
            // standard lump order.
            one.assign(lumps->begin() + static_cast<std::ptrdiff_t>(k),
                       lumps->begin() + static_cast<std::ptrdiff_t>(k + 11));
        }
    }
    return fx::wad_image(one);
}

} // namespace

// Nodes rebuilt by zdbsp and glbsp in every form: the map still groups with
// its own lumps, and extended nodes' vertex blocks read.
TEST(MainLoad, RebuiltNodesInEveryForm) {
    if (!fx::exists(fx::FREEDOOM[0])) {
        GTEST_SKIP() << "freedoom1.wad is missing (Debian package freedoom)";
    }
    fx::TempDir tmp;
    tmp.file("in.wad", freedoom_e1m1());
    doommap::Synths s0;
    // The untouched map supplies the counts that every rebuilt one is compared with.
    Loaded orig = load_ok(tmp.at("in.wad"), s0);
    ASSERT_EQ(orig.size(), 1u);
    struct Row {
        const char* tool;
        const char* cmd;
        const char* signature; // of NODES, or "" for standard nodes
    };
    // Each row runs in the temporary folder and turns in.wad into out.wad. XNOD marks plain
    // extended nodes and ZNOD the same data compressed; the rows with an empty signature stop
    // after the checks common to all forms.
    const Row rows[] = {
        {"zdbsp", "zdbsp -X -o out.wad in.wad", "XNOD"},
        {"zdbsp", "zdbsp -z -o out.wad in.wad", "ZNOD"},
        {"zdbsp", "zdbsp -g -o out.wad in.wad", ""},
        {"zdbsp", "zdbsp -5 -g -o out.wad in.wad", ""},
        {"zdbsp", "zdbsp -x -o out.wad in.wad", ""},
        {"zdbsp", "zdbsp -X -g -o out.wad in.wad", "XNOD"},
        {"zdbsp", "zdbsp -z -g -o out.wad in.wad", "ZNOD"},
        {"glbsp", "glbsp in.wad -o out.wad", ""},
    };
    int ran = 0;
    for (const Row& r : rows) {
        if (!fx::have(r.tool)) {
            continue;
        }
        // Removes the output of the row before, so that a tool that writes nothing can't pass on
        // an old file. On the first row there is nothing to remove and the result is ignored.
        std::remove(tmp.at("out.wad").c_str());
        ASSERT_EQ(fx::run_in(tmp.path.string(), r.cmd), 0) << r.cmd;
        ++ran;
        doommap::Synths s;
        Loaded maps = load_ok(tmp.at("out.wad"), s);
        ASSERT_EQ(maps.size(), 1u) << r.cmd; // GL_E1M1 is no map
        const conv::main::M& m = maps[0].second;
        const auto& o = orig[0].second.map;
        EXPECT_EQ(maps[0].first, "E1M1");
        EXPECT_EQ(m.map.lines.size(), o.lines.size()) << r.cmd;
        EXPECT_EQ(m.map.sides.size(), o.sides.size()) << r.cmd;
        EXPECT_EQ(m.map.sectors.size(), o.sectors.size()) << r.cmd;
        EXPECT_EQ(m.map.things.size(), o.things.size()) << r.cmd;
        // Vertices are checked against the lump, not against the original map, because a node
        // builder adds vertices where it splits lines.
        EXPECT_EQ(m.map.vertices.size() * 4, m.lumps.find("VERTEXES")->size()) << r.cmd;
        EXPECT_EQ(m.lumps.list.size(), 8u) << r.cmd;
        const std::string_view* nodes = m.lumps.find("NODES");
        ASSERT_NE(nodes, nullptr);
        if (*r.signature == '\0') {
            continue;
        }
        ASSERT_EQ(nodes->substr(0, 4), r.signature) << r.cmd;
        // Cuts off the 4 signature bytes; what is left is the node data, or its compressed form.
        std::string payload(nodes->substr(4));
        if (r.signature[0] == 'Z') {
            auto inflated = wad::inflate(payload);
            ASSERT_TRUE(inflated) << inflated.error();
            payload = *inflated;
        }
        wad::Rd rd{payload};
        // A copy, since vertex_block adds to the list it is given and the map's own vertices are
        // needed for the comparison. The originals must stay in front, so v[0] is unchanged.
        std::vector<doommap::Vertex> v = m.map.vertices;
        ASSERT_TRUE(wad::bsp::vertex_block(rd, v));
        EXPECT_GE(v.size(), m.map.vertices.size());
        EXPECT_EQ(v[0].x, m.map.vertices[0].x);
        // The reader goes on where vertex_block stopped, and the subsector count comes next in the
        // format. This read must follow the vertex block directly, or it would pick up other bytes
        // as the count.
        auto subsectors = rd.u32();
        ASSERT_TRUE(subsectors);
        EXPECT_GT(*subsectors, 0u);
    }
    if (ran == 0) {
        GTEST_SKIP() << "neither zdbsp nor glbsp is installed";
    }
}

// zdbsp builds ZNODES for a UDMF map; the loaded map keeps them as NODES.
TEST(MainLoad, UdmfMapWithZdbspNodes) {
    const std::string pk3 = testfx::fixture("light.pk3");
    REQUIRE_FIXTURE(pk3);
    if (!fx::have("zdbsp")) {
        GTEST_SKIP() << "zdbsp is not installed";
    }
    auto wads = wad::pk3_wads(pk3);
    ASSERT_TRUE(wads);
    fx::TempDir tmp;
    for (const auto& [name, lumps] : *wads) {
        if (name == "maps/test.wad") {
            tmp.file("in.wad", fx::wad_image(lumps));
        }
    }
    ASSERT_EQ(fx::run_in(tmp.path.string(), "zdbsp -o out.wad in.wad"), 0);
    doommap::Synths s;
    Loaded maps = load_ok(tmp.at("out.wad"), s);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_TRUE(maps[0].second.udmf);
    const std::string_view* nodes = maps[0].second.lumps.find("NODES");
    ASSERT_NE(nodes, nullptr);
    // Four bytes are the least that can hold the signature of extended nodes.
    EXPECT_GE(nodes->size(), 4u);
}

// Hexen-format maps built by wadc from its polyobject example load with their
// polyobjects (the example's Hexen thing numbers 3000/3001 are given the
// ZDoom numbers 9300/9301 this converter reads).
TEST(MainLoad, WadcHexenPolyobjects) {
    const std::string src = "/usr/share/doc/wadc/examples/polyobj.wl";
    if (!fx::have("wadccli") || !fx::have("java") || !fx::exists(src)) {
        GTEST_SKIP() << "needs wadc (wadccli, java) and its examples";
    }
    fx::TempDir tmp;
    std::string text = fx::read_file(src);
    for (auto [from, to] : {std::pair<std::string, std::string>{"setthing(3000)", "setthing(9300)"},
                            {"setthing(3001)", "setthing(9301)"}}) {
        // The search resumes at the spot just replaced. It still ends, because the new text does
        // not contain the old one.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            text.replace(at, from.size(), to);
        }
    }
    tmp.file("poly.wl", text);
    // HOME points to the temporary folder for this command, so files the tool keeps under HOME
    // stay out of the user's own.
    ASSERT_EQ(
        fx::run_in(tmp.path.string(), "HOME=" + tmp.path.string() + " wadccli -nosrc -o poly.wad poly.wl"),
        0);
    doommap::Synths s;
    std::vector<conv::main::Skip> skipped;
    Loaded maps = load_ok(tmp.at("poly.wad"), s, &skipped);
    ASSERT_TRUE(skipped.empty());
    ASSERT_EQ(maps.size(), 1u);
    const conv::main::M& m = maps[0].second;
    // Like MAP02 in the first test, a Hexen-format map carries the udmf flag.
    EXPECT_TRUE(m.udmf);
    ASSERT_NE(m.lumps.find("BEHAVIOR"), nullptr);
    const auto& d = m.map;
    ASSERT_EQ(d.polys.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
        const auto& p = d.polys[k];
        EXPECT_EQ(p.number, static_cast<int64_t>(k + 1));
        // Polyobject 3 names 4 as its mirror and 5 names 6; the others, 4 and 6 included, have 0.
        // The link is thus stored on one side only.
        EXPECT_EQ(p.mirror, p.number == 3 ? 4 : p.number == 5 ? 6 : 0) << p.number;
        // With anchor and spot at the same place, the move checked below would be zero and prove
        // nothing.
        EXPECT_FALSE(p.anchor.x == p.spot.x && p.anchor.y == p.spot.y);
        EXPECT_GE(p.points.size(), 4u);
        // A closed outline has as many segments as points.
        EXPECT_EQ(p.points.size(), p.segments.size());
        EXPECT_NE(p.texture, "-");
        // Every point is a map vertex moved from the anchor to the spot.
        for (const auto& q : p.points) {
            // Takes the move back: with the anchor at x = 100, the spot at 300 and a point at 364,
            // the map vertex must lie at 364 - 200 = 164. The comparison is exact, without a
            // tolerance.
            double x = q.x - (p.spot.x - p.anchor.x), y = q.y - (p.spot.y - p.anchor.y);
            bool hit = false;
            for (const auto& v : d.vertices) {
                hit = hit || (v.x == x && v.y == y);
            }
            EXPECT_TRUE(hit) << p.number;
        }
    }
    // The sliding and swinging doors and the rotating column are polyobject
    // action lines.
    ASSERT_FALSE(d.po_lines.empty());
    for (const auto& pl : d.po_lines) {
        EXPECT_EQ(pl.activation, "SR");
        EXPECT_TRUE(pl.special == 2 || pl.special == 7 || pl.special == 8) << pl.special;
        // The first argument of a polyobject action is the number of the polyobject it moves.
        EXPECT_EQ(pl.number, pl.args[0]);
    }
}
