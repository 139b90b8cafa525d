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

#include <map>
#include <memory>

#include "doommap.h"
#include "result.h"
#include "wad.h"

namespace conv::acs {
struct Module;
}

namespace conv::main {

// ---- entry point and command line --------------------------------------------



// ---- JSON reader --------------------------------------------------------------



// ---- loaded map and map loading -----------------------------------------------

// One loaded map. The script gatherer fills next, secretnext, title, modules,
// pictures and levelnum; map loading leaves them absent, empty or 0.
struct M {
    doommap::DoomMap map;
    // Lumps kept for later stages: a Doom-format map's whole gathered list;
    // BEHAVIOR, NODES, SEGS, SSECTORS of a Hexen map; BEHAVIOR and NODES (its
    // ZNODES) of a UDMF map.
    wad::LumpMap lumps;
    std::optional<std::string> next, secretnext, title;
    // The map's ACS modules (its BEHAVIOR and the libraries it loads); shared
    // pointers, so a library several maps load is held once.
    std::optional<std::vector<std::shared_ptr<const conv::acs::Module>>> modules;
    std::map<std::string, std::string> pictures; // by name
    int64_t levelnum = 0;
    bool udmf = false; // the model came from the UDMF lowering
};

// A map left out while loading: (map name, error text).
using Skip = std::pair<std::string, std::string>;

// Every map of one archive in discovery order, Doom-format maps decoded here.
// The UDMF lowerings add to `synths`. A map that fails to lower is left out:
// it goes to `skipped` when given, else "{}: skipped ({})" is printed on
// standard output. Errors: the archive texts of wad::load_maps.
Result<std::vector<std::pair<std::string, M>>> load_maps(const std::string& path, doommap::Synths& synths,
                                                         std::vector<Skip>* skipped = nullptr,
                                                         size_t workers = 0);

// Decodes the Doom-format map lumps (VERTEXES, LINEDEFS, SIDEDEFS, SECTORS,
// THINGS; first of each name) into the model's first five tables. Never fails.
doommap::DoomMap classic_decode(const wad::Lumps& lumps);



// ---- IWAD search --------------------------------------------------------------



// ---- ACS special pre-scan -----------------------------------------------------



// ---- monster kinds --------------------------------------------------------------



// ---- run settings, per-map conversion, run sequence ---------------------------



} // namespace conv::main
