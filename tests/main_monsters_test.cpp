/*
 * Checks how DECORATE classes are sorted into monster kinds and given a health, using class lists
 * built by hand and, in the last test, parsed from text. One result is the kind by class name,
 * another the kind by editor number for placing things, a third the health by editor number. A
 * kind comes from a built-in name, from a parent or from the class's own health, in a walk up the
 * parents that has a depth limit. The health result also covers classes that are no monsters, so
 * its keys can go beyond those of the placeable kinds.
 */
#include "conv/main.h"
#include "conv/main/monsters.h"

#include <gtest/gtest.h>

#include "conv/tables.h"

namespace {

using lumps::Mon;

// An absent optional means that the class does not state the value, which is what sends a lookup
// on to the parent.
lumps::ActorClass cls(std::optional<std::string> parent, std::optional<int64_t> health, Mon verdict,
                      std::optional<int64_t> ednum = std::nullopt) {
    lumps::ActorClass c;
    c.parent = std::move(parent);
    c.health = health;
    c.verdict = verdict;
    c.ednum = ednum;
    return c;
}

// Gives no value when the name is not among the monster classes, which is how the tests see that a
// class is no monster.
std::optional<int64_t> kind_of(const std::string& name, const lumps::ActorClasses& classes) {
    conv::main::MonsterKinds k = conv::main::monster_kinds(classes);
    for (const auto& [n, kind] : k.classes) {
        if (n == name) {
            return kind;
        }
    }
    return std::nullopt;
}

// A chain C0 -> C1 -> ... -> C{n}, C{n} with the given record.
lumps::ActorClasses chain(int n, const lumps::ActorClass& top) {
    lumps::ActorClasses out;
    // Every link is undecided and without health, so both answers for C0 can only come from the
    // top record. A chain of n has n + 1 records and its top is n steps above C0.
    for (int i = 0; i < n; ++i) {
        out.emplace_back("C" + std::to_string(i),
                         cls("C" + std::to_string(i + 1), std::nullopt, Mon::Undecided));
    }
    out.emplace_back("C" + std::to_string(n), top);
    return out;
}

} // namespace

TEST(MonsterKinds, BuiltInNames) {
    conv::main::MonsterKinds k = conv::main::monster_kinds({});
    ASSERT_EQ(k.classes.size(), 18u);
    const std::pair<const char*, int64_t> want[] = {
        {"ZOMBIEMAN", 8},         {"SHOTGUNGUY", 9},     {"CHAINGUNGUY", 29}, {"WOLFENSTEINSS", 8},
        {"DOOMIMP", 10},          {"DEMON", 11},         {"SPECTRE", 11},     {"LOSTSOUL", 16},
        {"CACODEMON", 5},         {"PAINELEMENTAL", 18}, {"HELLKNIGHT", 27},  {"BARONOFHELL", 28},
        {"ARACHNOTRON", 25},      {"ARCHVILE", 26},      {"REVENANT", 30},    {"FATSO", 22},
        {"SPIDERMASTERMIND", 38}, {"CYBERDEMON", 39},
    };
    for (size_t i = 0; i < 18; ++i) {
        EXPECT_EQ(k.classes[i].first, want[i].first);
        EXPECT_EQ(k.classes[i].second, want[i].second) << want[i].first;
    }
    // Built-in monsters alone give neither placeable numbers nor health entries; those come only
    // from DECORATE classes.
    EXPECT_TRUE(k.placeable.empty());
    EXPECT_TRUE(conv::main::monster_health({}).empty());
    // Built-in healths are reached through a name that no DECORATE class bears.
    lumps::ActorClasses none;
    conv::main::ClassIndex idx = conv::main::class_index(none);
    EXPECT_EQ(conv::main::class_health("CYBERDEMON", 0, none, idx), 4000);
    // A start depth of 30 is beyond the limit of 20, yet the built-in name is answered: the limit
    // does not apply to built-in names.
    EXPECT_EQ(conv::main::class_health("ZOMBIEMAN", 30, none, idx), 20);
    EXPECT_EQ(conv::main::class_health("NOBODY", 0, none, idx), std::nullopt);
}

TEST(MonsterKinds, KindByHealth) {
    // The rows hold both sides of each border: the upper bounds 60, 120, 250, 450, 800, 1200 and
    // 4000 belong to the lower band. The extremes show that the first band also takes zero and
    // negative values and that the last one has no upper end.
    const std::pair<int64_t, int64_t> rows[] = {
        {INT64_MIN, 8}, {-5, 8},    {0, 8},     {60, 8},    {61, 10},   {120, 10},
        {121, 11},      {250, 11},  {251, 5},   {450, 5},   {451, 27},  {800, 27},
        {801, 28},      {1200, 28}, {1201, 22}, {4000, 22}, {4001, 39}, {INT64_MAX, 39},
    };
    for (const auto& [h, k] : rows) {
        EXPECT_EQ(conv::main::monster_by_health(h), k) << h;
    }
}

