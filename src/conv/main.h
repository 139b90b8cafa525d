// Conversion driver: command line and modes, JSON reader, map loading, run
// settings, IWAD search, ACS special pre-scan, mod data stages, per-map
// conversion and the run sequence. Stage files live in src/conv/main/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <map>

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
#include "rx.h"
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
};

// What the front sequence decided: a mode (with the options taken before it
// was recognised) or a conversion. For the two listing modes `rest` holds the
// arguments after the mode word (archive first).
struct Front {
    enum Mode { Usage, PrintKinds, List, ListTextures, Convert };
    Mode mode = Usage;
    Cli cli;
    Args rest;
};

// Process entry: runs and prints "error: {}" on standard error for an error
// text (exit 1); otherwise run's exit code.
int main(int argc, char** argv);

// The whole run over the arguments after the program name: exit code 0 (done,
// also after a read-only mode), 1 (nothing converted) or 2 (usage shown), or
// an error text. An argument that is not valid UTF-8 stops the process (101).
Result<int> run(const Args& args);

// Front sequence over valid UTF-8 arguments: takes flags and options in their
// fixed order, reads the --texture-kinds, --lua and --texture-map files, and
// stops at the first mode word found in its place. Error texts:
// "{} needs a value", "could not convert string to float: '{}'",
// "--scale must be a finite number greater than 0: '{}'",
// "--collection must be from 0 to 31: '{}'",
// "invalid literal for int() with base 10: '{}'", "KeyError: '{}'",
// "{}: {}" (unreadable --lua file) and the JSON reader's texts.
Result<Front> front(Args args);

// The usage text (without the final newline).
std::string_view usage();

// Removes the first argument equal to `name` and the one after it, returning
// that value; absent (list unchanged) when there is none; "{} needs a value"
// when the name is the last argument.
Result<std::optional<std::string>> take_opt(Args& args, std::string_view name);
// Removes the first argument equal to `name`; whether there was one.
bool take_flag(Args& args, std::string_view name);
// Whether the environment variable exists, is valid UTF-8 and not empty.
bool env_set(const char* name);

// The part of a path after the last "/" (all of it when it has none).
std::string basename(std::string_view path);
// (root, extension): the extension starts at the last "." of the last path
// component when some character before that dot in the component is not a
// dot; root + extension is the whole path.
std::pair<std::string, std::string> splitext(std::string_view path);
// A built-in pattern, compiled once; an invalid one stops the run (101).
rx::Re re(std::string_view pattern);

// Whole file as bytes; the error text is the system's message alone (for
// example "No such file or directory").
Result<std::string> read_whole(const std::string& path);

// Later stages of the run, reached from `run`: the conversion itself, the map
// list mode (--list) and the texture list mode (--list-textures, with the map
// names as given).
Result<int> run_conversion(const Cli& cli);
Result<int> list_mode(const Cli& cli, const std::string& archive);
Result<int> list_textures_mode(const Cli& cli, const std::string& archive, const std::vector<std::string>& names);


// ---- JSON reader --------------------------------------------------------------

// One JSON value. Num keeps the number's source text unchecked; Obj keeps each
// key once, at its first position, with the last value given for it.
struct J {
    enum Kind { Null, Bool, Num, Str, Arr, Obj };
    Kind kind = Null;
    bool b = false;
    std::string text; // Num source text or Str text (UTF-8)
    std::vector<J> arr;
    std::vector<std::pair<std::string, J>> obj;
};

// Debug form: Null, Bool(true), Num("12"), Str("text"), Arr([...]),
// Obj([("key", value), ...]).
std::string json_debug(const J& v);

// Recursive-descent parser over the bytes of one file. Every error is
// "JSON: {} at char {}" with a message and a byte position from 0; nesting
// deeper than JSON_MAX_DEPTH arrays and objects fails with "Nesting too deep".
struct JP {
    std::string_view s;
    size_t pos = 0;
    size_t depth = 0;

