// Built-in tables of platforms, exits and buttons: the engine's platform
// flag bits, the switch texture of each stock wall collection, the exit
// specials and the triggers of Doom's switch specials.
#include "conv/tables.h"

namespace conv::tables {

namespace {
using V = val::V;
using D = val::Dict;
} // namespace

using namespace platform_flags;

// clang-format off
// Legend: {flag name, bit}; row i has bit 2^i.
const std::array<FlagRow, 27> PLATFORM_FLAGS = {{
    {"InitiallyActive", InitiallyActive},
    {"InitiallyExtended", InitiallyExtended},
    {"DeactivatesAtEachLevel", DeactivatesAtEachLevel},
    {"DeactivatesAtInitialLevel", DeactivatesAtInitialLevel},
    {"ActivatesAdjacentWhenDeactivating", ActivatesAdjacentWhenDeactivating},
    {"ExtendsFloorToCeiling", ExtendsFloorToCeiling},
    {"ComesFromFloor", ComesFromFloor},
    {"ComesFromCeiling", ComesFromCeiling},
    {"CausesDamage", CausesDamage},
    {"DoesNotActivateParent", DoesNotActivateParent},
    {"ActivatesOnlyOnce", ActivatesOnlyOnce},
    {"ActivatesLight", ActivatesLight},
    {"DeactivatesLight", DeactivatesLight},
    {"IsPlayerControllable", IsPlayerControllable},
    {"IsMonsterControllable", IsMonsterControllable},
    {"ReversesDirectionWhenObstructed", ReversesDirectionWhenObstructed},
    {"CannotBeExternallyDeactivated", CannotBeExternallyDeactivated},
    {"UsesNativePolygonHeights", UsesNativePolygonHeights},
    {"DelaysBeforeActivation", DelaysBeforeActivation},
    {"ActivatesAdjacentWhenActivating", ActivatesAdjacentWhenActivating},
    {"DeactivatesAdjacentWhenActivating", DeactivatesAdjacentWhenActivating},
    {"DeactivatesAdjacentWhenDeactivating", DeactivatesAdjacentWhenDeactivating},
    {"ContractsSlower", ContractsSlower},
    {"ActivatesAdjacentAtEachLevel", ActivatesAdjacentAtEachLevel},
    {"IsLocked", IsLocked},
    {"IsSecret", IsSecret},
    {"IsDoor", IsDoor},
}};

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
