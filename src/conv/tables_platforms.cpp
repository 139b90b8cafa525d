// Built-in tables of platforms, exits and buttons: the engine's platform
// flag bits, the switch texture of each stock wall collection, the exit
// specials and the triggers of Doom's switch specials.
#include "conv/tables.h"

namespace conv::tables {

namespace {
using V = val::V;
using D = val::Dict;
} // namespace

// clang-format off
// Legend: {flag name, bit}; row i has bit 2^i.
const V PLATFORM_FLAGS = D{
    {"InitiallyActive", 0x1},
    {"InitiallyExtended", 0x2},
    {"DeactivatesAtEachLevel", 0x4},
    {"DeactivatesAtInitialLevel", 0x8},
    {"ActivatesAdjacentWhenDeactivating", 0x10},
    {"ExtendsFloorToCeiling", 0x20},
    {"ComesFromFloor", 0x40},
    {"ComesFromCeiling", 0x80},
    {"CausesDamage", 0x100},
    {"DoesNotActivateParent", 0x200},
    {"ActivatesOnlyOnce", 0x400},
    {"ActivatesLight", 0x800},
    {"DeactivatesLight", 0x1000},
    {"IsPlayerControllable", 0x2000},
    {"IsMonsterControllable", 0x4000},
    {"ReversesDirectionWhenObstructed", 0x8000},
    {"CannotBeExternallyDeactivated", 0x10000},
    {"UsesNativePolygonHeights", 0x20000},
    {"DelaysBeforeActivation", 0x40000},
    {"ActivatesAdjacentWhenActivating", 0x80000},
    {"DeactivatesAdjacentWhenActivating", 0x100000},
    {"DeactivatesAdjacentWhenDeactivating", 0x200000},
    {"ContractsSlower", 0x400000},
    {"ActivatesAdjacentAtEachLevel", 0x800000},
    {"IsLocked", 0x1000000},
    {"IsSecret", 0x2000000},
    {"IsDoor", 0x4000000},
};

// Legend: {wall collection, bitmap of its switch texture}.
const V TAG_SWITCH = D{
    {17, 6},
    {18, 15},
    {19, 26},
    {21, 37},
    {20, 48},
};

// Legend: {special, exit target}.
const std::array<ExitRow, 6> EXIT_SPECIALS = {{
    {11, "normal"},
    {52, "normal"},
    {197, "normal"},
    {51, "secret"},
    {124, "secret"},
    {198, "secret"},
}};

// Legend: {special, trigger}.
const std::array<TriggerRow, 31> BUTTON_TRIGGERS = {{
    {2, "W1"}, {4, "W1"}, {10, "W1"}, {108, "W1"}, {109, "W1"}, {121, "W1"},
    {86, "WR"}, {88, "WR"}, {90, "WR"}, {105, "WR"}, {106, "WR"}, {120, "WR"},
    {11, "S1"}, {21, "S1"}, {29, "S1"}, {51, "S1"}, {103, "S1"}, {111, "S1"}, {112, "S1"},
    {122, "S1"}, {174, "S1"}, {209, "S1"},
    {61, "SR"}, {62, "SR"}, {63, "SR"}, {114, "SR"}, {115, "SR"}, {123, "SR"}, {195, "SR"},
    {210, "SR"},
    {46, "GR"},
}};

// Specials that count as "S1" buttons.
const std::array<int64_t, 25> ONE_SHOT_SWITCHES = {
    99, 133, 134, 135, 136, 137, 138, 139, 163, 168, 169, 170, 171,
    172, 173, 175, 182, 188, 189, 190, 192, 193, 194, 196, 211,
};
// clang-format on

} // namespace conv::tables
