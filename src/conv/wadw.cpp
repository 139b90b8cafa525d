// Map wad file writer.
#include "conv/wadw.h"

#include <algorithm>
#include <immintrin.h>
#include <memory>
#include <zlib.h>

#include "conv/py.h"
#include "conv/sprites.h"
#include "pool.h"

namespace conv::wadw {

namespace {

using conv::mapbuild::beu16;
using conv::mapbuild::Bytes;
using conv::mapbuild::Chunk;
using conv::sprites::be32;

constexpr const char* BLOCK_ORDER[] = {"PNTS", "LINS", "SIDS", "POLY", "LITE", "NOTE", "OBJS",
                                       "Minf", "plac", "plat", "medi", "ambi", "bonk"};

bool standard_tag(const std::string& tag) {
    for (const char* t : BLOCK_ORDER) {
        if (tag == t) {
            return true;
        }
    }
    return false;
}

// The tag between double quotes, with quote, backslash and control
// characters escaped.
std::string quoted(const std::string& tag) {
    std::string out = "\"";
    for (char32_t c : conv::py::decode_utf8(tag)) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case 0:
            out += "\\0";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                static const char* hex = "0123456789abcdef";
                std::string h;
                for (char32_t v = c; v != 0; v >>= 4) {
                    h.insert(h.begin(), hex[v & 0xF]);
                }
                out += "\\u{" + h + "}";
            } else {
                conv::py::append_utf8(out, c);
            }
        }
    }
    return out + "\"";
}

void put32(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<char>(v >> 24);
    b[at + 1] = static_cast<char>((v >> 16) & 0xFF);
    b[at + 2] = static_cast<char>((v >> 8) & 0xFF);
    b[at + 3] = static_cast<char>(v & 0xFF);
}

// The chunks in file order.
std::vector<const Chunk*> block_order(const std::vector<Chunk>& chunks) {
    std::vector<const Chunk*> order;
    for (const char* t : BLOCK_ORDER) {
        for (const Chunk& c : chunks) {
            if (c.tag == t) {
                order.push_back(&c);
                break;
            }
        }
    }
    for (const Chunk& c : chunks) {
        if (!standard_tag(c.tag)) {
            order.push_back(&c);
        }
    }
    return order;
}

// CRC-32 (zlib's polynomial) by carry-less multiplication: four 128-bit
// lanes fold 64 bytes a step, then one lane, then a Barrett reduction. The
// map file of a whole IWAD is tens of MB and zlib's table method costs
// about four instructions a byte. `state` is the inverted running CRC, as
// zlib keeps it; n is a multiple of 16, at least 64.
#define ZEV_FOLDING __attribute__((target("pclmul,sse4.1")))

