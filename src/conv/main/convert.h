// Pieces of the per-map conversion: the shapes-patch chunk, the level script,
// unplaceable objects, monster collections and the summary line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "conv/mapbuild.h"

namespace conv::main {

// Stores a level's shapes patch: the first "ShPa" chunk gets `data`, else a
// "ShPa" chunk is appended.
void set_chunk(std::vector<conv::mapbuild::Chunk>& chunks, conv::mapbuild::Bytes data);
// The same with bytes other levels share: held, not copied.
void set_shared_chunk(std::vector<conv::mapbuild::Chunk>& chunks,
                      std::shared_ptr<const conv::mapbuild::Bytes> patch);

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

} // namespace conv::main
