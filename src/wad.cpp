// Doom archives and map discovery: WAD directories, PK3 inner WADs, the byte
// readers shared with the node reader, map grouping, the Hexen-to-UDMF text
// rewrite, parallel parsing of map texts and map reading.
#include "wad.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <zip.h>
#include <zlib.h>

#include "conv/py.h"

namespace wad {

namespace {

using conv::py::itos;

// Going through unsigned char keeps bytes of 0x80 and above from turning negative. There is no
// bounds check, so each caller must have proved the length first.
uint8_t byte_at(std::string_view b, size_t at) {
    return static_cast<unsigned char>(b[at]);
}

// Only trailing NULs go. A NUL in the middle stays along with what follows it, so "AB\0C\0\0"
// becomes "AB\0C".
std::string_view cut_nuls(std::string_view s) {
    while (!s.empty() && s.back() == '\0') {
        s.remove_suffix(1);
    }
    return s;
}

// Upper half of code page 437.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Owns the archive handle, so the early returns in pk3_wads release it too. Discarding rather than
// closing fits a handle that was only read. A copy of this struct would discard the same handle
// twice.
struct Zip {
    zip_t* z = nullptr;
    ~Zip() {
        if (z) {
            zip_discard(z);
        }
    }
};

// A system error is worded by os_error, so a file that cannot be opened reads the same here as in
// read_file. The text is copied into a string before zip_error_fini releases the error it came
// from.
std::string zip_open_error(int code) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    std::string text;
    if (zip_error_system_type(&ze) == ZIP_ET_SYS) {
        text = os_error(zip_error_code_system(&ze));
    } else {
        text = "BadZipFile: " + std::string(zip_error_strerror(&ze));
    }
    zip_error_fini(&ze);
    return text;
}

// Reads an open entry to its end without trusting its stated size.
Result<std::string> read_entry(zip_t* z, zip_uint64_t index) {
    zip_file_t* f = zip_fopen_index(z, index, 0);
    if (!f) {
        return err(zip_strerror(z));
    }
    std::string out;
    char buf[65536];
    while (true) {
        zip_int64_t got = zip_fread(f, buf, sizeof buf);
        if (got < 0) {
            // Copied before the close, because the message belongs to the file handle.
            std::string text = zip_file_strerror(f);
            zip_fclose(f);
            return err(text);
        }
        if (got == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(got));
    }
    zip_fclose(f);
    return out;
}

// Lower-cased first, so "MAPS.WAD" and "maps.Wad" count as well.
bool ends_with_wad(const std::string& name) {
    return conv::py::lower_ascii(name).ends_with(".wad");
}

} // namespace

// ---- lumps and archives ------------------------------------------------------

FileBytes read_prefix(const std::string& path, size_t limit) {
    // Either errnum is set and bytes is empty, or errnum is left alone and bytes holds up to limit
    // bytes. A file shorter than the limit is no error, so callers check the length themselves.
    FileBytes out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since a later library call may overwrite errno.
        out.errnum = errno;
        return out;
    }
    char buf[65536];
    while (out.bytes.size() < limit) {
        // One read may return less than was asked for, hence the loop. Asking for no more than the
        // remaining room keeps the result from passing the limit.
        ssize_t got = ::read(fd, buf, std::min(sizeof buf, limit - out.bytes.size()));
        if (got < 0) {
            // A signal interrupted the read before any data arrived, so it is simply tried again.
            if (errno == EINTR) {
                continue;
            }
            out.errnum = errno;
            // Drops what was already read, so a failed read cannot pass for a short file.
            out.bytes.clear();
            break;
        }
        if (got == 0) {
            break;
        }
        out.bytes.append(buf, static_cast<size_t>(got));
    }
    ::close(fd);
    return out;
}

std::string os_error(int errnum) {
    return std::generic_category().message(errnum) + " (os error " + itos(errnum) + ")";
}

Result<std::string> read_file(const std::string& path) {
    FileBytes f = read_prefix(path);
    if (f.errnum != 0) {
        return err(os_error(f.errnum));
    }
    return std::move(f.bytes);
}