    // One value from `pos`, leaving `pos` just past it.
    Result<J> val();
};

inline constexpr size_t JSON_MAX_DEPTH = 512;

// Parses a whole text: one value, then only white space ("Extra data").
Result<J> json_parse(std::string_view text);
// Reads and parses a file; an unreadable file fails with
// "[Errno] {}: '{}'" (system message, path).
Result<J> json_load(const std::string& path);

// Integer of a value: Num without ".", "e", "E" and Str (trimmed) as a signed
// 64-bit decimal. Texts: "int() argument must be a string or a number: {}"
// (debug form), the integer-reading texts of parse_i64 for a Num, and
// "invalid literal for int() with base 10: '{}'" for a Str.
Result<int64_t> json_int(const J& v);
// Text of a value: None/True/False, a Str as is, a float Num as its repr, an
// integer Num without leading "+", an Arr or Obj as its debug form.
std::string json_str(const J& v);

// Signed 64-bit decimal: optional "+" or "-", then digits only, read left to
// right. Texts: "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type",
// "number too small to fit in target type".
Result<int64_t> parse_i64(std::string_view text);
// parse_i64 of the text with Unicode white space trimmed; any failure is
// "invalid literal for int() with base 10: '{}'" quoting the text untrimmed.
Result<int64_t> py_int(std::string_view text);

// The --texture-kinds table of a parsed file. Texts:
// "--texture-kinds: not a JSON object",
// "--texture-kinds: a collection's kinds aren't an object",
// "--texture-kinds: a kind's shapes aren't a list", and json_int's.
Result<conv::level::TexKinds> json_tex_kinds(const J& v);
// The --texture-map table of a parsed file: keys upper-cased (a later key
// wins over an equal one), values through json_str.
// Text: "--texture-map: not a JSON object".
Result<conv::level::TexMap> json_tex_map(const J& v);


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

// One file that looks like a game IWAD. Records compare field by field in this
// order; the smallest is the best candidate.
struct IwadCand {
    int64_t kind_mismatch = 0; // 0 when the file's kind is the wanted kind, else 2
    bool small = false;        // shorter than 6000000 bytes
    int64_t name_index = 0;    // position of the lower-cased name in the wanted list
    int64_t neg_size = 0;      // minus the file size
    std::string path;          // path text, undecodable bytes as U+FFFD
    std::string raw_path;      // the path's own bytes, used to open it; not compared
};

// Orders candidates by (kind_mismatch, small, name_index, neg_size, path).
bool iwad_better(const IwadCand& a, const IwadCand& b);

// The folders of DOOMWADDIR: its value split at ':', empty parts dropped;
// nothing when it is unset or not valid UTF-8.
std::vector<std::string> iwad_dirs();

// Tests one path (raw bytes) for an IWAD holding MAP01 or E1M1. Opens regular
// files only (a FIFO or device is never opened for reading) and bounds every
// read by the file's size. `wanted` is "map", anything else means episode.
std::optional<IwadCand> iwad_candidate(const std::string& raw_path, std::string_view wanted);

// Walks one folder tree (depth 0 at the search folder, down to depth 4) and
// appends the candidates found. Linked folders are never entered; folders
// named ".*", "*.app", "Library" and "node_modules" are passed over.
void iwad_walk(const std::string& folder, int depth, std::string_view wanted, std::vector<IwadCand>& out);

// Searches DOOMWADDIR, then the usual game and download folders under HOME,
// for the best game IWAD of the wanted kind ("map" or "episode"). Returns the
// path's raw bytes; never fails (unreadable files and folders are passed over).
std::optional<std::string> find_iwad(std::string_view wanted);

// The line the run prints when no IWAD is found (without its newline).
inline constexpr std::string_view NO_IWAD_MESSAGE =
    "custom textures: no Doom IWAD found (doom2.wad, doom.wad, plutonia.wad, tnt.wad or Freedoom) in "
    "~/Downloads, ~/Documents, ~/Desktop, Steam, GZDoom or $DOOMWADDIR: stock textures keep Marathon "
    "look-alikes";

