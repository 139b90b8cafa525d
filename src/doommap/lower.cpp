// UDMF lowering: the blocks of one parsed map text become the Doom map model,
// with line specials translated to Doom line types, teleport destinations
// tagged, back-sector tags for tagless specials, translucency and
// polyobjects.
#include "doommap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "conv/py.h"

namespace doommap {

// Undoes the shift that side_field applies: model side 65536 gives back 65535, the number written
// in the map text. NO_SIDE and smaller numbers pass through, and so does the largest int64, which
// side_field leaves alone.
int64_t side_in_file(int64_t side) {
    return side > NO_SIDE && side != std::numeric_limits<int64_t>::max() ? side - 1 : side;
}

// Decides whether line and sector specials are already Doom numbers and can be copied. The
// comparison ignores ASCII case, so "Doom" matches; a namespace outside the list, such as "zdoom",
// or an empty one goes through translation.
bool doom_numbering(std::string_view ns) {
    std::string n = conv::py::lower_ascii(ns);
    return n == "doom" || n == "heretic" || n == "strife" || n == "zdoomtranslated";
}

namespace {

using udmf::Keys;

// First new sector tag; also kept above every tag the map itself uses.
constexpr int64_t FIRST_NEW_TAG = 30000;

// Doom types that act on the sector behind the line (or on no sector), so a
// missing tag is not filled from the back sector.
bool own_sector_type(int64_t t) {
    // back_sector_tags leaves lines of these types at tag 0. A type that is not listed here can
    // take over the tag of its back sector, and may cause a new tag to be given to that sector.
    switch (t) {
    case 1:
    case 11:
    case 26:
    case 27:
    case 28:
    case 31:
    case 32:
    case 33:
    case 34:
    case 39:
    case 51:
    case 52:
    case 97:
    case 117:
    case 118:
    case 124:
    case 174:
    case 195:
    case 197:
    case 198:
        return true;
    default:
        return false;
    }
}

// Sector types that only change the light. These can share a number with damage bits, because Boom
// reads the low five bits of such a number as a light type.
bool light_effect(int64_t c) {
    return c == 1 || c == 2 || c == 3 || c == 8 || c == 12 || c == 13 || c == 17;
}

int64_t low_special(int64_t s) {
    // ZDoom places the Doom sector types 64 higher, so 65 gives 1 and 81 gives 17. Small numbers
    // such as 1 are not Doom types in this numbering and fall through to 0.
    if (s >= 65 && s <= 81) {
        return s - 64;
    }
    // These types have no 64-offset twin and are folded onto a Doom type with a similar effect.
    // Anything unknown becomes 0, a plain sector.
    switch (s) {
    case 82:
    case 84:
    case 85:
        return 7;
    case 83:
    case 105:
        return 5;
    case 104:
        return 4;
    case 115:
    case 116:
        return 16;
    default:
        return 0;
    }
}

// UDMF (ZDoom) sector special -> Doom/Boom numbering; bits 8-9 are damage.
int64_t sector_special(int64_t s) {
    if (s < 256) {
        return low_special(s);
    }
    // The low byte is the type and the bits above it are modifiers. 321 is 256 + 65, so low is 1,
    // d is 1 and the result is 33.
    int64_t low = low_special(s & 255);
    int64_t d = (s >> 8) & 3;
    if (d == 0) {
        return low;
    }
    // d is 1 to 3 here, and times 32 it lands in Boom's damage bits. A low type that is no light
    // effect would be misread next to those bits, so it is dropped: 594 is 512 + 82, low is 7, d
    // is 2 and the result is 64.
    return (d * 32) | (light_effect(low) ? low : 0);
}

int64_t with_damage(int64_t c, int64_t a) {
    // A type that already hurts the player keeps its own damage, as does any number with Boom
    // damage bits set (96 is 32 + 64). Amounts below 1 add nothing.
    if (c == 4 || c == 5 || c == 7 || c == 11 || c == 16 || (c >= 32 && (c & 96) != 0) || a < 1) {
        return c;
    }
    // Boom knows three damage levels, so amounts are put in steps: 5 gives 32, 6 gives 64 and 11
    // gives 96. Light type 1 with amount 10 becomes 65.
    int64_t level = a <= 5 ? 32 : a <= 10 ? 64 : 96;
    return light_effect(c) ? (level | c) : level;
}

// Side numbers from 65535 up move one higher (the side table has a copy of
// side 0 there); the largest value stays, as no table can reach it.
int64_t side_field(const udmf::Val* v, int64_t n) {
    // Both a missing key and a negative number mean no side. The pointer has to be tested because
    // callers pass 0 for n when the key is missing, and 0 is a real side.
    if (!v || n < 0) {
        return NO_SIDE;
    }
    // n comes straight from the map text, where 65535 names a real side. 65534 stays as it is and
    // 65535 becomes 65536, matching the table after side_overflow.
    if (n >= NO_SIDE) {
        return n == std::numeric_limits<int64_t>::max() ? n : n + 1;
    }
    return n;
}

// Reduces the key numbers of a locked script line to a colour: 2, 5, 130 and 133 all give blue.
// Zero and numbers not listed give no lock.
std::optional<std::string> lock_of(int64_t v) {
    switch (v) {
    case 1:
    case 4:
    case 129:
    case 132:
        return "red";
    case 2:
    case 5:
    case 130:
    case 133:
        return "blue";
    case 3:
    case 6:
    case 131:
    case 134:
        return "yellow";
    default:
        return std::nullopt;
    }
}

// Guards indexes that come from the map text, which may be negative or far too large. Every table
// lookup by such a number in this file goes through it first.
bool in_table(int64_t i, size_t n) {
    return i >= 0 && static_cast<uint64_t>(i) < n;
}

// A number the geometry takes: NaN would pass every range check and an
// infinite height would leave the level no scale. Fails with "ValueError:
// {what} {index} {key} = {value} is not a finite number".
Result<double> finite_key(const Keys& k, std::string_view key, std::string_view what, size_t index) {
    const double v = TRY(float_key(k, key, 0.0));
    // Text that is no number has already failed in float_key; this catches values that parse well
    // but cannot be placed on a map.
    if (!std::isfinite(v)) {
        return err("ValueError: " + std::string(what) + " " + conv::py::utos(index) + " " + std::string(key) +
                   " = " + conv::py::repr(v) + " is not a finite number");
    }
    return v;
}

// The working state for one map, meant for a single run. Linedefs are only queued while blocks are
// read, because translating a line needs the complete side table. Later passes then patch tags in
// m, so they depend on the order in which run calls them.
struct Lowering {
    explicit Lowering(Synths& s) : synths(s) {}

