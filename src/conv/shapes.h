// Shapes patches: the engine's collection stream format (the level chunk
// "ShPa"), its record writers, and the encoder of texture collections that
// turns a group of looks into square paletted bitmaps, their full-colour PNG
// files and the collection bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "result.h"
#include "textures.h"

namespace conv::shapes {

// Bytes of a stream or file.
using Bytes = std::string;

// ---- records ------------------------------------------------------------------
//
// All numbers big-endian; every record begins with its 4-byte tag. Signed
// 16-bit fields are checked and fail with the encoder's
// "'h' format requires -32768 <= number <= 32767 ({})".

// Collection types of "cldf".
inline constexpr int64_t TEXTURE_COLLECTION = 1;
inline constexpr int64_t MONSTER_COLLECTION = 2;

inline constexpr size_t CLDF_BODY = 544;
inline constexpr size_t LLSH_BODY = 36;
inline constexpr size_t CTAB_ENTRIES = 256;
inline constexpr size_t HLSH_FIXED = 88; // body bytes before the shape indexes
inline constexpr size_t BMAP_FIXED = 30; // body bytes before the column table

// Bitmap flags.
inline constexpr int64_t BMAP_COLUMNS = 0x8000;     // stored column by column
inline constexpr int64_t BMAP_TRANSPARENT = 0x4000; // some pixel is index 0

// The collection's opening: its number and 8 bits per pixel.
void begin_collection(Bytes& out, int64_t number);

// "cldf", the collection header.
struct Cldf {
    int64_t type = TEXTURE_COLLECTION;
    int64_t colour_tables = 1;
    int64_t high_level_shapes = 0;
    int64_t low_level_shapes = 0;
    int64_t bitmaps = 0;
    int64_t pixels_to_world = 0;
};
Status cldf(Bytes& out, const Cldf& c);

// "ctab" `index`: entry 0 transparent, entry m the palette's entry m - 1
// (channels x 257), entries past the palette zero with value m.
void ctab(Bytes& out, int64_t index, const textures::Palette& palette);

// "hlsh", one animated sequence of low-level shapes.
struct Hlsh {
    int64_t views = 1;
    int64_t frames = 0; // per view
    int64_t ticks_per_frame = 0;
    int64_t key_frame = 0;
    int64_t pixels_to_world = 0;
    int64_t loop_frame = 0;      // -1: no loop
    std::vector<int64_t> shapes; // views x frames, view by view
};
Status hlsh(Bytes& out, int64_t index, const Hlsh& h);

// "bmap" `index`: `pixels` are width x height colour indexes row by row,
// stored column by column.
Status bmap(Bytes& out, int64_t index, int64_t width, int64_t height, int64_t flags,
            const std::vector<uint8_t>& pixels);

// "llsh", one frame on one bitmap.
struct Llsh {
    int64_t flags = 0; // 0x8000 mirrored
    int64_t bitmap = 0;
    int64_t origin_x = 0, origin_y = 0;
    int64_t key_x = 0, key_y = 0;
    int64_t left = 0, right = 0, top = 0, bottom = 0;
};
Status llsh(Bytes& out, int64_t index, const Llsh& l);

// "endc", the collection's end.
void endc(Bytes& out);

// ---- texture collections ----------------------------------------------------------

// One texture collection to encode: its number, the level scale of its
// levels (world units per map unit) and its pictures (flat or wall).
struct Group {
    int64_t collection = 0;
    double scale = 1;
    std::vector<std::pair<bool, textures::Img>> textures; // (is flat, picture); every side at least 1
};

// Per picture (transfer mode, PNG bytes) in input order, and the collection.
struct Encoded {
    std::vector<std::pair<int32_t, Bytes>> pngs;
    Bytes collection;
};

// How many world units one repetition of the picture spans: 1, else 2, else
// 4, the first whose span holds a whole number of the picture's repeats
// across and down (within 0.02 map units); 4 when none does.
int64_t repeat_factor(const textures::Img& picture, double b);

// The transfer mode of a repeat factor: 0, 26 (2 units) or 27 (4 units).
int64_t transfer_of(int64_t factor);

// The side of the square bitmap that spans O map units: the picture's finer
// scale times O, rounded half to even and kept within 16..512.
int64_t square_side(const textures::Img& picture, double O);

// Where each row and column of a side x side square comes from: the
// picture repeated over O map units, sampled by nearest neighbour at the
// middle of every square pixel; a flat is transposed.
struct Sampling {
    int64_t side = 0;
    bool flat = false;
    std::vector<size_t> rows, cols; // source row / column of square row / column (before transposing)
};
Sampling sampling(const textures::Img& picture, double O, int64_t side, bool flat);

// The picture's pixels gathered into the square.
textures::Img resample(const textures::Img& picture, const Sampling& at);
textures::Img resample(const textures::Img& picture, double O, int64_t side, bool flat);

// One picture of a group made ready: its transfer mode, its sampling, the
// colours of its square and the square's PNG. `scale` is the group's level
// scale. Thread-safe.
struct Square {
    int32_t transfer = 0;
    Sampling at;
    textures::Colours colours;
    Bytes png;
};
Square make_square(const textures::Img& picture, bool flat, double scale);
// The same in two steps: the transfer mode and sampling alone, then the
// square drawn from them (its colours and PNG), which depends on nothing else.
Square square_plan(const textures::Img& picture, bool flat, double scale);
void draw_square(const textures::Img& picture, Square& square);

// The square's colour indexes (textures::indexed of the resampled square),
// found on the picture itself and gathered: each square pixel is one of the
// picture's.
std::vector<uint8_t> square_indexes(const textures::Img& picture, const Sampling& at,
                                    const textures::Palette& palette, textures::Memo& memo);

// Byte size of the records of one texture ("bmap" and "llsh").
size_t texture_records_size(int64_t side);

// The records of texture `index` with the square's colour indexes.
Bytes texture_records(int64_t index, int64_t side, const std::vector<uint8_t>& pixels);

// A texture collection's records before the textures ("cldf", "ctab" 0) and
// the closing "endc" come from these two.
Bytes collection_head(int64_t number, int64_t textures, const textures::Palette& palette);

// The collection of the squares (in bitmap order): one palette for all of
// them, a bitmap and a low-level shape per square. Thread-safe.
Bytes collection_bytes(int64_t number, const std::vector<textures::Img>& squares);

// Encodes one group: make_square for each picture, then collection_bytes.
// Thread-safe.
Encoded encode_group(const Group& g);

} // namespace conv::shapes
