// Mod lumps: the text helpers and fixed patterns shared by every mod-lump
// reader, the PK3 (ZIP) helpers, DECORATE actors and states, and the liquids a
// mod declares in TERRAIN and ANIMDEFS. Stage files live in src/lumps/.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "result.h"
#include "rx.h"
#include "wad.h"

namespace lumps {

// ---- whitespace, splitting, integers, file probe ------------------------------

// Whitespace of the mod lumps: Unicode White_Space plus U+001C to U+001F.
bool py_space(char32_t c);

// The text without whitespace at either end (a view into `text`).
std::string_view py_strip(std::string_view text);

// The pieces between runs of whitespace, empty pieces dropped.
std::vector<std::string> py_split(std::string_view text);

// An integer literal with automatic base (0x, 0o, 0b prefixes, single
// underscores between digits, optional sign); 0 for anything else, including
// magnitudes above 2^63 - 1. Never fails.
int64_t py_int0(std::string_view text);

// The first four bytes of a file; none when it cannot be read or is shorter.
std::optional<std::string> head4(const std::string& path);

// ---- ZIP archives -------------------------------------------------------------

// An open archive of the one ZIP reader (wad::open_zip), owned by one caller.
using Zip = wad::Zip;

// Opens a PK3. Fails with "{} (os error {})" when the file cannot be opened,
// "BadZipFile: {}" when it is no readable ZIP archive.
Result<Zip> zip_open(const std::string& path);

// Entry names in entry-index order (directory entries included).
std::vector<std::string> zip_names(const Zip& z);

// The whole decompressed entry of that name; fails with the archive reader's
// description (no prefix), e.g. "No such file" for a missing entry.
Result<std::string> zip_read(Zip& z, std::string_view name);
// The same by entry index.
Result<std::string> zip_read_index(Zip& z, uint64_t index);

// ---- pattern compiler and fixed patterns --------------------------------------

// Compiles a pattern once, `\s` (bare or inside a class) meaning the mod-lump
// whitespace set. An invalid pattern stops the run.
rx::Re re(std::string_view pattern);
// The same after each `\S` is replaced by `[^\s\x1c-\x1f]`.
rx::Re re_nonspace(std::string_view pattern);

// The fixed patterns of the mod-lump readers, each compiled once on first use
// and safe to share between threads.
namespace pat {
// DECORATE states: groups class, parent, replaced class.
rx::Re actor_header();
rx::Re states_open();
// One prepared state line: sprite, frame letters, tics, rest of the line.
rx::Re frame_line();
// Label, rest after the first colon.
rx::Re state_label();
rx::Re action_call();
rx::Re block_comment();
// Actor classes: class, parent, replaced class, editor number.
rx::Re actor_header_ednum();
// Health, monster flag, non-monster flag, speed, radius, see label.
const std::array<rx::Re, 6>& actor_props();
// TERRAIN and liquid names.
rx::Re terrain_block();
rx::Re liquid_flag();
rx::Re floor_line();
rx::Re line_comment();
rx::Re liquid_ending();
// MAPINFO: map line (name, lookup, quoted title), map block (name, body),
// next and secretnext, and levelnum, levelname and lookup.
rx::Re mapinfo_map_line();
rx::Re mapinfo_map_block();
const std::array<rx::Re, 2>& mapinfo_next();
const std::array<rx::Re, 3>& mapinfo_fields();
// CVARINFO variable: type, name, default.
rx::Re cvarinfo_var();
// LANGUAGE entry: section header, or key and value.
rx::Re language_entry();
rx::Re quoted_string();
// Line or block comment.
rx::Re comment();
} // namespace pat

// LANGUAGE value joiner: the contents of every quoted string of the value,
// concatenated with nothing between them; escapes stay as written.
std::string join_quoted(std::string_view value);

// ---- DECORATE actors and states -----------------------------------------------

// Monster verdict of one class: 0 a monster, 1 declared not a monster,
// 2 undecided (consumers follow the parent chain).
enum class Mon : uint8_t { Monster = 0, NotMonster = 1, Undecided = 2 };

struct ActorClass {
    std::optional<int64_t> ednum;
    // The parent class, else the replaced class; upper-cased.
    std::optional<std::string> parent;
    std::optional<int64_t> health;
    Mon verdict = Mon::Undecided;
};

// (upper-cased class name, record) in first-met order, names unique.
using ActorClasses = std::vector<std::pair<std::string, ActorClass>>;

struct Frame {
    std::string sprite; // four characters, upper-cased
    char frame = 'A';   // upper-cased
    int64_t tics = 0;
    std::string action; // first A_ word of the line as written, or empty
};

struct ClassStates {
    std::optional<std::string> parent;
    // (upper-cased label, frames) in first-definition order, labels unique.
    std::vector<std::pair<std::string, std::vector<Frame>>> states;
};

using States = std::vector<std::pair<std::string, ClassStates>>;

// DECORATE texts of one PK3: entries whose last name part begins with
// DECORATE or whose path begins with actors/, then the DECORATE lumps of WAD
// files at its top level. `#include "file"` lines are replaced by the named
// entry's text (each file once per text; missing files and cycles passed
// over). Errors: those of `zip_read`, "unpack requires a buffer of 8 bytes",
// "unpack requires a buffer of 16 bytes".
Result<std::vector<std::string>> decorate_texts(Zip& z);

// Actor classes of the DECORATE in the PK3s of `paths` (other files passed
// over; archives failing with "BadZipFile..." or an os error contribute
// nothing). Other errors end the read.
Result<ActorClasses> read_actor_classes(const std::vector<std::string>& paths);
// The same for one DECORATE text; classes whose name is in `seen` are ignored,
// new names are added to it.
void actor_classes_of(std::string_view text, ActorClasses& out, std::unordered_set<std::string>& seen);

// State blocks of the DECORATE in the PK3s of `paths`; archives that cannot
// be opened are passed over. Fails with "bad tics {}" for a duration that does
// not fit 64 bits, or with an error of `decorate_texts`.
Result<States> decorate_states(const std::vector<std::string>& paths);
// The same for one DECORATE text, with `seen` as above.
Status states_of(std::string_view text, States& out, std::unordered_set<std::string>& seen);

// ---- mod liquids --------------------------------------------------------------

// Liquid kinds: 0 water, 1 lava, 2 goo, 3 sewage.
using Liquids = std::vector<std::pair<std::string, int64_t>>;

// The liquid kind a flat or texture name suggests, or none. Keeps no state;
// conversion workers call it at the same time.
std::optional<int64_t> liquid_word(std::string_view name);

// `list` extended by the liquids that the TERRAIN and ANIMDEFS lumps of the
// WADs and top-level PK3 entries of `paths` declare; a name's first entry
// stands. Errors: "{} (os error {})", the WAD directory and ZIP texts, and
// "list index out of range" for a "flat optional" line without a name.
Result<Liquids> read_mod_liquids(const std::vector<std::string>& paths, Liquids list);

// Collected liquids with a name index, for the stage readers below.
struct LiquidList {
    Liquids list;
    std::unordered_map<std::string, int64_t> index;
    // Appends unless the name is there already.
    void add(const std::string& name, int64_t kind);
};

// Reads one TERRAIN text; `terrains` carries the liquid terrains over texts.
void terrain_text(std::string_view text, std::unordered_map<std::string, int64_t>& terrains, LiquidList& out);
// Reads one ANIMDEFS text.
Status animdefs_text(std::string_view text, LiquidList& out);

// ---- mod text lumps: LANGUAGE, MAPINFO/ZMAPINFO, CVARINFO ---------------------
//
// Pure readers that pick out the few constructs the converter uses and ignore
// everything else; they never fail and take time linear in the lump. Comments
// are removed first (also inside quoted strings). LANGUAGE and MAPINFO bytes
// are read as UTF-8 (ill-formed sequences as U+FFFD), CVARINFO as Latin-1.

// A CVARINFO default: an integer (booleans 0 or 1, floats in 16.16 fixed
// point) or a text.
using CVal = std::variant<int64_t, std::string>;
// A MAPINFO field value: a map name (upper-cased) or a level number.
using Next = std::variant<int64_t, std::string>;

// A level title: the map (upper-cased), the text as written between the
// quotes, and whether the text is a LANGUAGE key rather than the title.
struct MapTitle {
    std::string map;
    std::string text;
    bool lookup = false;
};
// A block field of a map: "next", "secretnext" (texts) or "levelnum".
struct MapField {
    std::string map;
    std::string field;
    Next value;
};
// Titles in the order the merge takes them: every title of a header line,
// then the titles of the blocks (levelname, else lookup); fields in block
// order.
struct MapInfo {
    std::vector<MapTitle> titles;
    std::vector<MapField> fields;
};

// The text without line comments (to the end of the line) and block comments.
std::string strip_comments(std::string_view text);

// (KEY upper-cased, value) of every definition in a section for English or
// every language, and of those before the first section header; the value is
// the quoted pieces joined, escapes kept as written.
std::vector<std::pair<std::string, std::string>> parse_language(std::string_view bytes);

// Titles of `map NAME [lookup] "..."` header lines and the next, secretnext,
// levelnum and levelname/lookup fields of `map NAME ... { ... }` blocks (up to
// the first closing brace). A level number that does not fit 64 bits, or has
// digits beyond 0-9, is left out.
MapInfo parse_mapinfo(std::string_view bytes);

// (name lower-cased, default) of every int, float, bool, color and string
// variable; an unreadable or missing default is 0.
std::vector<std::pair<std::string, CVal>> parse_cvarinfo(std::string_view bytes);

} // namespace lumps
