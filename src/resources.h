// The program-wide text rules for names and mod-lump floats, and the store of
// Doom graphics: WAD and PK3 archives by namespace, composite textures from
// TEXTURE1/TEXTURE2 and TEXTURES, and the picture decoders (PNG, Doom flats
// and pictures, other formats through ImageMagick). The text rules depend on
// nothing but ICU, so conv::py builds on them; the store's stage files live
// in src/resources/.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "lumps.h"
#include "result.h"
#include "textures.h"

namespace resources {

// ---- text rules --------------------------------------------------------------

// Full Unicode upper-casing (unconditional SpecialCasing mappings, else the
// simple mapping; no locale, no context): "straße" -> "STRASSE". Thread-safe.
std::string upper(std::string_view text);

// Python's float(): surrounding white space trimmed, underscores between
// digits allowed, inf/infinity/nan in any case. Fails with
// "could not convert string to float: '{}'" quoting the argument unchanged.
Result<double> py_float(std::string_view text);

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// The UTF-8 text without White_Space code points at either end (a view into
// `text`). Thread-safe.
std::string_view strip_white_space(std::string_view text);

// ---- pictures ------------------------------------------------------------------

// A decoder's outcome: an image, none (not this format), or an error text.
using Decoded = Result<std::optional<textures::Img>>;

// The store's palette: red, green, blue bytes, entry i at 3i; may be shorter
// than 256 entries.
using Palette = std::optional<std::string_view>;

// The largest picture any decoder or composite allocates, in pixels (an
// 8192 x 8192 texture); sizes are checked against it before allocating.
constexpr int64_t MAX_PIXELS = int64_t{1} << 26;

// Any graphics lump: PNG by its signature (declined PNGs, JPEG, GIF, TIFF and
// BMP through the outside converter), else a Doom flat and a Doom picture,
// the flat first when `flat_first`. A picture with no pixels counts as none.
Decoded decode_any(std::string_view data, Palette palette, bool flat_first);

// PNG of bit depth 1, 2, 4 or 8, not interlaced (others give none). Errors:
// "unpack requires a buffer of {} bytes", "KeyError: {}" (colour type),
// "zlib: {}", "PNG data runs short", "'NoneType' object is not subscriptable",
// "palette index past PLTE", "picture too large: {} x {}".
Decoded decode_png(std::string_view data);

// A square paletted flat of side 8 or more, or a 4160-byte lump as 64 x 64.
// Error: "index out of range (palette)".
Decoded decode_flat(std::string_view data, Palette palette);

// A Doom column/post picture (sides 1 to 4096), posts of tall pictures
// stacking past row 254. Errors: "index out of range",
// "index out of range (palette)".
Decoded decode_picture(std::string_view data, Palette palette);

// JPEG, GIF (first frame), TIFF, BMP or PNG data through ImageMagick into an
// 8-bit RGBA PNG, read with decode_png. `coder` names the input format
// ("jpeg", "gif", "tiff", "bmp", "png"). A converter still running after
// `limit` is killed. Every failure, including a missing ImageMagick, is none.
// Safe from several threads at once.
constexpr std::chrono::milliseconds OUTSIDE_TIME_LIMIT{30000};
std::optional<textures::Img> convert_outside(std::string_view data, std::string_view coder,
                                             std::chrono::milliseconds limit = OUTSIDE_TIME_LIMIT);

// ---- composites and the TEXTURES lump ----------------------------------------

struct Patch {
    std::string name; // upper-cased patch or picture name
    int64_t x = 0;    // top-left corner in the composite
    int64_t y = 0;
    bool flipx = false;
    bool flipy = false;
    int64_t rotate = 0; // 0..359; 90, 180 and 270 turn the patch
};

struct Composite {
    std::string name;
    int64_t width = 0;
    int64_t height = 0;
    double xscale = 1.0;
    double yscale = 1.0;
    std::vector<Patch> patches; // in drawing order
};

// (name, (made as a flat, composite)) in definition order, names unique.
using Definitions = std::vector<std::pair<std::string, std::pair<bool, Composite>>>;

// ZDoom TEXTURES text. Errors: "list index out of range",
// "could not convert string to float: '{}'",
// "cannot convert float infinity to integer".
Result<Definitions> parse_textures_lump(std::string_view bytes);

// A token as a float truncated toward zero (saturating). Errors:
// "could not convert string to float: '{}'" (also for NaN),
// "cannot convert float infinity to integer".
Result<int64_t> int_float_req(std::string_view token);

// A WAD's PNAMES list, read where it lies: `count` names of 8 bytes from
// `pos` + 4 of `image`, each slice clamped like a sequence slice (names past
// the image are empty). Read on demand, so a huge count costs nothing.
struct PatchNames {
    std::string_view image;
    int64_t pos = 0;
    int64_t count = 0;

