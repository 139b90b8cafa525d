// Fuzz entry point: the bytes as a TEXTURES text, as a TEXTURE1 lump with a
// PNAMES list, and as a WAD image in the resource store, whose composites
// are then drawn (with nesting, rotation, flips and far offsets).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "resources.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("PATH", "", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto defs = resources::parse_textures_lump(bytes);
    std::string pnames = std::string("\x03\0\0\0", 4) + std::string("PATCHA\0\0PATCHB\0\0TEX1\0\0\0\0", 24);
    (void)resources::parse_texture_lump(bytes, resources::PatchNames{pnames, 0, 3});
    (void)resources::parse_texture_lump(
        bytes,
        resources::PatchNames{bytes, static_cast<int64_t>(size % 64) - 32, static_cast<int64_t>(size)});

    resources::Resources store = resources::Resources::new_();
    if (defs) {
        // A small picture for every patch name, so composites draw.
        std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
        // Sizes up to a million pixels: the store keeps what it draws.
        for (auto& [name, def] : *defs) {
            const resources::Composite& c = def.second;
            if (c.width >= 0 && c.height >= 0 &&
                (c.height == 0 || c.width <= (int64_t{1} << 20) / c.height)) {
                store.composites.insert_or_assign(name, def);
            }
        }
        std::string pic = std::string("\x02\0\x02\0\0\0\0\0", 8) + std::string("\x10\0\0\0\x17\0\0\0", 8) +
                          std::string("\0\x02\0\x01\x02\0\xff", 7) + std::string("\x01\x01\0\x05\0\xff", 6);
        for (auto& [name, def] : *defs) {
            for (const auto& p : def.second.patches) {
                store.put("patches", p.name,
                          resources::WadSlice{std::make_shared<const std::string>(pic), 0,
                                              static_cast<int64_t>(pic.size())});
            }
        }
        std::string pal(768, '\x40');
        store.palette = pal;
        size_t drawn = 0;
        for (auto& [name, def] : store.composites) {
            if (++drawn > 64) {
                break;
            }
            (void)store.texture(name, def.first);
        }
    }
    resources::Resources wad = resources::Resources::new_();
    if (wad.add_wad(std::make_shared<const std::string>(bytes)).ok()) {
        for (auto& [name, def] : wad.composites) {
            const resources::Composite& c = def.second;
            if (c.height <= 0 || c.width <= (int64_t{1} << 20) / c.height) {
                (void)wad.texture(name, def.first);
            }
        }
    }
    return 0;
}
