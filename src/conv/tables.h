// Built-in tables of the converter, as constant dynamic values or plain
// arrays. Data lives in src/conv/tables*.cpp, one entry per line.
#pragma once

#include <cstdint>
#include <string_view>

#include "conv/val.h"

namespace conv::tables {

// ---- texture kinds --------------------------------------------------------------

// The built-in texture-kind tables of the texture sets infinity, marathon2 and
// marathon: collection (I) -> kind name (S) -> bitmap numbers (L of I), in
// table order. Read through conv::level::tex_kinds_of.
extern const val::V INFINITY_KINDS;
extern const val::V MARATHON2_KINDS;
extern const val::V MARATHON_KINDS;


// ---- ACS opcodes ----------------------------------------------------------------



// ---- monsters ---------------------------------------------------------------------



} // namespace conv::tables
