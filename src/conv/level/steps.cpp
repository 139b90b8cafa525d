// Level conversion steps that later work fills in, one function per step in
// the order build_level runs them. Until a step is filled it leaves the level
// without that part (no doors, no lights beyond the static ones, ...); it
// never invents a result.
#include "conv/level/steps.h"

namespace conv::level {

Status wall_model(Work&) {
    return {};
}

} // namespace conv::level
