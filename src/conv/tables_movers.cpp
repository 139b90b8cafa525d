// Built-in tables of the movers: classic Doom and Boom mover specials, the
// fields of Boom generalized lines, locked doors, door, lift and switch
// teleport triggers.
#include "conv/tables.h"

namespace conv::tables {

// clang-format off

using namespace std::string_view_literals;

// special, kind, target (none, step height or code), trigger, speed
const std::array<MoverRow, 122> MOVERS = {{
    {5, "floor", "lnc"sv, "W1", 1.0},
    {91, "floor", "lnc"sv, "WR", 1.0},
    {101, "floor", "lnc"sv, "S1", 1.0},
    {64, "floor", "lnc"sv, "SR", 1.0},
    {24, "floor", "lnc"sv, "G1", 1.0},
    {56, "floor", "lnc8"sv, "W1", 1.0},
    {94, "floor", "lnc8"sv, "WR", 1.0},
    {55, "floor", "lnc8"sv, "S1", 1.0},
    {65, "floor", "lnc8"sv, "SR", 1.0},
    {119, "floor", "nnf"sv, "W1", 1.0},
    {128, "floor", "nnf"sv, "WR", 1.0},
    {18, "floor", "nnf"sv, "S1", 1.0},
    {69, "floor", "nnf"sv, "SR", 1.0},
    {130, "floor", "nnf"sv, "W1", 4.0},
    {129, "floor", "nnf"sv, "WR", 4.0},
    {131, "floor", "nnf"sv, "S1", 4.0},
    {132, "floor", "nnf"sv, "SR", 4.0},
    {22, "floor", "nnf"sv, "W1", 0.5},
    {95, "floor", "nnf"sv, "WR", 0.5},
    {20, "floor", "nnf"sv, "S1", 0.5},
    {68, "floor", "nnf"sv, "SR", 0.5},
    {47, "floor", "nnf"sv, "G1", 0.5},
    {58, "floor", "+24"sv, "W1", 1.0},
    {92, "floor", "+24"sv, "WR", 1.0},
    {15, "floor", "+24"sv, "S1", 1.0},
    {66, "floor", "+24"sv, "SR", 1.0},
    {59, "floor", "+24"sv, "W1", 1.0},
    {93, "floor", "+24"sv, "WR", 1.0},
    {160, "floor", "+24"sv, "S1", 1.0},
    {179, "floor", "+24"sv, "SR", 1.0},
    {161, "floor", "+24"sv, "S1", 1.0},
    {180, "floor", "+24"sv, "SR", 1.0},
    {143, "floor", "+24"sv, "W1", 0.5},
    {148, "floor", "+24"sv, "WR", 0.5},
    {14, "floor", "+32"sv, "S1", 1.0},
    {67, "floor", "+32"sv, "SR", 1.0},
    {144, "floor", "+32"sv, "W1", 0.5},
    {149, "floor", "+32"sv, "WR", 0.5},
    {30, "floor", "+64"sv, "W1", 1.0},
    {96, "floor", "+64"sv, "WR", 1.0},
    {158, "floor", "+64"sv, "S1", 1.0},
    {176, "floor", "+64"sv, "SR", 1.0},
    {140, "floor", "+512"sv, "S1", 1.0},
    {142, "floor", "+512"sv, "W1", 1.0},
    {178, "floor", "+512"sv, "SR", 1.0},
    {147, "floor", "+512"sv, "WR", 1.0},
    {19, "floor", "hnf"sv, "W1", 1.0},
    {83, "floor", "hnf"sv, "WR", 1.0},
    {102, "floor", "hnf"sv, "S1", 1.0},
    {45, "floor", "hnf"sv, "SR", 1.0},
    {36, "floor", "hnf8"sv, "W1", 4.0},
    {98, "floor", "hnf8"sv, "WR", 4.0},
    {71, "floor", "hnf8"sv, "S1", 4.0},
    {70, "floor", "hnf8"sv, "SR", 4.0},
    {38, "floor", "lnf"sv, "W1", 1.0},
    {82, "floor", "lnf"sv, "WR", 1.0},
    {23, "floor", "lnf"sv, "S1", 1.0},
    {60, "floor", "lnf"sv, "SR", 1.0},
    {37, "floor", "lnf"sv, "W1", 1.0},
    {84, "floor", "lnf"sv, "WR", 1.0},
    {159, "floor", "lnf"sv, "S1", 1.0},
    {177, "floor", "lnf"sv, "SR", 1.0},
    {219, "floor", "nlf"sv, "W1", 1.0},
    {220, "floor", "nlf"sv, "WR", 1.0},
    {221, "floor", "nlf"sv, "S1", 1.0},
    {222, "floor", "nlf"sv, "SR", 1.0},
    {41, "ceiling", "floor"sv, "S1", 1.0},
    {43, "ceiling", "floor"sv, "SR", 1.0},
    {145, "ceiling", "floor"sv, "W1", 1.0},
    {152, "ceiling", "floor"sv, "WR", 1.0},
    {3, "ceiling", "floor"sv, "W1", 2.0},
    {42, "ceiling", "floor"sv, "SR", 2.0},
    {50, "ceiling", "floor"sv, "S1", 2.0},
    {75, "ceiling", "floor"sv, "WR", 2.0},
    {110, "ceiling", "floor"sv, "W1", 8.0},
    {107, "ceiling", "floor"sv, "WR", 8.0},
    {113, "ceiling", "floor"sv, "S1", 8.0},
    {116, "ceiling", "floor"sv, "SR", 8.0},
    {44, "ceiling", "floor8"sv, "W1", 1.0},
    {72, "ceiling", "floor8"sv, "WR", 1.0},
    {167, "ceiling", "floor8"sv, "S1", 1.0},
    {187, "ceiling", "floor8"sv, "SR", 1.0},
    {40, "ceiling", "hnc"sv, "W1", 1.0},
    {151, "ceiling", "hnc"sv, "WR", 1.0},
    {166, "ceiling", "hnc"sv, "S1", 1.0},
    {186, "ceiling", "hnc"sv, "SR", 1.0},
    {199, "ceiling", "lnc"sv, "W1", 1.0},
    {201, "ceiling", "lnc"sv, "WR", 1.0},
    {203, "ceiling", "lnc"sv, "S1", 1.0},
    {205, "ceiling", "lnc"sv, "SR", 1.0},
    {200, "ceiling", "hnf"sv, "W1", 1.0},
    {202, "ceiling", "hnf"sv, "WR", 1.0},
    {204, "ceiling", "hnf"sv, "S1", 1.0},
    {206, "ceiling", "hnf"sv, "SR", 1.0},
    {25, "crusher", {}, "W1", 1.0},
    {73, "crusher", {}, "WR", 1.0},
    {49, "crusher", {}, "S1", 1.0},
    {141, "crusher", {}, "W1", 1.0},
    {150, "crusher", {}, "WR", 1.0},
    {184, "crusher", {}, "SR", 1.0},
    {165, "crusher", {}, "S1", 1.0},
    {185, "crusher", {}, "SR", 1.0},
    {6, "crusher", {}, "W1", 2.0},
    {77, "crusher", {}, "WR", 2.0},
    {164, "crusher", {}, "S1", 2.0},
    {183, "crusher", {}, "SR", 2.0},
    {53, "perpetual", {}, "W1", 1.0},
    {87, "perpetual", {}, "WR", 1.0},
    {162, "perpetual", {}, "S1", 1.0},
    {181, "perpetual", {}, "SR", 1.0},
    {8, "stairs", int64_t{8}, "W1", 0.25},
    {256, "stairs", int64_t{8}, "WR", 0.25},
    {7, "stairs", int64_t{8}, "S1", 0.25},
    {258, "stairs", int64_t{8}, "SR", 0.25},
    {100, "stairs", int64_t{16}, "W1", 4.0},
    {257, "stairs", int64_t{16}, "WR", 4.0},
    {127, "stairs", int64_t{16}, "S1", 4.0},
    {259, "stairs", int64_t{16}, "SR", 4.0},
    {146, "donut", {}, "W1", 0.5},
    {155, "donut", {}, "WR", 0.5},
    {9, "donut", {}, "S1", 0.5},
    {191, "donut", {}, "SR", 0.5},
}};

// Indexed by the low three bits of a Boom generalized special, so the order is fixed by that
// format. Bit 0 picks once or repeatable, and the two bits above it pick the letter W, S, G or D.
// For example, special 0x6003 has low bits 3 and gives "SR", and low bits 6 give "D1". The strings
// are the same codes as in the trigger columns of MOVERS, LOCKED_SPECIALS and DOOR_TRIGGERS, so
// keep the spelling alike in all of them.
const std::array<std::string_view, 8> GEN_TRIGGERS = {"W1", "WR", "S1", "SR", "G1", "GR", "D1", "DR"};

// Indexed by the three-bit key field of a Boom generalized locked door, bits 6 to 8. Entries 1 to
// 3 are the keycards and 4 to 6 the skull keys, and both groups yield plain colours: fields 2 and
// 5 both give "blue". This agrees with KEY_COLOURS, where a card and a skull of one colour share a
// name. The first and last entries, "any" and "all", are not colours and match no row of
// KEY_COLOURS, so they need handling of their own.
const std::array<std::string_view, 8> LOCK_NAMES = {"any", "red", "blue", "yellow", "red", "blue", "yellow", "all"};

const std::array<double, 4> GEN_SPEEDS = {1.0, 2.0, 4.0, 8.0};

// down (bit 6 clear), up (bit 6 set)
const std::array<std::array<std::string_view, 8>, 2> GEN_FLOOR_TARGETS = {{
    {"hnf", "lnf", "nlf", "lnc", "ceiling", "lnf", "-24", "-32"},
    {"hnf", "lnf", "nnf", "lnc", "ceiling", "nnf", "+24", "+32"},
}};

// down (bit 6 clear), up (bit 6 set)
const std::array<std::array<std::string_view, 8>, 2> GEN_CEILING_TARGETS = {{
    {"hnc", "lnc", "nlc", "hnf", "floor", "floor", "-24", "-32"},
    {"hnc", "lnc", "nnc", "hnf", "floor", "hnc", "+24", "+32"},
}};

// Step heights in map units, indexed by the two-bit step field of a generalized stair special,
// bits 6 and 7. The first three double but the last is 24, not 32, so the height cannot be
// computed by shifting 4. Entries 1 and 2, heights 8 and 16, are the two heights that the "stairs"
// rows of MOVERS carry as their target, and the element type is the same int64_t.
const std::array<int64_t, 4> GEN_STAIR_STEPS = {4, 8, 16, 24};

const std::array<double, 4> GEN_STAIR_SPEEDS = {0.25, 0.5, 2.0, 4.0};

// special, key colour, trigger
const std::array<LockedRow, 12> LOCKED_SPECIALS = {{
    {26, "blue", "DR"},
    {27, "yellow", "DR"},
    {28, "red", "DR"},
    {32, "blue", "D1"},
    {33, "red", "D1"},
    {34, "yellow", "D1"},
    {99, "blue", "SR"},
    {133, "blue", "S1"},
    {134, "red", "SR"},
    {135, "red", "S1"},
    {136, "yellow", "SR"},
    {137, "yellow", "S1"},
}};

// special, trigger
const std::array<TriggerRow, 17> DOOR_TRIGGERS = {{
    {4, "W1"},
    {29, "S1"},
    {63, "SR"},
    {90, "WR"},
    {105, "WR"},
    {108, "W1"},
    {111, "S1"},
    {114, "SR"},
    {2, "W1"},
    {46, "GR"},
    {61, "SR"},
    {86, "WR"},
    {103, "S1"},
    {106, "WR"},
    {109, "W1"},
    {112, "S1"},
    {115, "SR"},
}};

// special, trigger
const std::array<TriggerRow, 8> LIFT_TRIGGERS = {{
    {10, "W1"},
    {21, "S1"},
    {62, "SR"},
    {88, "WR"},
    {120, "WR"},
    {121, "W1"},
    {122, "S1"},
    {123, "SR"},
}};

// special, trigger
const std::array<TriggerRow, 4> SWITCH_TELEPORTS = {{
    {174, "S1"},
    {195, "SR"},
    {209, "S1"},
    {210, "SR"},
}};
// clang-format on

} // namespace conv::tables
