// Mod sprites: the sprite index of a mod's resource store, the animation
// states of actor classes, and the engine monster collections drawn from
// them; and the big-endian field encoders shared with the map chunk writer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lumps.h"
#include "resources.h"
#include "result.h"
#include "textures.h"

namespace conv::sprites {

// ---- big-endian field encoders ------------------------------------------------

// Appends v as a signed 16-bit big-endian field. Outside -32768..32767 it
// appends nothing and fails with
// "'h' format requires -32768 <= number <= 32767 ({})" holding v.
Status be16(std::string& out, int64_t v);

// Appends the low 32 bits of v, big-endian. Never fails.
void be32(std::string& out, int64_t v);

// ---- sprite index ---------------------------------------------------------------

// One rotation of a sprite frame: the lump drawing it, mirrored when the lump
// serves it as its second rotation (POSSA2A8 draws rotation 8 mirrored).
struct Rotation {
    std::string lump;
    bool mirrored = false;
};

// Rotation (0..9) -> its lump, ascending.
using Rotations = std::map<uint32_t, Rotation>;

// (sprite name, frame letter) -> rotations, keyed by frame_key.
using SpriteIndex = std::unordered_map<std::string, Rotations>;

// The index key of a sprite (four characters) and a frame letter.
std::string frame_key(std::string_view sprite, std::string_view frame);

// The sprite frames of the store's "sprites" namespace, lump by lump in
// first-seen order, a later lump replacing an earlier one's rotation; empty
// without that namespace. Never fails.
SpriteIndex sprite_index(const resources::Resources& store);

// ---- class states -----------------------------------------------------------------

// (state label, frames) of one class, in order.
using StateFrames = std::vector<std::pair<std::string, std::vector<lumps::Frame>>>;

// Deepest parent step whose states still count.
inline constexpr int MAX_PARENT_DEPTH = 20;

// The states of a class: its parent's (through at most MAX_PARENT_DEPTH
// steps, so a looping chain ends too) with the class's own states laid over
// them, a known label replaced in its place. A class the mod does not define
// gets the built-in frames of a Doom II monster of its name, else nothing.
StateFrames class_frames(std::string_view name, const lumps::States& classes, int depth);

// The frames of the first of `labels` (in preference order) whose state has
// frames left once the placeholder sprites TNT1, #### and ---- are dropped;
// empty when none has.
std::vector<lumps::Frame> role(const StateFrames& states, std::initializer_list<std::string_view> labels);

// The frame that carries the attack: the first with an action other than
// sounds, facing and falling; else the middle one (0 for none).
int64_t key_frame(const std::vector<lumps::Frame>& frames);

// ---- sequence planning --------------------------------------------------------------

// At most this many frames per view.
inline constexpr size_t MAX_FRAMES = 48;

// A sequence's frames repeated to a common tick length: positions into the
// sequence's frames, one per engine frame, the key frame among them, and the
// engine ticks per frame.
struct Timing {
    std::vector<size_t> frames;
    int64_t key = 0;
    int64_t ticks = 1;
};

// Doom tics (35 a second; 0 or less counts as 8) to engine frames of
// max(2, shortest tics) each (30 ticks a second), each frame repeated by its
// share, at most MAX_FRAMES kept; `key` is a position of `frames`.
Timing timing(const std::vector<lumps::Frame>& frames, int64_t key);

// The rotation a view (1..8) draws: 0 when present, else the view's own,
// else the nearest of 1, 2, 8, 3, 7, 4, 6, 5; none when none of those is
// present (a sprite of rotation 9 alone).
std::optional<uint32_t> choose_rotation(const Rotations& rotations, int64_t view);

// The picture origin a sprite lump gives: the "grAb" chunk of a PNG (none:
// 0, 0), else the Doom picture offsets at bytes 4 and 6, else 0, 0. None for
// a "grAb" chunk cut off by the end of the data.
std::optional<std::pair<int64_t, int64_t>> picture_origin(std::string_view data);

// ---- monster collections -------------------------------------------------------------

// One engine sequence of a collection.
struct Hl {
    std::vector<int64_t> shapes; // views x frames low-level shapes, view by view
    int64_t views = 1;           // 1 or 8
    int64_t frames = 0;          // per view
    int64_t ticks = 1;           // per frame
    int64_t key = 0;
    int64_t loop_frame = -1; // 0 loops, -1 not
};

// A decoded sprite lump with its origin.
struct Picture {
    textures::Img img;
    int64_t ox = 0, oy = 0;
};

// The sprite lumps one level has decoded, shared by the collections of the
// level so that none is decoded twice; `loads` counts the decoding attempts.
// Owned by one worker.
struct Pictures {
    std::unordered_map<std::string, std::shared_ptr<const Picture>> by_lump;
    size_t loads = 0;
};

// The collection that draws engine monster `type` with the sprites of class
// `cls` at level scale `scale`: none for a type the monster table lacks, a
// class without moving frames or without any picture. A value outside a
// 16-bit field fails the whole collection with be16's text. Lumps missing or
// undecodable are drawn as shape 0. `pictures`, when given, is the level's
// decode cache. Workers may call it at once (the store locks its archives).
Result<std::optional<std::string>> monster_patch(const resources::Resources& store, const SpriteIndex& index,
                                                 std::string_view cls, const lumps::States& classes,
                                                 int64_t type, double scale, Pictures* pictures = nullptr);

// The engine collection of a monster type, none for a type the monster table
// lacks.
std::optional<int64_t> monster_collection(int64_t type);

} // namespace conv::sprites