TEST(MonsterKinds, DecorateClasses) {
    struct Row {
        const char* what;
        lumps::ActorClasses classes;
        const char* name;
        std::optional<int64_t> kind;
        std::optional<int64_t> health; // health entry of its editor number 5000
    };
    // Kind and health are found separately. ANY states no health and gets 1000, yet its kind is
    // 10, not the 28 that 1000 would give by health. BIG with 700 falls in the band from 451 to
    // 800 and gets 27. LAMP is no monster but still inherits 40, and DUMMY's own verdict outweighs
    // its monster parent.
    const Row rows[] = {
        {"derives from the imp",
         {{"MYIMP", cls("DOOMIMP", std::nullopt, Mon::Monster, 5000)}},
         "MYIMP",
         10,
         60},
        {"undecided, from the imp",
         {{"MYIMP", cls("DOOMIMP", std::nullopt, Mon::Undecided, 5000)}},
         "MYIMP",
         10,
         60},
        {"monster of health 700", {{"BIG", cls(std::nullopt, 700, Mon::Monster, 5000)}}, "BIG", 27, 700},
        {"monster without health",
         {{"ANY", cls(std::nullopt, std::nullopt, Mon::Monster, 5000)}},
         "ANY",
         10,
         1000},
        {"health 0 counts as none", {{"ZERO", cls(std::nullopt, 0, Mon::Monster, 5000)}}, "ZERO", 10, 1000},
        {"undecided with a non-monster parent",
         {{"LAMP", cls("COLUMN", std::nullopt, Mon::Undecided, 5000)},
          {"COLUMN", cls(std::nullopt, 40, Mon::NotMonster)}},
         "LAMP",
         std::nullopt,
         40},
        {"declared no monster under a monster parent",
         {{"DUMMY", cls("DOOMIMP", 30, Mon::NotMonster, 5000)}},
         "DUMMY",
         std::nullopt,
         30},
        {"unknown parent, own health", {{"X", cls("NOWHERE", 3000, Mon::Monster, 5000)}}, "X", 22, 3000},
        {"parent chain to a DECORATE monster",
         {{"A", cls("B", std::nullopt, Mon::Undecided, 5000)}, {"B", cls(std::nullopt, 200, Mon::Monster)}},
         "A",
         11,
         200},
        // The parent's health does not set the kind: its kind does.
        {"monster child of a big monster",
         {{"A", cls("B", 10, Mon::Monster, 5000)}, {"B", cls(std::nullopt, 5000, Mon::Monster)}},
         "A",
         39,
         10},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(kind_of(r.name, r.classes), r.kind) << r.what;
        conv::main::MonsterKinds k = conv::main::monster_kinds(r.classes);
        // The lookup by editor number must agree with the one by name, and a class that is no
        // monster must be absent from both.
        EXPECT_EQ(k.placeable.get(5000), r.kind) << r.what;
        EXPECT_EQ(conv::main::monster_health(r.classes).get(5000), r.health) << r.what;
    }
}

TEST(MonsterKinds, ReplacementOfABuiltInName) {
    // A DECORATE DEMON keeps its place with the built-in kind; its built-in
    // number is no placeable entry, but its health comes from DECORATE.
    lumps::ActorClasses classes = {
        {"DEMON", cls(std::nullopt, 999, Mon::Monster, 3002)},
        {"NEWONE", cls("DEMON", std::nullopt, Mon::Undecided, 7001)},
        {"DOOMIMP", cls(std::nullopt, std::nullopt, Mon::Undecided, 7002)},
    };
    // DECORATE classes come first in their own order, then the built-in names not yet used. DEMON
    // keeps kind 11 although 999 would give 28 by health, and NEWONE inherits that 11.
    conv::main::MonsterKinds k = conv::main::monster_kinds(classes);
    ASSERT_GE(k.classes.size(), 3u);
    EXPECT_EQ(k.classes[0], (std::pair<std::string, int64_t>{"DEMON", 11}));
    EXPECT_EQ(k.classes[1], (std::pair<std::string, int64_t>{"NEWONE", 11}));
    EXPECT_EQ(k.classes[2], (std::pair<std::string, int64_t>{"DOOMIMP", 10}));
    // NEWONE and the 18 built-in names, two of which came as DECORATE classes.
    EXPECT_EQ(k.classes.size(), 1u + 18u);
    // DOOMIMP is listed because 7002 is not a built-in number, even though its name is built in.
    EXPECT_EQ(k.placeable.keys, (std::vector<int64_t>{7001, 7002}));
    EXPECT_EQ(k.placeable.at(7002), 10);
    OrderedMap<int64_t, int64_t> h = conv::main::monster_health(classes);
    EXPECT_EQ(h.get(3002), 999);
    // NEWONE takes its health from the DECORATE DEMON, not from the built-in monster of that name.
    EXPECT_EQ(h.get(7001), 999);
    // No health in DECORATE and no parent: 1000, not the built-in 60.
    EXPECT_EQ(h.get(7002), 1000);
}

