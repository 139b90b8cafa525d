// Test-side helpers of the level conversion tests: little-endian lump
// builders, and Freedoom's Doom-format maps decoded into the map model.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <vector>

#include "conv/level.h"
#include "conv/main.h"
#include "doommap.h"
#include "temp_dir.h"
#include "wad.h"

namespace lvtest {

// Little-endian byte builder.
struct Le {
    std::string s;
    Le& u8(uint32_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    Le& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Le& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Le& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
};

inline const std::string* lump(const wad::Lumps& lumps, const std::string& name) {
    for (const auto& [n, b] : lumps) {
        if (n == name) {
            return &b;
        }
    }
    return nullptr;
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Unsigned little-endian 16-bit value at `at`.
inline int64_t rd16(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | (static_cast<int64_t>(static_cast<uint8_t>(b[at + 1])) << 8);
}

// A map as the driver loads it.
struct LoadedMap {
    std::string name;
    wad::Lumps lumps;
    doommap::DoomMap map;
    bool udmf = false;
};

// Every map of an archive through the driver's map loader; empty when the
// file is missing or unreadable.
inline std::vector<LoadedMap> load(const std::string& path) {
    std::vector<LoadedMap> out;
    doommap::Synths synths;
    std::vector<conv::main::Skip> skipped;
    auto maps = conv::main::load_maps(path, synths, &skipped, 1);
    if (!maps) {
        return out;
    }
    for (auto& [name, m] : *maps) {
        wad::Lumps lumps;
        for (const auto& [lump, bytes] : m.lumps.list) {
            lumps.emplace_back(lump, bytes);
        }
        out.push_back(LoadedMap{name, std::move(lumps), std::move(m.map), m.udmf});
    }
    return out;
}

inline bool exists(const std::string& path) {
    return std::ifstream(path).good();
}

inline bool have_tool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct Wad {
    std::string path;
    std::vector<LoadedMap> maps;
};

// The Freedoom WADs that are installed (none when the package is missing).
inline std::vector<Wad> freedoom() {
    std::vector<Wad> out;
    for (const char* p : {"/usr/share/games/doom/freedoom1.wad", "/usr/share/games/doom/freedoom2.wad",
                          "/usr/share/games/doom/freedm.wad"}) {
        if (exists(p)) {
            out.push_back(Wad{p, load(p)});
        }
    }
    return out;
}

// A fresh temporary folder, removed with its contents when this goes.
using TempDir = testutil::TempDir;

// A PWAD image of the lumps.
inline std::string wad_image(const wad::Lumps& lumps) {
    std::string data;
    Le dir;
    for (const auto& [name, bytes] : lumps) {
        dir.i32(static_cast<int32_t>(12 + data.size())).i32(static_cast<int32_t>(bytes.size()));
        std::string n = name.substr(0, 8);
        n.resize(8, '\0');
        dir.s += n;
        data += bytes;
    }
    Le head;
    head.s = "PWAD";
    head.i32(static_cast<int32_t>(lumps.size())).i32(static_cast<int32_t>(12 + data.size()));
    return head.s + data + dir.s;
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs zdbsp with `options` on `in`, writing `out`; false when it fails.
// Both paths lie in a folder this test made.
inline bool zdbsp(const std::string& options, const std::string& in, const std::string& out) {
    return std::system(("zdbsp " + options + " -o '" + out + "' '" + in + "' >/dev/null 2>&1").c_str()) == 0;
}

// wadc's polyobject example map (a Hexen-format map) built in `dir`, its
// polyobject anchors and start spots renumbered from Hexen's 3000 and 3001
// to ZDoom's 9300 and 9301 (the numbers the map reader takes), nodes by
// zdbsp: the built WAD's path, empty when a step fails. Callers check for
// wadccli, zdbsp and the example first (have_wadc_polyobj).
inline const char* const WADC_POLYOBJ = "/usr/share/doc/wadc/examples/polyobj.wl";

inline bool have_wadc_polyobj() {
    return have_tool("wadccli") && have_tool("zdbsp") && exists(WADC_POLYOBJ);
}

inline std::string wadc_polyobj_wad(const TempDir& dir) {
    const std::string raw = dir.file("poly.wad"), fixed = dir.file("fixed.wad"),
                      built = dir.file("nodes.wad");
    if (std::system(
            ("wadccli --seed=1 -nosrc -o='" + raw + "' " + WADC_POLYOBJ + " >/dev/null 2>&1").c_str()) != 0) {
        return "";
    }
    auto lumps = wad::read_wad_bytes(read_file(raw));
    if (!lumps) {
        return "";
    }
    for (auto& [name, bytes] : *lumps) {
        for (size_t o = 0; name == "THINGS" && o + 20 <= bytes.size(); o += 20) {
            const int64_t type = rd16(bytes, o + 10);
            if (type == 3000 || type == 3001) {
                bytes.replace(o + 10, 2, Le().u16(static_cast<uint32_t>(type + 6300)).s);
            }
        }
    }
    write_file(fixed, wad_image(*lumps));
    return zdbsp("", fixed, built) ? built : "";
}

// Two rooms side by side, x 0..64 (sector 0) and 64..128 (sector 1), split by
// the two-sided line 6 from (64, 0) to (64, 128).
inline doommap::DoomMap two_rooms() {
    doommap::DoomMap m;
    m.vertices = {{0, 0}, {64, 0}, {128, 0}, {128, 128}, {64, 128}, {0, 128}};
    auto line = [&](int64_t a, int64_t b, int64_t f, int64_t bk) {
        doommap::Line l;
        l.v1 = a;
        l.v2 = b;
        l.front = f;
        l.back = bk;
        m.lines.push_back(l);
    };
    line(0, 5, 0, doommap::NO_SIDE);
    line(5, 4, 1, doommap::NO_SIDE);
    line(1, 0, 2, doommap::NO_SIDE);
    line(4, 3, 3, doommap::NO_SIDE);
    line(3, 2, 4, doommap::NO_SIDE);
    line(2, 1, 5, doommap::NO_SIDE);
    line(1, 4, 6, 7);
    for (int64_t s : {0, 0, 0, 1, 1, 1, 1, 0}) {
        doommap::Side sd;
        sd.sector = s;
        m.sides.push_back(sd);
    }
    for (int i = 0; i < 2; ++i) {
        doommap::Sector sec;
        sec.ceil_h = 128;
        m.sectors.push_back(sec);
    }
    return m;
}

// The BSP of two_rooms: the node splits at x = 64; subsector 0 is the right
// room, subsector 1 the left one.
inline const std::vector<conv::level::Seg>& two_rooms_segs() {
    static const std::vector<conv::level::Seg> segs = {
        {4, 3, 3, 0}, {3, 2, 4, 0}, {2, 1, 5, 0}, {1, 4, 6, 0}, // right room
        {0, 5, 0, 0}, {5, 4, 1, 0}, {4, 1, 6, 1}, {1, 0, 2, 0}, // left room
    };
    return segs;
}

inline std::string standard_segs() {
    Le o;
    for (const conv::level::Seg& s : two_rooms_segs()) {
        o.u16(s.v1).u16(s.v2).u16(0).u16(s.line).u16(s.side).u16(0);
    }
    return o.s;
}

inline std::string standard_ssectors() {
    return Le().u16(4).u16(0).u16(4).u16(4).s;
}

inline std::string standard_nodes() {
    Le o;
    o.u16(64).u16(0).u16(0).u16(128);
    for (int i = 0; i < 8; ++i) {
        o.u16(0);
    }
    o.u16(0x8000).u16(0x8001);
    return o.s;
}

inline wad::Lumps two_rooms_lumps() {
    return {{"SEGS", standard_segs()}, {"SSECTORS", standard_ssectors()}, {"NODES", standard_nodes()}};
}

} // namespace lvtest