// Cuts [a, b) the way a Python slice does: a negative bound counts from the end, then both are
// held within 0..n. With n = 100, (90, 106) gives the last 10 bytes and (-20, -4) gives bytes 80
// to 95. Crossed or equal bounds give an empty view, so callers that need an exact size must
// compare it.
std::string_view clamped(std::string_view data, int64_t a, int64_t b) {
    const int64_t n = static_cast<int64_t>(data.size());
    auto bound = [n](int64_t v) {
        if (v < 0) {
            v += n;
            if (v < 0) {
                v = 0;
            }
        }
        return v > n ? n : v;
    };
    a = bound(a);
    b = bound(b);
    if (a >= b) {
        return {};
    }
    return data.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

// Built byte by byte, so neither the alignment of the record nor the byte order of the host
// matters: 0x34 0x12 reads as 0x1234. The caller guarantees that at + 1 lies inside the record.
uint16_t le_u16(std::string_view rec, size_t at) {
    return static_cast<uint16_t>(byte_at(rec, at) | byte_at(rec, at + 1) << 8);
}

int16_t le_i16(std::string_view rec, size_t at) {
    return static_cast<int16_t>(le_u16(rec, at));
}

// The halves are joined as unsigned values, because the upper one may shift a bit into the sign
// position. Four 0xFF bytes give -1.
int32_t le_i32(std::string_view rec, size_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(le_u16(rec, at)) |
                                static_cast<uint32_t>(le_u16(rec, at + 2)) << 16);
}

// Reads the entry count at byte 4 and the directory offset at byte 8, then 16 bytes per entry:
// position, size and an eight-byte name. The first four bytes are not examined here. A negative
// count gives an empty list, while one entry that does not fit fails the whole directory.
Result<std::vector<DirEntry>> read_wad_dir(std::string_view image) {
    if (image.size() < 12) {
        return err("unpack requires a buffer of 12 bytes");
    }
    const int64_t n = static_cast<int64_t>(image.size());
    // Widened to 64 bits, so that offset + 16 * j cannot overflow for any 32-bit count.
    const int64_t count = le_i32(image, 4);
    const int64_t offset = le_i32(image, 8);
    std::vector<DirEntry> out;
    // Entries must lie inside the image, so the image bounds the list.
    out.reserve(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 0), n / 16)));
    for (int64_t j = 0; j < count; ++j) {
        std::string_view entry = clamped(image, offset + 16 * j, offset + 16 * j + 16);
        if (entry.size() != 16) {
            return err("unpack requires a buffer of 16 bytes");
        }
        out.push_back({conv::py::name(cut_nuls(entry.substr(8, 8))), le_i32(entry, 0), le_i32(entry, 4)});
    }
    return out;
}

// The views point into the image, which must outlive them. Unlike a directory entry, a lump that
// runs past the end is shortened without an error: position 90 and size 20 in a 100-byte image
// give 10 bytes.
Result<LumpViews> read_wad_views(std::string_view image) {
    std::vector<DirEntry> dir = TRY(read_wad_dir(image));
    LumpViews out;
    out.reserve(dir.size());
    for (DirEntry& e : dir) {
        out.emplace_back(std::move(e.name), clamped(image, e.pos, e.pos + e.size));
    }
    return out;
}

// Copies each lump out of the image. pk3_wads and open_archive rely on this, as their image
// buffers are gone by the time the lumps are used.
Result<Lumps> read_wad_bytes(std::string_view image) {
    LumpViews views = TRY(read_wad_views(image));
    Lumps out;
    out.reserve(views.size());
    for (auto& [name, data] : views) {
        out.emplace_back(std::move(name), std::string(data));
    }
    return out;
}

