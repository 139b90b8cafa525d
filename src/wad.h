// Doom archives: WAD directories, PK3 (ZIP) archives and their inner WADs, the
// little-endian cursor, zlib blocks and the vertex block of extended nodes;
// map discovery, the Hexen-to-UDMF text rewrite and map reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doommap.h"
#include "result.h"
#include "udmf.h"

namespace wad {

// ---- lumps and archives ------------------------------------------------------

// A file's bytes, read through to its end (a stated size is never trusted),
// or the error number of the open or read that failed (`errnum` not 0).
struct FileBytes {
    std::string bytes;
    int errnum = 0;
};

// The first `limit` bytes of a file (all of it by default).
FileBytes read_prefix(const std::string& path, size_t limit = SIZE_MAX);

// The operating system's text for an error number: "{} (os error {})".
std::string os_error(int errnum);

// Whole file. Error: "{} (os error {})".
Result<std::string> read_file(const std::string& path);

// The range [a, b) of `data` as sequence slices take it: a negative bound
// counts from the end, then both are clamped to [0, size]; empty when the
// clamped a is not below the clamped b.
std::string_view clamped(std::string_view data, int64_t a, int64_t b);

// Little-endian fields at fixed offsets of a record the caller has already
// cut whole (no range check here; a short record is the caller's fault).
uint16_t le_u16(std::string_view rec, size_t at);
int16_t le_i16(std::string_view rec, size_t at);
int32_t le_i32(std::string_view rec, size_t at);

// (name, bytes) in directory order, duplicates kept.
using Lumps = std::vector<std::pair<std::string, std::string>>;
// The same with the bytes as views into the image.
using LumpViews = std::vector<std::pair<std::string, std::string_view>>;

// Directory reader of a whole WAD image (the magic is not checked). Ranges are
// clamped like sequence slices. Errors: "unpack requires a buffer of 12 bytes",
// "unpack requires a buffer of 16 bytes".
Result<Lumps> read_wad_bytes(std::string_view image);
// The same directory without copying lump data: a directory whose entries
// all cover the whole image costs no more than its entries. The views live as
// long as `image`.
Result<LumpViews> read_wad_views(std::string_view image);

// One directory entry as it stands: the signed 32-bit position and size
// (not yet clamped) and the name.
struct DirEntry {
    std::string name;
    int64_t pos = 0;
    int64_t size = 0;
};

// The directory of a WAD image, for readers that need the raw fields (the
// graphics store reads some lumps past their stated size). Same errors.
Result<std::vector<DirEntry>> read_wad_dir(std::string_view image);

// The WAD files inside a PK3, sorted by entry name (UTF-8 when valid, else
// code page 437), each (entry name, lumps). Errors: "BadZipFile: {}", the
// archive reader's or the directory reader's texts.
Result<std::vector<std::pair<std::string, Lumps>>> pk3_wads(const std::string& path);

// One lump list for a WAD file, one per inner WAD for a PK3 (first bytes
// 50 4B 03 04). Errors: "{} (os error {})" and those of pk3_wads.
Result<std::vector<Lumps>> open_archive(const std::string& path);

// Entry-name bytes of a ZIP archive as text: UTF-8 when valid, else CP437.
std::string zip_name(std::string_view raw);

// An 8-byte name field as it stands in generated map text: trailing NULs cut,
// Latin-1, backslash and double quote escaped as the map text parser reads
// them back (so the name survives unchanged).
std::string q(std::string_view field);

// Whole zlib stream -> bytes. Error: "zlib: {}".
Result<std::string> inflate(std::string_view bytes);

// Little-endian read cursor over borrowed bytes. A read past the end fails
// with "unpack_from requires a bigger buffer" and leaves the position.
struct Rd {
    std::string_view b;
    size_t pos = 0;

    Result<uint8_t> u8();
    Result<int16_t> i16();
    Result<uint16_t> u16();
    Result<int32_t> i32();
    Result<uint32_t> u32();
    // The next 16 bytes.
    Result<std::string_view> take();
};

namespace bsp {

// Vertex block of extended nodes: base count O and new count N (unsigned
// 32-bit); cuts `vertices` to O when longer, then appends N 16.16 points.
// Error: "unpack_from requires a bigger buffer" (points read so far stay).
Status vertex_block(Rd& rd, std::vector<doommap::Vertex>& vertices);

} // namespace bsp

// ---- maps ---------------------------------------------------------------------------

// Lumps with unique names; `set` replaces in place or appends.
struct LumpMap {
    Lumps list;

    void set(const std::string& name, std::string bytes);
    const std::string* find(std::string_view name) const;
};

enum class Kind { Doom, Hexen, Udmf };

// A map found in one lump list.
struct Found {
    Kind kind = Kind::Doom;
    LumpMap lumps;
};

using MapList = std::vector<std::pair<std::string, Found>>;

// Adds the maps of one lump list to `maps`; a name already present is
// replaced in its position.
void maps_in_lumps(const Lumps& lumps, MapList& maps);

// UDMF text of a Hexen-format map, from its VERTEXES, LINEDEFS, SIDEDEFS,
// SECTORS and THINGS lumps.
std::string hexen_text(const LumpMap& lumps);

// Parses map texts (nullopt: no text) on `workers` threads (0: as many as
// online processors or texts, fewer of the two, at least one); results by
// position, independent of timing.
std::vector<std::optional<udmf::Text>> parse_all(const std::vector<std::optional<std::string>>& texts,
                                                 size_t workers = 0);

// One map as read: `model` absent for a Doom-format map, whose `lumps` are
// then its whole gathered list; else the lowered model and the lumps later
// stages need (BEHAVIOR, NODES and for Hexen SEGS, SSECTORS).
struct Map {
    std::optional<doommap::DoomMap> model;
    LumpMap lumps;
};

struct Loaded {
    std::vector<std::pair<std::string, Map>> maps;
    // (map name, error text) of maps whose lowering failed; they are left out
    // and the other maps load.
    std::vector<std::pair<std::string, std::string>> skipped;
};

// Reads every map of an archive in discovery order. The lowerings add to
// `synths` map after map (a skipped map adds nothing). Errors: those of
// open_archive.
Result<Loaded> load_maps(const std::string& path, doommap::Synths& synths, size_t workers = 0);

} // namespace wad
