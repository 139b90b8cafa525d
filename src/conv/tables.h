// Built-in tables of the converter, as constant dynamic values or plain
// arrays. Data lives in src/conv/tables*.cpp, one entry per line.
#pragma once

#include <cstdint>
#include <string_view>

namespace conv::tables {

// ---- texture kinds --------------------------------------------------------------



// ---- ACS opcodes ----------------------------------------------------------------



// ---- monsters ---------------------------------------------------------------------

// One built-in Doom II monster: class name, editor number, engine monster
// kind, Doom health.
struct MonsterRow {
    std::string_view name;
    int64_t ednum;
    int64_t kind;
    int64_t health;
};

// The 18 monsters of Doom II in table order.
extern const MonsterRow MONSTERS[18];


} // namespace conv::tables