// Bytes that already form valid UTF-8 are kept; otherwise every byte is read as code page 437.
// Byte 0x81 then takes table entry 1, U+00FC. The choice is made for the whole name, never for
// parts of it.
std::string zip_name(std::string_view raw) {
    if (conv::py::valid_utf8(raw)) {
        return std::string(raw);
    }
    std::string out;
    out.reserve(raw.size() * 2);
    for (char c : raw) {
        unsigned char u = static_cast<unsigned char>(c);
        conv::py::append_utf8(out, u < 0x80 ? u : CP437_HIGH[u - 0x80]);
    }
    return out;
}

Result<std::vector<std::pair<std::string, Lumps>>> pk3_wads(const std::string& path) {
    int code = 0;
    Zip zip;
    zip.z = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!zip.z) {
        return err(zip_open_error(code));
    }
    zip_int64_t count = zip_get_num_entries(zip.z, 0);
    std::vector<std::pair<std::string, zip_uint64_t>> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_uint64_t idx = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        // Raw names are requested so that libzip does no conversion of its own and zip_name alone
        // decides the encoding.
        const char* raw = zip_get_name(zip.z, idx, ZIP_FL_ENC_RAW);
        if (!raw || zip_stat_index(zip.z, idx, ZIP_FL_ENC_RAW, &st) != 0) {
            continue;
        }
        names.emplace_back(zip_name(raw), idx);
    }
    // Fixes the order in which the inner WADs are returned. It matters because maps_in_lumps lets
    // a later map replace an earlier one of the same name. Pairs compare by index after name, so
    // entries with equal names stay in archive order.
    std::stable_sort(names.begin(), names.end());
    std::vector<std::pair<std::string, Lumps>> out;
    for (const auto& [name, idx] : names) {
        if (!ends_with_wad(name)) {
            continue;
        }
        std::string data = TRY(read_entry(zip.z, idx));
        // A .wad entry without either signature is passed over. A read error or a broken
        // directory, in contrast, fails the whole archive through TRY.
        if (data.size() < 4 || (data.compare(0, 4, "IWAD") != 0 && data.compare(0, 4, "PWAD") != 0)) {
            continue;
        }
        out.emplace_back(name, TRY(read_wad_bytes(data)));
    }
    return out;
}

// The first four bytes choose the path: a zip signature leads to pk3_wads and one element per
// inner WAD, anything else is read whole as a single WAD. No WAD signature is demanded in the
// second case, so an empty or tiny file fails in read_wad_dir on its length.
Result<std::vector<Lumps>> open_archive(const std::string& path) {
    FileBytes head = read_prefix(path, 4);
    if (head.errnum != 0) {
        return err(os_error(head.errnum));
    }
    std::vector<Lumps> out;
    if (head.bytes == std::string_view("PK\x03\x04", 4)) {
        for (auto& [name, lumps] : TRY(pk3_wads(path))) {
            out.push_back(std::move(lumps));
        }
        return out;
    }
    std::string image = TRY(read_file(path));
    out.push_back(TRY(read_wad_bytes(image)));
    return out;
}

// Removes the NUL padding of a fixed-width name field, then escapes the rest for use between
// quotes in the generated text.
std::string q(std::string_view field) {
    std::string out;
    for (char c : cut_nuls(field)) {
        // Escaped the way the parser unescapes (\" then \\), so names with
        // quotes or backslashes come back unchanged.
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// Unpacks one zlib stream of unknown output size through a fixed buffer. Decoding stops at the end
// mark, so bytes after it are ignored. Every exit after a successful init must call inflateEnd, or
// the stream's memory leaks.
Result<std::string> inflate(std::string_view bytes) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return err(std::string("zlib: ") + (zs.msg ? zs.msg : "init failed"));
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    std::string out;
    size_t left = bytes.size();
    char buf[32768];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // avail_in is only a uInt, so longer input is handed over in pieces of at most 1 GiB.
        // next_in is set once, before the loop, because zlib moves it forward as it reads.
        if (zs.avail_in == 0 && left > 0) {
            uInt chunk = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
            zs.avail_in = chunk;
            left -= chunk;
        }
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = ::inflate(&zs, Z_NO_FLUSH);
        // Appended before rc is looked at, since the call that reports the end of the stream can
        // also deliver the last bytes.
        out.append(buf, sizeof buf - zs.avail_out);
        if (rc == Z_STREAM_END) {
            break;
        }
        // No progress and no input left means the stream was cut short. Without this exit the loop
        // would spin forever, because Z_BUF_ERROR is otherwise treated as a reason to go round
        // again.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) {
            inflateEnd(&zs);
            return err("zlib: unexpected end of stream");
        }
        // Also reached when the stream asks for a preset dictionary, as none is supplied.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            std::string text = std::string("zlib: ") + (zs.msg ? zs.msg : zError(rc));
            inflateEnd(&zs);
            return err(text);
        }
    }
    inflateEnd(&zs);
    return out;
}