// ---- ACS special pre-scan -----------------------------------------------------

// A line special that ACS code calls with constant arguments: (special, six
// arguments, zero-padded).
using AcsCall = std::pair<int64_t, std::vector<int64_t>>;

// Walks the p-code of every module (scripts, then functions with an address)
// along its jumps, without running it, and collects the line specials called
// with arguments known at compile time, module by module in order. Each start
// position is walked once per module, each walk at most 100,000 steps.
// Errors: "index out of range", "unpack_from requires a buffer of at least {}
// bytes ({} available)". Safe to call from workers.
Result<std::vector<AcsCall>> acs_specials(const std::vector<conv::acs::Module>& modules);

// ---- monster kinds --------------------------------------------------------------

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


// ---- run settings, per-map conversion, run sequence ---------------------------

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
    std::unordered_map<std::string, conv::mapbuild::Bytes> patch_by_map; // --custom-textures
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
};

// Mod data stages, in the order the run reaches them. Each prints its line on
// standard output as it ends; an error text ends the run.

// Liquids of the TERRAIN and ANIMDEFS lumps of `inputs` (input archive, then
// --resources), printed as "mod liquids: NAME=water ..." sorted by name.
Result<conv::level::LiquidMap> mod_liquids_stage(const std::vector<std::string>& inputs);

// The DECORATE actor classes of `inputs`, and from them the settings' item
// kinds, monster classes, placeable monsters and monster health; prints
// "mod monsters: {} classes ({} placeable)" when some class is placeable.
Result<lumps::ActorClasses> actor_classes_stage(const std::vector<std::string>& inputs, Shared& s);

// "episode" when some map is named like E1M1 and none begins with MAP, else
// "map".
std::string_view wanted_iwad(const std::vector<std::pair<std::string, M>>& maps);

// With --custom-textures or --mod-sprites, no --resources and no
// --no-iwad-search: the game IWAD found on the disk (printed), or none after
// the no-IWAD message. Never fails.
std::optional<std::string> iwad_stage(const Cli& cli, const std::vector<std::pair<std::string, M>>& maps);

// With --mod-sprites: the sprite store over `archives`, the editor-number map
// and the DECORATE states of `state_paths` (input archive, --resources, the
// found IWAD); prints "mod sprites: {} sprite frames, {} DECORATE classes".
Result<std::optional<Sprites>> mod_sprites_stage(const Cli& cli, const std::vector<std::string>& archives,
                                                 const std::vector<std::string>& state_paths,
                                                 const lumps::ActorClasses& classes);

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
// first service that failed (reported as "{}: skipped ({})"). Safe on
// workers; prints nothing itself.
Result<Converted> convert(const std::string& name, const M& map, const Shared& s);

// The conversions of a run: the work list W and, in W order, the maps that
// converted (positions in the loaded list) with their levels.
struct Levels {
    std::vector<size_t> work;
    std::vector<size_t> done;
    std::vector<Converted> levels;
};

// Orders the levels, fixes their exits in `s`, and converts the work list on
// the worker pool, printing "converting {}", the summary lines and
// "{}: skipped ({})". When a level of the order fails, the others are
// converted again with exits that count only the levels really written. An
// internal failure in a worker ends the run (101) once all workers stopped.
Levels convert_levels(const std::vector<std::pair<std::string, M>>& maps,
                      const std::vector<std::string>& names, Shared& s, const ConvertFn& conv);

// Writes the script pictures (name -> PNG bytes) into the folder
// "{root of output} Images" (made with its parents) as "{name}.png", printing
// "script pictures: {} ({})". Nothing for no pictures. Error: the system's
// text alone.
Result<size_t> write_pictures(const std::string& output, const std::map<std::string, std::string>& pictures);

