// Mod data stages of the run: the liquids line and map, actor classes with
// monster and item kinds, the editor-number map of mod sprites, the IWAD
// kind and when the search runs, and the stages that wait for the graphics
// work.
#include "conv/main.h"
#include "conv/main/iwad.h"
#include "conv/main/stages.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include "doom_fixtures.h"

using namespace conv::main;

namespace {

// Runs f with stdout captured and returns the text. Tests carry the stage's own result out through
// a captured reference. Google Test allows one stdout capture at a time, so f must not call this
// helper itself.
template <class F> std::string printed(F&& f) {
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Pairs each name with a default-built M, keeping order and duplicates. That is enough here, since
// the tests that use it vary only the names.
std::vector<std::pair<std::string, M>> named_maps(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, M>> out;
    for (const std::string& n : names) {
        out.emplace_back(n, M{});
    }
    return out;
}

// HOME and DOOMWADDIR pointing at an empty folder for the IWAD search.
struct NoIwads {
    // As a member, the folder exists before the constructor body reads its path and is removed
    // only after the destructor body has restored the variables.
    fx::TempDir home;
    // An empty optional means the variable was not set at all, which differs from being set to an
    // empty string.
    std::optional<std::string> old_home, old_dir;
    NoIwads() {
        // The old values are copied into strings before any setenv call, because setenv may
        // invalidate the pointer that getenv returned.
        if (const char* h = std::getenv("HOME")) {
            old_home = h;
        }
        if (const char* w = std::getenv("DOOMWADDIR")) {
            old_dir = w;
        }
        setenv("HOME", home.path.c_str(), 1);
        setenv("DOOMWADDIR", home.path.c_str(), 1);
    }
    ~NoIwads() {
        // A variable that was unset before is unset again, so later tests in the same process see
        // the environment they would have had.
        old_home ? setenv("HOME", old_home->c_str(), 1) : unsetenv("HOME");
        old_dir ? setenv("DOOMWADDIR", old_dir->c_str(), 1) : unsetenv("DOOMWADDIR");
    }
};

} // namespace

TEST(ModStages, LiquidsSortedAndPrinted) {
    fx::TempDir d;
    std::string wad =
        d.file("mod.wad", fx::wad_image({{"TERRAIN", "terrain Lava { liquid }\nfloor ZLAVA Lava\n"
                                                     "terrain Ooze { liquid }\nfloor AOOZE ooze\n"}}));
    std::string res =
        d.file("res.wad", fx::wad_image({{"TERRAIN", "terrain Slime { liquid }\nfloor MSLIME Slime\n"}}));
    // The result starts as an error, so the assertion below fails unless the stage really assigned
    // a value inside the lambda.
    Result<conv::level::LiquidMap> got = err("");
    std::string out = printed([&] { got = mod_liquids_stage({wad, res}); });
    ASSERT_TRUE(got) << got.error();
    // The line is sorted by floor name across both archives: AOOZE comes before ZLAVA, although it
    // is declared later, and MSLIME from the second archive lands between them. The floor also
    // says "ooze" where the terrain says "Ooze".
    EXPECT_EQ(out, "mod liquids: AOOZE=water MSLIME=sewage ZLAVA=lava\n");
    EXPECT_EQ(*got, (conv::level::LiquidMap{{"AOOZE", 0}, {"MSLIME", 3}, {"ZLAVA", 1}}));
    // Nothing declared: no line, an empty map.
    std::string plain = d.file("plain.wad", fx::wad_image({{"PLAYPAL", "x"}}));
    out = printed([&] { got = mod_liquids_stage({plain}); });
    ASSERT_TRUE(got);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(got->empty());
    // The reader's error ends the stage.
    std::string broken = d.file("broken.wad", fx::wad_image({}).substr(0, 4) + fx::le32(5) + fx::le32(12));
    // The file holds the four magic bytes, a lump count of 5 and a directory offset of 12. It ends
    // at byte 12, so the first 16-byte directory entry cannot be read.
    got = mod_liquids_stage({broken});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "unpack requires a buffer of 16 bytes");
}