namespace {
const char* const SHORT_READ = "unpack_from requires a bigger buffer";
}

Result<uint8_t> Rd::u8() {
    // The min keeps the unsigned subtraction from wrapping when pos is past the end: with 10 bytes
    // and pos 12 it gives 0, not a huge number. The wider readers use the same test. A failed read
    // leaves pos where it was.
    if (b.size() - std::min(pos, b.size()) < 1) {
        return err(SHORT_READ);
    }
    return byte_at(b, pos++);
}

Result<uint16_t> Rd::u16() {
    if (b.size() - std::min(pos, b.size()) < 2) {
        return err(SHORT_READ);
    }
    uint16_t v = le_u16(b, pos);
    pos += 2;
    return v;
}

Result<int16_t> Rd::i16() {
    auto v = u16();
    if (!v) {
        return Err{v.error()};
    }
    return static_cast<int16_t>(*v);
}

Result<int32_t> Rd::i32() {
    if (b.size() - std::min(pos, b.size()) < 4) {
        return err(SHORT_READ);
    }
    int32_t v = le_i32(b, pos);
    pos += 4;
    return v;
}

// The cast keeps the bits, so the -1 that i32 returns for four 0xFF bytes becomes 4294967295.
Result<uint32_t> Rd::u32() {
    auto v = i32();
    if (!v) {
        return Err{v.error()};
    }
    return static_cast<uint32_t>(*v);
}

// Returns the next 16 bytes as a view into the buffer, not a copy, and steps past them.
Result<std::string_view> Rd::take() {
    if (b.size() - std::min(pos, b.size()) < 16) {
        return err(SHORT_READ);
    }
    std::string_view v = b.substr(pos, 16);
    pos += 16;
    return v;
}

// Reads a base count and a number of new points, cuts the list back to the base and appends. With
// six vertices and a base of 4, the first new point gets index 4. A list shorter than the base is
// not padded. On a short read the error returns with the list already changed.
Status bsp::vertex_block(Rd& rd, std::vector<doommap::Vertex>& vertices) {
    uint32_t base = TRY(rd.u32());
    uint32_t fresh = TRY(rd.u32());
    if (vertices.size() > base) {
        vertices.resize(base);
    }
    // The count is not trusted for sizing: each point needs 8 more bytes.
    size_t room = (rd.b.size() - std::min(rd.pos, rd.b.size())) / 8;
    vertices.reserve(vertices.size() + std::min<size_t>(fresh, room));
    for (uint32_t k = 0; k < fresh; ++k) {
        int32_t x = TRY(rd.i32());
        int32_t y = TRY(rd.i32());
        // Coordinates are 16.16 fixed point: 98304 becomes 1.5. A double holds each such value
        // exactly.
        vertices.push_back({x / 65536.0, y / 65536.0});
    }
    return {};
}

// ---- maps ---------------------------------------------------------------------------

void LumpMap::set(const std::string& name, std::string bytes) {
    // Names stay unique: a known name gets new bytes but keeps its place in the list. The search
    // is linear, which suits the few lumps load_maps sets.
    for (auto& [n, b] : list) {
        if (n == name) {
            b = std::move(bytes);
            return;
        }
    }
    list.emplace_back(name, std::move(bytes));
}

