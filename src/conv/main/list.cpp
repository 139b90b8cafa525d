// Read-only modes: the maps of an archive with their size and BSP facts
// (--list), and every texture a map uses with the engine texture chosen for
// it (--list-textures).
#include "conv/main.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "conv/py.h"
#include "resources.h"

namespace conv::main {

namespace {

void say(const std::string& line) {
    std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stdout);
}

} // namespace

std::vector<std::pair<std::string, std::string>> texture_uses(const doommap::DoomMap& map) {
    std::set<std::pair<std::string, std::string>> uses;
    for (const doommap::Sector& s : map.sectors) {
        std::string ceiling = py::name(s.ceil_tex);
        // Sky ceilings are drawn by the engine's landscape, not a texture.
        if (!(ceiling.size() >= 5 && ceiling.compare(0, 5, "F_SKY") == 0)) {
            uses.emplace(std::move(ceiling), "ceiling");
        }
        uses.emplace(py::name(s.floor_tex), "floor");
    }
    for (const doommap::Side& s : map.sides) {
        for (const std::string* field : {&s.upper, &s.lower, &s.middle}) {
            std::string n = py::name(*field);
            if (!n.empty() && n != "-") {
                uses.emplace(std::move(n), "wall");
            }
        }
    }
    return {uses.begin(), uses.end()};
}

Result<int> list_textures_mode(const Cli& cli, const std::string& archive,
                               const std::vector<std::string>& names) {
    doommap::Synths synths = doommap::Synths::make({});
    std::vector<std::pair<std::string, M>> maps = TRY(load_maps(archive, synths));
    std::vector<std::string> wanted;
    for (const std::string& n : names) {
        wanted.push_back(resources::upper(n));
    }
    const conv::level::TexMap* tex_map = cli.tex_map ? &*cli.tex_map : nullptr;
    for (const auto& [name, m] : maps) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) {
            continue;
        }
        for (const auto& [tex, kind] : texture_uses(m.map)) {
            std::string_view tk = conv::level::texture_kind(tex, kind);
            int64_t choice =
                TRY(conv::level::texture_choice(tex, kind, cli.collection, tex_map, cli.tex_kinds));
            say("tex\t" + tex + "\t" + kind + "\t" + std::string(tk) + "\t" + py::itos((choice >> 8) & 31) +
                ":" + py::itos(choice & 255));
        }
    }
    return 0;
}

} // namespace conv::main
