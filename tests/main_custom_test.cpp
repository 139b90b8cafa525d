// The custom-texture stage and the texture plugin folder: levels grouped
// into collections, own layouts and their shared PNG files, the missing-
// texture and palette messages, the collection encoding on worker threads,
// Plugin.xml and Textures.mml, and --collection on the command line. Whole
// conversions of Freedoom check the patch, the PNG files and the plugin.
#include "conv/main.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

#include "conv/looks.h"
#include "conv/main/cli.h"
#include "doom_fixtures.h"
#include "mapfile_reader.h"
#include "rx.h"
#include "shapes_reader.h"
#include "wad.h"

using namespace conv::main;
namespace fs = std::filesystem;

namespace {

// Runs f with standard output captured and returns the text. The flush puts what stdio still
// buffers into the capture before it is read. Googletest permits one stdout capture at a time, so
// calls must not be nested; a result that f computes has to leave through a captured variable.
template <class F> std::string printed(F&& f) {
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Pads the number to six digits, so 3 gives "FL000003": eight characters, the most a WAD lump name
// holds. The min keeps the pad length from wrapping below zero for numbers longer than six digits;
// such names would exceed eight characters.
std::string flat_name(size_t i) {
    std::string n = std::to_string(i);
    return "FL" + std::string(6 - std::min<size_t>(6, n.size()), '0') + n;
}

// A palette and `count` 64 x 64 flats, each with a few colours of its own.
std::string flats_wad(size_t count, bool palette = true) {
    // Lump order matters here: flats are recognised by lying between the F_START and F_END
    // markers, so each flat must be added between the two.
    std::vector<std::pair<std::string, std::string>> lumps;
    if (palette) {
        // 256 entries of three bytes, 768 in all. Entry i is (i, 255 - i, i / 2), so no two
        // entries are equal and a colour index can be told from its colour.
        std::string pal;
        for (int i = 0; i < 256; ++i) {
            pal += static_cast<char>(i);
            pal += static_cast<char>(255 - i);
            pal += static_cast<char>(i / 2);
        }
        lumps.emplace_back("PLAYPAL", pal);
    }
    lumps.emplace_back("F_START", "");
    for (size_t i = 0; i < count; ++i) {
        std::string flat(4096, '\0');
        for (size_t p = 0; p < flat.size(); ++p) {
            // Draws a 4 x 4 grid of 16-pixel squares with values 0 to 15, shifted by i * 7 and
            // kept in 1..250, so index 0 does not occur. Flat 1 has the indices 8 to 23. Flats 250
            // apart have the same pixels under different names; the ranges of 200 used below hold
            // no such pair.
            flat[p] = static_cast<char>((i * 7 + (p % 64) / 16 + (p / 64) / 16 * 4) % 250 + 1);
        }
        lumps.emplace_back(flat_name(i), flat);
    }
    lumps.emplace_back("F_END", "");
    return fx::wad_image(lumps);
}

// A loaded map whose sectors have the floors first..last-1 (ceilings sky),
// spanning `extent` map units (which sets its level scale).
M flats_level(size_t first, size_t last, double extent = 100) {
    M m;
    // Two vertices are enough, as the scale depends on the extent and not on the geometry. The fit
    // limit is 62000 / extent: 620 for an extent of 100, which leaves scale 16 alone, but 8 for
    // 7750, which lowers the level to scale 8.
    m.map.vertices = {{0, 0}, {extent, 0}};
    for (size_t i = first; i < last; ++i) {
        doommap::Sector s;
        s.floor_tex = flat_name(i);
        // The sky ceiling asks for no texture of its own, so a level needs exactly last - first
        // looks.
        s.ceil_tex = "F_SKY1";
        m.map.sectors.push_back(s);
    }
    return m;
}

// Lists regular files by path relative to dir; a missing folder gives an empty list. Directory
// iteration has no fixed order, so the sort is needed both for comparing two folders and for the
// binary searches in the tests.
std::vector<std::string> files_under(const std::string& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) {
        return out;
    }
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) {
            out.push_back(fs::relative(e.path(), dir).string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(MainCustom, LevelsGroupedIntoCollectionsAndOwnLayouts) {
    fx::TempDir d;
    // One archive serves all the levels; each level picks its own range of the 1000 flats, and
    // overlapping ranges decide which levels could share a collection.
    const std::string wad = d.file("flats.wad", flats_wad(1000));
    // Scale 16 unless the extent is 7750 (scale 8).
    std::vector<std::pair<std::string, M>> maps;
    maps.emplace_back("L1", flats_level(0, 200));
    // A collection numbers its bitmaps with one byte, so it holds 256 at most. L1 and L2 have no
    // flat in common and would need 400, so L2 moves on from collection 5 to the next candidate,
    // 17.
    maps.emplace_back("L2", flats_level(200, 400));    // too many with L1
    maps.emplace_back("L3", flats_level(0, 10, 7750)); // another scale
    // Half of these flats are in L1 and half in L2, but joining either would still make 300 looks,
    // over the limit of 256. Overlap alone is not enough to share a collection.
    maps.emplace_back("L4", flats_level(100, 300));
    maps.emplace_back("L5", flats_level(400, 600));
    maps.emplace_back("L6", flats_level(600, 800));
    // By now 5 and 17 to 21 are taken: 5, 17, 19, 20 and 21 by groups of 200, and 18 by L3 at
    // another scale. The level's own layout reuses number 18, which works because each level
    // carries its own patch.
    maps.emplace_back("L7", flats_level(800, 1000)); // no candidate left: its own layout
    maps.emplace_back("L8", flats_level(800, 1000)); // the same looks at the same scale
    // This level is loaded but left out of the list of names passed below, so it must get no
    // collection.
    maps.emplace_back("SKIPPED", flats_level(0, 1));
    const std::string out = d.at("maps/out.sceA");
    // The optional lets the call run inside the capturing lambda while its result outlives it.
    std::optional<Result<CustomTextures>> r;
    const std::string text = printed([&] {
        r.emplace(build_custom_textures(maps, {"L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8"}, {wad}, false,
                                        16, 5, out));
    });
    ASSERT_TRUE(r->ok()) << r->error();
    const CustomTextures& ct = **r;
    const std::map<std::string, int64_t> want{{"L1", 5},  {"L2", 17}, {"L3", 18}, {"L4", 19},
                                              {"L5", 20}, {"L6", 21}, {"L7", 18}, {"L8", 18}};
    for (const auto& [name, coll] : want) {
        EXPECT_EQ(ct.collections.at(name), coll) << name;
        ASSERT_TRUE(ct.looks.contains(name)) << name;
        ASSERT_TRUE(ct.patches.contains(name)) << name;
    }
    EXPECT_FALSE(ct.collections.contains("SKIPPED"));
    // Compares the patch bytes, not the pointers: equal looks at an equal scale must give equal
    // patches.
    EXPECT_EQ(*ct.patches.at("L7"), *ct.patches.at("L8"));

    // The messages, groups in order: shared collections, then own layouts.
    auto kb = [&](const char* level) { return std::to_string(ct.patches.at(level)->size() / 1024); };
    // The sizes come from the returned patches, rounded down to whole KB, so the test checks that
    // the messages agree with the patches without fixing the encoder's exact sizes.
    const std::string groups = "custom textures: collection 5: 200 textures for L1 (" + kb("L1") +
                               " KB per level)\n"
                               "custom textures: collection 17: 200 textures for L2 (" +
                               kb("L2") +
                               " KB per level)\n"
                               "custom textures: collection 18: 10 textures for L3 (" +
                               kb("L3") +
                               " KB per level)\n"
                               "custom textures: collection 19: 200 textures for L4 (" +
                               kb("L4") +
                               " KB per level)\n"
                               "custom textures: collection 20: 200 textures for L5 (" +
                               kb("L5") +
                               " KB per level)\n"
                               "custom textures: collection 21: 200 textures for L6 (" +
                               kb("L6") +
                               " KB per level)\n"
                               "custom textures: collection 18: 200 textures for L7 (its own layout) (" +
                               kb("L7") +
                               " KB per level)\n"
                               "custom textures: collection 18: 200 textures for L8 (its own layout) (" +
                               kb("L8") + " KB per level)\n";
    // Compares the entire output, so an extra message, such as one about textures not found, would
    // fail as well.
    EXPECT_EQ(text, groups);

    // Look tables: bitmap numbers in the group's look order.
    const auto& [table, keys] = *ct.looks.at("L3").table;
    // A shape number is collection * 256 + bitmap. Flat 3 is the fourth look of L3, so bitmap 3
    // and 18 * 256 + 3 = 4611. In L8 the looks start at flat 800, which makes flat 999 bitmap 199
    // and its shape 4807.
    EXPECT_EQ(conv::looks::find(table, conv::looks::FLAT, flat_name(3))->shape, 18 * 256 + 3);
    EXPECT_EQ(keys.sectors.size(), 10u);
    EXPECT_EQ(conv::looks::find(ct.looks.at("L8").table->first, conv::looks::FLAT, flat_name(999))->shape,
              18 * 256 + 199);

    // Files: shared collections by number, own layouts numbered once per
    // look and scale, so L8 reuses L7's.
    const Hd& hd = *ct.plugin;
    EXPECT_EQ(hd.dir, d.at("maps/out HD Textures"));
    EXPECT_EQ(hd.name, "out");
    const std::vector<std::string> files = files_under(hd.dir);
    // Five shared groups of 200 and L3's 10 files, plus one set of 200 for L7 and L8 together:
    // 1210. A second copy for L8 would make 1410.
    EXPECT_EQ(files.size(), 200u * 6 + 10);
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), "Textures/5/199.png"));
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), "Textures/levels/0199.png"));
    EXPECT_FALSE(std::binary_search(files.begin(), files.end(), "Textures/levels/0200.png"));
    // The entries outnumber the files by 200: L7 and L8 share PNG files, but each needs lines of
    // its own because an own layout applies to one level.
    ASSERT_EQ(hd.entries.size(), 200u * 7 + 10);
    // A shared collection's entry names no level. An entry of an own layout carries the level
    // name, which is turned into a level number when Textures.mml is written.
    EXPECT_EQ(hd.entries[0],
              (std::pair<std::optional<std::string>, std::string>{
                  std::nullopt, "coll=\"5\" bitmap=\"0\" normal_image=\"Textures/5/000.png\""}));
    EXPECT_EQ(hd.entries.back(),
              (std::pair<std::optional<std::string>, std::string>{
                  "L8", "coll=\"18\" bitmap=\"199\" normal_image=\"Textures/levels/0199.png\""}));

    // The candidates of a collection within 17-21: itself, then the others.
    std::vector<std::pair<std::string, M>> three;
    three.emplace_back("A", flats_level(0, 200));
    three.emplace_back("B", flats_level(200, 400));
    three.emplace_back("C", flats_level(0, 10, 7750));
    std::optional<Result<CustomTextures>> r19;
    // An empty list of names selects every map, unlike the explicit list above. With 19 as the
    // wanted collection, A takes it, B goes to 17 as the first of the others, and C, at another
    // scale, to 18.
    printed([&] { r19.emplace(build_custom_textures(three, {}, {wad}, false, 16, 19, d.at("x.sceA"))); });
    ASSERT_TRUE(r19->ok());
    EXPECT_EQ((**r19).collections.at("A"), 19);
    EXPECT_EQ((**r19).collections.at("B"), 17);
    EXPECT_EQ((**r19).collections.at("C"), 18);
}