// Returns null when the name is absent. The pointer leads into the list, so adding or erasing
// lumps can invalidate it.
const std::string* LumpMap::find(std::string_view name) const {
    for (const auto& [n, b] : list) {
        if (n == name) {
            return &b;
        }
    }
    return nullptr;
}

namespace {

// Builds a LumpMap of many lumps without a linear search per name.
struct Gather {
    LumpMap out;
    // Name to position in out.list. Positions are stored rather than pointers because the list
    // moves as it grows, and they hold only while all additions go through set.
    std::unordered_map<std::string, size_t> at;

    // Gives the same result as LumpMap::set: the last bytes win, in the place where the name was
    // first seen.
    void set(const std::string& name, const std::string& bytes) {
        auto [it, fresh] = at.try_emplace(name, out.list.size());
        if (fresh) {
            out.list.emplace_back(name, bytes);
        } else {
            out.list[it->second].second = bytes;
        }
    }
};

// The lumps kept for a binary map. REJECT and BLOCKMAP are missing on purpose: maps_in_lumps
// accepts them as part of a group but does not store them.
bool doom_lump(const std::string& n) {
    return n == "THINGS" || n == "LINEDEFS" || n == "SIDEDEFS" || n == "VERTEXES" || n == "SEGS" ||
           n == "SSECTORS" || n == "NODES" || n == "SECTORS" || n == "BEHAVIOR";
}

} // namespace

// A lump is a map marker when the next one is THINGS or TEXTMAP, and its own name becomes the
// map's name. load_maps calls this once per archive with the same list, so a later MAP01 replaces
// the contents of an earlier one without moving it.
void maps_in_lumps(const Lumps& lumps, MapList& maps) {
    std::unordered_map<std::string, size_t> where;
    for (size_t k = 0; k < maps.size(); ++k) {
        where.emplace(maps[k].first, k);
    }
    const size_t n = lumps.size();
    auto is_marker = [&](size_t j) {
        return j + 1 < n && (lumps[j + 1].first == "THINGS" || lumps[j + 1].first == "TEXTMAP");
    };
    for (size_t i = 0; i + 1 < n; ++i) {
        const std::string& next = lumps[i + 1].first;
        Found found;
        if (next == "THINGS") {
            Gather g;
            // Eleven is the nine names of doom_lump plus REJECT and BLOCKMAP. The loop condition
            // ensures n is at least 2, so n - 1 cannot wrap.
            size_t last = std::min(i + 11, n - 1);
            for (size_t j = i + 1; j <= last; ++j) {
                const std::string& name = lumps[j].first;
                // A map missing REJECT or BLOCKMAP must not take the next
                // map's lumps: the group ends at the first lump that is not
                // a map lump, or at the next map's marker.
                bool belongs = doom_lump(name) || name == "REJECT" || name == "BLOCKMAP";
                if (!belongs || (j > i + 1 && is_marker(j))) {
                    break;
                }
                if (doom_lump(name)) {
                    g.set(name, lumps[j].second);
                }
            }
            found.lumps = std::move(g.out);
            const std::string* lines = found.lumps.find("LINEDEFS");
            bool behavior = found.lumps.find("BEHAVIOR") != nullptr;
            // BEHAVIOR alone does not prove the Hexen format; LINEDEFS must also divide into the
            // 16-byte records linedef_line reads. Ten 14-byte Doom lines make 140 bytes, which
            // leaves 12 over, so that map is Doom. A missing or empty LINEDEFS counts as Hexen.
            if (behavior && (!lines || lines->size() % 16 == 0)) {
                found.kind = Kind::Hexen;
            } else {
                found.kind = Kind::Doom;
                auto& l = found.lumps.list;
                l.erase(
                    std::remove_if(l.begin(), l.end(), [](const auto& p) { return p.first == "BEHAVIOR"; }),
                    l.end());
            }
        } else if (next == "TEXTMAP") {
            Gather g;
            // Everything up to ENDMAP belongs to the map, whatever its name. Without an ENDMAP the
            // group runs to the end of the archive.
            for (size_t j = i + 1; j < n && lumps[j].first != "ENDMAP"; ++j) {
                g.set(lumps[j].first, lumps[j].second);
            }
            found.lumps = std::move(g.out);
            found.kind = Kind::Udmf;
        } else {
            continue;
        }
        const std::string& name = lumps[i].first;
        auto it = where.find(name);
        if (it != where.end()) {
            maps[it->second].second = std::move(found);
        } else {
            where.emplace(name, maps.size());
            maps.emplace_back(name, std::move(found));
        }
    }
}