    // Borrowed from the caller, so the table must outlive this object.
    Synths& synths;
    // Set once at the start of run. When true, special numbers are copied unchanged and the
    // script, teleport, back-sector and polyobject steps are skipped.
    bool doom_nums = false;
    DoomMap m;
    // Raw keys of each linedef in map order. The index here is also the line's index in m.lines.
    std::vector<Keys> linedefs;
    std::vector<PolyThing> poly_things;
    // Positions by thing id, kept unrounded so that the search for a teleport's sector works on
    // the exact point.
    OrdMap<Spot> spots;
    OrdMap<TidArgs> tid_args;
    // Thing index to thing id, for things whose id is set and not zero.
    OrdMap<int64_t> thing_tids;
    // Teleport lines waiting for a sector tag: (line index, thing id).
    std::vector<std::pair<size_t, int64_t>> tele_lines;
    OrderedMap<int64_t, int64_t> tele_tags; // thing id -> new sector tag
    // Sectors already put in m.floor3d_sectors, so that several lines of one control sector list
    // it once.
    std::unordered_set<int64_t> floor3d_seen;
    // Wider than a tag so that one more than the largest int64 can be held and detected instead of
    // overflowing.
    __int128 next_tag = FIRST_NEW_TAG;

    Result<int64_t> new_tag() {
        // The check is made when a tag is asked for. A map that uses the largest int64 as a tag
        // therefore still converts if it needs no new one.
        if (next_tag > std::numeric_limits<int64_t>::max()) {
            return err("ValueError: no sector tag left above the tags this map uses");
        }
        return static_cast<int64_t>(next_tag++);
    }