ZEV_FOLDING inline __m128i load16(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// x's two halves multiplied by k's and added to the next 16 bytes.
ZEV_FOLDING inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

ZEV_FOLDING uint32_t crc_folded(uint32_t state, const uint8_t* p, size_t n) {
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
    __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x2 = load16(p + 16), x3 = load16(p + 32), x4 = load16(p + 48);
    p += 64;
    n -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    for (; n >= 64; p += 64, n -= 64) {
        x1 = fold(x1, k, load16(p));
        x2 = fold(x2, k, load16(p + 16));
        x3 = fold(x3, k, load16(p + 32));
        x4 = fold(x4, k, load16(p + 48));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    for (; n >= 16; p += 16, n -= 16) {
        x1 = fold(x1, k, load16(p));
    }
    // 128 bits to 64, then to 32 by Barrett reduction.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

#undef ZEV_FOLDING

// zlib's crc32(crc, bytes): the folded method where the processor has it,
// zlib for the rest of the bytes and on other processors.
uint32_t crc_update(uint32_t crc, std::string_view bytes) {
    static const bool folded = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    if (folded && n >= 64) {
        const size_t m = n & ~size_t{15};
        crc = ~crc_folded(~crc, p, m);
        p += m;
        n -= m;
    }
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

// The CRC-32 of the pieces one after the other. A big file's checksum is
// taken in runs of a few MiB on `threads` threads and the runs' checksums
// are combined in order, which gives the same value as one pass.
uint32_t crc_of(const std::vector<std::string_view>& pieces, size_t threads) {
    constexpr size_t RUN = size_t{4} << 20; // also below zlib's uInt length limit
    std::vector<std::string_view> runs;
    for (std::string_view piece : pieces) {
        for (size_t at = 0; at < piece.size(); at += RUN) {
            runs.push_back(piece.substr(at, RUN));
        }
    }
    std::vector<uLong> crcs(runs.size());
    auto one = [&](size_t k) {
        crcs[k] = crc_update(0, runs[k]);
    };
    if (threads > 1 && runs.size() > 1) {
        if (!pool::run(std::min(threads, runs.size()), runs.size(), one).empty()) {
            fatal("internal error: a checksum worker stopped");
        }
    } else {
        for (size_t k = 0; k < runs.size(); ++k) {
            one(k);
        }
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t k = 0; k < runs.size(); ++k) {
        crc = crc32_combine(crc, crcs[k], static_cast<z_off_t>(runs[k].size()));
    }
    return static_cast<uint32_t>(crc);
}

} // namespace

Result<Pieces> wad_pieces(const std::vector<Level>& levels, std::string_view file_name, size_t threads) {
    const bool several = levels.size() > 1;
    Pieces out;
    auto made = [&out]() -> Bytes& {
        out.made.push_back(std::make_unique<Bytes>());
        return *out.made.back();
    };
    Bytes& head = made();
    out.views.emplace_back(); // the header, once the checksum is known
    size_t offset = HEADER_SIZE;
    std::vector<std::pair<size_t, size_t>> blocks;
    for (const Level& l : levels) {
        const std::vector<const Chunk*> order = block_order(l.chunks);
        size_t block = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            const Chunk& c = *order[i];
            if (c.tag.size() != 4) {
                return err("chunk tag " + quoted(c.tag) + " is not 4 characters");
            }
            const size_t next = block + ENTRY_HEADER_SIZE + c.size();
            Bytes& entry = made();
            entry += c.tag;
            be32(entry, i + 1 == order.size() ? 0 : static_cast<int64_t>(next));
            be32(entry, static_cast<int64_t>(c.size()));
            be32(entry, 0);
            out.views.emplace_back(entry);
            if (c.shared && !c.shared->empty()) {
                out.views.emplace_back(*c.shared);
            }
            if (!c.data.empty()) {
                out.views.emplace_back(c.data);
            }
            block = next;
        }
        blocks.emplace_back(offset, block);
        offset += block;
    }
    const size_t dir_offset = offset;
    Bytes& dir = made();
    for (size_t i = 0; i < levels.size(); ++i) {
        be32(dir, static_cast<int64_t>(blocks[i].first));
        be32(dir, static_cast<int64_t>(blocks[i].second));
        beu16(dir, static_cast<int64_t>(i));
        if (several) {
            const Level& l = levels[i];
            beu16(dir, l.mission_flags);
            beu16(dir, l.environment_flags);
            be32(dir, l.entry_flags);
            dir += TRY(conv::mapbuild::macstr(l.name, 66));
        }
    }
    out.views.emplace_back(dir);
    beu16(head, several ? 4 : 2);
    beu16(head, 1);
    head += TRY(conv::mapbuild::macstr(file_name, 64));
    be32(head, 0); // checksum, filled below
    be32(head, static_cast<int64_t>(dir_offset));
    beu16(head, static_cast<int64_t>(levels.size()));
    beu16(head, several ? static_cast<int64_t>(DIR_DATA_SIZE) : 0);
    beu16(head, static_cast<int64_t>(ENTRY_HEADER_SIZE));
    beu16(head, static_cast<int64_t>(DIR_ENTRY_BASE_SIZE));
    be32(head, 0);
    head.resize(HEADER_SIZE, '\0');
    out.views[0] = head;
    const uint32_t crc = crc_of(out.views, threads);
    put32(head, 68, crc);
    return out;
}

Result<Bytes> wad_bytes(const std::vector<Level>& levels, std::string_view file_name) {
    const Pieces pieces = TRY(wad_pieces(levels, file_name));
    size_t size = 0;
    for (std::string_view piece : pieces.views) {
        size += piece.size();
    }
    Bytes file;
    file.reserve(size);
    for (std::string_view piece : pieces.views) {
        file += piece;
    }
    return file;
}

} // namespace conv::wadw
