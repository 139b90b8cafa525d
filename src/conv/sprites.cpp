// Mod sprites: the sprite index, class states with the built-in Doom II
// frames, the planning of engine sequences and the monster collection
// writer; and the big-endian field encoders.
#include "conv/sprites.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "conv/py.h"
#include "conv/shapes.h"
#include "conv/tables.h"

namespace conv::sprites {

// Writes the high byte first, so 258 becomes 01 02 and -1 becomes FF FF. A value out of range
// appends nothing, but fields written before it remain in `out`.
Status be16(std::string& out, int64_t v) {
    if (v < -32768 || v > 32767) {
        return err("'h' format requires -32768 <= number <= 32767 (" + conv::py::itos(v) + ")");
    }
    const uint16_t u = static_cast<uint16_t>(v);
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
    return {};
}

// There is no range check here: the low 32 bits are kept, and -1 becomes four FF bytes.
void be32(std::string& out, int64_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    out.push_back(static_cast<char>(u >> 24));
    out.push_back(static_cast<char>((u >> 16) & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
    out.push_back(static_cast<char>(u & 0xFF));
}

// ---- sprite index ---------------------------------------------------------------

std::string frame_key(std::string_view sprite, std::string_view frame) {
    // sprite_index stores and build_sequence looks up under this key, so both must form it here,
    // e.g. "TROO" and "A" give "TROOA". The match is by exact case.
    std::string k(sprite);
    k += frame;
    return k;
}

SpriteIndex sprite_index(const resources::Resources& store) {
    SpriteIndex index;
    auto ns = store.namespaces.find("sprites");
    if (ns == store.namespaces.end()) {
        return index;
    }
    // Lumps are taken in namespace order, and insert_or_assign lets a later lump replace an
    // earlier one for the same frame and rotation.
    for (const std::string& lump : ns->second.order) {
        // Names are read by characters: a Latin-1 byte of a WAD name is one.
        const std::vector<char32_t> cps = conv::py::decode_utf8(lump);
        // Four characters of sprite name plus one frame and one digit make the shortest usable
        // name.
        if (cps.size() < 6) {
            continue;
        }
        const std::string sprite = conv::py::encode_utf8({cps.begin(), cps.begin() + 4});
        // Frame and digit come in pairs from the fifth character on. "TROOA2A8" serves rotation 2
        // of frame A as drawn and, since its second pair starts at 6, rotation 8 mirrored. A lone
        // character at the end is ignored, and a pair without a digit ends the reading while the
        // pairs before it stay.
        for (size_t q = 4; q + 1 < cps.size(); q += 2) {
            const char32_t digit = cps[q + 1];
            if (digit < U'0' || digit > U'9') {
                break;
            }
            std::string frame;
            conv::py::append_utf8(frame, cps[q]);
            index[frame_key(sprite, frame)].insert_or_assign(static_cast<uint32_t>(digit - U'0'),
                                                             Rotation{lump, q > 4});
        }
    }
    return index;
}

// ---- class states -----------------------------------------------------------------

namespace {

// The first entry of that exact name wins. The pointer leads into `classes` and holds only while
// that container is unchanged.
const lumps::ClassStates* find_class(std::string_view name, const lumps::States& classes) {
    for (const auto& [n, c] : classes) {
        if (n == name) {
            return &c;
        }
    }
    return nullptr;
}

// The states of a Doom II monster from the built-in table; the middle frame
// of its attack states carries the attack.
StateFrames builtin_frames(const tables::SpriteFramesRow& row) {
    StateFrames out;
    for (size_t col = 0; col < row.states.size(); ++col) {
        const tables::SpriteState& st = row.states[col];
        // Leaving out empty states means a label present in the result has at least one frame.
        if (st.letters.empty()) {
            continue;
        }
        // The column number indexes both the row's states and the label list, so the two tables
        // must keep the same order.
        const std::string label = resources::upper(tables::SPRITE_STATE_LABELS[col]);
        const bool attack = label == "MELEE" || label == "MISSILE";
        std::vector<lumps::Frame> frames;
        for (size_t i = 0; i < st.letters.size(); ++i) {
            // Three letters put the attack on the second, and two letters on the second as well.
            // The name given to it is not among key_frame's passive actions, so key_frame picks
            // this frame.
            const bool key = attack && i == st.letters.size() / 2;
            frames.push_back(
                lumps::Frame{std::string(row.sprite), st.letters[i], st.tics, key ? "A_Attack" : ""});
        }
        out.emplace_back(label, std::move(frames));
    }
    return out;
}

// These names stand for no picture to look up; role drops frames that use them.
bool placeholder(const std::string& sprite) {
    return sprite == "TNT1" || sprite == "####" || sprite == "----";
}

} // namespace

StateFrames class_frames(std::string_view name, const lumps::States& classes, int depth) {
    // The limit also ends a chain of parents that loops back on itself. The level beyond it
    // contributes no frames, while the classes nearer the start still add theirs.
    if (depth > MAX_PARENT_DEPTH) {
        return {};
    }
    if (const lumps::ClassStates* c = find_class(name, classes)) {
        StateFrames out;
        // The parent's frames come first so that the class's own states can replace them below. A
        // parent absent from `classes` is looked up in the built-in table by the same recursive
        // call, so a mod class can inherit from a Doom II monster.
        if (c->parent) {
            out = class_frames(*c->parent, classes, depth + 1);
        }
        for (const auto& [label, frames] : c->states) {
            // A state without frames leaves the inherited one in force.
            if (frames.empty()) {
                continue;
            }
            auto at = std::find_if(out.begin(), out.end(), [&](const auto& s) { return s.first == label; });
            if (at != out.end()) {
                // An override replaces the label's whole frame list; frames of parent and child
                // are not mixed.
                at->second = frames;
            } else {
                out.emplace_back(label, frames);
            }
        }
        return out;
    }
    // The table is reached only for names absent from `classes`, so a mod's own class hides a
    // built-in monster of the same name.
    for (const tables::SpriteFramesRow& row : tables::SPRITE_FRAMES) {
        if (row.name == name) {
            return builtin_frames(row);
        }
    }
    return {};
}

std::vector<lumps::Frame> role(const StateFrames& states, std::initializer_list<std::string_view> labels) {
    // Labels are tried in order of preference, and one whose frames are all placeholders counts as
    // missing. With MELEE before MISSILE, a melee state made only of "TNT1" frames therefore
    // yields the missile frames. Labels are compared exactly and have to be given in upper case.
    for (std::string_view label : labels) {
        auto at = std::find_if(states.begin(), states.end(), [&](const auto& s) { return s.first == label; });
        if (at == states.end()) {
            continue;
        }
        std::vector<lumps::Frame> kept;
        for (const lumps::Frame& f : at->second) {
            if (!placeholder(f.sprite)) {
                kept.push_back(f);
            }
        }
        if (!kept.empty()) {
            return kept;
        }
    }
    return {};
}

// Picks the first frame whose action is not in the passive list, comparing in upper case. Without
// such a frame it takes the middle one: index 2 for both 4 and 5 frames, and 0 for an empty list.
int64_t key_frame(const std::vector<lumps::Frame>& frames) {
    static constexpr std::array<std::string_view, 6> PASSIVE = {
        "A_FALL", "A_SCREAM", "A_PLAYSOUND", "A_FACETARGET", "A_STARTSOUND", "A_NOBLOCKING"};
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::string action = resources::upper(frames[i].action);
        if (!action.empty() && std::find(PASSIVE.begin(), PASSIVE.end(), action) == PASSIVE.end()) {
            return static_cast<int64_t>(i);
        }
    }
    return static_cast<int64_t>(frames.size() / 2);
}

// ---- sequence planning --------------------------------------------------------------

Timing timing(const std::vector<lumps::Frame>& frames, int64_t key) {
    // An endless (-1) or instant frame shows for 8 tics.
    auto tics_of = [](const lumps::Frame& f) { return f.tics <= 0 ? int64_t{8} : f.tics; };
    // Zero marks "no frame seen yet"; it cannot be mistaken for a duration because tics_of returns
    // at least 1.
    int64_t base = 0;
    for (const lumps::Frame& f : frames) {
        base = base == 0 ? tics_of(f) : std::min(base, tics_of(f));
    }
    // One step of the sequence lasts `base` tics, and longer frames are repeated to fill their
    // time. Tics of 4, 8 and 10 give base 4 and 1, 2 and 2 repetitions (2.5 rounds to even), so
    // the frame list is 0 1 1 2 2.
    base = std::max<int64_t>(base, 2);
    Timing t;
    int64_t at = 0; // repetitions before the current frame, saturating
    bool key_found = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        // A 1-tic frame against the minimum base of 2 rounds 0.5 down to 0; the lower bound of 1
        // keeps it in the sequence.
        const int64_t n = std::max<int64_t>(
            1, conv::py::round_i64(static_cast<double>(tics_of(frames[i])) / static_cast<double>(base)));
        if (!key_found && static_cast<int64_t>(i) == key) {
            // The key moves to the first repetition of its frame: in the example above, key 2
            // becomes 3.
            t.key = at;
            key_found = true;
        }
        // The cap stops the list from growing, but `at` goes on counting, so a key frame beyond
        // the cap gets a position past the end and is pulled back below.
        for (int64_t r = 0; r < n && t.frames.size() < MAX_FRAMES; ++r) {
            t.frames.push_back(i);
        }
        // Very long durations can bring the sum to the limit of int64_t; testing before adding
        // avoids signed overflow.
        at = n > INT64_MAX - at ? INT64_MAX : at + n;
    }
    // Moves a cut-off key to the last frame kept. An empty list would give -1, which
    // wanted_sequences prevents by leaving out sequences without frames.
    if (t.key >= static_cast<int64_t>(t.frames.size())) {
        t.key = static_cast<int64_t>(t.frames.size()) - 1;
    }
    // Converts from 35 tics to 30 ticks a second: a base of 7 becomes 6, and 4 becomes 3 (3.43
    // rounded).
    t.ticks = std::max<int64_t>(1, conv::py::round_i64(static_cast<double>(base) * 30.0 / 35.0));
    return t;
}

std::optional<uint32_t> choose_rotation(const Rotations& rotations, int64_t view) {
    // Rotation 0 is one picture for all directions and wins even when numbered rotations exist.
    if (rotations.count(0) != 0) {
        return 0;
    }
    if (view >= 1 && view <= 8 && rotations.count(static_cast<uint32_t>(view)) != 0) {
        return static_cast<uint32_t>(view);
    }
    // When the view has no picture of its own, the search starts at rotation 1, the front, and
    // works round both sides to 5, the back. With only 3 and 5 present, view 1 gets 3. The result
    // is a key of the map, so callers may use at() on it.
    for (uint32_t r : {1u, 2u, 8u, 3u, 7u, 4u, 6u, 5u}) {
        if (rotations.count(r) != 0) {
            return r;
        }
    }
    return std::nullopt;
}

namespace {

int64_t be_i32(std::string_view d, size_t at) {
    uint32_t u = 0;
    for (size_t k = 0; k < 4; ++k) {
        // The cast to an unsigned byte stops a char above 0x7F from being sign-extended over the
        // bytes already collected. The caller must make sure that four bytes are there.
        u = u << 8 | static_cast<uint8_t>(d[at + k]);
    }
    return static_cast<int32_t>(u);
}

int64_t le_i16(std::string_view d, size_t at) {
    // Low byte first, then read as signed: FE FF gives -2.
    return static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8));
}

} // namespace