    Status thing(const Keys& k) {
        int64_t flags = 0;
        // Doom has three skill bits for five skills: 1 and 2 share the first, 4 and 5 share the
        // last.
        if (flag(k, "skill1") || flag(k, "skill2")) {
            flags |= 1;
        }
        if (flag(k, "skill3")) {
            flags |= 2;
        }
        if (flag(k, "skill4") || flag(k, "skill5")) {
            flags |= 4;
        }
        if (flag(k, "ambush")) {
            flags |= 8;
        }
        // The mode bits are inverted: UDMF says where a thing appears, Doom says where it does
        // not. A thing with only skill3 and single set gets 2 + 32 + 64 = 98.
        if (!flag(k, "single")) {
            flags |= 16;
        }
        if (!flag(k, "dm")) {
            flags |= 32;
        }
        if (!flag(k, "coop")) {
            flags |= 64;
        }
        int64_t angle = TRY(int_key(k, "angle", 0));
        int64_t type = TRY(int_key(k, "type", 0));
        // Taken before the push, so it is the number this thing will have. It serves the error
        // texts and thing_tids.
        const size_t index = m.things.size();
        // For these types the angle key holds the polyobject number. The raw value is passed on,
        // so number 400 stays 400 although the map thing's own angle becomes 40.
        if (type >= 9300 && type <= 9303) {
            // Polyobject anchors and spots move lines.
            poly_things.push_back(
                {type, angle, TRY(finite_key(k, "x", "thing", index)), TRY(finite_key(k, "y", "thing", index))});
        }
        Thing t;
        t.x = conv::py::round_i64(TRY(float_key(k, "x", 0.0)));
        t.y = conv::py::round_i64(TRY(float_key(k, "y", 0.0)));
        // Brings the angle into 0 to 359 for negative input too: -90 becomes 270.
        t.angle = conv::py::floormod(angle, 360);
        // Both ZDoom variants of the teleport destination become 14, Doom's own destination type.
        t.type = type == 9043 || type == 9044 ? 14 : type;
        t.flags = flags;
        m.things.push_back(t);
        // An id of 0 counts as no id, so such a thing cannot be found as a teleport destination.
        if (flag(k, "id")) {
            int64_t id = TRY(int_key(k, "id", 0));
            thing_tids.insert(static_cast<int64_t>(index), id);
            Spot s;
            s.x = TRY(float_key(k, "x", 0.0));
            s.y = TRY(float_key(k, "y", 0.0));
            s.height = TRY(float_key(k, "height", 0.0));
            s.angle = TRY(float_key(k, "angle", 0.0));
            s.pitch = TRY(float_key(k, "pitch", 0.0));
            spots.insert(id, s);
            tid_args.insert(id, {type, TRY(args_of(k))});
        }
        int64_t special = TRY(int_key(k, "special", 0));
        // These specials run a script. A thing is recorded only when it names one, by a non-empty
        // string or a nonzero number.
        if (!doom_nums && (special == 80 || special == 84 || special == 226) &&
            (flag(k, "arg0str") || flag(k, "arg0"))) {
            AcsThing a;
            // A script name takes precedence over a number when both are given.
            if (flag(k, "arg0str")) {
                a.script = script_of(*last(k, "arg0str"));
            } else {
                a.script = TRY(int_key(k, "arg0", 0));
            }
            a.x = TRY(float_key(k, "x", 0.0));
            a.y = TRY(float_key(k, "y", 0.0));
            static const char* const ARGS[4] = {"arg1", "arg2", "arg3", "arg4"};
            // For 80 and 226, arg1 is the map number and script arguments begin at arg2, which
            // gives three. Special 84 has no map number, so all four are passed.
            for (size_t i = special == 84 ? 0 : 1; i < 4; ++i) {
                a.args.push_back(TRY(int_key(k, ARGS[i], 0)));
            }
            a.tid = TRY(int_key(k, "id", 0));
            a.type = type;
            m.acs_things.push_back(std::move(a));
        }
        return {};
    }