// The run sequence after the command line, with `conv` for each map: exit
// code 0, 1 ("nothing converted") or an error text.
Result<int> run_with(const Cli& cli, const ConvertFn& conv);

// What the level order and the exit rules read of one loaded map.
struct MapFacts {
    std::string name;
    std::optional<std::string> next, secretnext; // MAPINFO; an empty text counts as absent
    bool nodes = false;                          // conv::level::has_nodes of its lumps
};

// MAPINFO (next, secret next) of the first loaded map of each name, empty
// texts dropped. Looked up only; never iterated into output.
struct Chains {
    std::unordered_map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>>
        by_name;
};
Chains chains_of(const std::vector<MapFacts>& maps);

// The level order L with the first position of each name in it.
struct LevelOrder {
    std::vector<std::string> names;
    std::unordered_map<std::string, int64_t> first;
};
LevelOrder order_of(std::vector<std::string> names);

// Next map of a name: its MAPINFO targets ("END" when only the other one is
// given; anything beginning with "END" is "END"), else the Doom II (MAPnn) or
// Doom (ExMy) rule, else none.
std::optional<std::string> next_map(const Chains& chains, std::string_view name, bool secret);

// L: the requested maps with nodes (all when `names` is empty) in archive
// order, with MAPINFO next-map chains laid out from their starts.
std::vector<std::string> level_order(const std::vector<MapFacts>& maps,
                                     const std::vector<std::string>& names);

// W: positions in `maps` of the requested maps (with or without nodes),
// stably sorted by their position in L (names not in L last).
std::vector<size_t> work_list(const std::vector<MapFacts>& maps, const std::vector<std::string>& names,
                              const LevelOrder& order);

// Position in L of a target or of the first of its (normal) successors found
// there, 256 for "END", none after 40 names.
std::optional<int64_t> resolve_exit(const Chains& chains, const LevelOrder& order,
                                    std::optional<std::string> target);

// A map's exits: its normal and secret targets resolved, and the level list.
conv::level::Exits exits_of(const Chains& chains, const LevelOrder& order, std::string_view name);

// Conversion workers: 1 when `serial` (QV_SERIAL), else the online processors
// lowered to the number of maps, kept within 1 to 8.
size_t job_count(size_t maps, bool serial);

// Runs job(k) for every k below `count` on `jobs` pthreads with 256 MiB
// stacks, positions handed out by one atomic counter. A broken invariant in a
// job (`fatal`) prints its message on standard error and ends that thread;
// the others drain the positions. Returns those messages (none: empty). A
// thread that cannot be started stops the run (101).
std::vector<std::string> run_workers(size_t jobs, size_t count, const std::function<void(size_t)>& job);

// Stores a level's shapes patch: the first "ShPa" chunk gets `data`, else a
// "ShPa" chunk is appended.
void set_chunk(std::vector<conv::mapbuild::Chunk>& chunks, conv::mapbuild::Bytes data);

// The level script from the builder's `current` text, the user's --lua text
// and the generated script: the user's text, a newline when both are given,
// then the generated text. With no user text an empty generated text leaves
// `current` as it is; an empty user text always sets the script.
std::optional<std::string> level_script(std::optional<std::string> current,
                                        const std::optional<std::string>& user, const std::string& generated);

// After Builder::build: an object that lies in no polygon of its layer moves
// to the centre of the output polygon with the smallest score (squared
// distance, +1,000,000 for another Doom sector, +100,000 for a room lower
// than 0.85 world units; first in polygon-map order on ties); objects still
// outside every polygon are removed, the others keep their order.
void relocate_objects(conv::mapbuild::Builder& b);

// Player starts among the builder's objects (type 3), so that the summary
// counts what the level really holds.
int64_t placed_starts(const conv::mapbuild::Builder& b);

// The level scale a map gets with custom textures, and its fit limit: the
// requested scale as 64 divided by a whole number, lowered (unless full size)
// to fit 62000 / the map's largest extent (x, y or height span, at least 1).
// Pure.
std::pair<double, double> map_scale(const doommap::DoomMap& map, bool full_size, double scale);

