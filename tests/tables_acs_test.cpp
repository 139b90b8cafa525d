// The built-in ACS opcode table: shape, numbering and operand kinds.
#include "conv/tables.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

using conv::tables::ACS_OPCODES;

// The table's position and key must agree: row i holds opcode i, so a gap, a repeated key or a
// swapped pair shows up at the first index that differs. The 385 rows therefore cover opcodes 0 to
// 384.
TEST(AcsOpcodes, EveryOpcodeOnceInOrder) {
    const auto& rows = ACS_OPCODES.dict();
    ASSERT_EQ(rows.size(), 385u);
    std::set<std::string> names;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first.i(), static_cast<int64_t>(i));
        // Stops the test here, because the name is read from element 0 and the operand kinds from
        // element 1 of the same list.
        ASSERT_EQ(rows[i].second.list().size(), 2u);
        names.insert(rows[i].second.at(0).str());
    }
    EXPECT_EQ(names.size(), 385u) << "opcode names repeat";
}

TEST(AcsOpcodes, NamesAndOperandKinds) {
    struct Row {
        int64_t opcode;
        const char* name;
        const char* kinds;
    };
    // Kinds are compared as exact strings, so "b" and "B" are different. Some rows hold one letter
    // per operand, while "pushbytes" and "casesorted" are whole words.
    const Row rows[] = {
        {0, "NOP", ""},
        {3, "PUSHNUMBER", "w"},
        {4, "LSPEC1", "b"},
        {9, "LSPEC1DIRECT", "bw"},
        {13, "LSPEC5DIRECT", "bwwwww"},
        {52, "GOTO", "w"},
        {84, "CASEGOTO", "ww"},
        {105, "PLAYERINFO105", ""},
        {128, "PLAYERINFO128", ""},
        {129, "LSPEC6", "b"},
        {130, "LSPEC6DIRECT", "bwwwwww"},
        {150, "SPAWNDIRECT", "wwwwww"},
        {167, "PUSHBYTE", "B"},
        {172, "LSPEC5DIRECTB", "BBBBBB"},
        {175, "PUSHBYTES", "pushbytes"},
        {179, "PUSH5BYTES", "BBBBB"},
        {205, "RETURNVOID", ""},
        {245, "SETACTORPROPERTY", ""},
        {256, "CASEGOTOSORTED", "casesorted"},
        {261, "GETSECTORFLOORZ", ""},
        {351, "CALLFUNC", "bs"},
        {359, "PUSHFUNCTION", "b"},
        {365, "PUSHSCRIPTARRAY", "b"},
        {381, "LSPEC5EX", ""},
        {384, "TRANSLATIONRANGE5", ""},
    };
    for (const Row& r : rows) {
        const conv::val::V* v = ACS_OPCODES.get_i(r.opcode);
        // Must stop on null, since the next checks dereference v.
        ASSERT_NE(v, nullptr) << r.opcode;
        EXPECT_EQ(v->at(0).str(), r.name) << r.opcode;
        EXPECT_EQ(v->at(1).str(), r.kinds) << r.opcode;
    }
    // Tallies the whole table, which catches a changed kind in a row not sampled above, though two
    // rows that trade kinds leave the counts equal.
    std::map<std::string, int> by_kinds;
    for (const auto& [k, v] : ACS_OPCODES.dict()) {
        ++by_kinds[v.at(1).str()];
    }
    // The three tallies add up to 217 + 122 + 13 = 352, so the other 33 of the 385 rows have kinds
    // that are not counted here.
    EXPECT_EQ(by_kinds[""], 217);
    // 112 variable and array operations, LSPEC1-6, LSPEC5RESULT, CALL,
    // CALLDISCARD, PUSHFUNCTION.
    EXPECT_EQ(by_kinds["b"], 122);
    EXPECT_EQ(by_kinds["w"], 13);
}
