// Fuzz entry point: a WAD image through the directory reader, map grouping,
// the Hexen-to-UDMF rewrite, parsing and lowering; the same bytes through the
// cursor, the vertex block reader and zlib.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doommap.h"
#include "wad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto lumps = wad::read_wad_bytes(bytes);
    if (lumps) {
        wad::MapList maps;
        wad::maps_in_lumps(*lumps, maps);
        doommap::Synths synths;
        for (const auto& [name, found] : maps) {
            std::string text;
            if (found.kind == wad::Kind::Hexen) {
                text = wad::hexen_text(found.lumps);
            } else if (const std::string* t = found.lumps.find("TEXTMAP")) {
                text = *t;
            } else {
                continue;
            }
            (void)doommap::udmf_map(udmf::parse(text), synths);
        }
    }
    wad::Rd rd{bytes};
    std::vector<doommap::Vertex> v(size % 17);
    (void)wad::bsp::vertex_block(rd, v);
    (void)wad::inflate(bytes);
    return 0;
}