// A monster collection to build: the kind of the group's first entry (by
// kind) and the distinct class names of the group, sorted.
struct MonsterGroup {
    int64_t collection = 0;
    int64_t kind = 0;
    std::vector<std::string> classes;
};

// The monster groups of a level, by ascending collection: the level's
// (monster kind, classes) list, with the classes of `monster_classes` whose
// upper-cased name is one of the module strings `named` added to their kind,
// grouped by the collection `collection_of` gives each kind (kinds it has
// none for are left out).
std::vector<MonsterGroup> monster_groups(std::vector<std::pair<int64_t, std::set<std::string>>> kind_classes,
                                         const std::set<std::string>& named,
                                         const std::vector<std::pair<std::string, int64_t>>& monster_classes,
                                         const std::function<std::optional<int64_t>(int64_t)>& collection_of);

// What the summary line of a converted map reports.
struct Summary {
    std::string name;
    double scale = 0;
    int64_t cells = 0; // subsector cells
    int64_t polygons = 0;
    int64_t lines = 0;
    int64_t starts = 0;
    std::vector<std::pair<std::string, int64_t>> stats; // (name, count) in order
    int64_t seams = 0;                                  // walls across a texture seam
    std::vector<std::string> sprites;                   // mod classes given sprites, lower-cased
};

// "{}: scale x{:.1} ({:.0}% of Doom size), {} subsectors -> {} polygons, {}
// lines, {} starts", then the statistics, the seam count and sprites when
// present, and the Zev-only marks of IX32 and WC32 chunks in `chunks`.
std::string summary_line(const Summary& s, const std::vector<conv::mapbuild::Chunk>& chunks);

// Creates or replaces a file with `bytes` so that it never exists partly
// written: a temporary file beside it is written, synced and renamed over it
// (an existing file keeps its permission bits; a link's target is replaced).
// The error text is the system's message alone.
Status write_replace(const std::string& path, std::string_view bytes);



// ---- texture-kind listing -------------------------------------------------------

// The three built-in texture-kind tables as one line of JSON (with its final
// line feed), and printing it on standard output.
std::string texture_kinds_json();
void print_texture_kinds();

// ---- read-only modes -----------------------------------------------------------

// What --list prints of a map: its x and y spans and the largest scale that
// fits it (at most 16); none for a map without vertices or sectors.
struct MapSize {
    double x_span = 0, y_span = 0, fit = 0;
};
std::optional<MapSize> map_size(const doommap::DoomMap& map);

// The (texture name, kind) pairs a map uses, ordered by name then kind, each
// once: sector ceilings ("ceiling", sky flats F_SKY* left out), floors
// ("floor"), and side textures other than "" and "-" ("wall").
std::vector<std::pair<std::string, std::string>> texture_uses(const doommap::DoomMap& map);

// ---- script gathering, custom textures and mod sprites to come ---------------
//
// The stages below belong to the script and graphics work; until it lands
// each does the documented "not available" behaviour.

// Gathers the ACS modules, MAPINFO facts and script pictures of the maps to
// convert and the mod's LANGUAGE and CVARINFO data. Not available yet: the
// maps' script fields stay empty and the script data is empty. Never fails.
ScriptData attach_acs(std::vector<std::pair<std::string, M>>& maps, const std::vector<std::string>& names,
                      const std::vector<std::string>& inputs);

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
// the look table, the wall collection and the shapes-patch bytes.
struct CustomTextures {
    std::shared_ptr<const Hd> plugin;
    std::unordered_map<std::string, LevelLooks> looks;
    std::unordered_map<std::string, int64_t> collections;
    std::unordered_map<std::string, conv::mapbuild::Bytes> patches;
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

// Encodes the groups on worker threads (one when there are fewer than two
// groups or QV_SERIAL is set, else as many as online processors, at most one
// per group); results in group order. A failed worker ends the run (101).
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
