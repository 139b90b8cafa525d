// Text dump of loaded maps for tests and the dump_map tool: per map its name,
// kind, kept lumps and table sizes, and a checksum of the whole model, so two
// loads can be compared byte for byte.
#pragma once

#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

#include "conv/main.h"
#include "conv/py.h"

namespace testdump {

using conv::py::itos;
using conv::py::repr;

// The comma after each value keeps neighbours apart: 1 and 23 give "1,23,", while 12 and 3 give
// "12,3,". A plain int argument would not compile, because its conversions to int64_t, double and
// bool rank equally, so integer fields must arrive as int64_t.
inline void put(std::string& o, int64_t v) {
    o += itos(v) + ",";
}
inline void put(std::string& o, double v) {
    o += repr(v) + ",";
}
inline void put(std::string& o, bool v) {
    o += v ? "T," : "F,";
}
// Text must arrive as a std::string: a bare literal would take the bool overload, since a pointer
// converts to bool without a class constructor. Quotes inside the text are not escaped here, so
// the dump is for comparing, not for reading back.
inline void put(std::string& o, const std::string& v) {
    o += "\"" + conv::py::latin1(v) + "\",";
}
// A script is either a number or a name. The prefix keeps the two apart in the checksum: script 5
// gives "5,", and a script named 5 has "name:" before its quoted text.
inline void put(std::string& o, const doommap::Script& s) {
    if (s.index() == 0) {
        put(o, std::get<0>(s));
    } else {
        o += "name:";
        put(o, std::get<1>(s));
    }
}
// The brackets mark where a list ends among the fields of a record, and an empty list still shows
// as []. The put overloads have to stand above this template, because for plain number types no
// later declaration is found.
template <class T> void put_list(std::string& o, const T& xs) {
    o += "[";
    for (const auto& x : xs) {
        put(o, x);
    }
    o += "]";
}

// Every table of the model as text, one record a line.
inline std::string model_text(const doommap::DoomMap& m) {
    // The checksum covers the tags, the order and the fields written here, so changing any of them
    // gives new checksums even for an unchanged map. Results are comparable only between runs that
    // share this layout.
    std::string o;
    for (const auto& v : m.vertices) {
        o += "v ";
        put(o, v.x);
        put(o, v.y);
        o += "\n";
    }
    for (const auto& l : m.lines) {
        o += "l ";
        put(o, l.v1);
        put(o, l.v2);
        put(o, l.flags);
        put(o, l.special);
        put(o, l.tag);
        put(o, l.front);
        put(o, l.back);
        o += "\n";
    }
    for (const auto& s : m.sides) {
        o += "s ";
        put(o, conv::py::name(s.upper));
        put(o, conv::py::name(s.lower));
        put(o, conv::py::name(s.middle));
        put(o, s.x_offset);
        put(o, s.y_offset);
        put(o, s.sector);
        o += "\n";
    }
    for (const auto& s : m.sectors) {
        o += "S ";
        put(o, conv::py::name(s.floor_tex));
        put(o, conv::py::name(s.ceil_tex));
        put(o, s.floor_h);
        put(o, s.ceil_h);
        put(o, s.light);
        put(o, s.special);
        put(o, s.tag);
        o += "\n";
    }
    for (const auto& t : m.things) {
        o += "t ";
        put(o, t.x);
        put(o, t.y);
        put(o, t.angle);
        put(o, t.type);
        put(o, t.flags);
        o += "\n";
    }
    for (const auto& s : m.slope_lines) {
        o += "slope ";
        put(o, s.line);
        put(o, s.floor_mode);
        put(o, s.ceil_mode);
        o += "\n";
    }
    // Written even when the list is empty, unlike the tables looped over above, which leave no
    // line when they have no records.
    o += "floor3d ";
    put_list(o, m.floor3d_sectors);
    o += "\n";
    for (const auto& p : m.polys) {
        o += "poly ";
        put(o, p.number);
        put(o, p.texture);
        put(o, p.anchor.x);
        put(o, p.anchor.y);
        put(o, p.spot.x);
        put(o, p.spot.y);
        put(o, p.mirror);
        put(o, p.crush);
        put(o, p.hurt);
        // Points and segments follow each other without counts or brackets: two values for a
        // point, six for a segment.
        for (const auto& q : p.points) {
            put(o, q.x);
            put(o, q.y);
        }
        for (const auto& g : p.segments) {
            put(o, g.x1);
            put(o, g.y1);
            put(o, g.x2);
            put(o, g.y2);
            put(o, g.side);
            put(o, g.flags);
        }
        o += "\n";
    }
    for (const auto& p : m.po_lines) {
        o += "po ";
        put(o, p.line);
        put(o, p.number);
        put(o, p.activation);
        put(o, p.special);
        put_list(o, p.args);
        o += "\n";
    }
    for (const auto& a : m.acs_lines) {
        o += "acs ";
        put(o, a.line);
        put(o, a.script);
        put_list(o, a.args);
        put(o, a.activation);
        put(o, a.always);
        put(o, a.lock.value_or("-"));
        o += "\n";
    }
    // Ids come out in the container's iteration order, so two loads compare equal only if that
    // order is the same.
    for (const auto& [id, s] : m.tid_spots) {
        o += "spot ";
        put(o, id);
        put(o, s.x);
        put(o, s.y);
        put(o, s.height);
        put(o, s.angle);
        put(o, s.pitch);
        o += "\n";
    }
    for (const auto& [id, a] : m.tid_args) {
        o += "targs ";
        put(o, id);
        put(o, a.type);
        put_list(o, a.args);
        o += "\n";
    }
    for (const auto& a : m.acs_things) {
        o += "acst ";
        put(o, a.x);
        put(o, a.y);
        put(o, a.script);
        put_list(o, a.args);
        put(o, a.tid);
        put(o, a.type);
        o += "\n";
    }
    for (const auto& [i, id] : m.thing_tids) {
        o += "tid ";
        put(o, i);
        put(o, id);
        o += "\n";
    }
    for (const auto& k : m.kept_lines) {
        o += "kept ";
        put(o, k.line);
        put(o, k.special);
        put_list(o, k.args);
        put(o, k.activation);
        o += "\n";
    }
    o += "useback ";
    put_list(o, m.useback_lines);
    o += "\n";
    for (const auto& k : m.mid_lines) {
        o += "mid ";
        put(o, k.line);
        put(o, k.wrap);
        put(o, k.alpha);
        o += "\n";
    }
    for (const auto& a : m.side_aligns) {
        o += "sa ";
        put(o, a.top_x);
        put(o, a.top_y);
        put(o, a.mid_x);
        put(o, a.mid_y);
        put(o, a.bottom_x);
        put(o, a.bottom_y);
        put(o, a.top_scale_x);
        put(o, a.top_scale_y);
        put(o, a.mid_scale_x);
        put(o, a.mid_scale_y);
        put(o, a.bottom_scale_x);
        put(o, a.bottom_scale_y);
        o += "\n";
    }
    // Looping over two addresses writes both members of the pair with the same five fields, first
    // member first, without copying them.
    for (const auto& [f, c] : m.flat_aligns) {
        o += "fa ";
        for (const auto* a : {&f, &c}) {
            put(o, a->xpan);
            put(o, a->ypan);
            put(o, a->xscale);
            put(o, a->yscale);
            put(o, a->rotation);
        }
        o += "\n";
    }
    return o;
}

inline std::string crc_hex(const std::string& s) {
    uLong c = crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
    static const char* HEX = "0123456789abcdef";
    std::string out(8, '0');
    // Digits are filled in from the right because the lowest four bits are taken first. The fixed
    // width keeps leading zeros: 0x1a2 becomes 000001a2.
    for (int k = 7; k >= 0; --k) {
        out[static_cast<size_t>(k)] = HEX[c & 15];
        c >>= 4;
    }
    return out;
}

// One block of lines per map.
inline std::string dump(const std::vector<std::pair<std::string, conv::main::M>>& maps) {
    std::string o;
    for (const auto& [name, m] : maps) {
        const auto& d = m.map;
        o += name + " " + (m.udmf ? "udmf" : "doom") + "\n  lumps";
        // Lumps appear in list order with their sizes. The model checksum does not cover them, so
        // a reordered or resized lump shows up here.
        for (const auto& [ln, lb] : m.lumps.list) {
            o += " " + ln + ":" + itos(static_cast<int64_t>(lb.size()));
        }
        // These counts help to find the table that differs when checksums do. Slope lines, floor3d
        // sectors, tid spots and arguments, useback lines and the alignments have no count here
        // and show only through the checksum; model_text gives their records.
        o += "\n  vertices " + itos(d.vertices.size()) + " lines " + itos(d.lines.size()) + " sides " +
             itos(d.sides.size()) + " sectors " + itos(d.sectors.size()) + " things " +
             itos(d.things.size()) + " polys " + itos(d.polys.size()) + " po_lines " +
             itos(d.po_lines.size()) + " acs_lines " + itos(d.acs_lines.size()) + " acs_things " +
             itos(d.acs_things.size()) + " tids " + itos(d.thing_tids.size()) + " kept " +
             itos(d.kept_lines.size()) + " mid " + itos(d.mid_lines.size()) + "\n  model " +
             crc_hex(model_text(d)) + "\n";
    }
    return o;
}

} // namespace testdump
