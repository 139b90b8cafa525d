// Map wad file writer.
#include "conv/wadw.h"

#include <functional>
#include <zlib.h>

#include "conv/py.h"
#include "conv/sprites.h"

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

// Appends the level's block to the file.
Status level_block(Bytes& file, const std::vector<Chunk>& chunks) {
    const std::vector<const Chunk*> order = block_order(chunks);
    const size_t start = file.size();
    for (size_t i = 0; i < order.size(); ++i) {
        const Chunk& c = *order[i];
        if (c.tag.size() != 4) {
            return err("chunk tag " + quoted(c.tag) + " is not 4 characters");
        }
        const size_t next = file.size() - start + ENTRY_HEADER_SIZE + c.data.size();
        file += c.tag;
        be32(file, i + 1 == order.size() ? 0 : static_cast<int64_t>(next));
        be32(file, static_cast<int64_t>(c.data.size()));
        be32(file, 0);
        file += c.data;
    }
    return {};
}

// The file; `written`(i) is called once level i's block is in place.
Result<Bytes> file_bytes(const std::vector<Level>& levels, std::string_view file_name,
                         const std::function<void(size_t)>& written) {
    const bool several = levels.size() > 1;
    // Levels with shapes patches make big files: the bytes are put in place
    // once, without growing the file on the way.
    size_t size = HEADER_SIZE;
    for (const Level& l : levels) {
        for (const Chunk* c : block_order(l.chunks)) {
            size += ENTRY_HEADER_SIZE + c->data.size();
        }
        size += DIR_ENTRY_BASE_SIZE + (several ? DIR_DATA_SIZE : 0);
    }
    Bytes file;
    file.reserve(size);
    file.resize(HEADER_SIZE, '\0');
    std::vector<std::pair<size_t, size_t>> blocks;
    for (size_t i = 0; i < levels.size(); ++i) {
        const size_t start = file.size();
        TRY_OK(level_block(file, levels[i].chunks));
        blocks.emplace_back(start, file.size() - start);
        written(i);
    }
    const size_t dir_offset = file.size();
    for (size_t i = 0; i < levels.size(); ++i) {
        be32(file, static_cast<int64_t>(blocks[i].first));
        be32(file, static_cast<int64_t>(blocks[i].second));
        beu16(file, static_cast<int64_t>(i));
        if (several) {
            const Level& l = levels[i];
            beu16(file, l.mission_flags);
            beu16(file, l.environment_flags);
            be32(file, l.entry_flags);
            file += TRY(conv::mapbuild::macstr(l.name, 66));
        }
    }
    Bytes head;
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
    file.replace(0, HEADER_SIZE, head);
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt: feed the file in pieces.
    for (size_t at = 0; at < file.size();) {
        const size_t n = std::min<size_t>(file.size() - at, size_t{1} << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(file.data() + at), static_cast<uInt>(n));
        at += n;
    }
    put32(file, 68, static_cast<uint32_t>(crc));
    return file;
}

} // namespace

Result<Bytes> wad_bytes(const std::vector<Level>& levels, std::string_view file_name) {
    return file_bytes(levels, file_name, [](size_t) {});
}

Result<Bytes> wad_bytes(std::vector<Level>&& levels, std::string_view file_name) {
    std::vector<Level> own = std::move(levels);
    // Each level's chunks go once they are in the file, so that the chunks
    // and the file are not held whole at the same time.
    return file_bytes(own, file_name, [&own](size_t i) { own[i].chunks = {}; });
}

} // namespace conv::wadw