    Status sector(const Keys& k) {
        // One alignment pair is stored for each sector, so flat_aligns and m.sectors share their
        // indexes. A failed read ends the whole conversion and cannot leave them out of step.
        align::FlatAlign floor = TRY(flat_align(k, "floor"));
        align::FlatAlign ceil = TRY(flat_align(k, "ceiling"));
        m.flat_aligns.emplace_back(floor, ceil);
        Sector s;
        const size_t index = m.sectors.size();
        s.floor_h = conv::py::round_i64(TRY(finite_key(k, "heightfloor", "sector", index)));
        s.ceil_h = conv::py::round_i64(TRY(finite_key(k, "heightceiling", "sector", index)));
        s.floor_tex = TRY(name_of(last(k, "texturefloor")));
        s.ceil_tex = TRY(name_of(last(k, "textureceiling")));
        s.light = TRY(int_key(k, "lightlevel", 160));
        int64_t special = TRY(int_key(k, "special", 0));
        if (doom_nums) {
            s.special = special;
        } else {
            // An unreadable damage amount counts as none.
            auto damage = int_key(k, "damageamount", 0);
            // The special is translated before the damage is added, since with_damage expects Doom
            // numbers. Special 65 with an amount of 7 becomes 1, then 65, which now means light
            // type 1 plus damage level 64.
            s.special = with_damage(sector_special(special), damage ? *damage : 0);
        }
        s.tag = TRY(int_key(k, "id", 0));
        m.sectors.push_back(std::move(s));
        return {};
    }

    Status sidedef(const Keys& k) {
        double ox = TRY(float_key(k, "offsetx", 0.0));
        double oy = TRY(float_key(k, "offsety", 0.0));
        // Rows are top, middle and bottom; columns are x offset, y offset, x scale and y scale.
        double part[3][4];
        const char* const PARTS[3] = {"_top", "_mid", "_bottom"};
        for (size_t p = 0; p < 3; ++p) {
            std::string sfx = PARTS[p];
            part[p][0] = TRY(float_key(k, "offsetx" + sfx, 0.0));
            part[p][1] = TRY(float_key(k, "offsety" + sfx, 0.0));
            part[p][2] = TRY(float_key(k, "scalex" + sfx, 1.0));
            part[p][3] = TRY(float_key(k, "scaley" + sfx, 1.0));
        }
        align::SideAlign a;
        // The offset of the whole side and that of the part add up: offsetx 8 with offsetx_mid 4
        // gives mid_x 12. Scales exist per part only and are taken as they are.
        a.top_x = ox + part[0][0];
        a.top_y = oy + part[0][1];
        a.mid_x = ox + part[1][0];
        a.mid_y = oy + part[1][1];
        a.bottom_x = ox + part[2][0];
        a.bottom_y = oy + part[2][1];
        a.top_scale_x = part[0][2];
        a.top_scale_y = part[0][3];
        a.mid_scale_x = part[1][2];
        a.mid_scale_y = part[1][3];
        a.bottom_scale_x = part[2][2];
        a.bottom_scale_y = part[2][3];
        m.side_aligns.push_back(a);
        Side s;
        // The side itself keeps only the whole-side offsets, as integers. NaN or an infinite
        // offset gets through the float reads above but fails here, because int_of refuses it.
        s.x_offset = TRY(int_key(k, "offsetx", 0));
        s.y_offset = TRY(int_key(k, "offsety", 0));
        s.upper = TRY(name_of(last(k, "texturetop")));
        s.lower = TRY(name_of(last(k, "texturebottom")));
        s.middle = TRY(name_of(last(k, "texturemiddle")));
        s.sector = TRY(int_key(k, "sector", 0));
        m.sides.push_back(std::move(s));
        return {};
    }

    // Items are numbered per type in the order of their blocks, which is how the map text refers
    // to them. Blocks of other types are ignored.
    Status blocks(std::vector<udmf::Block>& blocks) {
        for (udmf::Block& b : blocks) {
            if (b.type == "thing") {
                TRY_OK(thing(b.keys));
            } else if (b.type == "vertex") {
                const size_t index = m.vertices.size();
                m.vertices.push_back({TRY(finite_key(b.keys, "x", "vertex", index)),
                                      TRY(finite_key(b.keys, "y", "vertex", index))});
            } else if (b.type == "sector") {
                TRY_OK(sector(b.keys));
            } else if (b.type == "sidedef") {
                TRY_OK(sidedef(b.keys));
            } else if (b.type == "linedef") {
                // The keys are moved, not copied, as the blocks are not read again. Translation
                // waits because sidedefs may come after the lines that name them.
                linedefs.push_back(std::move(b.keys));
            }
        }
        return {};
    }