TEST(MainCustom, MessagesForMissingTexturesAndPalette) {
    fx::TempDir d;
    const std::string wad = d.file("flats.wad", flats_wad(2));
    // 35 names the archive lacks, and one that is missing as a wall and as
    // a flat (listed twice).
    std::vector<std::pair<std::string, M>> maps;
    M m = flats_level(0, 2);
    // Adds MISS10 to MISS44. They follow the two flats that do exist, so found and missing names
    // occur in the same level.
    for (int i = 0; i < 35; ++i) {
        doommap::Sector s;
        s.floor_tex = "MISS" + std::to_string(10 + i);
        s.ceil_tex = "F_SKY1";
        m.map.sectors.push_back(s);
    }
    // Replaces the sky of sector 0, so AAAA is missing once as a flat here and once as a wall on
    // the side below. With the 35 others that makes 37.
    m.map.sectors[0].ceil_tex = "AAAA";
    doommap::Side sd;
    sd.middle = "AAAA";
    // A single dash is the Doom sign for no texture, so it must not be counted as missing.
    sd.upper = "-";
    m.map.sides.push_back(sd);
    maps.emplace_back("MAP01", m);
    std::optional<Result<CustomTextures>> r;
    std::string text =
        printed([&] { r.emplace(build_custom_textures(maps, {}, {wad}, false, 16, 18, d.at("o.sceA"))); });
    ASSERT_TRUE(r->ok());
    // The message lists 30 names in sorted order and then an ellipsis: AAAA twice and the 28 names
    // MISS10 to MISS37. The remaining seven, MISS38 to MISS44, are covered by the count of 37
    // alone.
    std::string list = "AAAA AAAA";
    for (int i = 10; i < 38; ++i) {
        list += " MISS" + std::to_string(i);
    }
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "custom textures: 37 not found (kept as Marathon look-alikes): " + list + " ...\n");
    // The look table holds the two flats that were found; missing names get no entry, which is
    // what leaves them to the look-alikes.
    EXPECT_EQ((**r).looks.at("MAP01").table->first.size(), 2u);

    // Without a palette Doom flats do not resolve; the run goes on.
    const std::string bare = d.file("bare.wad", flats_wad(2, false));
    text =
        printed([&] { r.emplace(build_custom_textures(maps, {}, {bare}, false, 16, 18, d.at("o.sceA"))); });
    ASSERT_TRUE(r->ok());
    EXPECT_EQ(
        text.substr(0, text.find('\n') + 1),
        "custom textures: no palette (PLAYPAL) found: Doom-format pictures and flats are skipped; add an "
        "IWAD with --resources\n");
    // The level still gets a group, with a count of 0, so a missing palette does not take it out
    // of the conversion.
    EXPECT_NE(text.find("custom textures: collection 18: 0 textures for MAP01"), std::string::npos);
    // With nothing to draw the folder is still made, so the plugin files
    // can be written.
    EXPECT_TRUE(fs::is_directory(d.at("o HD Textures")));
    // Writing succeeds only if the folder exists, since write_hd_mml does not create it.
    EXPECT_TRUE(write_hd_mml(*(**r).plugin, {}));

    // No archive at all: the same message. An archive that cannot be read:
    // its error.
    text =
        printed([&] { r.emplace(build_custom_textures(maps, {"NONE"}, {}, false, 16, 18, d.at("p.sceA"))); });
    ASSERT_TRUE(r->ok());
    // No map matches the name NONE, so neither a list of missing names nor a group line may follow
    // the palette message.
    EXPECT_EQ(text,
              "custom textures: no palette (PLAYPAL) found: Doom-format pictures and flats are skipped; add "
              "an IWAD with --resources\n");
    EXPECT_TRUE((**r).looks.empty() && (**r).patches.empty() && (**r).plugin->entries.empty());
    // An archive that cannot be opened ends the stage with an error, whereas a missing palette is
    // only reported. The emplace replaces the earlier result.
    r.emplace(build_custom_textures(maps, {}, {d.at("nothing.wad")}, false, 16, 18, d.at("p.sceA")));
    ASSERT_FALSE(r->ok());
    EXPECT_NE(r->error().find("No such file or directory"), std::string::npos) << r->error();
}