// ---- Hexen-to-UDMF text ---------------------------------------------------------------

namespace {

void name_item(std::string& out, const char* key, std::string_view field) {
    out += key;
    out += " = \"";
    out += q(field);
    out += "\";";
}

void num_item(std::string& out, const char* key, int64_t v) {
    out += key;
    out += " = ";
    out += itos(v);
    out += ';';
}

// Items are joined by one space.
struct Items {
    // Borrowed from the writer, so an Items must not outlive that string. Each block makes its
    // own, which resets first and leaves no space before the first item.
    std::string& out;
    bool first = true;
    void sep() {
        if (!first) {
            out += ' ';
        }
        first = false;
    }
    void num(const char* key, int64_t v) {
        sep();
        num_item(out, key, v);
    }
    void name(const char* key, std::string_view field) {
        sep();
        name_item(out, key, field);
    }
    void flag(const char* key) {
        sep();
        out += key;
        out += " = true;";
    }
};

// The special is always written, but its five argument bytes only where they are not zero. They
// start at args_at, which is 7 in a linedef and 15 in a thing.
void special_items(Items& it, int64_t special, std::string_view rec, size_t args_at) {
    it.num("special", special);
    static const char* const ARG[5] = {"arg0", "arg1", "arg2", "arg3", "arg4"};
    for (size_t k = 0; k < 5; ++k) {
        int64_t a = byte_at(rec, args_at + k);
        if (a != 0) {
            it.num(ARG[k], a);
        }
    }
}

void linedef_line(std::string& out, std::string_view r) {
    static const std::pair<unsigned, const char*> FLAGS[] = {
        {0x0001, "blocking"},        {0x0002, "blockmonsters"},   {0x0004, "twosided"},
        {0x0008, "dontpegtop"},      {0x0010, "dontpegbottom"},   {0x0020, "secret"},
        {0x0040, "blocksound"},      {0x0080, "dontdraw"},        {0x0200, "repeatspecial"},
        {0x2000, "monsteractivate"}, {0x8000, "blockeverything"},
    };
    // Indexed by bits 10 to 12 of the flags, which is why FLAGS has no entry for them. Flags of
    // 0x0C00 give index 3, "impact". All eight values have an entry, so the lookup cannot leave
    // the table.
    static const char* const ACTIVATION[8] = {"playercross", "playeruse",    "monstercross", "impact",
                                              "playerpush",  "missilecross", "playeruse",    "playercross"};
    unsigned flags = le_u16(r, 4);
    int64_t special = byte_at(r, 6);
    int64_t front = le_u16(r, 12), back = le_u16(r, 14);
    out += "linedef { ";
    Items it{out};
    it.num("v1", le_u16(r, 0));
    it.num("v2", le_u16(r, 2));
    // 65535 marks a side that is not there. The numbers are read unsigned, so side 40000 does not
    // come out negative.
    if (front != 65535) {
        it.num("sidefront", front);
    }
    if (back != 65535) {
        it.num("sideback", back);
    }
    for (const auto& [bit, key] : FLAGS) {
        if (flags & bit) {
            it.flag(key);
        }
    }
    // Special 121 carries only a line id, low byte in the first argument and high byte in the
    // fifth: 44 and 1 make 300. Neither the special nor an activation is written for it.
    if (special == 121) {
        it.num("id", byte_at(r, 7) + 256 * byte_at(r, 11));
    } else if (special != 0) {
        it.flag(ACTIVATION[(flags >> 10) & 7]);
        special_items(it, special, r, 7);
    }
    out += " }";
}

// The offsets are signed but the sector is an unsigned index, so sectors above 32767 keep their
// number.
void sidedef_line(std::string& out, std::string_view r) {
    out += "sidedef { ";
    Items it{out};
    it.num("offsetx", le_i16(r, 0));
    it.num("offsety", le_i16(r, 2));
    it.name("texturetop", r.substr(4, 8));
    it.name("texturebottom", r.substr(12, 8));
    it.name("texturemiddle", r.substr(20, 8));
    it.num("sector", le_u16(r, 28));
    out += " }";
}

void sector_line(std::string& out, std::string_view r) {
    out += "sector { ";
    Items it{out};
    it.num("heightfloor", le_i16(r, 0));
    it.num("heightceiling", le_i16(r, 2));
    it.name("texturefloor", r.substr(4, 8));
    it.name("textureceiling", r.substr(12, 8));
    it.num("lightlevel", le_i16(r, 20));
    // Zero special and id are left out of the text; the heights and the light level are written
    // even when zero.
    if (le_i16(r, 22) != 0) {
        it.num("special", le_i16(r, 22));
    }
    if (le_i16(r, 24) != 0) {
        it.num("id", le_i16(r, 24));
    }
    out += " }";
}

void thing_line(std::string& out, std::string_view r) {
    // One bit may stand for two keys: flags of 0x0005 write skill1, skill2, skill4 and skill5.
    static const std::pair<unsigned, const char*> FLAGS[] = {
        {0x0001, "skill1"}, {0x0001, "skill2"},  {0x0002, "skill3"}, {0x0004, "skill4"}, {0x0004, "skill5"},
        {0x0008, "ambush"}, {0x0010, "dormant"}, {0x0100, "single"}, {0x0200, "coop"},   {0x0400, "dm"},
    };
    out += "thing { ";
    Items it{out};
    it.num("x", le_i16(r, 2));
    it.num("y", le_i16(r, 4));
    it.num("angle", le_i16(r, 8));
    it.num("type", le_i16(r, 10));
    if (le_u16(r, 0) != 0) {
        it.num("id", le_u16(r, 0));
    }
    if (le_i16(r, 6) != 0) {
        it.num("height", le_i16(r, 6));
    }
    unsigned flags = le_u16(r, 12);
    for (const auto& [bit, key] : FLAGS) {
        if (flags & bit) {
            it.flag(key);
        }
    }
    int64_t special = byte_at(r, 14);
    if (special != 0) {
        special_items(it, special, r, 15);
    }
    out += " }";
}

} // namespace

