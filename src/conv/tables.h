// Built-in tables of the converter, as constant dynamic values or plain
// arrays. Data lives in src/conv/tables*.cpp, one entry per line.
#pragma once

#include <cstdint>
#include <string_view>

namespace conv::tables {

// ---- texture kinds --------------------------------------------------------------



// ---- ACS opcodes ----------------------------------------------------------------



// ---- monsters ---------------------------------------------------------------------



} // namespace conv::tables
