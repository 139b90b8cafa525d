// A reader of written map files and map chunks for the tests: it decodes the
// bytes by the file layout on its own (it never calls the writer) and lists
// every structural inconsistency it finds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>
#include <zlib.h>

namespace mapread {

// Big-endian cursor over a byte string, with p as the next unread offset. A failed read sets
// short_read, which stays set, so a caller can run a series of reads and test the flag once at the
// end. It holds only a reference, so the string must outlive the reader.
struct Rd {
    const std::string& b;
    size_t p = 0;
    bool short_read = false;

    // Reads n bytes with the most significant first: 0x01 0x2C gives 1 * 256 + 44 = 300. When
    // fewer than n bytes remain, no partial value is built; the result is 0 and the cursor moves
    // to the end, so later non-empty reads fail too. The accumulator holds 8 bytes at most.
    uint64_t take(size_t n) {
        if (p + n > b.size()) {
            short_read = true;
            p = b.size();
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            // The cast to an unsigned byte is needed where char is signed: a byte such as 0xFF
            // would otherwise be sign-extended and overwrite the higher bytes already gathered in
            // v.
            v = (v << 8) | static_cast<uint8_t>(b[p + i]);
        }
        p += n;
        return v;
    }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    // Reinterprets the unsigned value as two's complement, so the stored 0xFFFF becomes -1, the
    // "none" index that the cross-reference checks rely on.
    int16_t s16() { return static_cast<int16_t>(u16()); }
    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    int32_t s32() { return static_cast<int32_t>(u32()); }
    std::string bytes(size_t n) {
        if (p + n > b.size()) {
            short_read = true;
            p = b.size();
            return {};
        }
        std::string s = b.substr(p, n);
        p += n;
        return s;
    }
    // Goes through bytes() so that skipping past the end also sets short_read.
    void skip(size_t n) { bytes(n); }
};

// Text of a fixed NUL-padded field.
inline std::string cstr(const std::string& field) {
    // A field with no NUL is returned whole, because find then gives npos and substr takes
    // everything.
    return field.substr(0, field.find('\0'));
}

// One directory entry with the chunks found in its block. The mission, environment, entry and name
// fields keep their defaults unless the directory carries the 74-byte data part.
struct FileLevel {
    uint32_t offset = 0, size = 0;
    uint16_t index = 0, mission = 0, environment = 0;
    uint32_t entry = 0;
    std::string name;
    std::vector<std::pair<std::string, std::string>> chunks; // in stored order
};

// Result of read_file. An empty problems list means that none of its checks failed; after an early
// return the levels are empty and the later checks have not run.
struct MapFile {
    uint16_t version = 0, data_version = 0, count = 0, dir_data_size = 0, entry_header_size = 0, dir_base = 0;
    std::string name;
    uint32_t checksum = 0, dir_offset = 0, parent = 0;
    std::vector<FileLevel> levels;
    std::vector<std::string> problems;
};

// The checksum field lies inside the bytes it covers, at offset 2 + 2 + 64 = 68, so the sum is
// taken with those four bytes as zero. The parameter is by value because the zeroing must not
// touch the caller's data.
inline uint32_t crc_with_zeroed_field(std::string b) {
    for (size_t i = 68; i < 72 && i < b.size(); ++i) {
        b[i] = 0;
    }
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

// Decodes the 128-byte header, then the directory at the end of the file, and through each entry
// the chunk chain of its level. Most faults are recorded and reading goes on; it stops early only
// when the header is incomplete or the file length does not fit the directory.
inline MapFile read_file(const std::string& b) {
    MapFile f;
    auto bad = [&](std::string s) { f.problems.push_back(std::move(s)); };
    if (b.size() < 128) {
        bad("shorter than the header");
        return f;
    }
    Rd r{b};
    f.version = r.u16();
    f.data_version = r.u16();
    f.name = cstr(r.bytes(64));
    f.checksum = r.u32();
    f.dir_offset = r.u32();
    f.count = r.u16();
    f.dir_data_size = r.u16();
    f.entry_header_size = r.u16();
    f.dir_base = r.u16();
    f.parent = r.u32();
    const std::string reserved = r.bytes(40);
    if (reserved != std::string(40, '\0')) {
        bad("reserved header bytes not zero");
    }
    // The size of one directory entry is the fixed part plus the data part. With 10 and 74, an
    // entry takes 84 bytes, so two levels need exactly 168 bytes between dir_offset and the end of
    // the file.
    const size_t entry = f.dir_base + f.dir_data_size;
    if (f.dir_offset + static_cast<size_t>(f.count) * entry != b.size()) {
        bad("file length is not directory offset + entries");
        return f;
    }
    if (crc_with_zeroed_field(b) != f.checksum) {
        bad("checksum mismatch");
    }
    Rd d{b, f.dir_offset};
    // Offset at which the next level block must start. The first follows the 128-byte header:
    // blocks of 300 and 200 bytes must start at 128 and 428, and the directory must then be at
    // 628.
    size_t expect = 128;
    for (size_t i = 0; i < f.count; ++i) {
        FileLevel l;
        l.offset = d.u32();
        l.size = d.u32();
        l.index = d.u16();
        // The four fields take 2 + 2 + 4 + 66 = 74 bytes, so they are read only when the header
        // declares that size.
        if (f.dir_data_size == 74) {
            l.mission = d.u16();
            l.environment = d.u16();
            l.entry = d.u32();
            l.name = cstr(d.bytes(66));
        }
        if (l.index != i) {
            bad("level index out of order");
        }
        if (l.offset != expect) {
            bad("level blocks not contiguous");
        }
        expect = l.offset + l.size;
        // The chunk chain.
        size_t at = 0;
        // Offsets in the chain are relative to the level block. In a 100-byte block, a chunk with
        // 44 data bytes has next = 0 + 16 + 44 = 60; a second with 24 data bytes ends at 60 + 16 +
        // 24 = 100 and has next = 0. An empty block has no chunks.
        while (l.size > 0) {
            // This also catches a last chunk whose next points to the end of the block instead of
            // being 0, since no further 16-byte header fits there.
            if (at + 16 > l.size) {
                bad("entry header past the level block");
                break;
            }
            Rd c{b, l.offset + at};
            std::string tag = c.bytes(4);
            const uint32_t next = c.u32();
            const uint32_t len = c.u32();
            if (c.u32() != 0) {
                bad("entry header offset field not zero");
            }
            // Must come before the data is taken: a length beyond this block could otherwise pull
            // in bytes of the next level or the directory.
            if (at + 16 + len > l.size) {
                bad("chunk data past the level block");
                break;
            }
            l.chunks.emplace_back(tag, c.bytes(len));
            if (next == 0) {
                if (at + 16 + len != l.size) {
                    bad("level block continues after the last chunk");
                }
                break;
            }
            // Requiring next to equal the end of this chunk also guarantees that the loop ends,
            // because each step moves forward by at least the 16 header bytes. A backward or
            // self-pointing link stops here.
            if (next != at + 16 + len) {
                bad("next offset does not follow the chunk");
                break;
            }
            at = next;
        }
        f.levels.push_back(std::move(l));
    }
    // After the loop, expect is the end of the last block, or still 128 when there are no levels.
    if (expect != f.dir_offset) {
        bad("directory does not follow the last level block");
    }
    return f;
}

// ---- level records ----

struct RLine {
    int16_t p1, p2;
    uint16_t flags;
    int16_t length, floor, ceiling, side1, side2, poly1, poly2;
};
// Fields of a 64-byte SIDS record. Each off[k] pair is stored next to its shape[k], while the
// three transfers and three lights are stored as runs of their own.
struct RSide {
    int16_t type;
    uint16_t flags;
    int16_t off[3][2];
    uint16_t shape[3];
    int16_t panel_type, panel_perm, transfer[3], polygon, line, light[3];
};
// Fields of a 128-byte POLY record. The arrays have eight slots whatever the count, so entries are
// meaningful only below count, and loops must also stop at 8 because count comes straight from the
// file.
struct RPoly {
    int16_t type, perm;
    uint16_t count;
    int16_t pts[8], lines[8];
    uint16_t fshape, cshape;
    int16_t fh, ch, flight, clight;
    uint16_t ftransfer, ctransfer;
    int16_t nb[8], sides[8], fo[2], co[2], media, media_light;
};
struct RObj {
    int16_t type, index, facing, polygon, x, y, z;
    uint16_t flags;
};
struct RPlat {
    int16_t type, speed, delay, max, min;
    uint32_t flags;
    int16_t polygon, tag;
};

// The decoded records of one level. Positions in the vectors are the indexes that other records
// use, so a record must be kept even when a check on it fails.
struct Level {
    std::vector<std::string> tags;
    std::map<std::string, std::string> data;
    std::vector<std::pair<int16_t, int16_t>> pts;
    std::vector<RLine> lines;
    std::vector<RSide> sides;
    std::vector<RPoly> polys;
    std::vector<RObj> objs;
    std::vector<std::vector<uint16_t>> plac; // 128 records of 6 fields
    std::vector<RPlat> plats;
    // WC32: the full values of the 16-bit fields, per chunk tag, in record order.
    std::map<std::string, std::vector<int32_t>> wide;
    std::string lua; // the LUAS text; empty without one
    std::vector<std::string> problems;
};

// Works in three stages: index the chunks by tag, decode each known chunk into records, then
// compare the records with each other. The last stage needs all vectors filled, since lines, sides
// and polygons refer to one another.
inline Level read_level(const std::vector<std::pair<std::string, std::string>>& chunks) {
    Level lv;
    auto bad = [&](std::string s) { lv.problems.push_back(std::move(s)); };
    for (const auto& [t, d] : chunks) {
        if (lv.data.count(t)) {
            bad("chunk " + t + " twice");
        }
        lv.tags.push_back(t);
        // With a repeated tag the last chunk replaces the earlier data, while tags keeps both
        // occurrences in stored order.
        lv.data[t] = d;
    }
    // Looks up a required chunk and checks that its size is a multiple of rec. Absence is
    // reported, but a chunk that is present with zero bytes passes, as zero records.
    auto sized = [&](const char* t, size_t rec) -> const std::string& {
        // Static because the lambda returns a reference and the readers below keep it; a local
        // string would be gone by then.
        static const std::string empty;
        auto it = lv.data.find(t);
        if (it == lv.data.end()) {
            bad(std::string("missing chunk ") + t);
            return empty;
        }
        if (it->second.size() % rec != 0) {
            bad(std::string("chunk ") + t + " not a whole number of records");
        }
        return it->second;
    };
    {
        const std::string& d = sized("PNTS", 4);
        Rd r{d};
        // The bound admits only whole records, so trailing bytes of a badly sized chunk are left
        // out rather than decoded as zeros.
        for (size_t i = 0; i + 4 <= d.size(); i += 4) {
            // Read into a variable first to fix the order: two reads as arguments of one call
            // could be evaluated in either order and swap the coordinates.
            int16_t x = r.s16();
            lv.pts.emplace_back(x, r.s16());
        }
    }
    {
        const std::string& d = sized("LINS", 32);
        Rd r{d};
        for (size_t i = 0; i + 32 <= d.size(); i += 32) {
            RLine l;
            l.p1 = r.s16();
            l.p2 = r.s16();
            l.flags = r.u16();
            l.length = r.s16();
            l.floor = r.s16();
            l.ceiling = r.s16();
            l.side1 = r.s16();
            l.side2 = r.s16();
            l.poly1 = r.s16();
            l.poly2 = r.s16();
            // The ten 16-bit fields take 20 bytes, and these 12 complete the 32-byte record. They
            // must be consumed even if their content did not matter, or the next record would
            // start too early.
            if (r.bytes(12) != std::string(12, '\0')) {
                bad("line padding not zero");
            }
            lv.lines.push_back(l);
        }
    }
    {
        const std::string& d = sized("SIDS", 64);
        Rd r{d};
        for (size_t i = 0; i + 64 <= d.size(); i += 64) {
            RSide s;
            s.type = r.s16();
            s.flags = r.u16();
            for (int k = 0; k < 3; ++k) {
                s.off[k][0] = r.s16();
                s.off[k][1] = r.s16();
                s.shape[k] = r.u16();
            }
            // Skipped bytes are not checked, unlike the line and platform padding, but they keep
            // the cursor aligned: 22 bytes come before this point and the fields after it start at
            // 38.
            r.skip(16);
            s.panel_type = r.s16();
            s.panel_perm = r.s16();
            for (int k = 0; k < 3; ++k) {
                s.transfer[k] = r.s16();
            }
            s.polygon = r.s16();
            s.line = r.s16();
            for (int k = 0; k < 3; ++k) {
                s.light[k] = r.s16();
            }
            r.skip(6);
            lv.sides.push_back(s);
        }
    }
    {
        const std::string& d = sized("POLY", 128);
        Rd r{d};
        for (size_t i = 0; i + 128 <= d.size(); i += 128) {
            RPoly p;
            p.type = r.s16();
            r.skip(2);
            p.perm = r.s16();
            p.count = r.u16();
            for (auto& v : p.pts) {
                v = r.s16();
            }
            for (auto& v : p.lines) {
                v = r.s16();
            }
            p.fshape = r.u16();
            p.cshape = r.u16();
            p.fh = r.s16();
            p.ch = r.s16();
            p.flight = r.s16();
            p.clight = r.s16();
            // Two adjacent unread stretches, 4 and 8 bytes, that take the cursor from offset 40 +
            // 12 to 64 within the record.
            r.skip(4 + 8);
            p.ftransfer = r.u16();
            p.ctransfer = r.u16();
            for (auto& v : p.nb) {
                v = r.s16();
            }
            r.skip(8);
            for (auto& v : p.sides) {
                v = r.s16();
            }
            p.fo[0] = r.s16();
            p.fo[1] = r.s16();
            p.co[0] = r.s16();
            p.co[1] = r.s16();
            p.media = r.s16();
            p.media_light = r.s16();
            r.skip(8);
            lv.polys.push_back(p);
        }
    }
    {
        const std::string& d = sized("OBJS", 16);
        Rd r{d};
        for (size_t i = 0; i + 16 <= d.size(); i += 16) {
            RObj o;
            o.type = r.s16();
            o.index = r.s16();
            o.facing = r.s16();
            o.polygon = r.s16();
            o.x = r.s16();
            o.y = r.s16();
            o.z = r.s16();
            o.flags = r.u16();
            lv.objs.push_back(o);
        }
    }
    {
        const std::string& d = sized("plac", 12);
        if (d.size() != 1536) {
            bad("plac is not 1536 bytes");
        }
        Rd r{d};
        for (size_t i = 0; i + 12 <= d.size(); i += 12) {
            std::vector<uint16_t> rec;
            for (int k = 0; k < 6; ++k) {
                rec.push_back(r.u16());
            }
            lv.plac.push_back(rec);
        }
    }
    // Called only for its checks on presence and record size; the contents are not decoded.
    sized("LITE", 100);
    {
        const std::string& d = sized("plat", 32);
        Rd r{d};
        for (size_t i = 0; i + 32 <= d.size(); i += 32) {
            RPlat p;
            p.type = r.s16();
            p.speed = r.s16();
            p.delay = r.s16();
            p.max = r.s16();
            p.min = r.s16();
            p.flags = r.u32();
            p.polygon = r.s16();
            p.tag = r.s16();
            if (r.bytes(14) != std::string(14, '\0')) {
                bad("platform padding not zero");
            }
            lv.plats.push_back(p);
        }
    }
    sized("medi", 32);
    if (auto it = lv.data.find("WC32"); it != lv.data.end()) {
        // Version 1, the entry count, then per entry: tag, value count, values.
        Rd r{it->second};
        if (r.u16() != 1) {
            bad("WC32 version is not 1");
        }
        const uint16_t n = r.u16();
        // The short_read test keeps a damaged count from running on: a huge value count ends at
        // the first failed read, which adds one last 0 to the list.
        for (uint16_t i = 0; i < n && !r.short_read; ++i) {
            std::string tag = r.bytes(4);
            const uint32_t count = r.u32();
            if (lv.wide.count(tag)) {
                bad("WC32 entry " + tag + " twice");
            }
            // A repeated tag is reported, and its values are appended to the existing list, which
            // shifts no earlier value.
            std::vector<int32_t>& values = lv.wide[tag];
            for (uint32_t k = 0; k < count && !r.short_read; ++k) {
                values.push_back(r.s32());
            }
        }
        if (r.short_read || r.p != it->second.size()) {
            bad("WC32 does not hold its entries exactly");
        }
    }
    if (auto it = lv.data.find("LUAS"); it != lv.data.end()) {
        // Two zero fields, the 66-byte level name, the text length, the text.
        Rd r{it->second};
        // These 72 bytes and the 4-byte length put the text at offset 76. The length must reach
        // exactly to the end of the chunk, or lua stays empty.
        r.skip(2 + 4 + 66);
        const uint32_t len = r.u32();
        if (r.short_read || r.p + len != it->second.size()) {
            bad("LUAS length does not match its text");
        } else {
            lv.lua = it->second.substr(r.p);
        }
    }
    if (lv.data.count("Minf") && lv.data["Minf"].size() != 88) {
        bad("Minf is not 88 bytes");
    }

    // Cross references.
    const int np = static_cast<int>(lv.pts.size()), nl = static_cast<int>(lv.lines.size());
    const int ns = static_cast<int>(lv.sides.size()), npo = static_cast<int>(lv.polys.size());
    auto in = [](int v, int n) { return v >= 0 && v < n; };
    for (int i = 0; i < nl; ++i) {
        const RLine& l = lv.lines[i];
        if (!in(l.p1, np) || !in(l.p2, np)) {
            bad("line point out of range");
        }
        // The first polygon is required, while -1 is accepted for the second, so a line may have a
        // polygon on one side only.
        if (!in(l.poly1, npo) || (l.poly2 != -1 && !in(l.poly2, npo))) {
            bad("line polygon out of range");
        }
        for (auto [s, p] : {std::pair{l.side1, l.poly1}, std::pair{l.side2, l.poly2}}) {
            if (s == -1) {
                continue;
            }
            if (!in(s, ns)) {
                bad("line side out of range");
                continue;
            }
            if (lv.sides[s].line != i || lv.sides[s].polygon != p) {
                bad("side does not point back at its line and polygon");
            }
        }
        for (int p : {static_cast<int>(l.poly1), static_cast<int>(l.poly2)}) {
            if (!in(p, npo)) {
                continue;
            }
            const RPoly& po = lv.polys[p];
            bool listed = false;
            for (int k = 0; k < 8 && k < po.count; ++k) {
                listed |= po.lines[k] == i;
            }
            // With a count above 8 the search saw just the stored slots, so a missing entry proves
            // nothing and is not reported.
            if (!listed && po.count <= 8) {
                bad("polygon does not list its line");
            }
        }
    }
    for (int k = 0; k < npo; ++k) {
        const RPoly& p = lv.polys[k];
        if (p.count < 3) {
            bad("polygon with fewer than 3 vertices");
        }
        for (int i = 0; i < 8 && i < p.count; ++i) {
            if (!in(p.pts[i], np) || !in(p.lines[i], nl)) {
                bad("polygon point or line out of range");
                continue;
            }
            const RLine& l = lv.lines[p.lines[i]];
            // Takes the polygon on the far side of the line as seen from k. For a line with poly1
            // = 2 and poly2 = -1, polygon 2 must store -1 as its neighbour and side1 as its side.
            const int other = l.poly1 == k ? l.poly2 : l.poly1;
            if (p.nb[i] != other) {
                bad("polygon neighbour does not match its line");
            }
            const int side = l.poly1 == k ? l.side1 : l.side2;
            if (p.sides[i] != side) {
                bad("polygon side does not match its line");
            }
        }
    }
    for (const RSide& s : lv.sides) {
        if (!in(s.polygon, npo) || !in(s.line, nl)) {
            bad("side polygon or line out of range");
        }
    }
    std::vector<int> items(64), monsters(64);
    for (const RObj& o : lv.objs) {
        if (!in(o.polygon, npo)) {
            bad("object polygon out of range");
            continue;
        }
        const RPoly& p = lv.polys[o.polygon];
        for (int i = 0; i < p.count && i < 8; ++i) {
            auto a = lv.pts[p.pts[i]];
            auto b = lv.pts[p.pts[(i + 1) % p.count]];
            // Cross product of the edge with the vector from its start to the object; a negative
            // value puts the object on the wrong side. For the edge (0,0) to (1024,0), y = 50
            // gives 51200 and y = -50 gives -51200. Zero, on the edge, is accepted. Differences
            // can reach 65535, so their product needs 64 bits.
            const int64_t c = int64_t{b.first - a.first} * (o.y - a.second) -
                              int64_t{b.second - a.second} * (o.x - a.first);
            if (c < 0) {
                bad("object outside its polygon");
                break;
            }
        }
        // Only indexes that have a slot in the two tallies are counted. Objects whose polygon is
        // out of range or that lie outside it have different fates: the first are left out, the
        // second still count.
        if (o.index >= 0 && o.index < 64) {
            if (o.type == 2) {
                ++items[o.index];
            } else if (o.type == 0) {
                ++monsters[o.index];
            }
        }
    }
    // Records 0 to 63 are matched with the item tallies and 64 to 127 with the monster tallies,
    // through the second field of each. The size test guards the indexing; a wrong size was
    // reported when the chunk was read.
    if (lv.plac.size() == 128) {
        for (int i = 0; i < 64; ++i) {
            if (lv.plac[i][1] != items[i] || lv.plac[64 + i][1] != monsters[i]) {
                bad("plac counts differ from the objects");
            }
        }
    }
    return lv;
}

// ---- a level in world units ----

// The records a level script acts on, in world units (1024 internal units),
// every clamped 16-bit coordinate and height replaced by its WC32 value.
struct WPoly {
    std::vector<std::pair<double, double>> ring;
    double floor = 0, ceiling = 0;
    int type = 0, permutation = -1;
};
struct WPlat {
    int polygon = -1, type = 0, tag = 0, delay = 0;
    uint32_t flags = 0;
    double speed = 0, min = 0, max = 0; // speed in world units a tick
};
struct WObj {
    int type = 0, index = 0, facing = 0, polygon = -1; // facing 0..511
    double x = 0, y = 0, z = 0;
    uint16_t flags = 0;
};
struct WLine {
    int p1 = -1, p2 = -1, side1 = -1, side2 = -1, poly1 = -1, poly2 = -1;
};
struct WSide {
    int polygon = -1, line = -1;
};
struct World {
    std::vector<std::pair<double, double>> pts;
    std::vector<WPoly> polys;
    std::vector<WPlat> plats;
    std::vector<WObj> objs;
    std::vector<WLine> lines;
    std::vector<WSide> sides;
    std::string lua;
    std::vector<std::string> problems; // the level's own and the world view's
};

// Converts the 16-bit records, keeping their order so that indexes between them still hold. It
// starts from the problems of the level and adds its own, so one list covers both stages.
inline World world_level(const Level& lv) {
    World w;
    w.problems = lv.problems;
    auto bad = [&](std::string s) { w.problems.push_back(std::move(s)); };
    if (lv.data.count("IX32")) {
        // Past 16-bit record counts; no real level of the tests needs it.
        bad("IX32 wide indexes are not read here");
    }
    // The full value of field k of record i of a chunk, else the 16-bit one.
    auto full = [&](const char* tag, size_t per, size_t i, size_t k, int64_t narrow) -> double {
        auto it = lv.wide.find(tag);
        if (it == lv.wide.end()) {
            return static_cast<double>(narrow) / 1024;
        }
        const size_t at = i * per + k;
        if (at >= it->second.size()) {
            bad(std::string("WC32 ") + tag + " is short");
            return static_cast<double>(narrow) / 1024;
        }
        return static_cast<double>(it->second[at]) / 1024;
    };
    for (size_t i = 0; i < lv.pts.size(); ++i) {
        w.pts.emplace_back(full("PNTS", 2, i, 0, lv.pts[i].first), full("PNTS", 2, i, 1, lv.pts[i].second));
    }
    for (size_t i = 0; i < lv.polys.size(); ++i) {
        const RPoly& p = lv.polys[i];
        WPoly out;
        for (size_t k = 0; k < p.count && k < 8; ++k) {
            // Invalid point indexes are dropped, so the ring can be shorter than the polygon's
            // count and its positions need not match those in pts.
            if (p.pts[k] >= 0 && static_cast<size_t>(p.pts[k]) < w.pts.size()) {
                out.ring.push_back(w.pts[static_cast<size_t>(p.pts[k])]);
            }
        }
        // Only the first two of the eight wide values per polygon are used, but the stride must
        // still be 8 to land on the right record.
        out.floor = full("POLY", 8, i, 0, p.fh);
        out.ceiling = full("POLY", 8, i, 1, p.ch);
        out.type = p.type;
        out.permutation = p.perm;
        w.polys.push_back(std::move(out));
    }
    for (size_t i = 0; i < lv.plats.size(); ++i) {
        const RPlat& p = lv.plats[i];
        WPlat out;
        out.polygon = p.polygon;
        out.type = p.type;
        out.tag = p.tag;
        out.delay = p.delay;
        out.flags = p.flags;
        // Speed is scaled from its 16-bit field directly: the two wide values per platform are max
        // and min, in that order.
        out.speed = static_cast<double>(p.speed) / 1024;
        out.max = full("plat", 2, i, 0, p.max);
        out.min = full("plat", 2, i, 1, p.min);
        w.plats.push_back(out);
    }
    for (size_t i = 0; i < lv.objs.size(); ++i) {
        const RObj& o = lv.objs[i];
        WObj out;
        out.type = o.type;
        out.index = o.index;
        out.facing = o.facing;
        out.polygon = o.polygon;
        out.flags = o.flags;
        out.x = full("OBJS", 3, i, 0, o.x);
        out.y = full("OBJS", 3, i, 1, o.y);
        out.z = full("OBJS", 3, i, 2, o.z);
        w.objs.push_back(out);
    }
    for (const RLine& l : lv.lines) {
        w.lines.push_back(WLine{l.p1, l.p2, l.side1, l.side2, l.poly1, l.poly2});
    }
    for (const RSide& s : lv.sides) {
        w.sides.push_back(WSide{s.polygon, s.line});
    }
    // An exact size comparison also finds surplus values, which the lookups above cannot notice.
    // Ten polygons need 80 values; 88 would be reported here only. The first element spells out
    // its tuple type so that the braced ones after it can convert to it.
    for (const auto& [tag, per, n] : {std::tuple<const char*, size_t, size_t>{"PNTS", 2, lv.pts.size()},
                                      {"POLY", 8, lv.polys.size()},
                                      {"OBJS", 3, lv.objs.size()},
                                      {"plat", 2, lv.plats.size()}}) {
        auto it = lv.wide.find(tag);
        if (it != lv.wide.end() && it->second.size() != per * n) {
            bad(std::string("WC32 ") + tag + " does not match its records");
        }
    }
    w.lua = lv.lua;
    return w;
}

} // namespace mapread
