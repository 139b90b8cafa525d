// Reader of compiled ACS modules: the Hexen directory form and the chunked
// enhanced forms, turned into one record that nothing else needs to re-parse.
#include "conv/acs.h"

#include <algorithm>

#include "conv/py.h"

namespace conv::acs {

namespace {

#define ACS_TRY(expr)                                                                                        \
    ({                                                                                                       \
        auto acs_try_r_ = (expr);                                                                            \
        if (!acs_try_r_) {                                                                                   \
            return acs_try_r_.error();                                                                       \
        }                                                                                                    \
        std::move(*acs_try_r_);                                                                              \
    })

AcsErr value_err(std::string text) {
    return AcsErr{AcsErr::Value, std::move(text)};
}

// Decimal text of offset + width, exact even when the sum passes 2^64 - 1
// (callers may hand any 64-bit offset to the public reads).
std::string end_text(uint64_t offset, unsigned width) {
    unsigned __int128 v = static_cast<unsigned __int128>(offset) + width;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return digits;
}

AcsErr short_err(uint64_t offset, unsigned width, uint64_t len) {
    return AcsErr{AcsErr::Short, "unpack_from requires a buffer of at least " + end_text(offset, width) +
                                     " bytes (" + conv::py::utos(len) + " available)"};
}

// The little-endian value of `width` bytes at offset, or the short error.
AcsResult<uint64_t> le_at(std::string_view buf, uint64_t offset, unsigned width) {
    if (offset > buf.size() || buf.size() - offset < width) {
        return short_err(offset, width, buf.size());
    }
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
        v |= static_cast<uint64_t>(static_cast<uint8_t>(buf[offset + i])) << (8 * i);
    }
    return v;
}

uint8_t byte_at(std::string_view buf, uint64_t i) {
    return static_cast<uint8_t>(buf[i]);
}

// Latin-1 text of buf[from, to).
std::string text(std::string_view buf, uint64_t from, uint64_t to) {
    return conv::py::latin1(buf.substr(from, to - from));
}

// The zero-terminated text at offset.
AcsResult<std::string> cstr_at(std::string_view buf, uint64_t offset) {
    uint64_t end = ACS_TRY(index0(buf, offset));
    return text(buf, offset, end);
}

// `count` 32-bit offsets from `at`, all read before any text they point at.
// A forged count fails at the first offset past the buffer, so the list never
// outgrows the buffer.
AcsResult<std::vector<uint64_t>> offset_table(std::string_view buf, uint64_t at, int64_t count) {
    std::vector<uint64_t> out;
    for (int64_t i = 0; i < count; ++i) {
        out.push_back(static_cast<uint64_t>(ACS_TRY(u32_at(buf, at + 4 * static_cast<uint64_t>(i)))));
    }
    return out;
}

// ---- old (Hexen) directory ----

AcsResult<bool> read_old(Module& m, uint64_t d) {
    std::string_view lump = m.code;
    m.code_end = d;
    int64_t n = ACS_TRY(u32_at(lump, d));
    for (int64_t i = 0; i < n; ++i) {
        uint64_t at = d + 4 + 12 * static_cast<uint64_t>(i);
        int64_t packed = ACS_TRY(u32_at(lump, at));
        int64_t address = ACS_TRY(u32_at(lump, at + 4));
        int64_t argc = ACS_TRY(u32_at(lump, at + 8));
        Script s;
        s.number = packed % 1000;
        s.type = packed / 1000;
        s.argc = argc;
        s.address = address;
        m.scripts.push_back(s);
    }
    uint64_t w = d + 4 + 12 * static_cast<uint64_t>(n);
    int64_t count = ACS_TRY(u32_at(lump, w));
    std::vector<uint64_t> offsets = ACS_TRY(offset_table(lump, w + 4, count));
    for (uint64_t off : offsets) {
        m.strings.push_back(ACS_TRY(cstr_at(lump, off)));
    }
    return true;
}

// ---- chunk handlers (offsets relative to the chunk data) ----

// Whether every address of an SPTR reading with `size`-byte entries (the
// address at `addr` within each) lies in the code between the header and
// `code_end`.
bool addresses_in_code(std::string_view c, uint64_t size, uint64_t addr, uint64_t code_end) {
    for (uint64_t i = 0; i + size <= c.size(); i += size) {
        uint64_t a = *le_at(c, i + addr, 4);
        if (a < 8 || a >= code_end) {
            return false;
        }
    }
    return true;
}

// SPTR entries are 8 bytes {i16 number, u8 type, u8 argc, u32 address} in
// every form the compiler writes; an older layout has 12 {i16 number, u16
// type, u32 address, u32 argc}. The length alone cannot tell them apart (an
// even count of 12-byte entries is a multiple of 8), so 12-byte entries are
// read when the length is a multiple of 12 and only that reading keeps every
// address in the code. When neither reading fits the code, the length
// decides: a multiple of 8 gives 8-byte entries, anything else 12-byte ones.
AcsResult<bool> chunk_sptr(Module& m, std::string_view c, uint64_t code_end) {
    uint64_t limit = std::min<uint64_t>(code_end, m.code.size());
    bool fits8 = c.size() >= 8 && c.size() % 8 == 0 && addresses_in_code(c, 8, 4, limit);
    bool fits12 = c.size() >= 12 && c.size() % 12 == 0 && addresses_in_code(c, 12, 4, limit);
    bool wide = fits8 ? false : fits12 ? true : c.size() % 8 != 0;
    if (wide) {
        for (uint64_t i = 0; i + 12 <= c.size(); i += 12) {
            Script s;
            s.number = ACS_TRY(i16_at(c, i));
            s.type = ACS_TRY(u16_at(c, i + 2));
            s.address = ACS_TRY(u32_at(c, i + 4));
            s.argc = ACS_TRY(u32_at(c, i + 8));
            m.scripts.push_back(s);
        }
        return true;
    }
    for (uint64_t i = 0; i + 8 <= c.size(); i += 8) {
        Script s;
        s.number = ACS_TRY(i16_at(c, i));
        s.type = byte_at(c, i + 2);
        s.argc = byte_at(c, i + 3);
        s.address = ACS_TRY(u32_at(c, i + 4));
        m.scripts.push_back(s);
    }
    return true;
}

AcsResult<bool> chunk_svct(Module& m, std::string_view c) {
    std::map<int64_t, int64_t> vars;
    for (uint64_t i = 0; i + 4 <= c.size(); i += 4) {
        vars[ACS_TRY(i16_at(c, i))] = ACS_TRY(u16_at(c, i + 2));
    }
    for (Script& s : m.scripts) {
        auto it = vars.find(s.number);
        if (it != vars.end()) {
            s.vars = it->second;
        }
    }
    return true;
}

AcsResult<bool> chunk_func(Module& m, std::string_view c) {
    for (uint64_t i = 0; i + 8 <= c.size(); i += 8) {
        Func f;
        f.argc = byte_at(c, i);
        f.locals = byte_at(c, i + 1);
        f.has_return = byte_at(c, i + 2);
        f.import = byte_at(c, i + 3);
        f.address = ACS_TRY(u32_at(c, i + 4));
        m.funcs.push_back(std::move(f));
    }
    return true;
}

AcsResult<bool> chunk_fnam(Module& m, std::string_view c) {
    std::vector<std::string> names = ACS_TRY(read_names(c));
    for (size_t k = 0; k < names.size() && k < m.funcs.size(); ++k) {
        m.funcs[k].name = std::move(names[k]);
    }
    return true;
}

AcsResult<bool> chunk_load(Module& m, std::string_view c) {
    m.loads.clear();
    uint64_t start = 0;
    for (uint64_t i = 0; i <= c.size(); ++i) {
        if (i == c.size() || c[i] == '\0') {
            if (i > start) {
                m.loads.push_back(text(c, start, i));
            }
            start = i + 1;
        }
    }
    return true;
}

AcsResult<bool> chunk_mini(Module& m, std::string_view c) {
    int64_t first = ACS_TRY(i32_at(c, 0));
    for (uint64_t k = 0; 4 + 4 * k + 4 <= c.size(); ++k) {
        m.mapvars[first + static_cast<int64_t>(k)] = ACS_TRY(i32_at(c, 4 + 4 * k));
    }
    return true;
}

AcsResult<bool> chunk_aray(Module& m, std::string_view c) {
    for (uint64_t i = 0; i + 8 <= c.size(); i += 8) {
        int64_t index = ACS_TRY(i32_at(c, i));
        m.arrays[index] = ACS_TRY(i32_at(c, i + 4));
    }
    return true;
}

AcsResult<bool> chunk_aini(Module& m, std::string_view c) {
    int64_t index = ACS_TRY(i32_at(c, 0));
    std::vector<int64_t> values;
    for (uint64_t k = 0; 4 + 4 * k + 4 <= c.size(); ++k) {
        values.push_back(ACS_TRY(i32_at(c, 4 + 4 * k)));
    }
    m.array_init[index] = std::move(values);
    return true;
}

AcsResult<bool> chunk_aimp(Module& m, std::string_view c) {
    int64_t count = ACS_TRY(u32_at(c, 0));
    uint64_t at = 4;
    for (int64_t e = 0; e < count; ++e) {
        int64_t index = ACS_TRY(i32_at(c, at));
        int64_t size = ACS_TRY(i32_at(c, at + 4));
        uint64_t end = ACS_TRY(index0(c, at + 8));
        m.aimp[index] = text(c, at + 8, end);
        m.arrays.emplace(index, size);
        at = end + 1;
    }
    return true;
}

AcsResult<bool> chunk_mimp(Module& m, std::string_view c) {
    if (c.size() < 4) {
        return true;
    }
    uint64_t at = 0;
    while (c.size() - at >= 4) {
        int64_t index = ACS_TRY(i32_at(c, at));
        uint64_t end = ACS_TRY(index0(c, at + 4));
        m.mimp[index] = text(c, at + 4, end);
        at = end + 1;
    }
    return true;
}

AcsResult<bool> read_chunk(Module& m, std::string_view id, std::string_view c) {
    if (id == "SPTR") {
        return chunk_sptr(m, c, m.code_end);
    }
    if (id == "SVCT") {
        return chunk_svct(m, c);
    }
    if (id == "FUNC") {
        return chunk_func(m, c);
    }
    if (id == "FNAM") {
        return chunk_fnam(m, c);
    }
    if (id == "SNAM") {
        m.snames = ACS_TRY(read_names(c));
        return true;
    }
    if (id == "MEXP") {
        m.mexp = ACS_TRY(read_names(c));
        return true;
    }
    if (id == "STRL" || id == "STRE") {
        m.strings = ACS_TRY(read_strtable(c, id == "STRE"));
        return true;
    }
    if (id == "LOAD") {
        return chunk_load(m, c);
    }
    if (id == "MINI") {
        return chunk_mini(m, c);
    }
    if (id == "ARAY") {
        return chunk_aray(m, c);
    }
    if (id == "AINI") {
        return chunk_aini(m, c);
    }
    if (id == "AIMP") {
        return chunk_aimp(m, c);
    }
    if (id == "MIMP") {
        return chunk_mimp(m, c);
    }
    return true;
}

// The chunk list from offset c to the first header that does not fit; chunk
// data running past the lump is cut at its end.
AcsResult<bool> read_chunks(Module& m, uint64_t c) {
    std::string_view lump = m.code;
    m.code_end = c;
    while (c <= lump.size() && lump.size() - c >= 8) {
        std::string_view id = lump.substr(c, 4);
        uint64_t len = ACS_TRY(u32_at(lump, c + 4));
        uint64_t from = c + 8;
        uint64_t to = std::min<uint64_t>(from + len, lump.size());
        ACS_TRY(read_chunk(m, id, lump.substr(from, to - from)));
        c = from + len;
    }
    return true;
}

} // namespace