std::optional<std::pair<int64_t, int64_t>> picture_origin(std::string_view data) {
    static constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);
    if (data.size() >= 16 && data.substr(0, 8) == SIGNATURE) {
        // Chunk lengths are 32-bit: the walk uses 64-bit positions so that a
        // huge length simply runs past the end.
        uint64_t at = 8;
        while (at + 8 <= data.size()) {
            // be_i32 returns a signed number; the cast restores the unsigned length, so a large
            // one cannot move the walk backwards.
            const uint64_t length = static_cast<uint32_t>(be_i32(data, static_cast<size_t>(at)));
            if (data.substr(static_cast<size_t>(at) + 4, 4) == "grAb") {
                // The two offsets occupy bytes 8 to 15 of the chunk. A chunk cut short gives no
                // origin at all, and load_picture then rejects the picture.
                if (at + 16 > data.size()) {
                    return std::nullopt;
                }
                return std::make_pair(be_i32(data, static_cast<size_t>(at) + 8),
                                      be_i32(data, static_cast<size_t>(at) + 12));
            }
            // Besides its data a chunk has 4 bytes each of length, type and checksum. A 13-byte
            // IHDR thus takes the position from 8 to 33.
            at += length + 12;
        }
        // A PNG without the offset chunk is still usable, with its origin at the top left corner.
        return std::make_pair(int64_t{0}, int64_t{0});
    }
    // Other data is read as a Doom picture, whose header holds width, height, left offset and top
    // offset as 16-bit numbers, hence positions 4 and 6. No check is made here that it is one;
    // decoding decides that later.
    if (data.size() >= 8) {
        return std::make_pair(le_i16(data, 4), le_i16(data, 6));
    }
    return std::make_pair(int64_t{0}, int64_t{0});
}

