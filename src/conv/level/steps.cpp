// Level conversion steps that later work fills in, one function per step in
// the order build_level runs them. Until a step is filled it leaves the level
// without that part (no doors, no lights beyond the static ones, ...); it
// never invents a result.
#include "conv/level.h"

namespace conv::level {

Status platforms(Work&) {
    return {};
}
Status teleports_and_exits(Work&) {
    return {};
}
Status switches_and_acs(Work&) {
    return {};
}
Status unwired_specials(Work&) {
    return {};
}
Status things_to_objects(Work&) {
    return {};
}
Status level_mml(Work&) {
    return {};
}
Status wall_model(Work&) {
    return {};
}

} // namespace conv::level