AcsResult<int64_t> i16_at(std::string_view buf, uint64_t offset) {
    uint64_t v = ACS_TRY(le_at(buf, offset, 2));
    return static_cast<int64_t>(static_cast<int16_t>(v));
}

AcsResult<int64_t> u16_at(std::string_view buf, uint64_t offset) {
    return static_cast<int64_t>(ACS_TRY(le_at(buf, offset, 2)));
}

AcsResult<int64_t> u32_at(std::string_view buf, uint64_t offset) {
    return static_cast<int64_t>(ACS_TRY(le_at(buf, offset, 4)));
}

AcsResult<int64_t> i32_at(std::string_view buf, uint64_t offset) {
    uint64_t v = ACS_TRY(le_at(buf, offset, 4));
    return static_cast<int64_t>(static_cast<int32_t>(v));
}

AcsResult<uint64_t> index0(std::string_view buf, uint64_t offset) {
    if (offset >= buf.size()) {
        return value_err("subsection not found");
    }
    size_t at = buf.find('\0', offset);
    if (at == std::string_view::npos) {
        return value_err("subsection not found");
    }
    return static_cast<uint64_t>(at);
}

AcsResult<std::vector<std::string>> read_names(std::string_view chunk) {
    std::vector<std::string> out;
    if (chunk.size() < 4) {
        return out;
    }
    int64_t count = ACS_TRY(u32_at(chunk, 0));
    std::vector<uint64_t> offsets = ACS_TRY(offset_table(chunk, 4, count));
    for (uint64_t off : offsets) {
        out.push_back(ACS_TRY(cstr_at(chunk, off)));
    }
    return out;
}

