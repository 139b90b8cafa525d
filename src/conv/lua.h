// Level script: the Lua text a level carries (generated tables and the
// stored runtime), and the per-map input of its ACS tables.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "conv/acs.h"

namespace conv::level {
struct LevelOut;
}

namespace conv::lua {

// The mod's LANGUAGE entries: (upper-case key, text), first definition kept.
using Language = std::vector<std::pair<std::string, std::string>>;
// A CVARINFO variable's default: an integer or a text.
using CvarValue = std::variant<int64_t, std::string>;
// The mod's CVARINFO variables: (name, default), first definition kept.
using Cvars = std::vector<std::pair<std::string, CvarValue>>;

// Per-map input of the ACS tables, made only for a map with ACS modules.
struct AcsCtx {
    std::vector<std::string> pictures;                       // the map's script pictures, in name order
    const std::vector<conv::acs::Module>* modules = nullptr; // the map's modules (not owned)
    Language language;
    Cvars cvars;
    std::vector<std::pair<std::string, int64_t>> monster_classes; // (actor class, engine monster kind)
    int64_t levelnum = 0;
};

// The generated level script of a converted level (possibly empty); `acs` is
// null for a map without ACS modules. Never fails; safe on workers.
//
// Not available yet: the script tables and the stored runtime come with the
// script work; until then the generated text is empty, so a level's script
// is the user's --lua text alone.
std::string doom_lua(const conv::level::LevelOut& level, const AcsCtx* acs);

} // namespace conv::lua