    // No real side may carry the number 65535, the "no side" marker.
    void side_overflow() {
        // With 65535 sides the highest number is 65534 and nothing clashes. One more side would
        // take number 65535.
        if (m.sides.size() < 65536) {
            return;
        }
        Side first = m.sides[0];
        // The side that was 65535 becomes 65536 and all later ones follow, the same shift
        // side_field makes in the line references. The copy at 65535 only fills the gap.
        m.sides.insert(m.sides.begin() + 65535, first);
        align::SideAlign a = m.side_aligns[0];
        // The alignment table gets its filler at the same place, or every later side would be
        // paired with its neighbour's alignment.
        m.side_aligns.insert(m.side_aligns.begin() + 65535, a);
    }

    Status line(size_t index, const Keys& k) {
        const int64_t li = static_cast<int64_t>(index);
        Line l;
        static const std::pair<const char*, int64_t> FLAGS[] = {
            {"blocking", 1},       {"blockmonsters", 2}, {"twosided", 4},    {"dontpegtop", 8},
            {"dontpegbottom", 16}, {"secret", 32},       {"blocksound", 64}, {"dontdraw", 128},
        };
        // The values are Doom's line flag bits, so a line that is blocking and two-sided gets 1 +
        // 4 = 5.
        for (const auto& [key, bit] : FLAGS) {
            if (flag(k, key)) {
                l.flags |= bit;
            }
        }
        const udmf::Val* fv = last(k, "sidefront");
        const udmf::Val* bv = last(k, "sideback");
        // The 0 stands in for a missing key and is never used as a side, because side_field looks
        // at the pointer first.
        l.front = side_field(fv, fv ? TRY(int_of(*fv)) : 0);
        l.back = side_field(bv, bv ? TRY(int_of(*bv)) : 0);
        const int64_t special = TRY(int_key(k, "special", 0));
        const bool repeat = flag(k, "repeatspecial");
        const bool use = used(k);
        const bool pcross = flag(k, "playercross");
        if (doom_nums) {
            // In Doom numbering the id key is the sector tag the line acts on, so it is copied
            // directly.
            l.special = special;
            l.tag = TRY(int_key(k, "id", 0));
        } else if (special != 0) {
            // Must follow the reading of the sides, as special 160 looks up the front sector
            // through l.front.
            TRY_OK(hexen_special(li, k, special, repeat, use, pcross, l));
        }
        l.v1 = TRY(int_key(k, "v1", 0));
        l.v2 = TRY(int_key(k, "v2", 0));
        // Exactly one line is pushed for each linedef, even one without a special. The line
        // indexes saved in the other lists rely on this.
        m.lines.push_back(l);
        return {};
    }

