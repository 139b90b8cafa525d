// Mod sprites: the sprite index and monster collections of mods, and the
// big-endian field encoders shared with the map chunk writer.
#pragma once

#include <cstdint>
#include <string>

#include "result.h"

namespace conv::sprites {

// ---- big-endian field encoders ------------------------------------------------

// Appends v as a signed 16-bit big-endian field. Outside -32768..32767 it
// appends nothing and fails with
// "'h' format requires -32768 <= number <= 32767 ({})" holding v.
Status be16(std::string& out, int64_t v);

// Appends the low 32 bits of v, big-endian. Never fails.
void be32(std::string& out, int64_t v);

} // namespace conv::sprites