// Writes one block per record, in record order within each kind. That order must hold, because
// linedefs and sidedefs refer to vertices, sides and sectors by index. A missing lump adds no
// blocks.
std::string hexen_text(const LumpMap& lumps) {
    std::string out = "namespace = \"zdoom\";";
    auto each = [&](const char* lump, size_t size, auto&& line) {
        const std::string* data = lumps.find(lump);
        if (!data) {
            return;
        }
        // A partial record at the end is dropped: 50 bytes of LINEDEFS give three lines and leave
        // 2 bytes unread.
        for (size_t at = 0; at + size <= data->size(); at += size) {
            out += '\n';
            line(out, std::string_view(*data).substr(at, size));
        }
    };
    each("VERTEXES", 4, [](std::string& o, std::string_view r) {
        o += "vertex { x = " + itos(le_i16(r, 0)) + "; y = " + itos(le_i16(r, 2)) + "; }";
    });
    each("LINEDEFS", 16, linedef_line);
    each("SIDEDEFS", 30, sidedef_line);
    each("SECTORS", 26, sector_line);
    each("THINGS", 20, thing_line);
    return out;
}

// ---- parsing and map reading ------------------------------------------------------------

namespace {

size_t online_processors() {
    // sysconf reports failure as -1, which then counts as one processor.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<size_t>(n) : 1;
}

} // namespace