    // Does two jobs: it records lines whose action needs more than a Doom line type, then picks
    // the type and tag. One line can do both, so the recording steps do not return early.
    Status hexen_special(int64_t li, const Keys& k, int64_t special, bool repeat, bool use, bool pcross,
                         Line& l) {
        // A line that only monsters can cross is not active here, so its script, polyobject or
        // kept action is not recorded.
        const bool active = use || pcross;
        if ((special == 80 || special == 83 || special == 84 || special == 226) && active) {
            Args args = TRY(args_of(k));
            AcsLine a;
            a.line = li;
            // Skips the script number and, except for 84, the map number in arg1. 84 leaves four
            // arguments and the others three.
            a.args.assign(args.begin() + (special == 84 ? 1 : 2), args.end());
            a.activation = activation(k);
            if (flag(k, "arg0str")) {
                a.script = script_of(*last(k, "arg0str"));
            } else {
                a.script = args[0];
            }
            a.always = special == 226;
            if (special == 83) {
                // Only the locked variant has a key number, in arg4: 5 gives blue.
                a.lock = lock_of(args[4]);
            }
            m.acs_lines.push_back(std::move(a));
        }
        // Only actions that move polyobjects count. Specials 1 and 5, which define their shape,
        // are left to polyobjects().
        bool po = special == 2 || special == 3 || special == 4 || special == 6 || special == 7 ||
                  special == 8 || special == 59 || (special >= 86 && special <= 93);
        if (po && active) {
            PoLine p;
            p.line = li;
            p.number = TRY(int_key(k, "arg0", 0));
            p.activation = activation(k);
            p.special = special;
            p.args = TRY(args_of(k));
            m.po_lines.push_back(std::move(p));
        }
        // The control sector of a 3D floor is the one on the line's front side. A side number
        // outside the table is recorded as sector -1.
        if (special == 160 && l.front != NO_SIDE) {
            int64_t sec =
                in_table(l.front, m.sides.size()) ? m.sides[static_cast<size_t>(l.front)].sector : -1;
            if (floor3d_seen.insert(sec).second) {
                m.floor3d_sectors.push_back(sec);
            }
        }
        // Slopes are set up when the map loads, so no activation is asked for.
        if (special == 181) {
            m.slope_lines.push_back({li, TRY(int_key(k, "arg0", 0)), TRY(int_key(k, "arg1", 0))});
        }
        // Translation.
        Args args = TRY(args_of(k));
        // Crossing by monsters counts for the translation, unlike in the activity test above,
        // since Doom has line types for monsters alone.
        const bool cross = pcross || flag(k, "monstercross");
        Special s = doom_special(special, args, use, cross, repeat, synths);
        static const int64_t KEPT[] = {76, 81, 82, 119, 125, 130, 131, 132, 133, 176, 177, 237};
        // These specials are saved with their raw arguments when kind is 2, meaning no Doom type
        // was found, and a player can trigger them.
        if (s.kind == 2 && active && std::find(std::begin(KEPT), std::end(KEPT), special) != std::end(KEPT)) {
            m.kept_lines.push_back({li, special, args, activation(k)});
        }
        if ((special == 70 || special == 71) && flag(k, "monstercross") && !pcross && !use) {
            if (s.kind == 2) {
                s = Special{0, 2, 0};
            } else {
                // A teleport that only monsters trigger takes Doom's monster-only types: 125 works
                // once, 126 repeats. Only the type changes, so the kind and the target stay as
                // translated.
                s.type = repeat ? 126 : 125;
            }
        }
        if (s.kind == 2) {
            l.special = 0;
            l.tag = 0;
        } else if (s.kind == 1) {
            // The sector tag is given once every tag of the map is known.
            l.special = s.type;
            l.tag = 0;
            // For kind 1, s.tag holds the thing id of the destination, not a sector tag.
            // teleport_tags turns it into one.
            tele_lines.emplace_back(static_cast<size_t>(li), s.tag);
        } else {
            l.special = s.type;
            l.tag = s.tag;
        }
        return {};
    }

    // New tags start above every sector and line tag of the map, so a fixed
    // first value cannot collide with the map's own tags.
    Status teleport_tags() {
        // Starting one below the first new tag makes 30000 the lowest result. If the map's highest
        // tag is 40000, new tags start at 40001.
        __int128 top = FIRST_NEW_TAG - 1;
        for (const Sector& s : m.sectors) {
            top = std::max<__int128>(top, s.tag);
        }
        for (const Line& l : m.lines) {
            top = std::max<__int128>(top, l.tag);
        }
        // back_sector_tags later draws from the same counter, so its tags cannot meet the ones
        // given out here.
        next_tag = top + 1;
        for (const auto& [line, tid] : tele_lines) {
            const int64_t* have = tele_tags.find(tid);
            // Lines to the same thing id share one tag: destinations 7, 7 and 9 get 30000, 30000
            // and 30001.
            int64_t tag = have ? *have : TRY(new_tag());
            if (!have) {
                tele_tags.set(tid, tag);
            }
            m.lines[line].tag = tag;
        }
        return {};
    }