TEST(MainCustom, TextureGroupsMatchOneGroupAtATimeOnAnyThreadCount) {
    auto img = [](int64_t w, int64_t h, uint8_t tint) {
        textures::Img i;
        i.width = w;
        i.height = h;
        // Hundreds of colours (the median cut) and, in some pictures,
        // see-through pixels (colour index 0).
        for (int64_t p = 0; p < w * h; ++p) {
            // Tints 0, 3 and 6 give pictures in which each eleventh pixel is see-through, starting
            // with the first; the other tints are fully opaque.
            const uint8_t alpha = tint % 3 == 0 && p % 11 == 0 ? 0 : 255;
            // The casts keep the low byte, so red repeats after 256 pixels while blue changes
            // every 7. Together they give far more than 256 colours, which forces a reduction to
            // the palette.
            i.rgba.insert(i.rgba.end(),
                          {static_cast<uint8_t>(p * 3), tint, static_cast<uint8_t>(p / 7), alpha});
        }
        return i;
    };
    std::vector<TextureGroup> groups;
    for (int g = 0; g < 5; ++g) {
        TextureGroup t;
        t.collection = 17 + g;
        // Groups 0 to 2 hold the same pictures at scale 16. Group 3 has them again at scale 8,
        // where a result kept from scale 16 would be wrong. Group 4 shifts each tint by one, so it
        // shares no picture with group 3.
        t.scale = g < 3 ? 16 : 8;
        for (int k = 0; k < 6; ++k) {
            // Groups share pictures: the same picture at the same scale is
            // made once.
            t.textures.emplace_back(k % 2 == 1,
                                    img(32 + 16 * (k % 3), 64, static_cast<uint8_t>(k + (g == 4))));
        }
        groups.push_back(std::move(t));
    }
    std::vector<EncodedGroup> want;
    for (const TextureGroup& g : groups) {
        // The reference encodes each group by itself, with no sharing between groups and no worker
        // threads started by texture_groups.
        want.push_back(conv::shapes::encode_group(g));
    }
    for (bool serial : {false, true}) {
        // The variable is removed again straight after the call and before the first assertion, so
        // a failing assertion cannot leave later tests in serial mode.
        if (serial) {
            ::setenv("QV_SERIAL", "1", 1);
        }
        const std::vector<EncodedGroup> got = texture_groups(groups);
        ::unsetenv("QV_SERIAL");
        ASSERT_EQ(got.size(), want.size());
        for (size_t g = 0; g < got.size(); ++g) {
            // Results must come back in the order of the input, whichever worker finishes first,
            // because they are matched by index.
            EXPECT_EQ(got[g].collection, want[g].collection) << g << " serial " << serial;
            EXPECT_EQ(got[g].pngs, want[g].pngs) << g << " serial " << serial;
        }
    }
    EXPECT_TRUE(texture_groups({}).empty());
}

