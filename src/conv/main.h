// Conversion driver: command line and modes, JSON reader, map loading, run
// settings, IWAD search, ACS special pre-scan, mod data stages, per-map
// conversion and the run sequence. Stage files live in src/conv/main/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace conv::main {

// ---- entry point and command line --------------------------------------------



// ---- JSON reader --------------------------------------------------------------



// ---- loaded map and map loading -----------------------------------------------



// ---- IWAD search --------------------------------------------------------------



// ---- ACS special pre-scan -----------------------------------------------------



// ---- monster kinds --------------------------------------------------------------



// ---- run settings, per-map conversion, run sequence ---------------------------



} // namespace conv::main
