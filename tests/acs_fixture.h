// Test helper: the BEHAVIOR lump of a map WAD stored inside a fixture PK3.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <zip.h>

namespace acs_fixture {

inline uint32_t le32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// The bytes of `entry` in the ZIP archive at `path`; nothing when either is
// missing.
inline std::optional<std::string> zip_entry(const std::string& path, const std::string& entry) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (z == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> out;
    zip_stat_t st;
    if (zip_stat(z, entry.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        if (zip_file_t* f = zip_fopen(z, entry.c_str(), 0)) {
            std::string bytes(st.size, '\0');
            if (zip_fread(f, bytes.data(), st.size) == static_cast<zip_int64_t>(st.size)) {
                out = std::move(bytes);
            }
            zip_fclose(f);
        }
    }
    zip_close(z);
    return out;
}

// The first lump named `name` of a WAD held in memory.
inline std::optional<std::string> wad_lump(const std::string& wad, const std::string& name) {
    if (wad.size() < 12) {
        return std::nullopt;
    }
    uint32_t count = le32(wad, 4);
    uint32_t dir = le32(wad, 8);
    for (uint32_t i = 0; i < count && dir + 16 * (i + 1) <= wad.size(); ++i) {
        size_t at = dir + 16 * i;
        std::string n = wad.substr(at + 8, 8);
        n = n.substr(0, n.find('\0'));
        uint32_t pos = le32(wad, at);
        uint32_t size = le32(wad, at + 4);
        if (n == name && pos + static_cast<uint64_t>(size) <= wad.size()) {
            return wad.substr(pos, size);
        }
    }
    return std::nullopt;
}

// BEHAVIOR of maps/<map>.wad in ../shared/fixtures/light.pk3.
inline std::optional<std::string> light_behavior(const std::string& map) {
    std::optional<std::string> wad = zip_entry("../shared/fixtures/light.pk3", "maps/" + map + ".wad");
    if (!wad) {
        return std::nullopt;
    }
    return wad_lump(*wad, "BEHAVIOR");
}

} // namespace acs_fixture
