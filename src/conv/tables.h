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

// The ACS p-code set: a dictionary of 385 rows, opcode number (I, 0 to 384) ->
// [name (S), operand kinds (S)]. Kinds are one letter per inline operand ("B"
// a byte; "b" a byte in compact modules, else a 4-byte word; "s" two bytes in
// compact modules, else a word; "w" a word) or "pushbytes" / "casesorted".
extern const val::V ACS_OPCODES;

// ---- monsters ---------------------------------------------------------------------



} // namespace conv::tables
