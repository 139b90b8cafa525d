// Level script: the Lua text a level carries (generated tables and the
// stored runtime), the Lua literal writers every table uses, and the per-map
// input of its ACS tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "conv/acs.h"
#include "doommap.h"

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
    std::vector<std::string> pictures; // the map's script pictures, in name order
    const std::vector<conv::acs::Module>* modules =
        nullptr; // the map's modules (not owned); none reads as empty
    Language language;
    Cvars cvars;
    std::vector<std::pair<std::string, int64_t>> spawn_kinds; // (actor class, engine monster kind)
    int64_t level_num = 0;
};

// ---- Lua literals ------------------------------------------------------------------

// Fixed-point text with exactly `decimals` digits after the point: the exact
// value of the double rounded half to even, "-" on every negative value
// (also -0.0), never an exponent. Non-finite values become expressions Lua
// reads: "(0/0)", "math.huge", "-math.huge".
std::string fixed(double x, int decimals);

// fixed(x, 4).
std::string f4(double x);

// A script number as an integer; a script name as an escaped text
// (conv::acs::lua_quote), which the interpreter upper-cases to look it up.
std::string script_q(const doommap::Script& script);

// The integers joined by "," without blanks; nothing for an empty list.
std::string join(const std::vector<int64_t>& values);
std::string join(const std::vector<size_t>& values);

// ---- environment switches and stored runtime ---------------------------------------

// The level-script switches. A switch is set when its variable exists and
// holds non-empty valid UTF-8; the four texts are copied into the script.
struct Switches {
    std::optional<std::string> acs_start; // QV_ACS_START
    std::optional<std::string> acs_kill;  // QV_ACS_KILL
    std::optional<std::string> test_use;  // QV_TEST_USE
    std::optional<std::string> start_at;  // QV_START_AT
    bool acs_debug = false;               // QV_ACS_DEBUG
    bool acs_auto_use = false;            // QV_ACS_AUTO_USE
    bool test_buttons = false;            // QV_TEST_BUTTONS
};

// The switches as the process environment holds them now.
Switches read_switches();

// The stored runtime texts copied into level scripts; a text the build did
// not find is empty.
struct Runtime {
    std::string_view acs_vm;     // the ACS interpreter (ends with "return ACS")
    std::string_view acs_host;   // the host glue of the interpreter
    std::string_view doom_po;    // polyobject chunk, after PO_TAGS
    std::string_view doom_doors; // door chunk, after door_groups
    std::string_view doom_mech;  // mechanisms chunk, last
};

// The texts of tools/*.lua embedded at build time, byte for byte.
const Runtime& stored_runtime();

// An embedded tools/*.lua text by its name without ".lua"; none when the
// build had no such file.
std::optional<std::string_view> stored_text(std::string_view name);

// Names of every embedded text, in name order.
std::vector<std::string_view> stored_names();

// The interpreter as a private scope: "ACS = (function()\n", the text up to
// its last "return ACS" (all of it when it has none), "\nreturn ACS\nend)()".
std::string wrap_interpreter(std::string_view vm);

// ---- level script --------------------------------------------------------------------

// A script-moved surface in polygon numbers: (Doom tag, "floor" or
// "ceiling", output polygons).
struct Moved {
    int64_t tag = 0;
    std::string what;
    std::vector<size_t> polys;
};

// The level's script-moved rows in output polygon numbers: each polygons-list
// entry through the last output polygon that holds it; entries with no output
// polygon are dropped.
std::vector<Moved> moved_rows(const conv::level::LevelOut& level);

// The generated level script of a converted level, after Builder::build:
// the empty text when the level has nothing to drive; else, when `acs` is
// given and the level has ACS output, the ACS half, "\n" and the mechanisms
// half; otherwise "local ACS = nil\n" and the mechanisms half. Reads the
// switches of the environment and the stored runtime. Never fails; safe on
// workers.
std::string doom_lua(const conv::level::LevelOut& level, const AcsCtx* acs);

// doom_lua with the switches and runtime texts given.
std::string doom_lua(const conv::level::LevelOut& level, const AcsCtx* acs, const Switches& sw,
                     const Runtime& rt);

// The ACS half: the generated ACS tables, the host glue and the wrapped
// interpreter, joined by "\n". `doom_unit` is the length of one Doom map
// unit in world units. Stops the run when the level has no ACS output.
std::string acs_lua(const conv::level::LevelOut& level, const AcsCtx& ctx, const std::vector<Moved>& moved,
                    double doom_unit);
std::string acs_lua(const conv::level::LevelOut& level, const AcsCtx& ctx, const std::vector<Moved>& moved,
                    double doom_unit, const Switches& sw, const Runtime& rt);

// The Doom mechanisms half: the tables of walk-over lines, switches, used
// lines, polyobjects, doors, keys, locks and monster teleports, each followed
// by its stored chunk, joined by "\n".
std::string mech_lua(const conv::level::LevelOut& level, const Switches& sw, const Runtime& rt);

// Whether the level has anything for its script to drive: action records,
// keys, ACS output, polyobject tags, monster teleports or door groups.
bool has_mechanisms(const conv::level::LevelOut& level);

} // namespace conv::lua