TEST(MonsterKinds, LaterEditorNumbersReplaceEarlierOnes) {
    lumps::ActorClasses classes = {
        {"A", cls(std::nullopt, 50, Mon::Monster, 6000)},
        {"B", cls(std::nullopt, 500, Mon::Monster, 6001)},
        {"C", cls(std::nullopt, 5000, Mon::Monster, 6000)},
    };
    conv::main::MonsterKinds k = conv::main::monster_kinds(classes);
    // C takes over number 6000 from A but keeps its place in front of 6001. Its health of 5000
    // gives kind 39, where A's 50 would have given 8.
    EXPECT_EQ(k.placeable.keys, (std::vector<int64_t>{6000, 6001}));
    EXPECT_EQ(k.placeable.at(6000), 39);
    EXPECT_EQ(conv::main::monster_health(classes).at(6000), 5000);
}

TEST(MonsterKinds, DepthLimit) {
    // The class is depth 0; an ancestor 20 steps up is consulted, 21 is not.
    lumps::ActorClass top = cls(std::nullopt, 3000, Mon::Monster);
    for (int n : {20, 21}) {
        lumps::ActorClasses c = chain(n, top);
        conv::main::ClassIndex idx = conv::main::class_index(c);
        // Starts empty for each chain length, so no answer from the first round can reach the
        // second.
        OrderedMap<std::string, int64_t> done;
        std::optional<int64_t> want = n == 20 ? std::optional<int64_t>(22) : std::nullopt;
        EXPECT_EQ(conv::main::monster_kind("C0", 0, c, idx, done), want) << n;
        std::optional<int64_t> h = n == 20 ? std::optional<int64_t>(3000) : std::nullopt;
        EXPECT_EQ(conv::main::class_health("C0", 0, c, idx), h) << n;
    }
    // A built-in name ends a chain at any depth.
    lumps::ActorClasses c = chain(30, cls("SHOTGUNGUY", std::nullopt, Mon::Undecided));
    conv::main::ClassIndex idx = conv::main::class_index(c);
    // From C0 the walk gives up after C20 and never gets to C30, whose parent is the built-in
    // name.
    EXPECT_EQ(conv::main::monster_kind("C0", 0, c, idx, {}), std::nullopt);
    // From C15 the top record C30 is 15 steps up and SHOTGUNGUY 16, within the limit.
    EXPECT_EQ(conv::main::monster_kind("C15", 0, c, idx, {}), 9);
    // Cycles end.
    lumps::ActorClasses cyc = {{"P", cls("Q", std::nullopt, Mon::Monster, 1)},
                               {"Q", cls("P", std::nullopt, Mon::Monster, 2)}};
    // The walk round the cycle finds no kind, so P falls back to 10, the kind of a monster without
    // health.
    EXPECT_EQ(kind_of("P", cyc), 10);
    // An endless chain gives no health at all, unlike a class without any parent, which gets 1000.
    EXPECT_EQ(conv::main::monster_health(cyc).get(1), std::nullopt);
}

TEST(MonsterKinds, ReadFromDecorate) {
    lumps::ActorClasses classes;
    std::unordered_set<std::string> seen;
    lumps::actor_classes_of(
        "actor FastImp : DoomImp 3101\n{\n Speed 16\n}\n"
        "actor Brute 3102\n{\n Monster\n Health 900\n States\n {\n See:\n  BRUT A 1\n }\n}\n"
        "actor Lamp 3103\n{\n +SOLID\n}\n",
        classes, seen);
    conv::main::MonsterKinds k = conv::main::monster_kinds(classes);
    // Lamp is missing because nothing in its text makes it a monster. FastImp counts through its
    // parent alone, without a Monster line of its own.
    EXPECT_EQ(k.placeable.keys, (std::vector<int64_t>{3101, 3102}));
    EXPECT_EQ(k.placeable.at(3101), 10);
    // Health 900 lies in the band from 801 to 1200.
    EXPECT_EQ(k.placeable.at(3102), 28);
    OrderedMap<int64_t, int64_t> h = conv::main::monster_health(classes);
    // Lamp does appear here: health is kept for every numbered class, with 1000 where none is
    // stated.
    EXPECT_EQ(h.keys, (std::vector<int64_t>{3101, 3102, 3103}));
    EXPECT_EQ(h.at(3101), 60);
    EXPECT_EQ(h.at(3103), 1000);
}
