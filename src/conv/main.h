// Conversion driver, as the rest of the converter reaches it: the process
// entry and the run, the loaded maps, the run's settings, the per-map
// conversion, the worker pool of the conversions, and the stages the script
// and graphics work fill in. The driver's own stages are declared beside
// their files in src/conv/main/*.h; the JSON reader is src/conv/json.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "conv/acs.h"
#include "conv/level.h"
#include "conv/lua.h"
#include "conv/mapbuild.h"
#include "conv/shapes.h"
#include "conv/sprites.h"
#include "conv/wadw.h"
#include "doommap.h"
#include "lumps.h"
#include "omap.h"
#include "result.h"
#include "wad.h"

namespace conv::main {

// ---- entry point and command line --------------------------------------------

// The process arguments after the program name, changed in place as options
// and flags are taken out.
using Args = std::vector<std::string>;

// The command line as the front sequence read it, in the order the options
// are taken. `names` are the requested map names, upper-cased.
struct Cli {
    bool deathmatch = false;
    bool full_size = false;
    bool scenery = false;
    double scale = 16.0;
    int64_t collection = 18;
    conv::level::TexKinds tex_kinds;
    std::optional<std::string> lua;
    std::optional<conv::level::TexMap> tex_map;
    bool custom_textures = false;
    bool mod_sprites = false;
    bool no_iwad_search = false;
    std::vector<std::string> resources;
    bool no_scripts = false;
    std::string input;
    std::string output;
    std::vector<std::string> names;
    std::vector<std::string> names_given; // `names` as typed, for messages
};

// Process entry: runs and prints "error: {}" on standard error for an error
// text (exit 1); otherwise run's exit code.
int main(int argc, char** argv);

// The whole run over the arguments after the program name: exit code 0 (done,
// also after a read-only mode), 1 (nothing converted) or 2 (usage shown), or
// an error text. An argument that is not valid UTF-8 stops the process (101).
Result<int> run(const Args& args);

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
    // The map's ACS modules (its BEHAVIOR and the libraries it loads).
    std::optional<std::vector<conv::acs::Module>> modules;
    std::map<std::string, std::string> pictures; // by name
    int64_t levelnum = 0;
    bool udmf = false; // the model came from the UDMF lowering
    // False for a Doom-format map loaded without its model (`map` empty): the
    // conversion pass decodes it for the worker converting it.
    bool decoded = true;
};

// A map left out while loading: (map name, error text).
using Skip = std::pair<std::string, std::string>;

// Every map of one archive in discovery order, Doom-format maps decoded by
// doommap::classic_decode (unless `decode` is false: then only a worker
// converting one decodes it, and the models, several times the size of
// their lumps, do not all stay in memory).
// The UDMF lowerings add to `synths`. An inner WAD too large to read and a
// map that replaces an earlier one of its name are reported on standard
// error. A map that fails to lower is left out:
// it goes to `skipped` when given, else "{}: skipped ({})" is printed on
// standard output. Errors: "{path}: not a regular file" for anything but a
// regular file (a folder, a device, a FIFO), else the archive texts of
// wad::load_maps.
Result<std::vector<std::pair<std::string, M>>> load_maps(const std::string& path, doommap::Synths& synths,
                                                         std::vector<Skip>* skipped = nullptr,
                                                         size_t workers = 0, bool decode = true);

// The number of lines of a loaded map's model, without decoding it.
size_t line_count(const M& m);

// Prints "{}: not in the archive" on standard error, once, for each requested
// name (upper-cased in `names`, shown as in `given` when given) that names
// neither a loaded map nor one skipped while loading, so that a mistyped map
// name or option is not passed over in silence.
void report_missing(const std::vector<std::pair<std::string, M>>& maps, const std::vector<Skip>& skipped,
                    const std::vector<std::string>& names, const std::vector<std::string>& given);

// ---- run settings, per-map conversion, workers --------------------------------

// The mod's script data: LANGUAGE entries and CVARINFO variables, the first
// definition of a name winning.
struct ScriptData {
    conv::lua::Language language;
    conv::lua::Cvars cvars;
};

// The mod-sprite data of --mod-sprites, built once before the workers start
// and only read by them: the resource store of the archive list, the
// DECORATE states, the sprite index of the store and the map from editor
// number to actor class (the Doom II monsters, then every DECORATE class
// with an editor number, replacing a built-in one of the same number).
struct Sprites {
    std::shared_ptr<const resources::Resources> store;
    lumps::States states;
    std::shared_ptr<const conv::sprites::SpriteIndex> index;
    OrderedMap<int64_t, std::string> classes;
};

