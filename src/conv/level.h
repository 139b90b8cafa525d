// Level conversion: one loaded Doom map becomes one engine level. Stage files
// live in src/conv/level/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace conv::level {

// ---- map kind and texture-kind tables -------------------------------------------



// ---- level input model ----------------------------------------------------------



// ---- exits -------------------------------------------------------------------

// One map's exit targets. An index is a position in the run's level order;
// 256 marks the end of the game.
struct Exits {
    std::optional<int64_t> normal;                       // next level
    std::optional<int64_t> secret;                       // secret next level
    std::vector<std::pair<std::string, int64_t>> levels; // (map name, index) of the level order
};

} // namespace conv::level
