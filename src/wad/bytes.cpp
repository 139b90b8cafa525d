// Byte-level readers shared by the archive, map and node readers: clamped
// ranges, little-endian fields, zlib blocks, the read cursor and the vertex
// block of extended nodes.
#include "wad.h"

#include <algorithm>
#include <zlib.h>

#include "conv/py.h"

namespace wad {

namespace {

uint8_t byte_at(std::string_view b, size_t at) {
    return static_cast<unsigned char>(b[at]);
}

} // namespace

// Slices as Python's data[a:b] does: negative ends count from the back, ends beyond the data are
// pulled in, and a crossed range is empty. For 100 bytes, (-10, 200) gives 90 to 100, while (-5,
// 5) gives nothing because -5 becomes 95.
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

// Low byte first: 34 12 in hex gives 0x1234. There is no bounds check, so the caller must know
// that at + 1 lies inside rec.
uint16_t le_u16(std::string_view rec, size_t at) {
    return static_cast<uint16_t>(byte_at(rec, at) | byte_at(rec, at + 1) << 8);
}

int16_t le_i16(std::string_view rec, size_t at) {
    return static_cast<int16_t>(le_u16(rec, at));
}

int32_t le_i32(std::string_view rec, size_t at) {
    // The halves are joined as unsigned, since shifting a set top bit within int could overflow.
    // The outer cast brings the sign back: four FF bytes give -1.
    return static_cast<int32_t>(static_cast<uint32_t>(le_u16(rec, at)) |
                                static_cast<uint32_t>(le_u16(rec, at + 2)) << 16);
}

// keep limits what is returned, with SIZE_MAX meaning all of it. The stream still runs to its end,
// so damage behind the kept part is reported too. Input after the end of the stream is ignored.
Result<std::string> inflate(std::string_view bytes, size_t keep) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return err(std::string("zlib: ") + (zs.msg ? zs.msg : "init failed"));
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    std::string out;
    if (keep != SIZE_MAX) {
        // A large keep reserves no more than 16 MiB up front; beyond that the string grows only as
        // data arrives.
        out.reserve(std::min<size_t>(keep, size_t{1} << 24));
    }
    size_t left = bytes.size();
    char buf[32768];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // avail_in is narrower than size_t, so large input is handed over in pieces of up to 1
        // GiB. next_in needs no update, as zlib has already moved it to the next piece.
        if (zs.avail_in == 0 && left > 0) {
            uInt chunk = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
            zs.avail_in = chunk;
            left -= chunk;
        }
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        // The leading :: picks zlib's function; the bare name would mean this one.
        rc = ::inflate(&zs, Z_NO_FLUSH);
        const size_t got = sizeof buf - zs.avail_out;
        // Tested before the append, so out stays within MAX_INFLATED and the subtraction cannot
        // wrap. With a smaller keep, keep itself bounds out.
        if (keep == SIZE_MAX && got > MAX_INFLATED - out.size()) {
            inflateEnd(&zs);
            return err("zlib: inflates to more than " + conv::py::utos(MAX_INFLATED) + " bytes");
        }
        if (out.size() < keep) {
            // With a keep of 40000, a full first buffer adds 32768 bytes, the second at most 7232,
            // and later output is dropped.
            out.append(buf, std::min(got, keep - out.size()));
        }
        if (rc == Z_STREAM_END) {
            break;
        }
        // Z_BUF_ERROR means no progress was possible. The output buffer is fresh each round, so
        // input was lacking, and with none left the stream is cut short. Empty input ends here as
        // well.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) {
            inflateEnd(&zs);
            return err("zlib: unexpected end of stream");
        }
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
    // If pos lies beyond the end, min makes the rest 0, where a plain subtraction would wrap to a
    // huge number. A failed read leaves pos where it was. The wider readers work the same way.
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

Result<uint32_t> Rd::u32() {
    auto v = i32();
    if (!v) {
        return Err{v.error()};
    }
    return static_cast<uint32_t>(*v);
}

// Hands out a 16-byte view into b, not a copy, so it is good only as long as the memory behind b.
Result<std::string_view> Rd::take() {
    if (b.size() - std::min(pos, b.size()) < 16) {
        return err(SHORT_READ);
    }
    std::string_view v = b.substr(pos, 16);
    pos += 16;
    return v;
}

Status bsp::vertex_block(Rd& rd, std::vector<doommap::Vertex>& vertices) {
    uint32_t base = TRY(rd.u32());
    uint32_t fresh = TRY(rd.u32());
    // Points from base on are replaced by the new ones. A list shorter than base is not padded. If
    // the data runs out later, the points read so far stay in vertices.
    if (vertices.size() > base) {
        vertices.resize(base);
    }
    // The count is not trusted for sizing: each point needs 8 more bytes.
    size_t room = (rd.b.size() - std::min(rd.pos, rd.b.size())) / 8;
    vertices.reserve(vertices.size() + std::min<size_t>(fresh, room));
    for (uint32_t k = 0; k < fresh; ++k) {
        int32_t x = TRY(rd.i32());
        int32_t y = TRY(rd.i32());
        // Coordinates are 16.16 fixed point: 98304 becomes 1.5 and -32768 becomes -0.5. A double
        // holds each value exactly.
        vertices.push_back({x / 65536.0, y / 65536.0});
    }
    return {};
}

} // namespace wad