TEST(ModStages, ActorClassesGiveKindsAndHealth) {
    fx::TempDir d;
    std::string pk3 = d.at("mod.pk3");
    ASSERT_TRUE(fx::write_zip(
        pk3, {{"decorate.txt", "actor Grunt : ZombieMan 3100\n{\n  Health 40\n}\n"
                               "actor Medal : CustomInventory 3200\n{\n}\n"
                               "actor Brute 3300\n{\n  Health 900\n  +ISMONSTER\n  States\n  {\n  See:\n"
                               "    TROO A 4\n    Loop\n  }\n}\n"}}));
    Shared s;
    Result<lumps::ActorClasses> classes = err("");
    std::string out = printed([&] { classes = actor_classes_stage({pk3}, s); });
    ASSERT_TRUE(classes) << classes.error();
    EXPECT_EQ(classes->size(), 3u);
    // The total is taken from the shared state because it also counts built-in classes. The two
    // placeable ones are Grunt and Brute; Medal has a number but is no monster, so 3200 is missing
    // from the keys below.
    EXPECT_EQ(out, "mod monsters: " + std::to_string(s.monster_classes.size()) + " classes (2 placeable)\n");
    EXPECT_EQ(s.placeable_monsters.keys, (std::vector<int64_t>{3100, 3300}));
    EXPECT_EQ(s.monster_health.get(3100), 40);
    EXPECT_EQ(s.monster_health.get(3300), 900);
    // Names are stored in upper case, and the mod's own class comes ahead of the built-in ones.
    EXPECT_EQ(s.monster_classes.front().first, "GRUNT");
    EXPECT_FALSE(s.item_kinds.empty());

    // No DECORATE: no line, the built-in Doom entries only.
    Shared plain;
    std::string wad = d.file("plain.wad", fx::wad_image({{"PLAYPAL", "x"}}));
    // A second, fresh Shared is filled here, so nothing left over from the mod above can satisfy
    // the checks.
    out = printed([&] { classes = actor_classes_stage({wad}, plain); });
    ASSERT_TRUE(classes);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(plain.placeable_monsters.empty());
    EXPECT_TRUE(plain.monster_health.empty());
    EXPECT_EQ(plain.monster_classes.size(), 18u);
    EXPECT_FALSE(plain.item_kinds.empty());
}

TEST(ModStages, SpriteClassesStartFromTheDoomMonsters) {
    lumps::ActorClasses classes;
    lumps::ActorClass imp;
    imp.ednum = 3001;
    classes.emplace_back("FIREIMP", imp);
    classes.emplace_back("NONUMBER", lumps::ActorClass{});
    lumps::ActorClass fresh;
    fresh.ednum = 20001;
    classes.emplace_back("NEWTHING", fresh);
    OrderedMap<int64_t, std::string> m = sprite_classes(classes);
    // The 18 built-in monsters are the base. FIREIMP takes over the existing number 3001, NONUMBER
    // has no editor number and adds nothing, and NEWTHING adds 20001, which gives 18 + 1 = 19.
    EXPECT_EQ(m.size(), 19u);
    EXPECT_EQ(m.get(3001), "FIREIMP");
    EXPECT_EQ(m.get(3004), "ZOMBIEMAN");
    EXPECT_EQ(m.get(16), "CYBERDEMON");
    EXPECT_EQ(m.get(84), "WOLFENSTEINSS");
    EXPECT_EQ(m.get(20001), "NEWTHING");
}

