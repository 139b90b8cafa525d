/*
 * Tests the small lookup tables of the level steps: numbers given to tag keys, a map that keeps
 * insertion order, and lists of sectors by tag and of neighbours. The checks are mostly about
 * order and about whether a lookup adds an entry. Each test builds its own tables.
 */
#include "conv/level/steps.h"

#include <gtest/gtest.h>
#include <string>

using namespace conv::level;

TEST(LevelTags, NumbersInOrderOfFirstUse) {
    TagNumbers nums;
    EXPECT_EQ(mtag(nums, TK{0, 5}), 1);
    EXPECT_EQ(mtag(nums, TK{1, 5}), 2); // same value, other kind: a new key
    EXPECT_EQ(mtag(nums, TK{0, 5}), 1);
    EXPECT_EQ(mtag(nums, TK{2, 9}), 3);
    ASSERT_EQ(nums.keys.size(), 3u);
    EXPECT_EQ(nums.keys[1], (TK{1, 5}));
    EXPECT_EQ(nums.get(TK{0, 7}), std::nullopt);
}

TEST(LevelTags, SetdefaultKeepsFirstAndSetKeepsPosition) {
    OMap<int64_t, std::string> m;
    m.setdefault(7, "a");
    m.setdefault(3, "b");
    EXPECT_EQ(m.setdefault(7, "c"), "a");
    m.set(3, "d");
    m.setdefault(9, "e");
    m.set(3, "f");
    std::vector<std::pair<int64_t, std::string>> got;
    for (auto [k, v] : m.items()) {
        got.emplace_back(k, *v);
    }
    // Key 3 keeps the second place it got from setdefault() through both calls of set().
    const std::vector<std::pair<int64_t, std::string>> want = {{7, "a"}, {3, "f"}, {9, "e"}};
    EXPECT_EQ(got, want);
    m.erase(7);
    EXPECT_EQ(m.keys, (std::vector<int64_t>{3, 9}));
    m.set(7, "g"); // removed keys come back at the end
    EXPECT_EQ(m.keys, (std::vector<int64_t>{3, 9, 7}));
}

TEST(LevelTags, SectorListsAndNeighbours) {
    ByTag by_tag;
    by_tag[TK{0, 4}] = {2, 5};
    // bt_get() leaves the table alone, while bt() stores an empty list for a missing tag.
    EXPECT_EQ(bt_get(by_tag, TK{0, 8}), std::vector<int64_t>{});
    EXPECT_EQ(by_tag.count(TK{0, 8}), 0u);
    EXPECT_EQ(bt(by_tag, TK{0, 8}), std::vector<int64_t>{});
    EXPECT_EQ(by_tag.count(TK{0, 8}), 1u);
    auto copy = bt(by_tag, TK{0, 4});
    copy.push_back(9); // a copy: the table is unchanged
    EXPECT_EQ(bt_get(by_tag, TK{0, 4}), (std::vector<int64_t>{2, 5}));

    Neighbours nbs;
    nbs[1] = {2, 4};
    EXPECT_EQ(nb(nbs, 1), (std::vector<int64_t>{2, 4}));
    EXPECT_TRUE(nb(nbs, 3).empty());
}