// Result k belongs to text k, and an empty slot stays empty. Zero workers means one per processor
// but no more than there are texts; any other number is taken as given.
std::vector<std::optional<udmf::Text>> parse_all(const std::vector<std::optional<std::string>>& texts,
                                                 size_t workers) {
    size_t n = workers != 0 ? workers : std::max<size_t>(1, std::min(online_processors(), texts.size()));
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::vector<std::pair<size_t, udmf::Text>> done;
    auto work = [&] {
        while (true) {
            // Each index is handed out once, so no two threads parse the same text and a long map
            // does not hold up the others.
            size_t k = next.fetch_add(1);
            if (k >= texts.size()) {
                return;
            }
            if (!texts[k]) {
                continue;
            }
            udmf::Text t = udmf::parse(*texts[k]);
            // Taken only after parsing, so the threads wait for each other just while storing a
            // result.
            std::lock_guard<std::mutex> g(lock);
            done.emplace_back(k, std::move(t));
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        pool.emplace_back(work);
    }
    for (auto& t : pool) {
        // The workers use local variables by reference, so all must finish before the function
        // goes on. After that, done can be read without the lock.
        t.join();
    }
    // Results arrive in any order; placing them by index makes the outcome independent of thread
    // timing.
    std::vector<std::optional<udmf::Text>> out(texts.size());
    for (auto& [k, t] : done) {
        out[k] = std::move(t);
    }
    return out;
}

// Gathers the maps of all archives, parses their texts in parallel, then lowers them one by one in
// list order. The last step stays serial because synths is shared and its state carries over from
// map to map. Doom maps skip both parsing and lowering and keep their raw lumps.
Result<Loaded> load_maps(const std::string& path, doommap::Synths& synths, size_t workers) {
    MapList maps;
    for (const Lumps& lumps : TRY(open_archive(path))) {
        maps_in_lumps(lumps, maps);
    }
    // One slot per map. Doom slots stay empty, so parsed[k] may be dereferenced below only after
    // the Doom case has been dealt with.
    std::vector<std::optional<std::string>> texts(maps.size());
    for (size_t k = 0; k < maps.size(); ++k) {
        const Found& f = maps[k].second;
        if (f.kind == Kind::Udmf) {
            const std::string* t = f.lumps.find("TEXTMAP");
            texts[k] = t ? *t : std::string();
        } else if (f.kind == Kind::Hexen) {
            texts[k] = hexen_text(f.lumps);
        }
    }
    auto parsed = parse_all(texts, workers);
    // Releases the source texts before the models are built, which lowers peak memory.
    texts.clear();

    Loaded out;
    for (size_t k = 0; k < maps.size(); ++k) {
        auto& [name, found] = maps[k];
        Map m;
        if (found.kind == Kind::Doom) {
            m.lumps = std::move(found.lumps);
            out.maps.emplace_back(name, std::move(m));
            continue;
        }
        // A map that fails to lower is left out without its movers, so the
        // numbers of later maps do not depend on it.
        doommap::Synths before = synths;
        auto model = doommap::udmf_map(std::move(*parsed[k]), synths);
        if (!model) {
            synths = std::move(before);
            out.skipped.emplace_back(name, model.error());
            continue;
        }
        m.model = std::move(*model);
        const std::string* behavior = found.lumps.find("BEHAVIOR");
        if (behavior && !behavior->empty()) {
            m.lumps.set("BEHAVIOR", *behavior);
        }
        if (found.kind == Kind::Hexen) {
            for (const char* lump : {"NODES", "SEGS", "SSECTORS"}) {
                if (const std::string* b = found.lumps.find(lump)) {
                    m.lumps.set(lump, *b);
                }
            }
        } else if (const std::string* z = found.lumps.find("ZNODES")) {
            // Stored under NODES, so the node data of a UDMF map is found by the same name as that
            // of the other kinds.
            m.lumps.set("NODES", *z);
        }
        out.maps.emplace_back(name, std::move(m));
    }
    return out;
}

} // namespace wad