TEST(ModStages, WantedIwadKind) {
    struct Row {
        std::vector<std::string> names;
        std::string_view want;
    };
    const Row rows[] = {
        {{"E1M1", "E1M2", "E1M9"}, "episode"},
        {{"E1M1", "MAP01"}, "map"},
        {{"MAP01", "E1M1"}, "map"},
        {{"E1M10"}, "episode"}, // the match may go on past the fourth character
        {{"START"}, "map"},
        {{}, "map"},
        {{"e1m1"}, "map"},
        {{"E1M1", "MAPX"}, "map"},
    };
    // The kind is "episode" only when there is at least one name and every name starts with the
    // upper-case E1M1 pattern. One other name, in whichever place, turns the answer to "map".
    for (const Row& r : rows) {
        // The label guards against the row without names, where names[0] would be out of bounds.
        EXPECT_EQ(wanted_iwad(named_maps(r.names)), r.want) << (r.names.empty() ? "" : r.names[0]);
    }
}

TEST(ModStages, IwadSearchOnlyWhenAskedAndWithoutResources) {
    NoIwads env;
    auto maps = named_maps({"MAP01"});
    Cli plain;
    // The returned value is checked inside the lambda and the output outside it. Empty output
    // shows that the stage did not even report a failed search.
    EXPECT_EQ(printed([&] { EXPECT_EQ(iwad_stage(plain, maps), std::nullopt); }), "");
    Cli custom;
    custom.custom_textures = true;
    EXPECT_EQ(printed([&] { EXPECT_EQ(iwad_stage(custom, maps), std::nullopt); }),
              std::string(NO_IWAD_MESSAGE) + "\n");
    Cli sprites;
    sprites.mod_sprites = true;
    EXPECT_EQ(printed([&] { iwad_stage(sprites, maps); }), std::string(NO_IWAD_MESSAGE) + "\n");
    // This copy still asks for custom textures, which printed the message above, so the silence
    // can only come from the resource list.
    Cli with_resources = custom;
    with_resources.resources = {"doom2.wad"};
    EXPECT_EQ(printed([&] { EXPECT_EQ(iwad_stage(with_resources, maps), std::nullopt); }), "");
    Cli no_search = custom;
    no_search.no_iwad_search = true;
    EXPECT_EQ(printed([&] { EXPECT_EQ(iwad_stage(no_search, maps), std::nullopt); }), "");
}

TEST(ModStages, IwadFoundThroughDoomwaddir) {
    const std::string freedoom2 = "/usr/share/games/doom/freedoom2.wad";
    if (!fx::exists(freedoom2)) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    NoIwads env;
    // This replaces the empty folder set by env, while HOME still points at it, so the hit must
    // come through DOOMWADDIR. The destructor still restores the value from before the test.
    setenv("DOOMWADDIR", "/usr/share/games/doom", 1);
    Cli custom;
    custom.custom_textures = true;
    std::optional<std::string> got;
    std::string out = printed([&] { got = iwad_stage(custom, named_maps({"MAP01"})); });
    EXPECT_EQ(got, freedoom2);
    EXPECT_EQ(out, "custom textures: using the game WAD " + freedoom2 + "\n");
    // An episode-style map name selects the other file: E1M1 leads to freedoom1.wad, where MAP01
    // led to freedoom2.wad.
    out = printed([&] { got = iwad_stage(custom, named_maps({"E1M1"})); });
    EXPECT_EQ(got, "/usr/share/games/doom/freedoom1.wad");
}

TEST(ModStages, GraphicsStagesNotYetAvailable) {
    fx::TempDir d;
    std::string in = d.file("in.wad", fx::wad_image({{"PLAYPAL", "x"}}));
    Cli plain;
    // With no sprite option set, the stage succeeds with an empty optional, so success and
    // presence are checked separately.
    auto none = mod_sprites_stage(plain, {in}, {in}, {});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    // Custom textures are available: no maps give nothing to build.
    auto custom = build_custom_textures({}, {}, {in}, false, 16, 18, d.at("o.sceA"));
    ASSERT_TRUE(custom) << custom.error();
    EXPECT_TRUE(custom->looks.empty() && custom->patches.empty() && custom->plugin->entries.empty());
}
