// Doom archives. Archive I/O (src/wad/archive.cpp, src/wad/bytes.cpp): whole
// files, WAD directories, PK3 (ZIP) archives and their inner WADs, zlib
// blocks, the little-endian cursor and the vertex block of extended nodes;
// every reader of archives in the converter goes through these. Map reading
// (src/wad/maps.cpp, src/wad/hexen.cpp): grouping lumps into maps, the
// Hexen-to-UDMF text rewrite, parsing map texts on the worker pool and
// lowering them into the Doom map model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "doommap.h"
#include "result.h"
#include "udmf.h"

struct zip;

namespace wad {

// ---- archive I/O ---------------------------------------------------------------

// The most one archive entry or one compressed block may inflate to: far
// above any real map, texture or script (the largest Freedoom WAD is 29 MB),
// and low enough that a forged archive of a megabyte cannot claim gigabytes.
constexpr size_t MAX_INFLATED = size_t{256} << 20;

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

// A whole file's bytes as one read-only view, shared by its copies and valid
// while any copy lives. A regular file is mapped, so only the parts a reader
// looks at cost memory; anything else is read through to its end.
struct Image {
    std::shared_ptr<const void> owner;
    std::string_view bytes;
};

// Lets the system take back the memory of the whole pages of `bytes` when
// they lie in a mapped image; read again, they come back from the file. For
// bytes a stage has finished with. Anything else is left alone.
void release_pages(std::string_view bytes);

// The image of a file. While an image of the same file (device, inode, size
// and change times) lives, the same bytes are given again, so the stages of
// a run that hold one read an archive once. A mapped file that is cut short
// while it is read ends the process with an error on standard error (exit 1)
// instead of a crash. Error: "{} (os error {})".
Result<Image> read_image(const std::string& path);

// The image of a regular file that can be mapped, else none (nothing is
// read): what a run holds so that its stages share one image of its input.
std::optional<Image> mapped_image(const std::string& path);

// Bytes already in memory (a WAD inside a PK3) as an image.
Image own_image(std::string bytes);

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

// One entry of a WAD directory as it stands: the name field with its
// trailing NULs cut (bytes as they are, a view into the image) and the signed
// 32-bit position and size, not yet clamped.
struct RawDirEntry {
    std::string_view name;
    int64_t pos = 0;
    int64_t size = 0;
};

// How a directory reader takes a short header and a negative directory
// offset. Sliced (the archive reader): a short header fails with "... 12
// bytes", a negative offset counts from the end of the image. Strict (the
// DECORATE reader of WADs inside PK3s): a short header fails with "... 8
// bytes", a negative offset with "... 16 bytes" when there are entries.
enum class DirRules { Sliced, Strict };

// The one WAD directory reader (the magic is not checked). Entries lie wholly
// inside the image, else "unpack requires a buffer of 16 bytes". Readers cut
// lump data with `clamped`; the names live as long as `image`.
Result<std::vector<RawDirEntry>> wad_directory(std::string_view image, DirRules rules);

// One directory entry of the archive reader: the name through conv::py::name,
// the signed 32-bit position and size (not yet clamped).
struct DirEntry {
    std::string name;
    int64_t pos = 0;
    int64_t size = 0;
};

// The archive reader's directory, for readers that need the raw fields (the
// graphics store reads some lumps past their stated size). Errors: "unpack
// requires a buffer of 12 bytes", "unpack requires a buffer of 16 bytes".
Result<std::vector<DirEntry>> read_wad_dir(std::string_view image);

// The same with each lump's data as a clamped view into the image (a
// directory whose entries all cover the whole image costs no more than its
// entries).
Result<LumpViews> read_wad_views(std::string_view image);
// The same with the lump data copied.
Result<Lumps> read_wad_bytes(std::string_view image);

// Entry-name bytes of a ZIP archive as text: UTF-8 when valid, else CP437.
std::string zip_name(std::string_view raw);

struct ZipClose {
    void operator()(zip* z) const;
};

// An open ZIP archive, owned by one caller (not shared between threads).
// Entry names are decoded once at open.
struct Zip {
    std::unique_ptr<zip, ZipClose> handle;
    // Locatable entries in central-directory order: decoded name and index.
    std::vector<std::pair<std::string, uint64_t>> entries;
    // First entry of each name.
    std::unordered_map<std::string, uint64_t> by_name;
    // Entries left out of the two above: (decoded name, stated size) of each
    // that states more than MAX_INFLATED bytes, in central-directory order.
    std::vector<std::pair<std::string, uint64_t>> oversized;
};

// The one ZIP reader. Opening fails with "{} (os error {})" when the file
// cannot be opened, "BadZipFile: {}" when it is no readable ZIP archive.
Result<Zip> open_zip(const std::string& path);
// The whole decompressed entry, never more than its stated size: an entry
// that inflates past it fails with "entry inflates past its stated size of
// {} bytes", one stating more than MAX_INFLATED with "entry states {} bytes,
// more than 268435456". Other faults give the archive reader's description,
// no prefix.
Result<std::string> read_zip_index(Zip& z, uint64_t index);
// The same by entry name ("No such file" for a missing one).
Result<std::string> read_zip_name(Zip& z, std::string_view name);

// The WAD files inside a PK3, sorted by entry name, each (entry name, lumps).
// A .wad entry too large to read (Zip::oversized) is left out, and
// `dropped` (when given) gets the line "{entry}: skipped (entry states {}
// bytes, more than 268435456)" for it. Errors: those of open_zip and
// read_zip_index, and the directory reader's.
Result<std::vector<std::pair<std::string, Lumps>>> pk3_wads(const std::string& path,
                                                            std::vector<std::string>* dropped = nullptr);

// One WAD's lumps with where they came from: the file's path, or the entry
// name of a WAD inside a PK3 (`in_pk3`). The lumps are views into `image`.
struct WadLumps {
    std::string source;
    bool in_pk3 = false;
    Image image;
    LumpViews lumps;
};

// One lump list for a WAD file (its image, read once), one per inner WAD for
// a PK3 (first bytes 50 4B 03 04), with pk3_wads' `dropped` lines. Errors:
// "{} (os error {})" and those of pk3_wads.
Result<std::vector<WadLumps>> open_archive(const std::string& path, std::vector<std::string>* dropped = nullptr);

// Whole zlib stream -> bytes, of which only the first `keep` are kept (the
// stream is still read and checked to its end, so a small stream cannot claim
// more memory than its reader needs). Without `keep` at most MAX_INFLATED
// bytes come out: a longer stream fails with "zlib: inflates to more than
// 268435456 bytes". Error: "zlib: {}".
Result<std::string> inflate(std::string_view bytes, size_t keep = SIZE_MAX);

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

// ---- map reading ---------------------------------------------------------------

// Lumps with unique names; `set` replaces in place or appends. The bytes are
// views into the archive images or copies that `keep` holds, so a map's
// lumps cost no copy of the archive and stay valid in copies of the map.
struct LumpMap {
    LumpViews list;
    std::vector<std::shared_ptr<const void>> keep; // what the views point into