AcsResult<std::vector<std::string>> read_strtable(std::string_view chunk, bool scrambled) {
    std::vector<std::string> out;
    if (chunk.size() < 12) {
        return out;
    }
    int64_t count = ACS_TRY(u32_at(chunk, 4));
    std::vector<uint64_t> offsets = ACS_TRY(offset_table(chunk, 12, count));
    for (uint64_t off : offsets) {
        std::string bytes;
        for (uint64_t k = 0; off < chunk.size() && off + k < chunk.size(); ++k) {
            uint8_t b = byte_at(chunk, off + k);
            if (scrambled) {
                // STRE strings are stored XOR-ed with a key of their offset
                // and position; an encoded zero (the key byte) ends them.
                uint8_t key = static_cast<uint8_t>((207 * off + k / 2) % 256);
                if (b == key) {
                    break;
                }
                b = static_cast<uint8_t>(b ^ key);
            } else if (b == 0) {
                break;
            }
            bytes.push_back(static_cast<char>(b));
        }
        out.push_back(conv::py::latin1(bytes));
    }
    return out;
}

AcsResult<Module> read_module(std::string name, std::string lump) {
    if (lump.size() < 8 || lump.compare(0, 3, "ACS") != 0) {
        return value_err(name + ": not ACS");
    }
    Module m;
    m.name = std::move(name);
    m.code = std::move(lump);
    std::string_view code = m.code;
    uint64_t d = static_cast<uint64_t>(ACS_TRY(u32_at(code, 4)));
    char fourth = code[3];
    if (fourth == 'e') {
        m.format = "little";
        ACS_TRY(read_chunks(m, d));
    } else if (fourth != '\0') {
        m.format = "enhanced";
        ACS_TRY(read_chunks(m, d));
    } else if (d >= 8 && d <= code.size() &&
               (code.substr(d - 4, 4) == "ACSE" || code.substr(d - 4, 4) == "ACSe")) {
        // A chunked module behind a Hexen header, for engines that only know
        // the old form: the real chunk list offset sits 8 bytes before.
        m.format = code[d - 1] == 'e' ? "little" : "enhanced";
        uint64_t c = static_cast<uint64_t>(ACS_TRY(u32_at(code, d - 8)));
        ACS_TRY(read_chunks(m, c));
    } else {
        m.format = "old";
        ACS_TRY(read_old(m, d));
    }
    return m;
}

} // namespace conv::acs
