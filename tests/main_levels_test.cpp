// Level order and exits: MAPINFO chains, the Doom and Doom II next-map rules,
// exit resolution through missing maps, and the work list.
#include "conv/main.h"
#include "conv/main/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace conv::main;

namespace {

using Opt = std::optional<std::string>;

MapFacts fact(std::string name, Opt next = {}, Opt secret = {}, bool nodes = true) {
    return MapFacts{std::move(name), std::move(next), std::move(secret), nodes};
}

std::vector<MapFacts> doom2_maps(int count) {
    std::vector<MapFacts> maps;
    for (int k = 1; k <= count; ++k) {
        maps.push_back(fact((k < 10 ? "MAP0" : "MAP") + std::to_string(k)));
    }
    return maps;
}

std::vector<std::string> names_of(const std::vector<MapFacts>& maps) {
    std::vector<std::string> out;
    for (const MapFacts& m : maps) {
        out.push_back(m.name);
    }
    return out;
}

} // namespace

TEST(NextMap, DoomAndDoom2Rules) {
    Chains none;
    struct Row {
        const char* name;
        bool secret;
        Opt want;
    };
    const Row rows[] = {
        {"MAP01", false, "MAP02"},  {"MAP01", true, "MAP02"},  {"MAP15", true, "MAP31"},
        {"MAP15", false, "MAP16"},  {"MAP31", true, "MAP32"},  {"MAP31", false, "MAP16"},
        {"MAP32", true, "MAP16"},   {"MAP32", false, "MAP16"}, {"MAP30", false, "MAP31"},
        {"MAP99", false, "MAP100"}, {"MAP00", false, "MAP01"}, {"MAP1", false, {}},
        {"MAP001", false, {}},      {"E1M8", false, "E1M9"},   {"E1M8", true, "E1M9"},
        {"E1M3", true, "E1M9"},     {"E1M9", false, "E1M4"},   {"E1M9", true, "E1M4"},
        {"E2M9", false, "E2M6"},    {"E3M9", false, "E3M7"},   {"E4M9", false, "E4M3"},
        {"E5M9", false, "E5M10"},   {"E0M9", false, "E0M10"},  {"E10M1", false, {}},
        {"START", false, {}},       {"map01", false, {}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(next_map(none, r.name, r.secret), r.want) << r.name << (r.secret ? " secret" : "");
    }
}

TEST(NextMap, MapinfoTargetsComeFirst) {
    std::vector<MapFacts> maps = {
        fact("MAP01", "MAP05"),   fact("MAP02", {}, "MAP09"), fact("MAP03", "ENDGAME1"),
        fact("MAP04", "endgame"), fact("MAP05", "", ""),      fact("MAP06", "MAP07", "ENDB"),
        fact("MAP07", "MAP08"),   fact("MAP07", "MAP99"),     fact("START", "MAP01"),
    };
    Chains c = chains_of(maps);
    struct Row {
        const char* name;
        bool secret;
        Opt want;
    };
    const Row rows[] = {
        {"MAP01", false, "MAP05"}, {"MAP01", true, "MAP05"}, // no secret: the normal target
        {"MAP02", false, "END"},   {"MAP02", true, "MAP09"}, // only a secret: normal is the end
        {"MAP03", false, "END"},   {"MAP04", false, "endgame"},
        {"MAP05", false, "MAP06"},                            // empty texts count as absent: the Doom II rule
        {"MAP06", true, "END"},    {"MAP07", false, "MAP08"}, // the first map of a name counts
        {"START", false, "MAP01"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(next_map(c, r.name, r.secret), r.want) << r.name << (r.secret ? " secret" : "");
    }
}

TEST(LevelOrder, ArchiveOrderWithoutMapinfo) {
    std::vector<MapFacts> maps = doom2_maps(5);
    maps[2].nodes = false;
    EXPECT_EQ(level_order(maps, {}), (std::vector<std::string>{"MAP01", "MAP02", "MAP04", "MAP05"}));
    EXPECT_EQ(level_order(maps, {"MAP05", "MAP03", "MAP01"}), (std::vector<std::string>{"MAP01", "MAP05"}));
    EXPECT_EQ(level_order(maps, {"MAP99"}), std::vector<std::string>{});
}

TEST(LevelOrder, MapinfoChains) {
    struct Row {
        std::vector<MapFacts> maps;
        std::vector<std::string> want;
    };
    std::vector<Row> rows;
    // MAP01 -> MAP03 -> MAP02, the rest in archive order.
    rows.push_back(
        {{fact("MAP01", "MAP03"), fact("MAP02"), fact("MAP03", "MAP02"), fact("MAP04"), fact("MAP05")},
         {"MAP01", "MAP03", "MAP02", "MAP04", "MAP05"}});
    // A cycle has no start: archive order.
    rows.push_back({{fact("A", "B"), fact("B", "A"), fact("C")}, {"A", "B", "C"}});
    // A map that is its own successor is skipped as a start.
    rows.push_back({{fact("A", "A"), fact("B", "C"), fact("C")}, {"B", "C", "A"}});
    // Chains stop at a map outside L0 and at a map already listed.
    rows.push_back({{fact("A", "X"), fact("B", "D"), fact("C", "D"), fact("D", "A")}, {"B", "D", "A", "C"}});
    // A successor without nodes breaks the chain there.
    rows.push_back({{fact("A", "B"), fact("B", "C", {}, false), fact("C")}, {"A", "C"}});
    // A map without a MAPINFO next leads to its default next: a single link
    // back from the last map starts no chain, so the order stays as the
    // archive has it.
    rows.push_back({{fact("MAP01"), fact("MAP02"), fact("MAP03", "MAP01")}, {"MAP01", "MAP02", "MAP03"}});
    rows.push_back({{fact("E1M1"), fact("E1M2"), fact("E1M3", "E1M1"), fact("E1M9")},
                    {"E1M1", "E1M2", "E1M3", "E1M9"}});
    // A start nobody leads to, by MAPINFO or by default, still starts.
    rows.push_back({{fact("MAP01"), fact("MAP05", "MAP02"), fact("MAP02")}, {"MAP05", "MAP02", "MAP01"}});
    rows.push_back({{fact("MAP02"), fact("MAP09", "MAP01"), fact("MAP01")}, {"MAP09", "MAP01", "MAP02"}});
    for (const Row& r : rows) {
        EXPECT_EQ(level_order(r.maps, {}), r.want);
    }
}

TEST(LevelOrder, FreedmKeepsItsMapOrderAndMap30LeadsBack) {
    // freedm's MAPINFO gives only MAP30 a next: MAP01.
    const std::string path = "/usr/share/games/doom/freedm.wad";
    if (access(path.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "Debian's freedoom package (freedm.wad) is not installed";
    }
    doommap::Synths synths = doommap::Synths::make({});
    Result<std::vector<std::pair<std::string, M>>> maps = load_maps(path, synths);
    ASSERT_TRUE(maps) << maps.error();
    testing::internal::CaptureStdout();
    attach_acs(*maps, {}, {path});
    testing::internal::GetCapturedStdout();
    std::vector<MapFacts> facts;
    std::vector<std::string> archive;
    for (const auto& [name, m] : *maps) {
        facts.push_back(MapFacts{name, m.next, m.secretnext, conv::level::has_nodes(m.lumps.list)});
        archive.push_back(name);
        EXPECT_EQ(m.next.has_value(), name == "MAP30") << name;
    }
    ASSERT_EQ(archive.size(), 32u);
    EXPECT_EQ(archive.front(), "MAP01");
    const std::vector<std::string> order = level_order(facts, {});
    EXPECT_EQ(order, archive);
    const LevelOrder o = order_of(order);
    const Chains c = chains_of(facts);
    EXPECT_EQ(exits_of(c, o, "MAP29").normal, 29); // MAP30
    EXPECT_EQ(exits_of(c, o, "MAP30").normal, 0);  // back to MAP01
    EXPECT_EQ(exits_of(c, o, "MAP30").secret, 0);
}

TEST(ResolveExit, Doom2WithoutMapinfo) {
    std::vector<MapFacts> maps = doom2_maps(32);
    LevelOrder all = order_of(level_order(maps, {}));
    Chains c = chains_of(maps);
    auto exits = [&](const LevelOrder& o, const char* name) { return exits_of(c, o, name); };
    EXPECT_EQ(exits(all, "MAP01").normal, 1);
    EXPECT_EQ(exits(all, "MAP01").secret, 1);
    EXPECT_EQ(exits(all, "MAP15").secret, 30); // MAP31
    EXPECT_EQ(exits(all, "MAP15").normal, 15); // MAP16
    EXPECT_EQ(exits(all, "MAP31").secret, 31); // MAP32
    EXPECT_EQ(exits(all, "MAP31").normal, 15); // MAP16
    EXPECT_EQ(exits(all, "MAP32").secret, 15);
    EXPECT_EQ(exits(all, "MAP30").normal, 30);
    // MAP30 without MAP31 in the order goes on to MAP16.
    std::vector<MapFacts> thirty = doom2_maps(30);
    LevelOrder short_order = order_of(level_order(thirty, {}));
    EXPECT_EQ(exits_of(chains_of(thirty), short_order, "MAP30").normal, 15);
    // Only MAP05 converted: MAP06, MAP07, ... never meet the order.
    LevelOrder only5 = order_of(level_order(maps, {"MAP05"}));
    conv::level::Exits e5 = exits(only5, "MAP05");
    EXPECT_EQ(e5.normal, std::nullopt);
    EXPECT_EQ(e5.secret, std::nullopt);
    EXPECT_EQ(e5.levels, (std::vector<std::pair<std::string, int64_t>>{{"MAP05", 0}}));
    EXPECT_EQ(exits(all, "MAP20").levels.size(), 32u);
    EXPECT_EQ(exits(all, "MAP20").levels[19], (std::pair<std::string, int64_t>{"MAP20", 19}));
}

TEST(ResolveExit, EndChainsAndLookLimit) {
    std::vector<MapFacts> maps = {fact("MAP01", "ENDGAME1"),
                                  fact("MAP02", "endgame"),
                                  fact("MAP03", {}, "MAP01"),
                                  fact("E1M8"),
                                  fact("E1M9"),
                                  fact("E1M4"),
                                  fact("E5M9")};
    Chains c = chains_of(maps);
    LevelOrder o = order_of(names_of(maps));
    EXPECT_EQ(exits_of(c, o, "MAP01").normal, 256);
    EXPECT_EQ(exits_of(c, o, "MAP02").normal, std::nullopt); // a map named "endgame" that is not there
    EXPECT_EQ(exits_of(c, o, "MAP03").normal, 256);
    EXPECT_EQ(exits_of(c, o, "MAP03").secret, 0);
    EXPECT_EQ(exits_of(c, o, "E1M8").normal, 4);
    EXPECT_EQ(exits_of(c, o, "E1M8").secret, 4);
    EXPECT_EQ(exits_of(c, o, "E1M9").normal, 5);
    EXPECT_EQ(exits_of(c, o, "E5M9").normal, std::nullopt);
    // A target reached only after exactly 40 names is found; after 41 not.
    std::vector<MapFacts> chain;
    for (int k = 0; k < 41; ++k) {
        chain.push_back(fact("C" + std::to_string(k), "C" + std::to_string(k + 1)));
    }
    Chains cc = chains_of(chain);
    EXPECT_EQ(resolve_exit(cc, order_of({"C39"}), std::string("C0")), 0);
    EXPECT_EQ(resolve_exit(cc, order_of({"C40"}), std::string("C0")), std::nullopt);
    EXPECT_EQ(resolve_exit(cc, order_of({"C5", "C5"}), std::string("C5")), 0);
    EXPECT_EQ(resolve_exit(cc, order_of({"C5"}), std::nullopt), std::nullopt);
}

TEST(WorkList, RequestedMapsInLevelOrder) {
    std::vector<MapFacts> maps = {fact("MAP01", "MAP03"), fact("MAP02"), fact("MAP03", "MAP02"),
                                  fact("NONODES", {}, {}, false), fact("MAP04")};
    LevelOrder o = order_of(level_order(maps, {}));
    EXPECT_EQ(work_list(maps, {}, o), (std::vector<size_t>{0, 2, 1, 4, 3}));
    LevelOrder some = order_of(level_order(maps, {"NONODES", "MAP02", "MAP99"}));
    EXPECT_EQ(work_list(maps, {"NONODES", "MAP02", "MAP99"}, some), (std::vector<size_t>{1, 3}));
    LevelOrder none = order_of(level_order(maps, {"MAP99"}));
    EXPECT_EQ(work_list(maps, {"MAP99"}, none), std::vector<size_t>{});
}