    std::string name(int64_t i) const;
};

// TEXTURE1/TEXTURE2 in the Doom or Strife layout, patch indexes into
// `pnames`; a later texture of the same name replaces an earlier one in place.
// Errors: "bad char in struct format", "unpack requires a buffer of {} bytes".
Result<std::vector<Composite>> parse_texture_lump(std::string_view bytes, const PatchNames& pnames);

// An 8-byte lump name: trailing zero bytes dropped, Latin-1, upper-cased.
std::string name8(std::string_view bytes);

// ---- the store -----------------------------------------------------------------

// A lump inside a WAD image held once in memory (position and size from the
// directory, clamped like sequence slices when read).
struct WadSlice {
    std::shared_ptr<const std::string> image;
    int64_t pos = 0;
    int64_t size = 0;
};

// An entry of a PK3 archive of the store, by its index in `archives` and the
// entry name as the archive stores it.
struct Pk3Entry {
    size_t archive = 0;
    std::string entry;
};

using Src = std::variant<WadSlice, Pk3Entry>;

// One added PK3. The reader is opened again after a fork (another process
// id) and used under the lock by one thread at a time.
struct Archive {
    std::string path;
    mutable std::mutex lock;
    mutable int64_t pid = 0;
    mutable std::optional<lumps::Zip> reader;
};

// Lump names of one namespace in first-seen order, each with the source of
// its latest definition.
struct Namespace {
    std::vector<std::string> order;
    std::unordered_map<std::string, Src> map;
};

using ImgPtr = std::shared_ptr<const textures::Img>;

struct Resources {
    std::deque<Archive> archives; // a deque: archives hold locks and never move
    std::optional<std::string> palette;
    // "flats", "patches", "sprites", "textures", "hires", "graphics", "global".
    std::unordered_map<std::string, Namespace> namespaces;
    std::unordered_map<std::string, std::pair<bool, Composite>> composites;
    // Every indexed PK3 entry by its upper-cased full path.
    std::unordered_map<std::string, Src> paths;
    // Answers of `texture` by (upper-cased name, flat flag); null is "not found".
    std::unordered_map<std::string, ImgPtr> cache;

    // An empty store (the `new` of the design; `new` is a C++ keyword).
    static Resources new_();

    // One WAD or PK3 file, later files overriding earlier ones. Errors:
    // "{}: not a WAD or PK3", the system's and the ZIP reader's texts, those
    // of the WAD directory and the texture lumps.
    Status add(const std::string& path);
    // One WAD image (a file, or a WAD at the root of a PK3).
    Status add_wad(std::shared_ptr<const std::string> image);
    void put(const std::string& ns, const std::string& name, Src src);
    const Src* get(const std::string& ns, const std::string& name) const;
    // The lump's bytes; may run on several threads at once.
    Result<std::string> read(const Src& src) const;
    // The lump decoded with decode_any and the store's palette.
    Decoded load(const Src& src, bool flat_first) const;
    // A wall (flat = false) or flat texture by name: a full PK3 path, a
    // composite, or a picture of the kind's namespaces. Null when not found;
    // every answer is cached.
    Result<ImgPtr> texture(std::string_view name, bool flat);
    // Draws a composite from its patches. Errors: "negative composite size",
    // "picture too large: {} x {}", and those of the loads.
    Result<textures::Img> build(const Composite& c);
};

} // namespace resources
