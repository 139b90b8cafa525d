// Test-side readers of the two output formats of custom textures, written
// from the formats alone (not from the writers): the shapes patch stream
// ("ShPa") with its collections and records, and 8-bit RGBA PNG files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

namespace shtest {

// Reads big-endian fields from a string it only refers to, so the string must outlive the cursor.
// Failure is sticky: once a read runs past the end, later reads give zero or an empty string and
// pos stays put, which lets callers check bad once after several reads.
struct Cursor {
    const std::string& s;
    size_t pos = 0;
    bool bad = false;

    bool has(size_t n) const { return !bad && pos + n <= s.size(); }
    uint64_t be(size_t n) {
        if (!has(n)) {
            bad = true;
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            // The first byte ends up highest: 01 02 gives 1 << 8 | 2 = 258.
            v = v << 8 | static_cast<uint8_t>(s[pos + i]);
        }
        pos += n;
        return v;
    }
    uint32_t u32() { return static_cast<uint32_t>(be(4)); }
    uint16_t u16() { return static_cast<uint16_t>(be(2)); }
    // The cast brings back the sign: FF FE is read as 65534 and becomes -2.
    int16_t i16() { return static_cast<int16_t>(be(2)); }
    uint8_t u8() { return static_cast<uint8_t>(be(1)); }
    std::string bytes(size_t n) {
        if (!has(n)) {
            bad = true;
            return {};
        }
        std::string out = s.substr(pos, n);
        pos += n;
        return out;
    }
};

struct Bitmap {
    uint32_t index = 0;
    int16_t width = 0, height = 0, row_bytes = 0, bits = 0;
    uint16_t flags = 0;
    bool zero_table = true;         // the 20 + 4 x width bytes after the header are zero
    std::vector<uint8_t> row_major; // converted from the stored columns
};

struct LowShape {
    uint32_t index = 0;
    uint16_t flags = 0;
    int16_t bitmap = 0, origin_x = 0, origin_y = 0, key_x = 0, key_y = 0;
    int16_t left = 0, right = 0, top = 0, bottom = 0;
    // Covers the four bytes after flags and the last twelve bytes of the record.
    bool zero_rest = true;
};

struct Colour {
    uint8_t flags = 0, value = 0;
    uint16_t r = 0, g = 0, b = 0;
};

struct Collection {
    uint32_t number = 0, bits = 0;
    std::vector<std::string> tags; // record tags in order, "endc" last
    // cldf fields
    int16_t version = 0, type = 0, colours = 0, tables = 0, high = 0, low = 0, bitmaps = 0, ptw = 0;
    uint16_t cldf_flags = 0;
    // Covers the five 32-bit words between the counts as well as the 506 bytes at the end.
    bool cldf_zero_rest = true;
    std::vector<std::vector<Colour>> ctabs;
    std::vector<Bitmap> bmaps;
    std::vector<LowShape> llshs;
};

// The collections of a stream, or an error text.
struct Stream {
    // Holds finished collections only; one that breaks off with an error is not added.
    std::vector<Collection> collections;
    std::string error;
};

// True for an empty string too, so a failed read passes here and has to be caught through the
// cursor's bad flag.
inline bool all_zero(const std::string& s) {
    for (char c : s) {
        if (c != 0) {
            return false;
        }
    }
    return true;
}

// Walks collections until the data ends, dispatching on each four-byte tag up to "endc". It stops
// at the first error; empty data gives no collections and no error.
inline Stream read_stream(const std::string& data) {
    Stream out;
    Cursor c{data};
    while (c.pos < data.size()) {
        Collection col;
        col.number = c.u32();
        col.bits = c.u32();
        for (;;) {
            const std::string t = c.bytes(4);
            // Also catches a cut in the two header words, since the flag stays set from those
            // reads.
            if (c.bad) {
                out.error = "stream ends inside a collection";
                return out;
            }
            col.tags.push_back(t);
            if (t == "endc") {
                break;
            }
            if (t == "cldf") {
                const size_t start = c.pos;
                col.version = c.i16();
                col.type = c.i16();
                col.cldf_flags = c.u16();
                col.colours = c.i16();
                col.tables = c.i16();
                bool zero = c.u32() == 0;
                col.high = c.i16();
                // The read stands left of && so that it always runs; the other way round, an
                // earlier nonzero word would skip it and shift every later field.
                zero = c.u32() == 0 && zero;
                col.low = c.i16();
                zero = c.u32() == 0 && zero;
                col.bitmaps = c.i16();
                zero = c.u32() == 0 && zero;
                col.ptw = c.i16();
                zero = c.u32() == 0 && zero;
                col.cldf_zero_rest = zero && all_zero(c.bytes(506));
                // 18 bytes of 16-bit fields, 20 of 32-bit words and 506 of tail make 544. A failed
                // read does not move the cursor, so a cut record comes out smaller.
                if (c.pos - start != 544) {
                    out.error = "short cldf";
                    return out;
                }
            } else if (t == "ctab") {
                c.u32();
                std::vector<Colour> table;
                // The record has 256 entries of eight bytes whatever the cldf colour count says; a
                // cut table fills up with zeros until the check after the record rejects it.
                for (int i = 0; i < 256; ++i) {
                    Colour e;
                    e.flags = c.u8();
                    e.value = c.u8();
                    e.r = c.u16();
                    e.g = c.u16();
                    e.b = c.u16();
                    table.push_back(e);
                }
                col.ctabs.push_back(table);
            } else if (t == "bmap") {
                Bitmap bm;
                bm.index = c.u32();
                const uint32_t length = c.u32();
                const size_t start = c.pos;
                bm.width = c.i16();
                bm.height = c.i16();
                bm.row_bytes = c.i16();
                bm.flags = c.u16();
                bm.bits = c.i16();
                // Must come before the casts to size_t, where a negative size would turn into a
                // huge one.
                if (bm.width < 0 || bm.height < 0) {
                    out.error = "negative bitmap size";
                    return out;
                }
                const auto w = static_cast<size_t>(bm.width), h = static_cast<size_t>(bm.height);
                bm.zero_table = all_zero(c.bytes(20 + 4 * w));
                const std::string cols = c.bytes(w * h);
                // The length counts from the width field: 10 bytes of fields, 20 + 4w of table and
                // w x h pixels. A 2 x 2 bitmap has 30 + 8 + 4 = 42.
                if (c.bad || c.pos - start != length || length != 30 + 4 * w + w * h) {
                    out.error = "bmap length";
                    return out;
                }
                bm.row_major.resize(w * h);
                for (size_t x = 0; x < w; ++x) {
                    for (size_t y = 0; y < h; ++y) {
                        // Columns are stored one after another, each h long. For 2 x 3, stored 1 3
                        // 5 2 4 0 becomes 1 2 3 4 5 0; at x = 1, y = 0, cols[3] goes to
                        // row_major[1].
                        bm.row_major[y * w + x] = static_cast<uint8_t>(cols[x * h + y]);
                    }
                }
                col.bmaps.push_back(std::move(bm));
            } else if (t == "llsh") {
                LowShape l;
                l.index = c.u32();
                l.flags = c.u16();
                bool zero = c.u32() == 0;
                l.bitmap = c.i16();
                l.origin_x = c.i16();
                l.origin_y = c.i16();
                l.key_x = c.i16();
                l.key_y = c.i16();
                l.left = c.i16();
                l.right = c.i16();
                l.top = c.i16();
                l.bottom = c.i16();
                zero = c.i16() == 0 && zero;
                zero = c.i16() == 0 && zero;
                l.zero_rest = zero && all_zero(c.bytes(8));
                col.llshs.push_back(l);
            } else if (t == "hlsh") {
                c.u32();
                // The body is skipped by its own length word; a length beyond the data sets bad.
                c.bytes(c.u32());
            } else {
                // Without a known layout there is no way to find the next tag, so reading ends
                // here.
                out.error = "unknown record " + t;
                return out;
            }
            if (c.bad) {
                out.error = "stream ends inside " + t;
                return out;
            }
        }
        out.collections.push_back(std::move(col));
    }
    return out;
}

// A PNG file as the plugin writes it, checked chunk by chunk.
struct Png {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colour = 0, compression = 0, filter = 0, interlace = 0;
    std::vector<std::string> chunks; // chunk types in order
    bool crcs_ok = true;
    std::string idat;          // the single IDAT's data (all IDATs joined)
    std::string raw;           // inflated image data, filter bytes included
    std::vector<uint8_t> rgba; // rows without filter bytes
    bool filters_zero = true;  // every row's filter byte is 0
    std::string error;
};

inline Png read_png(const std::string& file) {
    Png p;
    if (file.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) {
        p.error = "signature";
        return p;
    }
    Cursor c{file, 8};
    while (c.pos < file.size()) {
        const uint32_t length = c.u32();
        // The CRC covers the type and the data but not the length, so its start is marked after
        // the length is read.
        const size_t typed = c.pos;
        const std::string type = c.bytes(4);
        const std::string data = c.bytes(length);
        const uint32_t crc = c.u32();
        if (c.bad) {
            p.error = "truncated chunk";
            return p;
        }
        const uint32_t want = static_cast<uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(file.data() + typed), static_cast<uInt>(4 + length)));
        // A wrong CRC does not stop the reading; callers must look at crcs_ok themselves.
        p.crcs_ok = p.crcs_ok && crc == want;
        p.chunks.push_back(type);
        if (type == "IHDR") {
            Cursor h{data};
            p.width = h.u32();
            p.height = h.u32();
            p.depth = h.u8();
            p.colour = h.u8();
            p.compression = h.u8();
            p.filter = h.u8();
            p.interlace = h.u8();
        } else if (type == "IDAT") {
            // One zlib stream may be spread over several IDAT chunks, so they are joined before
            // inflating.
            p.idat += data;
        }
    }
    // One filter byte and four bytes per pixel: width 128 gives rows of 513 bytes.
    const size_t row = 1 + 4 * static_cast<size_t>(p.width);
    p.raw.resize(row * p.height);
    uLongf size = p.raw.size();
    // size goes in as the capacity and comes back as the bytes written. Too much data fails the
    // call itself; too little is caught by comparing the sizes.
    if (::uncompress(reinterpret_cast<Bytef*>(p.raw.data()), &size,
                     reinterpret_cast<const Bytef*>(p.idat.data()), p.idat.size()) != Z_OK ||
        size != p.raw.size()) {
        p.error = "image data does not inflate to its rows";
        return p;
    }
    for (size_t y = 0; y < p.height; ++y) {
        // Filters are not undone, so rgba holds true pixel values only while filters_zero is true.
        p.filters_zero = p.filters_zero && p.raw[y * row] == 0;
        p.rgba.insert(p.rgba.end(), p.raw.begin() + static_cast<std::ptrdiff_t>(y * row + 1),
                      p.raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
    }
    return p;
}

