// Map wad file: the bytes of the output map file (a Marathon 2 / Infinity wad
// holding one level per converted map), big-endian, with its header, level
// blocks, level directory and CRC-32 checksum.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conv/mapbuild.h"
#include "result.h"

namespace conv::wadw {

// One level of the file: its chunk list and its directory entry.
struct Level {
    std::vector<conv::mapbuild::Chunk> chunks;
    int64_t mission_flags = 0;
    int64_t environment_flags = 0;
    int64_t entry_flags = 0;
    std::string name;
};

// Sizes of the file's fixed parts.
constexpr size_t HEADER_SIZE = 128;
constexpr size_t ENTRY_HEADER_SIZE = 16;
constexpr size_t DIR_ENTRY_BASE_SIZE = 10;
constexpr size_t DIR_DATA_SIZE = 74; // extra directory bytes per level in a file of several levels

// The file bytes of `levels` (in order) under the header name `file_name`.
// Chunks of the 13 standard tags go first in their fixed order (the first
// chunk of each tag), then all other chunks in list order. Errors:
// "chunk tag {} is not 4 characters" (the tag quoted and escaped) and that of
// conv::py::mac_roman for a level name or the file name. Pure; safe on any
// thread.
Result<conv::mapbuild::Bytes> wad_bytes(const std::vector<Level>& levels, std::string_view file_name);

// The same file as pieces to write in order: the fixed parts made here, the
// chunk bytes as views into `levels`, which must outlive the pieces. No copy
// of the chunks is made, so a file of many shared texture collections costs
// only its fixed parts. The checksum is taken on up to `threads` threads;
// the bytes do not depend on their number.
struct Pieces {
    std::vector<std::string_view> views;
    std::vector<std::unique_ptr<conv::mapbuild::Bytes>> made; // what the fixed parts' views point into
};
Result<Pieces> wad_pieces(const std::vector<Level>& levels, std::string_view file_name,
                          size_t threads = 1);

} // namespace conv::wadw
