// The level script from its two halves: the ACS half for a map with compiled
// scripts, then the Doom mechanisms half.
#include <unordered_map>

#include "conv/level.h"
#include "conv/lua.h"

namespace conv::lua {

std::vector<Moved> moved_rows(const conv::level::LevelOut& level) {
    const conv::mapbuild::Builder& b = level.builder;
    // A record kept in several output polygons counts as the last of them.
    std::unordered_map<int64_t, size_t> number_of;
    number_of.reserve(b.polygon_map.size());
    for (size_t p = 0; p < b.polygon_map.size(); ++p) {
        number_of[static_cast<int64_t>(b.polygon_map[p])] = p;
    }
    std::vector<Moved> out;
    out.reserve(level.lua_moved.size());
    for (const auto& [tag, surface] : level.lua_moved) {
        Moved m;
        m.tag = tag;
        m.what = surface.first;
        for (int64_t entry : surface.second) {
            if (auto it = number_of.find(entry); it != number_of.end()) {
                m.polys.push_back(it->second);
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

std::string doom_lua(const conv::level::LevelOut& level, const AcsCtx* acs) {
    return doom_lua(level, acs, read_switches(), stored_runtime());
}

std::string doom_lua(const conv::level::LevelOut& level, const AcsCtx* acs, const Switches& sw,
                     const Runtime& rt) {
    if (!has_mechanisms(level)) {
        return std::string();
    }
    std::string mech = mech_lua(level, sw, rt);
    if (acs != nullptr && level.acs) {
        std::string out = acs_lua(level, *acs, moved_rows(level), level.scale / 1024, sw, rt);
        out += '\n';
        out += mech;
        return out;
    }
    // The runtime tests ACS before every use of the ACS half.
    return "local ACS = nil\n" + mech;
}

} // namespace conv::lua
