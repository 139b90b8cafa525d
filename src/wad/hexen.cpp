// The Hexen-to-UDMF text rewrite: every record of a Hexen-format map as one
// line of UDMF text, so that Hexen and UDMF maps share one parser and one
// lowering.
#include "wad.h"

#include "conv/py.h"

namespace wad {

namespace {

using conv::py::itos;

uint8_t byte_at(std::string_view b, size_t at) {
    return static_cast<unsigned char>(b[at]);
}

// Cuts only the NULs at the end; one with other bytes after it stays.
std::string_view cut_nuls(std::string_view s) {
    while (!s.empty() && s.back() == '\0') {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

// A field holding A"B and five NULs becomes A\"B, ready to stand between quotes.
std::string map_text_name(std::string_view field) {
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

namespace {

void name_item(std::string& out, const char* key, std::string_view field) {
    out += key;
    out += " = \"";
    out += map_text_name(field);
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
    // Writes straight into the caller's string. The only state kept is whether an item has come
    // before, so sep() must run before each item and no space is left after the last.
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

// args_at is where the five argument bytes start: 7 in a linedef record, 15 in a thing record. An
// argument of 0 is left out, as that is its default in UDMF.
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
    static const char* const ACTIVATION[8] = {"playercross", "playeruse",    "monstercross", "impact",
                                              "playerpush",  "missilecross", "playeruse",    "playercross"};
    unsigned flags = le_u16(r, 4);
    int64_t special = byte_at(r, 6);
    int64_t front = le_u16(r, 12), back = le_u16(r, 14);
    out += "linedef { ";
    Items it{out};
    it.num("v1", le_u16(r, 0));
    it.num("v2", le_u16(r, 2));
    // 65535 marks a side that is absent. The numbers are read unsigned, so sidedefs above 32767 do
    // not turn negative.
    if (front != 65535) {
        it.num("sidefront", front);
    }
    if (back != 65535) {
        it.num("sideback", back);
    }
    // Bits that are not in the table write nothing here; bits 10 to 12 are read further down.
    for (const auto& [bit, key] : FLAGS) {
        if (flags & bit) {
            it.flag(key);
        }
    }
    // Special 121 becomes an id and writes no special, activation or arguments. Byte 7 is the low
    // part and byte 11 the high part: 5 and 1 give 5 + 256 = 261.
    if (special == 121) {
        it.num("id", byte_at(r, 7) + 256 * byte_at(r, 11));
    } else if (special != 0) {
        // Bits 10 to 12 form one number from 0 to 7, not three flags, and the mask keeps it inside
        // the array. Flags 0x0404 give index 1, playeruse, besides twosided from the table. A line
        // without a special gets no activation.
        it.flag(ACTIVATION[(flags >> 10) & 7]);
        special_items(it, special, r, 7);
    }
    out += " }";
}

// Texture names are written even when empty. The offsets are signed, but the sector is read
// unsigned so that numbers above 32767 survive.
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
    // The two 8-byte names fill bytes 4 to 19, so the light level starts at 20. Special and id
    // follow only when nonzero, 0 being their default.
    it.num("lightlevel", le_i16(r, 20));
    if (le_i16(r, 22) != 0) {
        it.num("special", le_i16(r, 22));
    }
    if (le_i16(r, 24) != 0) {
        it.num("id", le_i16(r, 24));
    }
    out += " }";
}

void thing_line(std::string& out, std::string_view r) {
    // One bit may stand for two keys: 0x0001 sets skill1 and skill2, 0x0004 sets skill4 and
    // skill5. Flags 0x0705 therefore give those four along with single, coop and dm, but not
    // skill3.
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
    // The id is the first field of the record and is read unsigned, unlike the coordinates after
    // it.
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

// Records are written in lump order with none left out, because linedefs name vertices and
// sidedefs, and sidedefs name sectors, by position. Dropping one would shift all later numbers.
std::string hexen_text(const LumpMap& lumps) {
    std::string out = "namespace = \"zdoom\";";
    auto each = [&](const char* lump, size_t size, auto&& line) {
        const std::string_view* data = lumps.find(lump);
        // A missing lump writes no lines and is not an error here.
        if (!data) {
            return;
        }
        // Only whole records count: 40 bytes of LINEDEFS give two lines and the last 8 bytes are
        // ignored. Each writer thus gets exactly size bytes, which keeps its fixed offsets in
        // range.
        for (size_t at = 0; at + size <= data->size(); at += size) {
            out += '\n';
            line(out, data->substr(at, size));
        }
    };
    each("VERTEXES", 4, [](std::string& o, std::string_view r) {
        // The bytes 40 00 E0 FF give "vertex { x = 64; y = -32; }".
        o += "vertex { x = " + itos(le_i16(r, 0)) + "; y = " + itos(le_i16(r, 2)) + "; }";
    });
    each("LINEDEFS", 16, linedef_line);
    each("SIDEDEFS", 30, sidedef_line);
    each("SECTORS", 26, sector_line);
    each("THINGS", 20, thing_line);
    return out;
}

} // namespace wad
