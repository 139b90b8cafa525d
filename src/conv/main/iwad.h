// IWAD search: the game IWAD that custom textures and mod sprites fall back
// on, found in DOOMWADDIR and the usual game and download folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace conv::main {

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

} // namespace conv::main
