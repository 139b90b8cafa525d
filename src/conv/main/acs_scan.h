// ACS special pre-scan: the line specials that a map's ACS code calls with
// constant arguments, found without running the code.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "conv/acs.h"
#include "result.h"

namespace conv::main {

// A line special that ACS code calls with constant arguments: (special, six
// arguments, zero-padded).
using AcsCall = std::pair<int64_t, std::vector<int64_t>>;

// Walks the p-code of every module (scripts, then functions with an address)
// along its jumps, without running it, and collects the line specials called
// with arguments known at compile time, module by module in order. Each start
// position is walked once per module, each walk at most 100,000 steps.
// Errors: "index out of range", "unpack_from requires a buffer of at least {}
// bytes ({} available)". Safe to call from workers.
Result<std::vector<AcsCall>> acs_specials(const std::vector<conv::acs::Module>& modules);

} // namespace conv::main
