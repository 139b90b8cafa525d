// Monster kinds: mod actor classes (and the built-in Doom II monsters) as
// engine monster kinds, and their healths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lumps.h"
#include "omap.h"

namespace conv::main {

// Mod actor classes (and the built-in Doom II monsters) as engine monster
// kinds and healths. Called once on the main thread.

// First position of each class name in the class list.
using ClassIndex = std::unordered_map<std::string, size_t>;
ClassIndex class_index(const lumps::ActorClasses& classes);

struct MonsterKinds {
    // (class name, engine monster kind) in first-seen order: the DECORATE
    // classes that are monsters, then the built-in names.
    std::vector<std::pair<std::string, int64_t>> classes;
    // Editor number -> kind, for classes whose number is not a built-in one.
    OrderedMap<int64_t, int64_t> placeable;
};

MonsterKinds monster_kinds(const lumps::ActorClasses& classes);

// Editor number -> health, for every class with an editor number.
OrderedMap<int64_t, int64_t> monster_health(const lumps::ActorClasses& classes);

// Kind of one class: `done` first, then the built-in names, then the class's
// parent chain (depth 0 is the class itself; past 20 steps nothing), then its
// own health. None for non-monsters and unknown names.
std::optional<int64_t> monster_kind(std::string_view name, int depth, const lumps::ActorClasses& classes,
                                    const ClassIndex& index, const OrderedMap<std::string, int64_t>& done);

// Health of one class through its parent chain (1000 when no class of the
// chain has one), else the built-in Doom health; none for unknown names.
std::optional<int64_t> class_health(std::string_view name, int depth, const lumps::ActorClasses& classes,
                                    const ClassIndex& index);

// Engine monster kind of a monster with this health.
int64_t monster_by_health(int64_t health);

} // namespace conv::main