    // The line whose side faces the spot along a ray toward +x; the side
    // number, or nullopt.
    std::optional<int64_t> side_toward(double x, double y) const {
        std::optional<size_t> best;
        double best_d = 0;
        for (size_t k = 0; k < m.lines.size(); ++k) {
            const Line& l = m.lines[k];
            // Lines naming vertices outside the table cannot be crossed.
            if (!in_table(l.v1, m.vertices.size()) || !in_table(l.v2, m.vertices.size())) {
                continue;
            }
            const Vertex& a = m.vertices[static_cast<size_t>(l.v1)];
            const Vertex& b = m.vertices[static_cast<size_t>(l.v2)];
            // One end of each line is included and the other is not, so a ray through a vertex
            // joining two rising lines meets just one of them. Horizontal lines fail both tests,
            // which also keeps the division below from dividing by zero.
            if (!((a.y <= y && y < b.y) || (b.y <= y && y < a.y))) {
                continue;
            }
            // The x where the line reaches height y. From (0,0) to (10,20) with y = 5 this is 2.5.
            double xi = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
            if (xi < x) {
                continue;
            }
            double d = xi - x;
            // The nearest crossing bounds the area the spot is in. On equal distance the lower
            // line number stays.
            if (!best || d < best_d) {
                best = k;
                best_d = d;
            }
        }
        if (!best) {
            return std::nullopt;
        }
        const Line& l = m.lines[*best];
        const Vertex& a = m.vertices[static_cast<size_t>(l.v1)];
        const Vertex& b = m.vertices[static_cast<size_t>(l.v2)];
        // A Doom line has its front on the right, looking from v1 to v2. For a line from (10,0) to
        // (10,10) and the spot (0,5), -100 <= 0 holds, so the spot is on the back. A spot exactly
        // on the line counts as back too.
        bool back = (x - a.x) * (b.y - a.y) <= (y - a.y) * (b.x - a.x);
        return back ? l.back : l.front;
    }

    // Each teleport's destination sector takes its new tag. A sector that
    // already has a tag keeps it (lines and scripts may act on it), and the
    // teleport lines take that tag instead.
    void teleport_destinations() {
        for (int64_t tid : tele_tags.keys) {
            const int64_t fresh = tele_tags.at(tid);
            const Spot* spot = spots.find(tid);
            // Without a matching thing the lines keep their new tag, which then belongs to no
            // sector. The same goes for spots with no usable side or sector.
            if (!spot) {
                continue;
            }
            auto side = side_toward(spot->x, spot->y);
            if (!side || *side == NO_SIDE || !in_table(*side, m.sides.size())) {
                continue;
            }
            int64_t sec = m.sides[static_cast<size_t>(*side)].sector;
            if (!in_table(sec, m.sectors.size())) {
                continue;
            }
            Sector& s = m.sectors[static_cast<size_t>(sec)];
            // When two destinations lie in one sector, the first gives it a tag and the second
            // finds that tag. With ids 7 and 9, the lines of 9 switch from 30001 to 30000.
            if (s.tag == 0) {
                s.tag = fresh;
                continue;
            }
            for (const auto& [line, t] : tele_lines) {
                if (t == tid) {
                    m.lines[line].tag = s.tag;
                }
            }
            tele_tags.set(tid, s.tag);
        }
    }

    // Specials with tag 0 act on the sector behind the line.
    Status back_sector_tags() {
        // Number of sectors per tag, needed to tell whether a tag points at one sector alone.
        std::unordered_map<int64_t, int64_t> count;
        for (const Sector& s : m.sectors) {
            ++count[s.tag];
        }
        for (Line& l : m.lines) {
            // Teleport lines must have their tags by now. Still at 0, they would pass this test
            // and be given the tag of their back sector.
            if (l.tag != 0 || l.special == 0 || l.back == NO_SIDE || !in_table(l.back, m.sides.size()) ||
                own_sector_type(l.special)) {
                continue;
            }
            int64_t sec = m.sides[static_cast<size_t>(l.back)].sector;
            if (!in_table(sec, m.sectors.size())) {
                continue;
            }
            Sector& s = m.sectors[static_cast<size_t>(sec)];
            if (s.tag == 0) {
                s.tag = TRY(new_tag());
                // Counts the new tag at once, so that the next line with the same back sector
                // finds it and reuses it.
                count[s.tag] = 1;
                l.tag = s.tag;
            } else if (count[s.tag] < 2) {
                // Reached only when no other sector has this tag. With a shared tag the line would
                // act on all of those sectors, so it stays at 0.
                l.tag = s.tag;
            }
        }
        return {};
    }

