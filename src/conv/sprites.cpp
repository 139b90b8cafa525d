// Mod sprites and the big-endian field encoders.
#include "conv/sprites.h"

#include "conv/py.h"

namespace conv::sprites {

Status be16(std::string& out, int64_t v) {
    if (v < -32768 || v > 32767) {
        return err("'h' format requires -32768 <= number <= 32767 (" + conv::py::itos(v) + ")");
    }
    const uint16_t u = static_cast<uint16_t>(v);
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
    return {};
}

void be32(std::string& out, int64_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    out.push_back(static_cast<char>(u >> 24));
    out.push_back(static_cast<char>((u >> 16) & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
    out.push_back(static_cast<char>(u & 0xFF));
}

} // namespace conv::sprites
