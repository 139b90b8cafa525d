// Conversion driver: command line and modes, JSON reader, map loading, run
// settings, IWAD search, ACS special pre-scan, mod data stages, per-map
// conversion and the run sequence. Stage files live in src/conv/main/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <map>

#include "conv/acs.h"
#include "conv/level.h"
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



// ---- texture-kind listing -------------------------------------------------------

// The three built-in texture-kind tables as one line of JSON (with its final
// line feed), and printing it on standard output.
std::string texture_kinds_json();
void print_texture_kinds();

} // namespace conv::main