    Status translucency() {
        // Line numbers by line id. Lines without an id, or with id 0, are left out and cannot be
        // targeted by special 208.
        std::unordered_map<int64_t, std::vector<size_t>> by_id;
        for (size_t k = 0; k < linedefs.size(); ++k) {
            if (flag(linedefs[k], "id")) {
                by_id[TRY(int_key(linedefs[k], "id", 0))].push_back(k);
            }
        }
        // Stays empty for lines that say nothing about translucency, which later count as opaque.
        std::vector<std::optional<double>> alpha(linedefs.size());
        for (size_t k = 0; k < linedefs.size(); ++k) {
            if (const udmf::Val* v = last(linedefs[k], "alpha")) {
                alpha[k] = TRY(float_of(*v));
            }
        }
        if (!doom_nums) {
            for (size_t k = 0; k < linedefs.size(); ++k) {
                const Keys& lk = linedefs[k];
                // Special 208 sets translucency on other lines or itself, and overrides their
                // alpha key. With several of them on one target, the last line wins. In Doom
                // numbering 208 means something else, hence the check above.
                if (TRY(int_key(lk, "special", 0)) != 208) {
                    continue;
                }
                int64_t target = TRY(int_key(lk, "arg0", 0));
                // The amount runs from 0 to 255, so 128 becomes about 0.502.
                double a = static_cast<double>(TRY(int_key(lk, "arg1", 0))) / 255.0;
                if (target == 0) {
                    alpha[k] = a;
                } else if (auto it = by_id.find(target); it != by_id.end()) {
                    for (size_t t : it->second) {
                        alpha[t] = a;
                    }
                }
            }
        }
        for (size_t k = 0; k < linedefs.size(); ++k) {
            bool wrap = flag(linedefs[k], "wrapmidtex");
            double a = alpha[k].value_or(1.0);
            // Written as a negation so that a NaN alpha is recorded as well. A line that is opaque
            // and does not wrap needs no entry.
            if (!(a >= 1.0) || wrap) {
                m.mid_lines.push_back({static_cast<int64_t>(k), wrap, a});
            }
        }
        return {};
    }

    Result<DoomMap> run(udmf::Text text) {
        doom_nums = doom_numbering(text.ns);
        TRY_OK(blocks(text.blocks));
        // Has to come before the lines are translated, because their side numbers are already
        // shifted when used as indexes.
        side_overflow();
        if (!doom_nums) {
            for (size_t k = 0; k < linedefs.size(); ++k) {
                if (flag(linedefs[k], "playeruseback")) {
                    m.useback_lines.push_back(static_cast<int64_t>(k));
                }
            }
        }
        m.lines.reserve(linedefs.size());
        for (size_t k = 0; k < linedefs.size(); ++k) {
            TRY_OK(line(k, linedefs[k]));
        }
        if (!doom_nums) {
            // The order matters: tags are first handed out above all existing ones, then tied to
            // sectors, and only then are the remaining tagless lines filled in.
            TRY_OK(teleport_tags());
            teleport_destinations();
            TRY_OK(back_sector_tags());
        }
        TRY_OK(translucency());
        if (!doom_nums) {
            // polyobjects gets pointers into linedefs, so that vector must not change until the
            // call returns. It reads the raw keys and applies the side shift itself.
            std::vector<const Keys*> lines;
            lines.reserve(linedefs.size());
            for (const Keys& k : linedefs) {
                lines.push_back(&k);
            }
            m.polys = TRY(polyobjects(m.vertices, m.sides, lines, poly_things));
        }
        m.tid_spots = spots.into_vec();
        m.tid_args = tid_args.into_vec();
        m.thing_tids = thing_tids.into_vec();
        // Moves the model out, so this object must not be used again.
        return std::move(m);
    }
};

} // namespace

// New state is built for each map, so tags and seen sectors do not carry over. synths belongs to
// the caller and keeps whatever is added to it.
Result<DoomMap> udmf_map(udmf::Text text, Synths& synths) {
    Lowering lw(synths);
    return lw.run(std::move(text));
}

} // namespace doommap