TEST(MainCustom, PluginDescriptionAndTextureMml) {
    fx::TempDir d;
    Hd hd;
    // The name holds all five characters that XML escapes. They must stay as they are in the
    // folder path and the printed message and be escaped in Plugin.xml only.
    hd.dir = d.at("A&B <\"x\"> 'y' HD Textures");
    hd.name = "A&B <\"x\"> 'y'";
    hd.entries = {{std::nullopt, "coll=\"18\" bitmap=\"0\" normal_image=\"Textures/18/000.png\""},
                  {"MAP02", "coll=\"20\" bitmap=\"0\" normal_image=\"Textures/levels/0000.png\""},
                  {"MAP03", "coll=\"20\" bitmap=\"0\" normal_image=\"Textures/levels/0000.png\""},
                  {std::nullopt, "coll=\"18\" bitmap=\"1\" normal_image=\"Textures/18/001.png\""}};
    // The folder does not exist yet: nothing is made here.
    Status st = write_hd_mml(hd, {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "No such file or directory (os error 2)");

    // Unlike write_hd_mml, this call creates the missing folders on the way to the file. That is
    // also what lets the second write_hd_mml below succeed.
    ASSERT_TRUE(write_plugin_file(hd.dir, "Textures/18/000.png", "png"));
    EXPECT_EQ(fx::read_file(hd.dir + "/Textures/18/000.png"), "png");
    // Maps a level name to its place in the converted file. An entry with a level name found here
    // gets that number, so MAP03 becomes level="1"; one whose name is absent, like MAP02, is left
    // out; one without a name is written without a level.
    OrderedMap<std::string, int64_t> positions;
    positions.set("MAP01", 0);
    positions.set("MAP03", 1); // MAP02 was not converted
    std::string text;
    text = printed([&] { st = write_hd_mml(hd, positions); });
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(text, "custom textures: HD plugin " + hd.dir + "\n");
    const std::string name = "A&amp;B &lt;&quot;x&quot;&gt; &apos;y&apos;";
    EXPECT_EQ(
        fx::read_file(hd.dir + "/Plugin.xml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plugin name=\"" + name +
            " HD Textures\" description=\"Full-colour textures for " + name +
            " (wadmorph)\" version=\"1.0\" minimum_version=\"20150620\">\n    <mml file=\"Textures.mml\"/>\n"
            "</plugin>\n");
    EXPECT_EQ(
        fx::read_file(hd.dir + "/Textures.mml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<marathon>\n  <opengl>\n"
        "    <texture coll=\"18\" bitmap=\"0\" normal_image=\"Textures/18/000.png\"/>\n"
        "    <texture coll=\"20\" bitmap=\"0\" normal_image=\"Textures/levels/0000.png\" level=\"1\"/>\n"
        "    <texture coll=\"18\" bitmap=\"1\" normal_image=\"Textures/18/001.png\"/>\n"
        "  </opengl>\n</marathon>\n");

    // No lines: an empty line between the opengl tags.
    Hd empty = hd;
    // The same folder is used again, so this also checks that an earlier Textures.mml is replaced
    // and not added to.
    empty.entries.clear();
    printed([&] { st = write_hd_mml(empty, positions); });
    ASSERT_TRUE(st);
    EXPECT_EQ(
        fx::read_file(hd.dir + "/Textures.mml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<marathon>\n  <opengl>\n\n  </opengl>\n</marathon>\n");

    // A file where a folder must go.
    fx::TempDir e;
    // A regular file now stands where the folder Textures is needed, so creating the folder fails
    // and the system's error must reach the caller.
    e.file("Textures", "not a folder");
    st = write_plugin_file(e.path.string(), "Textures/18/000.png", "png");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "File exists (os error 17)");
}

TEST(MainCustom, CollectionMustFitAShapeDescriptor) {
    struct Row {
        const char* value;
        std::string error; // empty: accepted
    };
    // The collection has five bits in a shape descriptor, above the eight of the bitmap, hence 0
    // to 31. The value " 40 " shows that spaces around a number are accepted by the parser, while
    // the message quotes the argument exactly as given.
    const Row rows[] = {
        {"0", ""},
        {"31", ""},
        {"18", ""},
        {"32", "--collection must be from 0 to 31: '32'"},
        {"-1", "--collection must be from 0 to 31: '-1'"},
        {" 40 ", "--collection must be from 0 to 31: ' 40 '"},
        {"x", "invalid literal for int() with base 10: 'x'"},
    };
    for (const Row& r : rows) {
        auto f = front({"--collection", r.value, "in.wad", "out.sceA"});
        if (r.error.empty()) {
            ASSERT_TRUE(f.ok()) << r.value;
        } else {
            ASSERT_FALSE(f.ok()) << r.value;
            EXPECT_EQ(f.error(), r.error);
        }
    }
}

// ---- whole conversions ------------------------------------------------------------

namespace {

using fx::Shell;

// The converter in `dir` with the arguments (a shell text) and environment
// settings, standard error dropped.
Shell convert_in(const std::string& dir, const std::string& args, const std::string& env = "") {
    // The order changes here: fx::program takes the environment before the arguments, while this
    // helper puts the environment last so that it can be left out.
    return fx::program(dir, env, args);
}

const std::string FREEDOOM2 = "/usr/share/games/doom/freedoom2.wad";

// Every PNG of the plugin folder as the plugin writes them: square, side 16
// to 512, 8-bit RGBA, valid checksums, one IDAT holding zlib level 6 of the
// rows with filter byte 0.
void expect_plugin_pngs(const std::string& dir, size_t& count) {
    // The count goes out through a reference because ASSERT macros need a function returning void.
    // After a failed assertion it covers the files up to the failing one.
    count = 0;
    for (const std::string& f : files_under(dir)) {
        if (!f.ends_with(".png")) {
            continue;
        }
        ++count;
        const shtest::Png p = shtest::read_png(fx::read_file(dir + "/" + f));
        // An unreadable picture ends the check here, since the fields compared below have meaning
        // only after a successful read.
        ASSERT_EQ(p.error, "") << f;
        EXPECT_EQ(p.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"})) << f;
        EXPECT_TRUE(p.crcs_ok) << f;
        EXPECT_EQ(p.width, p.height) << f;
        EXPECT_GE(p.width, 16u) << f;
        EXPECT_LE(p.width, 512u) << f;
        EXPECT_EQ(p.depth, 8) << f;
        EXPECT_EQ(p.colour, 6) << f;
        EXPECT_TRUE(p.filters_zero) << f;
        // Compressing the raw rows again must give the same bytes, which ties the check to the
        // compressor's exact output and not just to the pixels it decodes to.
        EXPECT_EQ(p.idat, shtest::deflate6(p.raw)) << f;
    }
}

// The custom-texture collection lines of a run's output: (collection,
// count, levels, own layout).
struct GroupLine {
    int64_t collection = 0;
    size_t count = 0;
    std::vector<std::string> levels;
    bool own = false;
};

std::vector<GroupLine> group_lines(const std::string& out) {
    std::vector<GroupLine> groups;
    // The level list is matched lazily so that an own-layout note falls into group 4. A greedy
    // match would take the note into group 3 and make it part of the last level name.
    const rx::Re line = rx::re(
        R"(custom textures: collection (\d+): (\d+) textures for (.*?)( \(its own layout\))? \(\d+ KB per level\))");
    for (const rx::Match& m : rx::find_all(line, out)) {
        GroupLine g;
        g.collection = std::stoll(std::string(m.str(1)));
        g.count = std::stoul(std::string(m.str(2)));
        const std::string levels(m.str(3));
        // Splits at a comma and space: in "MAP01, MAP02" the separator is at 5 and the next name
        // starts at 7. The last name has no separator after it and ends the loop.
        for (size_t at = 0; at <= levels.size();) {
            const size_t comma = levels.find(", ", at);
            g.levels.push_back(
                levels.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos) {
                break;
            }
            at = comma + 2;
        }
        g.own = m.has(4);
        groups.push_back(g);
    }
    return groups;
}

} // namespace

TEST(MainCustomRun, FreedoomMapWithItsPatchAndPlugin) {
#ifndef ZEV_BINARY
    // GTEST_SKIP returns from the test, so without the binary the rest is still compiled but does
    // not run.
    GTEST_SKIP() << "the zev-convert binary is not built";
#endif
    if (!fx::exists(FREEDOOM2)) {
        GTEST_SKIP() << "freedoom2.wad not installed (Debian package freedoom)";
    }
    fx::TempDir d;
    const Shell r =
        convert_in(d.path.string(), FREEDOOM2 + " out.sceA MAP01 --custom-textures --no-iwad-search");
    ASSERT_EQ(r.code, 0) << r.out;
    // Searching backwards from position 0 can match at the start only, so this asks whether the
    // output begins with the text. No collection was given, which makes 18 the default.
    EXPECT_EQ(r.out.rfind("custom textures: collection 18: ", 0), 0u) << r.out;
    const std::vector<GroupLine> groups = group_lines(r.out);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].levels, std::vector<std::string>{"MAP01"});

    const std::string dir = d.at("out HD Textures");
    EXPECT_EQ(fx::read_file(dir + "/Plugin.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plugin name=\"out HD Textures\" "
              "description=\"Full-colour "
              "textures for out (wadmorph)\" version=\"1.0\" minimum_version=\"20150620\">\n    <mml "
              "file=\"Textures.mml\"/>\n</plugin>\n");
    std::string mml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<marathon>\n  <opengl>\n";
    for (size_t i = 0; i < groups[0].count; ++i) {
        char path[64];
        // At least three digits are written, and a collection has at most 256 bitmaps, so the
        // names keep one width and sort by number.
        std::snprintf(path, sizeof path, "Textures/18/%03zu.png", i);
        // The newline goes before each line but the first; the closing text starts with its own.
        // This matches an output joined by newlines, including the empty line when there are no
        // textures.
        mml += std::string(i == 0 ? "" : "\n") + "    <texture coll=\"18\" bitmap=\"" + std::to_string(i) +
               "\" normal_image=\"" + path + "\"/>";
    }
    mml += "\n  </opengl>\n</marathon>\n";
    EXPECT_EQ(fx::read_file(dir + "/Textures.mml"), mml);
    size_t pngs = 0;
    expect_plugin_pngs(dir, pngs);
    EXPECT_EQ(pngs, groups[0].count);

    // The level's patch, read by the test reader: one collection of that
    // many bitmaps, each the nearest palette colours of its PNG's pixels.
    const mapread::MapFile f = mapread::read_file(fx::read_file(d.at("out.sceA")));
    ASSERT_TRUE(f.problems.empty());
    ASSERT_EQ(f.levels.size(), 1u);
    std::string patch;
    for (const auto& [tag, data] : f.levels[0].chunks) {
        if (tag == "ShPa") {
            patch = data;
        }
    }
    const shtest::Stream s = shtest::read_stream(patch);
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.collections.size(), 1u);
    const shtest::Collection& c = s.collections[0];
    EXPECT_EQ(c.number, 18u);
    EXPECT_EQ(c.bits, 8u);
    std::vector<std::string> tags{"cldf", "ctab"};
    // After the definition and the colour table, each bitmap is followed directly by its low-level
    // shape, and one end tag closes the collection. Two bitmaps give cldf, ctab, bmap, llsh, bmap,
    // llsh, endc.
    for (size_t i = 0; i < groups[0].count; ++i) {
        tags.insert(tags.end(), {"bmap", "llsh"});
    }
    tags.push_back("endc");
    EXPECT_EQ(c.tags, tags);
    EXPECT_EQ(static_cast<size_t>(c.bitmaps), groups[0].count);
    EXPECT_EQ(static_cast<size_t>(c.low), groups[0].count);
    EXPECT_EQ(c.type, 1);
    EXPECT_TRUE(c.cldf_zero_rest);
    ASSERT_EQ(c.ctabs.size(), 1u);
    for (size_t i = 0; i < c.bmaps.size(); ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "/Textures/18/%03zu.png", i);
        const shtest::Png p = shtest::read_png(fx::read_file(dir + path));
        const shtest::Bitmap& bm = c.bmaps[i];
        ASSERT_EQ(static_cast<uint32_t>(bm.width), p.width) << i;
        ASSERT_EQ(static_cast<uint32_t>(bm.height), p.height) << i;
        // A row as stored is as long as the bitmap is high, so the pixels are stored column by
        // column. The comparison below uses the reader's row_major copy, which has the order of
        // the PNG's pixels.
        EXPECT_EQ(bm.row_bytes, bm.height);
        EXPECT_EQ(bm.bits, 8);
        EXPECT_TRUE(bm.zero_table);
        bool clear = false;
        size_t wrong = 0;
        for (size_t k = 0; k < bm.row_major.size(); ++k) {
            // Each PNG pixel takes four bytes, so pixel k starts at k * 4. Mismatches are counted
            // and reported once per bitmap, as a check for each pixel could print thousands of
            // failures.
            wrong += bm.row_major[k] != shtest::nearest(c.ctabs[0], 255, &p.rgba[k * 4]);
            clear = clear || bm.row_major[k] == 0;
        }
        EXPECT_EQ(wrong, 0u) << i;
        // The flags differ by 0x4000, which must be set exactly when some pixel has index 0, the
        // see-through one; an opaque bitmap keeps 0x8000 alone.
        EXPECT_EQ(bm.flags, clear ? 0xC000 : 0x8000) << i;
        EXPECT_EQ(c.llshs[i].bitmap, static_cast<int16_t>(i));
        // The origin is the middle of the bitmap: a picture 128 wide and 64 high has it at (64,
        // 32).
        EXPECT_EQ(c.llshs[i].origin_x, bm.width / 2);
        EXPECT_EQ(c.llshs[i].origin_y, bm.height / 2);
        EXPECT_TRUE(c.llshs[i].zero_rest);
    }
}

TEST(MainCustomRun, PwadWithoutIwadStillWritesMapAndPlugin) {
#ifndef ZEV_BINARY
    GTEST_SKIP() << "the zev-convert binary is not built";
#endif
    if (!fx::exists(FREEDOOM2)) {
        GTEST_SKIP() << "freedoom2.wad not installed (Debian package freedoom)";
    }
    // MAP01 alone in a PWAD: no palette, no textures, no flats.
    auto lumps = wad::read_wad_bytes(fx::read_file(FREEDOOM2));
    ASSERT_TRUE(lumps.ok());
    std::vector<std::pair<std::string, std::string>> map;
    for (size_t i = 0; i < lumps->size(); ++i) {
        if ((*lumps)[i].first == "MAP01") {
            // A Doom map is its name marker and the ten lumps that follow, from THINGS to
            // BLOCKMAP, hence 11. The size check after the loop also catches an archive without
            // MAP01.
            map.assign(lumps->begin() + static_cast<std::ptrdiff_t>(i),
                       lumps->begin() + static_cast<std::ptrdiff_t>(i + 11));
        }
    }
    ASSERT_EQ(map.size(), 11u);
    fx::TempDir d;
    d.file("map.wad", fx::wad_image(map));
    // The search for an IWAD is switched off, since the Freedoom archive this test itself needs
    // could otherwise supply the palette that must be missing.
    const Shell r = convert_in(d.path.string(), "map.wad out.sceA --custom-textures --no-iwad-search");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.rfind(
                  "custom textures: no palette (PLAYPAL) found: Doom-format pictures and flats are skipped; "
                  "add an IWAD with --resources\n",
                  0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("wrote out.sceA"), std::string::npos) << r.out;
    EXPECT_TRUE(fx::exists(d.at("out.sceA")));
    EXPECT_TRUE(fx::exists(d.at("out HD Textures/Plugin.xml")));
    EXPECT_EQ(
        fx::read_file(d.at("out HD Textures/Textures.mml")),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<marathon>\n  <opengl>\n\n  </opengl>\n</marathon>\n");
}

// Every map of a Freedoom WAD, converted on one worker and on several.
namespace {

void whole_wad(const std::string& wad) {
    // Both runs write the same relative names in separate folders, so the plugin's name and the
    // paths in its files agree and the results can be compared byte for byte.
    fx::TempDir one, many;
    const std::string args = std::string(wad) + " out.sceA --custom-textures --no-iwad-search";
    const Shell serial = convert_in(one.path.string(), args, "QV_SERIAL=1");
    const Shell parallel = convert_in(many.path.string(), args);
    ASSERT_EQ(serial.code, 0) << wad;
    ASSERT_EQ(parallel.code, 0) << wad;
    // No map may be left out of the run, as the checks on groups and level positions below count
    // on every map being converted.
    EXPECT_EQ(serial.out.find("skipped"), std::string::npos) << wad;

    // The whole output, byte for byte.
    const std::vector<std::string> files = files_under(one.path.string());
    // Comparing the lists first finds a file that just one run wrote; the loop goes through the
    // serial run's files only.
    EXPECT_EQ(files, files_under(many.path.string())) << wad;
    for (const std::string& f : files) {
        // Written as EXPECT_TRUE on purpose: EXPECT_EQ would print both files, which are large and
        // binary, on a mismatch.
        EXPECT_TRUE(fx::read_file(one.at(f)) == fx::read_file(many.at(f))) << wad << " " << f;
    }

    // No group over 256 looks; the levels of a group share one scale.
    std::map<std::string, std::string> scale_of;
    // Reads each level's scale from its summary line, such as "MAP01: scale x16.0 ". It stays text
    // with one decimal, which is enough to compare levels for equality.
    for (const rx::Match& m : rx::find_all(rx::re(R"((\w+): scale x([0-9.]+) )"), serial.out)) {
        scale_of[std::string(m.str(1))] = std::string(m.str(2));
    }
    const std::vector<GroupLine> groups = group_lines(serial.out);
    ASSERT_FALSE(groups.empty());
    std::set<std::string> grouped;
    for (const GroupLine& g : groups) {
        EXPECT_LE(g.count, 256u) << wad;
        for (const std::string& level : g.levels) {
            // Checked before the lookup because operator[] would add a missing level to the map
            // and so spoil the count compared after the loop.
            ASSERT_TRUE(scale_of.contains(level)) << level;
            EXPECT_EQ(scale_of[level], scale_of[g.levels[0]]) << wad << " " << level;
            // The insert fails for a level seen before, so no level is in two groups. With the
            // equal counts below, each converted level is in exactly one.
            EXPECT_TRUE(grouped.insert(level).second) << level;
        }
    }
    EXPECT_EQ(grouped.size(), scale_of.size()) << wad;

    // Textures.mml: shared lines without a level, own-layout lines with
    // the level's position among the converted levels.
    std::vector<std::string> order;
    // A std::map runs in name order, which is also the level order here because map numbers have a
    // fixed width: MAP02 comes before MAP10.
    for (const auto& [name, s] : scale_of) {
        order.push_back(name);
    }
    std::vector<std::string> want;
    for (const GroupLine& g : groups) {
        // The first level is enough: the position is used just for own layouts, and those groups
        // belong to a single level.
        const auto pos = std::find(order.begin(), order.end(), g.levels[0]) - order.begin();
        for (size_t i = 0; i < g.count; ++i) {
            want.push_back(g.own ? " level=\"" + std::to_string(pos) + "\"/>" : "/>");
        }
    }
    const std::string mml = fx::read_file(one.at("out HD Textures/Textures.mml"));
    std::vector<std::string> got;
    // Captures only how a line ends, either closed at once or with a level number, so the
    // comparison checks the order and the levels of the lines without repeating their paths.
    const rx::Re texture_line =
        rx::re(R"(    <texture coll="\d+" bitmap="\d+" normal_image="[^"]+"(/>| level="\d+"/>))");
    for (const rx::Match& m : rx::find_all(texture_line, mml)) {
        got.emplace_back(m.str(1));
    }
    EXPECT_EQ(got, want) << wad;
}

} // namespace

TEST(MainCustomRun, WholeFreedoom1SameOnOneAndEightWorkers) {
#ifndef ZEV_BINARY
    GTEST_SKIP() << "the zev-convert binary is not built";
#endif
    const std::string wad = "/usr/share/games/doom/freedoom1.wad";
    if (!fx::exists(wad)) {
        GTEST_SKIP() << "freedoom1.wad not installed (Debian package freedoom)";
    }
    whole_wad(wad);
}

TEST(MainCustomRun, WholeFreedoom2SameOnOneAndEightWorkers) {
#ifndef ZEV_BINARY
    GTEST_SKIP() << "the zev-convert binary is not built";
#endif
    if (!fx::exists(FREEDOOM2)) {
        GTEST_SKIP() << "freedoom2.wad not installed (Debian package freedoom)";
    }
    whole_wad(FREEDOOM2);
}