// ---- monster collections -------------------------------------------------------------

namespace {

// A null result means the type has no monster collection; monster_patch then reports nothing to
// write rather than an error.
const tables::MonsterSequenceRow* monster_row(int64_t type) {
    for (const tables::MonsterSequenceRow& r : tables::MONSTER_SEQUENCES) {
        if (r.type == type) {
            return &r;
        }
    }
    return nullptr;
}

// One sequence to build: its engine index, frames and key frame.
struct Wanted {
    int64_t index = -1;
    std::vector<lumps::Frame> frames;
    int64_t key = 0;
    bool loops = false;
};

// The sequences of a class in the order they claim their indexes; the first
// claim of an index wins.
std::vector<Wanted> wanted_sequences(const StateFrames& states, const tables::MonsterSequenceRow& row) {
    const std::vector<lumps::Frame> idle = role(states, {"SPAWN", "SEE"});
    const std::vector<lumps::Frame> moving = role(states, {"SEE", "SPAWN"});
    // `idle` searches the same two labels in the other order, so it is empty exactly when `moving`
    // is. A class with neither gets no sequences.
    if (moving.empty()) {
        return {};
    }
    std::vector<lumps::Frame> pain = role(states, {"PAIN"});
    if (pain.empty()) {
        // Without a pain state the first moving frame stands in, so `pain` is not empty from here
        // on.
        pain = {moving.front()};
    }
    const std::vector<lumps::Frame> death = role(states, {"DEATH"});
    const std::vector<lumps::Frame> dying = role(states, {"XDEATH", "DEATH"});
    const std::vector<lumps::Frame> melee = role(states, {"MELEE", "MISSILE"});
    const std::vector<lumps::Frame> ranged = role(states, {"MISSILE", "MELEE"});
    // A death run without its last frame (a single frame stays), and that
    // last frame alone: the engine's dying and dead sequences.
    auto body = [](const std::vector<lumps::Frame>& f) {
        // Frames A B C D split into A B C here and D in `last`; a single frame E appears in both.
        return f.size() > 1 ? std::vector<lumps::Frame>(f.begin(), f.end() - 1) : f;
    };
    auto last = [](const std::vector<lumps::Frame>& f) {
        return f.empty() ? f : std::vector<lumps::Frame>{f.back()};
    };
    const auto& s = row.sequences;
    std::vector<Wanted> out;
    auto add = [&](int64_t index, const std::vector<lumps::Frame>& frames, int64_t key, bool loops) {
        // An index of -1 in the table row means that the sequence is not wanted.
        if (index == -1 || frames.empty()) {
            return;
        }
        for (const Wanted& w : out) {
            if (w.index == index) {
                return;
            }
        }
        out.push_back(Wanted{index, frames, key, loops});
    };
    // The order of these calls settles conflicts: if melee and ranged name the same index, the
    // melee frames keep it and the ranged call does nothing. It also sets the order in which
    // monster_patch builds sequences, and with it the numbers of bitmaps and shapes.
    add(s[6], moving, 0, true);
    add(s[5], idle, 0, true);
    add(s[0], pain, static_cast<int64_t>(pain.size()) - 1, false);
    add(row.melee, melee, key_frame(melee), false);
    add(row.ranged, ranged, key_frame(ranged), false);
    add(s[2], body(death), 0, false);
    add(s[4], last(death), 0, false);
    add(s[1], body(dying), 0, false);
    add(s[3], last(dying), 0, false);
    add(s[7], idle, 0, false);
    add(s[8], idle, 0, false);
    return out;
}

// Returns null when the lump is missing, unreadable, without a usable origin or not decodable. The
// causes are not told apart, and Build::shape draws shape 0 in each case.
std::shared_ptr<const Picture> load_picture(const resources::Resources& store, const std::string& lump) {
    const resources::Src* src = store.get("sprites", lump);
    if (src == nullptr) {
        return nullptr;
    }
    Result<std::string> data = store.read(*src);
    if (!data) {
        return nullptr;
    }
    std::optional<std::pair<int64_t, int64_t>> origin = picture_origin(*data);
    if (!origin) {
        return nullptr;
    }
    resources::Decoded img = resources::decode_any(*data, store.palette, false);
    // Both levels of the result must hold something before `**img` may be read.
    if (!img || !*img) {
        return nullptr;
    }
    return std::make_shared<const Picture>(Picture{std::move(**img), origin->first, origin->second});
}

// The pictures and shapes of one collection, each made once.
struct Build {
    const resources::Resources& store;
    // Pictures already loaded, which the caller may share between several monsters. It is held by
    // reference, so it has to outlive the Build.
    Pictures& level;
    // A picture's position here is its bitmap number in the collection, so entries may only be
    // appended.
    std::vector<std::shared_ptr<const Picture>> bitmaps;
    std::unordered_map<std::string, int64_t> bitmap_of; // lump -> bitmap
    // The position is the low-level shape number that sequences refer to.
    std::vector<std::pair<int64_t, bool>> shapes;       // (bitmap, mirrored)
    // The mirrored flag is part of the key: one lump used both ways makes two shapes on a single
    // bitmap.
    std::map<std::pair<std::string, bool>, int64_t> shape_of;

