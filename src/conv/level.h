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



} // namespace conv::level