// zlib level 6 of the bytes, for comparing IDAT data.
inline std::string deflate6(const std::string& raw) {
    // compressBound gives the worst case, so the output fits; the string is then cut to the size
    // actually written.
    uLongf size = ::compressBound(raw.size());
    std::string out(size, '\0');
    ::compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                raw.size(), 6);
    out.resize(size);
    return out;
}

// Index of the nearest colour of a colour table (entries 1..255, weights 3,
// 4, 2; the first of equals), or 0 for alpha below 128.
inline uint8_t nearest(const std::vector<Colour>& table, size_t entries, const uint8_t* px) {
    if (px[3] < 128) {
        return 0;
    }
    int64_t best = -1;
    uint8_t at = 0;
    // Entry 0 is left out because it is the answer for clear pixels. If no entry can be compared,
    // the result is 0 as well.
    for (size_t m = 1; m <= entries && m < table.size(); ++m) {
        // Table channels are 16-bit, and dividing by 257 brings them to the pixel's range: 65535 /
        // 257 = 255.
        const int64_t dr = px[0] - table[m].r / 257, dg = px[1] - table[m].g / 257,
                      db = px[2] - table[m].b / 257;
        const int64_t d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        // The strict comparison keeps the lowest index among equal distances; -1 marks that
        // nothing has been compared yet.
        if (best < 0 || d < best) {
            best = d;
            at = static_cast<uint8_t>(m);
        }
    }
    return at;
}

} // namespace shtest