    // The shape drawing a rotation; 0 when its lump does not load (a later
    // use tries again).
    int64_t shape(const Rotation& r) {
        auto known = shape_of.find({r.lump, r.mirrored});
        if (known != shape_of.end()) {
            return known->second;
        }
        int64_t bitmap = 0;
        if (auto b = bitmap_of.find(r.lump); b != bitmap_of.end()) {
            bitmap = b->second;
        } else {
            std::shared_ptr<const Picture> pic;
            // The level's cache is tried before the store, and only pictures that loaded enter it.
            // `loads` therefore counts attempts, failed ones included.
            if (auto cached = level.by_lump.find(r.lump); cached != level.by_lump.end()) {
                pic = cached->second;
            } else {
                ++level.loads;
                pic = load_picture(store, r.lump);
                if (pic) {
                    level.by_lump.emplace(r.lump, pic);
                }
            }
            if (!pic) {
                // Leaves before anything is recorded, so a failed lump takes up no bitmap or shape
                // number.
                return 0;
            }
            bitmap = static_cast<int64_t>(bitmaps.size());
            bitmaps.push_back(std::move(pic));
            bitmap_of.emplace(r.lump, bitmap);
        }
        const int64_t s = static_cast<int64_t>(shapes.size());
        shapes.emplace_back(bitmap, r.mirrored);
        shape_of.emplace(std::make_pair(r.lump, r.mirrored), s);
        return s;
    }
};

// Times a sequence, picks each view's rotations and makes its shapes; none
// when none of its frames has a sprite or no shape exists yet.
std::optional<Hl> build_sequence(const Wanted& w, const SpriteIndex& index, Build& b) {
    const Timing t = timing(w.frames, w.key);
    std::vector<const Rotations*> rots;
    bool any = false;
    bool single = true; // every frame without rotations or with rotation 0 alone
    for (size_t i : t.frames) {
        const lumps::Frame& f = w.frames[i];
        auto at = index.find(frame_key(f.sprite, std::string(1, f.frame)));
        // A frame with no entry in the index and one with an empty entry are treated alike.
        const Rotations* r = at == index.end() || at->second.empty() ? nullptr : &at->second;
        // Nulls are stored too, so that `rots` stays in step with the timed frames. The pointers
        // lead into `index`, which must not change meanwhile.
        rots.push_back(r);
        any = any || r != nullptr;
        single = single && (r == nullptr || (r->size() == 1 && r->count(0) == 1));
    }
    if (!any) {
        return std::nullopt;
    }
    Hl h;
    // One frame with numbered rotations is enough to give the whole sequence 8 views; its frames
    // with rotation 0 alone then repeat the same shape in each view.
    h.views = single ? 1 : 8;
    h.frames = static_cast<int64_t>(t.frames.size());
    h.ticks = t.ticks;
    h.key = t.key;
    h.loop_frame = w.loops ? 0 : -1;
    // Views run from 1 as Doom's rotations do, and all frames of one view are listed before the
    // next view starts.
    for (int64_t v = 1; v <= h.views; ++v) {
        for (const Rotations* r : rots) {
            std::optional<uint32_t> chosen = r ? choose_rotation(*r, v) : std::nullopt;
            // A frame without a picture still takes a place, as shape 0, because the list must
            // hold views x frames entries: 8 views of 5 frames make 40.
            h.shapes.push_back(chosen ? b.shape(r->at(*chosen)) : 0);
        }
    }
    // Looks at the shapes of the whole collection, not just this sequence's. A sequence whose own
    // pictures all failed is kept if an earlier one made shape 0, since its references then point
    // to something real.
    if (b.shapes.empty()) {
        return std::nullopt;
    }
    return h;
}

// Writes the collection; the first value outside a 16-bit field fails it.
Status write_collection(std::string& out, int64_t collection, const std::map<int64_t, Hl>& seqs,
                        const Build& b, double scale) {
    namespace sh = conv::shapes;
    // `seqs` must not be empty, here and for `lowest` below; monster_patch makes sure of that. The
    // highest index plus one is the least count that covers it, and the table row can only raise
    // it.
    int64_t count = seqs.rbegin()->first + 1;
    int64_t tables = 1;
    for (const tables::SpriteCollectionRow& r : tables::SPRITE_COLLECTIONS) {
        if (r.collection == collection) {
            count = std::max(count, r.sequences);
            tables = r.colour_tables;
        }
    }
    // The fraction is cut off, so a scale of 8.7 is written and multiplied as 8.
    const int64_t p = conv::py::sat_i64(scale);
    std::vector<textures::Img> pictures;
    for (const auto& pic : b.bitmaps) {
        // The images are copied because the cached pictures are shared and constant, while
        // palette_for takes a plain list of images.
        pictures.push_back(pic->img);
    }
    const textures::Palette palette = textures::palette_for(pictures);
    textures::Memo memo;

    sh::begin_collection(out, collection);
    sh::Cldf c;
    c.type = sh::MONSTER_COLLECTION;
    c.colour_tables = tables;
    c.high_level_shapes = count;
    c.low_level_shapes = static_cast<int64_t>(b.shapes.size());
    c.bitmaps = static_cast<int64_t>(b.bitmaps.size());
    c.pixels_to_world = p;
    TRY_OK(sh::cldf(out, c));
    // Each colour table receives the same palette; they differ in their index alone.
    for (int64_t t = 0; t < tables; ++t) {
        sh::ctab(out, t, palette);
    }
    // Indexes the class does not fill repeat its lowest sequence.
    const Hl& lowest = seqs.begin()->second;
    for (int64_t i = 0; i < count; ++i) {
        auto at = seqs.find(i);
        const Hl& h = at != seqs.end() ? at->second : lowest;
        sh::Hlsh rec;
        rec.views = h.views;
        rec.frames = h.frames;
        rec.ticks_per_frame = h.ticks;
        rec.key_frame = h.key;
        rec.pixels_to_world = p;
        rec.loop_frame = h.loop_frame;
        rec.shapes = h.shapes;
        TRY_OK(sh::hlsh(out, i, rec));
    }
    for (size_t k = 0; k < pictures.size(); ++k) {
        const textures::Img& img = pictures[k];
        // The transparency flag is set here without looking at the pixels, unlike in
        // texture_records.
        TRY_OK(sh::bmap(out, static_cast<int64_t>(k), img.width, img.height,
                        sh::BMAP_COLUMNS | sh::BMAP_TRANSPARENT, textures::indexed(img, palette, memo)));
    }
    for (size_t k = 0; k < b.shapes.size(); ++k) {
        const auto& [bitmap, mirrored] = b.shapes[k];
        const Picture& pic = *b.bitmaps[static_cast<size_t>(bitmap)];
        sh::Llsh l;
        l.flags = mirrored ? 0x8000 : 0;
        l.bitmap = bitmap;
        l.origin_x = l.key_x = pic.ox;
        l.origin_y = l.key_y = pic.oy;
        // Bounds are measured from the origin in world units, with up positive. A 40 x 56 picture
        // with origin (20, 52) at p = 8 gets left -160, right 160, top 416 and bottom -32. A
        // product outside 16 bits makes llsh fail, and with it the collection.
        l.left = -(pic.ox * p);
        l.right = (pic.img.width - pic.ox) * p;
        l.top = pic.oy * p;
        l.bottom = (pic.oy - pic.img.height) * p;
        TRY_OK(sh::llsh(out, static_cast<int64_t>(k), l));
    }
    sh::endc(out);
    return {};
}

} // namespace

