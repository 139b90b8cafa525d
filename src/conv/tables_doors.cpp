// Built-in tables of the door and lift specials and of the key things.
#include "conv/tables.h"

namespace conv::tables {

// clang-format off

// special, action
const std::array<DoorRow, 10> MANUAL_DOORS = {{
    {1, DoorAction::raise},
    {26, DoorAction::raise},
    {27, DoorAction::raise},
    {28, DoorAction::raise},
    {117, DoorAction::raise_fast},
    {31, DoorAction::open},
    {32, DoorAction::open},
    {33, DoorAction::open},
    {34, DoorAction::open},
    {118, DoorAction::open_fast},
}};

// special, action
const std::array<DoorRow, 23> TAGGED_DOORS = {{
    {4, DoorAction::raise},
    {29, DoorAction::raise},
    {63, DoorAction::raise},
    {90, DoorAction::raise},
    {105, DoorAction::raise_fast},
    {108, DoorAction::raise_fast},
    {111, DoorAction::raise_fast},
    {114, DoorAction::raise_fast},
    {2, DoorAction::open},
    {46, DoorAction::open},
    {61, DoorAction::open},
    {86, DoorAction::open},
    {103, DoorAction::open},
    {106, DoorAction::open_fast},
    {109, DoorAction::open_fast},
    {112, DoorAction::open_fast},
    {115, DoorAction::open_fast},
    {99, DoorAction::open_fast},   // locked (blue)
    {133, DoorAction::open_fast},  // locked (blue)
    {134, DoorAction::open_fast},  // locked (red)
    {135, DoorAction::open_fast},  // locked (red)
    {136, DoorAction::open_fast},  // locked (yellow)
    {137, DoorAction::open_fast},  // locked (yellow)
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