// Editor number -> actor class: the built-in Doom II monsters, then the
// DECORATE classes that have an editor number, in class order.
OrderedMap<int64_t, std::string> sprite_classes(const lumps::ActorClasses& classes);

// A level's look table from the custom-texture build. Held through this
// record so that the driver's maps never need the look records themselves.
struct LevelLooks {
    std::shared_ptr<const conv::level::LookTable> table;
};

// The run's settings, complete before the first conversion worker starts and
// read-only while they run.
struct Shared {
    conv::level::TexKinds tex_kinds;
    doommap::Synths synths;            // filled while the maps were loaded
    conv::level::ItemKinds item_kinds; // conv::level::item_kinds of the actor classes
    std::vector<std::pair<std::string, int64_t>> monster_classes; // (class, engine monster kind)
    ScriptData script_data;
    std::optional<Sprites> sprites;                                      // with --mod-sprites
    std::optional<std::string> lua;                                      // the --lua text
    conv::level::LiquidMap liquids;                                      // mod liquid flats -> liquid kind
    std::unordered_map<std::string, LevelLooks> looks_by_map;            // --custom-textures
    std::unordered_map<std::string, int64_t> collection_by_map;          // --custom-textures
    std::unordered_map<std::string, conv::level::Exits> exits;           // every map of the work list
    OrderedMap<int64_t, int64_t> placeable_monsters;                     // editor number -> monster kind
    OrderedMap<int64_t, int64_t> monster_health;                         // editor number -> health
    double scale = 16.0;
    int64_t collection = 18;
    std::optional<conv::level::TexMap> texture_map;
    bool deathmatch = false;
    bool full_size = false;
    bool scenery = false;
    bool bsp_pieces = false; // QV_BSP_PIECES
    // --custom-textures: each level's shapes patch, the levels of one
    // collection sharing its bytes.
    std::unordered_map<std::string, std::shared_ptr<const conv::mapbuild::Bytes>> patch_by_map;
};

// One converted level: its chunk list and directory entry, and its summary
// line.
struct Converted {
    conv::wadw::Level level;
    std::string summary;
};

// The per-map conversion as the run calls it (the real one is `convert`).
using ConvertFn = std::function<Result<Converted>(const std::string& name, const M& map, const Shared& s)>;

// Converts one loaded map with the run's settings: its level chunks with the
// shapes patch, directory entry and summary line, or the error text of the
// first service that failed (reported as "{}: skipped ({})"); "no floor
// polygons" when the finished level has no polygon. Safe on workers; prints
// nothing itself.
Result<Converted> convert(const std::string& name, const M& map, const Shared& s);

// What `convert` hands the level conversion for map `name`: its extra input,
// options and context. `synths` is the map's own copy of the settings'
// movers, which the context points at. Errors: those of reading the map's ACS
// modules for their line specials.
struct LevelInputs {
    conv::level::Extras extras;
    conv::level::Opts opts;
    conv::level::Ctx ctx;
};
Result<LevelInputs> level_inputs(const std::string& name, const M& m, const Shared& s, doommap::Synths& synths);

// The level scale a map gets with custom textures, and its fit limit
// (doommap::extent): the requested scale as 64 divided by a whole number,
// lowered (unless full size) to the fit limit. Pure.
std::pair<double, double> map_scale(const doommap::DoomMap& map, bool full_size, double scale);

// Conversion workers: 1 when `serial` (QV_SERIAL), else the processors the
// process may run on (pool::usable_processors) lowered to the number of maps,
// kept within 1 to 8.
size_t job_count(size_t maps, bool serial);

// Runs job(k) for every k below `count` on `jobs` threads of the worker pool
// (pool::run) with 256 MiB stacks. A broken invariant in a job (`fatal`)
// prints its message on standard error and ends that thread; the others drain
// the positions. Returns those messages (none: empty). A thread that cannot
// be started stops the run (101).
std::vector<std::string> run_workers(size_t jobs, size_t count, const std::function<void(size_t)>& job);

// ---- script gathering -----------------------------------------------------------

