// The run sequence after the command line: level order and exits, the
// conversion passes on the worker pool, and the output files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "conv/main.h"

namespace conv::main {

// The conversions of a run: the work list W and, in W order, the maps that
// converted (positions in the loaded list) with their levels.
struct Levels {
    std::vector<size_t> work;
    std::vector<size_t> done;
    std::vector<Converted> levels;
};

// Orders the levels, fixes their exits in `s`, and converts the work list on
// the worker pool (a map loaded undecoded is decoded for its conversion and
// dropped again), printing "converting {}", the summary lines and
// "{}: skipped ({})". When a level of the order fails, the others are
// converted again with exits that count only the levels really written. An
// internal failure in a worker ends the run (101) once all workers stopped.
Levels convert_levels(std::vector<std::pair<std::string, M>>& maps,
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
// order, with MAPINFO next-map chains laid out from their starts: maps with a
// MAPINFO next that no map of L leads to, where a map without a MAPINFO next
// leads to its next_map.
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

// Creates or replaces a file with `bytes` so that it never exists partly
// written: a temporary file beside it (temp_file) is written, synced and
// renamed over it (an existing file keeps its permission bits; a link's
// target is replaced). An existing file that is no regular file (a device, a
// FIFO) is written directly instead. The error text is the system's message
// alone.
Status write_replace(const std::string& path, std::string_view bytes);
// The same for a file given as pieces, written in order.
Status write_replace(const std::string& path, const std::vector<std::string_view>& bytes);

// A temporary file beside a target: unnamed (O_TMPFILE) when `unnamed` and
// the file system allows it, else named ".{base}.tmp{pid}-{n}". A named
// temporary file is removed should SIGINT, SIGTERM or SIGHUP end the process
// before it is renamed or dropped.
struct TempFile {
    int fd = -1;
    std::string dir;  // the target's folder with its "/" ("" for the current one)
    std::string base; // the target's file name
    std::string path; // empty while the file is unnamed
};
Result<TempFile> temp_file(const std::string& target, bool unnamed = true);
// Syncs the file, names it if unnamed, renames it over `target` and syncs the
// folder; on failure the file is dropped. The error text is the system's.
Status temp_commit(TempFile& t, const std::string& target);
// Closes and removes a temporary file that is not to be committed.
void temp_drop(TempFile& t);

} // namespace conv::main