    void set(const std::string& name, std::string bytes); // keeps its own copy
    // `bytes` must lie in something `keep` holds.
    void set_view(const std::string& name, std::string_view bytes);
    const std::string_view* find(std::string_view name) const;
};

// A LumpMap holding its own copy of the list (names made unique, later wins).
LumpMap lump_map(Lumps lumps);

enum class Kind { Doom, Hexen, Udmf };

// A map found in one lump list. `source` (the file or archive entry) and
// `marker` (the position of its marker lump) name it in the line that reports
// a replaced map.
struct Found {
    Kind kind = Kind::Doom;
    LumpMap lumps;
    std::string source;
    size_t marker = 0;
};

using MapList = std::vector<std::pair<std::string, Found>>;

// Adds the maps of one lump list (from `source`) to `maps`; a name already
// present is replaced in its position, and `replaced` (when given) gets the
// line "{name}: {source} replaces {source}" for it.
// The found maps' lumps are views into what `keep` holds; the list of
// strings is copied once for its maps to hold.
void maps_in_lumps(const LumpViews& lumps, const std::shared_ptr<const void>& keep, MapList& maps,
                   std::string_view source = {}, std::vector<std::string>* replaced = nullptr);
void maps_in_lumps(const Lumps& lumps, MapList& maps, std::string_view source = {},
                   std::vector<std::string>* replaced = nullptr);

// The map name a PK3 entry gives the one map it holds: an entry directly in
// maps/ (any case) is named by its file name, upper-cased, extension removed
// (maps/frostbite.wad holds FROSTBITE whatever its marker says); none for
// other entries.
std::optional<std::string> pk3_map_name(std::string_view entry);

// UDMF text of a Hexen-format map, from its VERTEXES, LINEDEFS, SIDEDEFS,
// SECTORS and THINGS lumps.
std::string hexen_text(const LumpMap& lumps);

// An 8-byte name field as it stands in generated map text: trailing NULs cut,
// Latin-1, backslash and double quote escaped as the map text parser reads
// them back (so the name survives unchanged).
std::string map_text_name(std::string_view field);

// Parses map texts (nullopt: no text) on `workers` threads of the worker pool
// (0: as many as usable processors or texts present, fewer of the two; no
// thread when there is no text);
// results by position, independent of timing.
std::vector<std::optional<udmf::Text>> parse_all(const std::vector<std::optional<std::string_view>>& texts,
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
    // One line for every map that replaced an earlier one of the same name.
    std::vector<std::string> replaced;
    // One line for every inner WAD left out as too large to read.
    std::vector<std::string> dropped;
};

// Reads every map of an archive in discovery order. An inner WAD of a PK3
// that pk3_map_name names and that holds exactly one map gives it that name;
// other WADs name their maps by their markers. The lowerings add to `synths`
// map after map (a skipped map adds nothing). Errors: those of open_archive.
Result<Loaded> load_maps(const std::string& path, doommap::Synths& synths, size_t workers = 0);

} // namespace wad
