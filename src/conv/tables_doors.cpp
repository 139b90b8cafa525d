// Built-in tables of the door and lift specials and of the key things.
#include "conv/tables.h"

namespace conv::tables {

// clang-format off

// special, action
const std::array<DoorRow, 10> MANUAL_DOORS = {{
    {1, "raise"},
    {26, "raise"},
    {27, "raise"},
    {28, "raise"},
    {117, "raise_fast"},
    {31, "open"},
    {32, "open"},
    {33, "open"},
    {34, "open"},
    {118, "open_fast"},
}};

// special, action
const std::array<DoorRow, 23> TAGGED_DOORS = {{
    {4, "raise"},
    {29, "raise"},
    {63, "raise"},
    {90, "raise"},
    {105, "raise_fast"},
    {108, "raise_fast"},
    {111, "raise_fast"},
    {114, "raise_fast"},
    {2, "open"},
    {46, "open"},
    {61, "open"},
    {86, "open"},
    {103, "open"},
    {106, "open_fast"},
    {109, "open_fast"},
    {112, "open_fast"},
    {115, "open_fast"},
    {99, "open_fast"},   // locked (blue)
    {133, "open_fast"},  // locked (blue)
    {134, "open_fast"},  // locked (red)
    {135, "open_fast"},  // locked (red)
    {136, "open_fast"},  // locked (yellow)
    {137, "open_fast"},  // locked (yellow)
}};

// special
const std::array<int64_t, 8> LIFT_SPECIALS = {{10, 21, 62, 88, 120, 121, 122, 123}};

// Doom editor number, colour
const std::array<KeyRow, 6> KEY_COLOURS = {{
    {5, "blue"},    // blue keycard
    {6, "yellow"},  // yellow keycard
    {13, "red"},    // red keycard
    {38, "red"},    // red skull key
    {39, "yellow"}, // yellow skull key
    {40, "blue"},   // blue skull key
}};

// clang-format on

} // namespace conv::tables