std::optional<int64_t> monster_collection(int64_t type) {
    const tables::MonsterSequenceRow* row = monster_row(type);
    return row ? std::optional<int64_t>(row->collection) : std::nullopt;
}

Result<std::optional<std::string>> monster_patch(const resources::Resources& store, const SpriteIndex& index,
                                                 std::string_view cls, const lumps::States& classes,
                                                 int64_t type, double scale, Pictures* pictures) {
    const tables::MonsterSequenceRow* row = monster_row(type);
    // An empty optional in a successful result means there is nothing to convert; an error is kept
    // for values that do not fit their fields.
    if (row == nullptr) {
        return std::optional<std::string>();
    }
    const std::vector<Wanted> wanted = wanted_sequences(class_frames(cls, classes, 0), *row);
    // Stands in when the caller passes no cache. It is declared before `b`, which may refer to it,
    // so that it is destroyed after it.
    Pictures own;
    Build b{store, pictures ? *pictures : own, {}, {}, {}, {}};
    std::map<int64_t, Hl> seqs;
    for (const Wanted& w : wanted) {
        // A sequence that cannot be built is skipped, and write_collection later fills its index
        // with the lowest one that was.
        if (std::optional<Hl> h = build_sequence(w, index, b)) {
            seqs.emplace(w.index, std::move(*h));
        }
    }
    // write_collection reads the first and last entry of `seqs`, so an empty map has to stop here.
    if (seqs.empty() || b.bitmaps.empty()) {
        return std::optional<std::string>();
    }
    std::string out;
    // The bytes go into a local string, so a collection that fails halfway is discarded and the
    // caller sees only the error.
    TRY_OK(write_collection(out, row->collection, seqs, b, scale));
    return std::optional<std::string>(std::move(out));
}

} // namespace conv::sprites