// Re-reads `inputs` (the input archive, then the --resources archives) for
// ACS libraries, LANGUAGE, MAPINFO/ZMAPINFO, CVARINFO and script pictures
// (the first of a name winning), gives every map its MAPINFO facts and every
// requested map (all when `names` is empty) its modules (BEHAVIOR, then the
// libraries it loads, breadth-first, each once) and the pictures its strings
// name. Unreadable inputs are passed over; a map whose modules cannot be read
// keeps none, after "{}: scripts not read ({})" on standard output. Never
// fails. Main thread only.
ScriptData attach_acs(std::vector<std::pair<std::string, M>>& maps, const std::vector<std::string>& names,
                      const std::vector<std::string>& inputs);

// Reads a PK3 entry whole; fails with the ZIP reader's text.
using EntryReader = std::function<Result<std::string>()>;
// Walks the entries of a PK3 in archive order, giving each entry's name
// (UTF-8, else code page 437) and its reader; a visitor error ends the walk
// and is returned. Errors: those of opening the archive.
Status zip_each(const std::string& path,
                const std::function<Status(const std::string&, const EntryReader&)>& visit);

// ---- custom textures and mod sprites -------------------------------------------

// The texture plugin data, kept from the custom-texture build to the plugin
// folder: the folder ("{output root} HD Textures"), one entry per bitmap
// (level name for an own-layout level, and the attribute text
// coll="C" bitmap="I" normal_image="PATH") in write order, and the plugin
// name (the output file name without folder and extension).
struct Hd {
    std::string dir;
    std::vector<std::pair<std::optional<std::string>, std::string>> entries;
    std::string name;
};

// The results of the custom-texture build: the plugin data and, by map name,
// the look table, the wall collection and the shapes-patch bytes (one copy
// for all the levels of a collection).
struct CustomTextures {
    std::shared_ptr<const Hd> plugin;
    std::unordered_map<std::string, LevelLooks> looks;
    std::unordered_map<std::string, int64_t> collections;
    std::unordered_map<std::string, std::shared_ptr<const conv::mapbuild::Bytes>> patches;
};

// Builds the custom textures of the requested maps (all when `names` is
// empty) from `archives` (the resource archives, a found IWAD, the input
// archive last): each level's looks at its level scale, levels grouped into
// collections (`collection` first, then 17 to 21), the collections encoded
// on worker threads and their PNG files written into the plugin folder
// (made with its parents). Prints its progress lines. Errors: the texts of
// the resource store and of the plugin file writer.
Result<CustomTextures> build_custom_textures(const std::vector<std::pair<std::string, M>>& maps,
                                             const std::vector<std::string>& names,
                                             const std::vector<std::string>& archives, bool full_size,
                                             double scale, int64_t collection, const std::string& output);

// One texture collection to encode and its result (conv::shapes records).
using TextureGroup = conv::shapes::Group;
using EncodedGroup = conv::shapes::Encoded;

// Encodes the groups on worker threads (one under QV_SERIAL, else as many as
// the processors the process may run on, pool::usable_processors, at most one
// per task: each distinct picture, then each group); results in group order.
// A failed worker ends the run (101).
std::vector<EncodedGroup> texture_groups(std::vector<TextureGroup> groups);

// Writes `bytes` to "{dir}/{relative}", making the folders above it with
// their parents. Error: the system's text as "{} (os error {})".
Status write_plugin_file(const std::string& dir, const std::string& relative, std::string_view bytes);

// Writes Plugin.xml and Textures.mml into the plugin folder: a texture line
// per entry of a shared collection, and per entry of an own-layout level
// that was converted (name -> position in the map file), with its level
// number. Prints "custom textures: HD plugin {}". Error: the system's text as
// "{} (os error {})".
Status write_hd_mml(const Hd& plugin, const OrderedMap<std::string, int64_t>& positions);

// The engine collection of a monster kind in the monster sequence table, or
// none for a kind the table lacks.
std::optional<int64_t> monster_collection(int64_t kind);

// The shapes-patch collection giving engine monster `kind` the sprites of
// actor class `cls` at the level scale (conv::sprites::monster_patch), none
// when the class has no usable frames; `pictures` is the level's decode
// cache. Error: a value outside a 16-bit field of the collection. Safe on
// workers.
Result<std::optional<conv::mapbuild::Bytes>> monster_patch(const Sprites& sprites, std::string_view cls,
                                                           int64_t kind, double scale,
                                                           conv::sprites::Pictures* pictures = nullptr);

// Opens the resource store of --mod-sprites over `archives` (in order, later
// archives taking precedence) and indexes its sprites into `sprites`. Errors:
// those of resources::Resources::add.
Status open_sprite_store(const std::vector<std::string>& archives, Sprites& sprites);

} // namespace conv::main
