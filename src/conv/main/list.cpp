// Read-only modes: the maps of an archive with their size and BSP facts
// (--list), and every texture a map uses with the engine texture chosen for
// it (--list-textures).
#include "conv/main/cli.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "conv/level.h"
#include "conv/main/modes.h"
#include "conv/py.h"
#include "doommap.h"
#include "resources.h"

namespace conv::main {

namespace {

void say(const std::string& line) {
    // The line feed is joined to the text first, so each line goes out in a single write.
    std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stdout);
}

// A span as the list prints it: the float text for maps of the UDMF path,
// whose coordinates are fractional, else the whole number.
std::string span_text(double span, bool udmf) {
    return udmf ? py::repr(span) : py::itos(py::sat_i64(span));
}

} // namespace

// Both emptiness tests come before the extent is taken, and list_mode leaves a map without a size
// out of its output instead of printing zeros.
std::optional<MapSize> map_size(const doommap::DoomMap& map) {
    if (map.vertices.empty() || map.sectors.empty()) {
        return std::nullopt;
    }
    const doommap::Extent e = doommap::extent(map);
    MapSize out;
    out.x_span = e.max_x - e.min_x;
    out.y_span = e.max_y - e.min_y;
    // A fit of 23.5 is reported as 16 and one of 7.25 stays as it is; std::fmin also answers 16 if
    // the fit is NaN.
    out.fit = std::fmin(e.fit, 16.0);
    return out;
}

// No skip list is handed to load_maps, so it prints the skipped maps itself, ahead of the first
// "map" line. An error ends the mode, but lines already printed stay printed.
Result<int> list_mode(const Cli&, const std::string& archive) {
    doommap::Synths synths = doommap::Synths::make({});
    std::vector<std::pair<std::string, M>> maps = TRY(load_maps(archive, synths));
    for (const auto& [name, m] : maps) {
        std::optional<MapSize> size = map_size(m.map);
        if (!size) {
            continue;
        }
        bool nodes = conv::level::has_nodes(m.lumps.list);
        size_t subsectors = 0;
        // Only a map with nodes is built into a MapIn; for the others the count stays 0 and the
        // last column is "0".
        if (nodes) {
            conv::level::MapIn in = TRY(conv::level::MapIn::create(m.map, m.lumps.list, m.udmf));
            subsectors = in.subsectors.size();
        }
        say("map\t" + name + "\t" + span_text(size->x_span, m.udmf) + "\t" + span_text(size->y_span, m.udmf) +
            "\t" + py::fixed(size->fit, 1) + "\t" + py::utos(subsectors) + "\t" + (nodes ? "1" : "0"));
    }
    return 0;
}

// The set both sorts and removes repeats. The kind is part of the key, so a flat used on a floor
// and on a ceiling gives two pairs.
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
    std::vector<Skip> skipped;
    // Collecting the skipped maps here also lets report_missing tell a skipped map from one that
    // is absent from the archive.
    std::vector<std::pair<std::string, M>> maps = TRY(load_maps(archive, synths, &skipped));
    for (const Skip& k : skipped) {
        say(k.first + ": skipped (" + k.second + ")");
    }
    std::vector<std::string> wanted;
    for (const std::string& n : names) {
        // Must keep the order and length of `names`: report_missing matches the two by position to
        // print a name as the user typed it.
        wanted.push_back(resources::upper(n));
    }
    report_missing(maps, skipped, wanted, names);
    const conv::level::TexMap* tex_map = cli.tex_map ? &*cli.tex_map : nullptr;
    for (const auto& [name, m] : maps) {
        // An empty request means every loaded map.
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) {
            continue;
        }
        for (const auto& [tex, kind] : texture_uses(m.map)) {
            std::string_view tk = conv::level::texture_kind(tex, kind);
            int64_t choice =
                TRY(conv::level::texture_choice(tex, kind, cli.collection, tex_map, cli.tex_kinds));
            // Bits 8 to 12 of the choice go before the colon and the low 8 bits after it: 0x1234
            // prints as 18:52. Higher bits are dropped.
            say("tex\t" + tex + "\t" + kind + "\t" + std::string(tk) + "\t" + py::itos((choice >> 8) & 31) +
                ":" + py::itos(choice & 255));
        }
    }
    return 0;
}

} // namespace conv::main
