// Mod sprites: the sprite index, class states and the built-in Doom II
// frames, roles and key frames, sequence timing and rotations, picture
// origins, monster collections read back record by record, their 16-bit
// limits, the mod-sprite stage, and whole runs over Freedoom.
#include "conv/sprites.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <zlib.h>

#include "conv/main.h"
#include "conv/main/monsters.h"
#include "conv/main/run.h"
#include "conv/main/stages.h"
#include "conv/tables.h"
#include "doom_fixtures.h"
#include "fixture_paths.h"
#include "mapfile_reader.h"
#include "shapes_reader.h"

using conv::sprites::Rotations;
using lumps::Frame;

namespace {

const std::string FREEDOOM2 = "/usr/share/games/doom/freedoom2.wad";

// ---- fixtures ----------------------------------------------------------------------

std::string be32s(uint32_t v) {
    // PNG stores its chunk lengths, CRCs and grAb offsets high byte first, while the WAD helpers
    // fx::le16 and fx::le32 write the low byte first. Keep the two apart when adding a fixture.
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k) {
        // The shift runs 24, 16, 8, 0 and the cast keeps the low eight bits, so 40000 (0x9C40)
        // becomes 00 00 9C 40. Signed values are cast to uint32_t by the callers first, so -2 is
        // written as FF FF FF FE.
        s[static_cast<size_t>(k)] = static_cast<char>(v >> (24 - 8 * k));
    }
    return s;
}

// Builds length, type, data and CRC. The length counts the data alone, but the CRC runs over type
// and data together, which is why both are joined in body before it is computed.
std::string png_chunk(const std::string& type, const std::string& data) {
    std::string body = type + data;
    const uint32_t crc = static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32s(static_cast<uint32_t>(data.size())) + body + be32s(crc);
}

// Eight bytes: 89 50 4E 47 0D 0A 1A 0A. png() counts on that length when it inserts its chunk, and
// the last row of the PictureOrigin test reads the final four bytes as two little-endian numbers,
// 0x0A0D and 0x0A1A.
const std::string SIGNATURE("\x89PNG\r\n\x1a\n", 8);

// An opaque w x h PNG of one colour, with a grAb chunk after IHDR when given.
std::string png(int64_t w, int64_t h, std::optional<std::pair<int32_t, int32_t>> grab = std::nullopt,
                uint8_t shade = 200) {
    textures::Img img;
    img.width = w;
    img.height = h;
    // Fills all four channels with the shade, so the picture is grey; the loop below then
    // overwrites each fourth byte, the alpha, with 255 to make it opaque.
    img.rgba.assign(static_cast<size_t>(w * h * 4), shade);
    for (size_t i = 3; i < img.rgba.size(); i += 4) {
        img.rgba[i] = 255;
    }
    std::string file = textures::encode_png(img);
    if (grab) {
        const std::string chunk = png_chunk("grAb", be32s(static_cast<uint32_t>(grab->first)) +
                                                        be32s(static_cast<uint32_t>(grab->second)));
        // IHDR is the first chunk of a PNG and takes 25 bytes: 4 of length, 4 of type, 13 of data
        // and 4 of CRC. With the signature that puts the insertion point at byte 33, on a chunk
        // boundary; any other spot would split a chunk and break the file.
        file.insert(8 + 25, chunk); // after the signature and IHDR
    }
    return file;
}

// A Doom picture of w x h (h below 255) in palette entry `colour`, with its
// offsets.
std::string doom_picture(int w, int h, int left, int top, uint8_t colour) {
    // The eight-byte header holds four 16-bit little-endian numbers: width, height, left offset
    // and top offset. The offsets may be negative, as in the tests that pass -2 or -3000.
    std::string head = fx::le16(w) + fx::le16(h) + fx::le16(left) + fx::le16(top);
    std::string offsets, columns;
    // The column data starts after the header and one 32-bit offset per column, so a picture 4
    // wide has its first column at 8 + 16 = 24.
    const int64_t base = 8 + 4 * w;
    for (int x = 0; x < w; ++x) {
        // The offset is taken before the column is appended, so it points at the column's own
        // start. A column takes h + 5 bytes; for w = 4 and h = 4 the offsets are 24, 33, 42 and
        // 51.
        offsets += fx::le32(base + static_cast<int64_t>(columns.size()));
        // One post per column: start row 0, length h, a pad byte, h pixels, a pad byte, then 0xFF
        // to end the column. The zero bytes are built with std::string(1, '\0') because a "\0"
        // literal would be added as an empty string.
        columns += std::string(1, '\0') + std::string(1, static_cast<char>(h)) + std::string(1, '\0') +
                   std::string(static_cast<size_t>(h), static_cast<char>(colour)) + std::string(1, '\0') +
                   "\xff";
    }
    return head + offsets + columns;
}

// One palette of 768 bytes in which entry i is (i, 255 - i, i / 2). The red value differs in all
// 256 entries, so no two entries share a colour and a picture's palette entry can be told from its
// colour. Entry 0 is (0, 255, 0).
std::string playpal() {
    std::string p;
    for (int i = 0; i < 256; ++i) {
        p += static_cast<char>(i);
        p += static_cast<char>(255 - i);
        p += static_cast<char>(i / 2);
    }
    return p;
}

// A store over one WAD of sprites (between S_START and S_END) with a palette.
struct Mod {
    // Declared before the store, so it is destroyed after it: members go in reverse order, and the
    // store over mod.wad is gone before the folder object that holds the file.
    fx::TempDir dir;
    std::string path;
    resources::Resources store = resources::Resources::new_();
    conv::sprites::SpriteIndex index;

    explicit Mod(const std::vector<std::pair<std::string, std::string>>& sprites) {
        std::vector<std::pair<std::string, std::string>> lumps = {{"PLAYPAL", playpal()}, {"S_START", ""}};
        // The sprites keep the order the test gave them, between the two markers. The index tests
        // rely on this, because a later lump replaces an earlier one for the same rotation.
        lumps.insert(lumps.end(), sprites.begin(), sprites.end());
        lumps.emplace_back("S_END", "");
        path = dir.file("mod.wad", fx::wad_image(lumps));
        Status st = store.add(path);
        // EXPECT and not ASSERT, since a fatal gtest assertion returns from its function and
        // cannot be used in a constructor. After a failed add the index is still built, so later
        // failures of the same test may only be consequences.
        EXPECT_TRUE(st) << st.error();
        index = conv::sprites::sprite_index(store);
    }
};

// Makes one frame per letter, all with the same sprite, tics and action. A repeated letter gives a
// repeated frame ("HH" is two), and an empty string gives none. States whose frames differ in tics
// or action are spelled out as Frame values instead.
std::vector<Frame> frames(const std::string& sprite, const std::string& letters, int64_t tics,
                          const std::string& action = "") {
    std::vector<Frame> out;
    for (char c : letters) {
        out.push_back(Frame{sprite, c, tics, action});
    }
    return out;
}

// The states are a vector of pairs and not a map, so the order in which a class lists them
// survives; the tests on inherited labels check that order.
lumps::ClassStates cls(std::optional<std::string> parent,
                       std::vector<std::pair<std::string, std::vector<Frame>>> states) {
    return lumps::ClassStates{std::move(parent), std::move(states)};
}

std::vector<std::string> labels(const conv::sprites::StateFrames& s) {
    std::vector<std::string> out;
    for (const auto& [l, f] : s) {
        out.push_back(l);
    }
    return out;
}

std::string letters(const std::vector<Frame>& f) {
    std::string out;
    for (const Frame& x : f) {
        out += x.frame;
    }
    return out;
}

// ---- a reader of the sequence records, from the format alone -----------------------

struct Seq {
    // The record body has 88 fixed bytes: type, flags, a 34-byte name, views, frames, ticks and
    // key up to offset 46, the five fixed numbers up to 56, ptw at 56, loop at 58 and 28 zero
    // bytes from 60. The shape indexes follow, views x frames of them. length counts this body and
    // not the index and length words before it.
    uint32_t index = 0, length = 0;
    int16_t type = 0, views = 0, frames = 0, ticks = 0, key = 0, ptw = 0, loop = 0;
    uint16_t flags = 0;
    std::string name;
    std::vector<int16_t> fixed; // offsets 46..54: 0, 0, -1, -1, -1
    bool zero_tail = true;
    std::vector<int16_t> shapes;
    // The raw bytes after the index and length words. Two sequences with different indexes can
    // thus be compared whole, which is how the tests see that an unfilled index repeats another
    // sequence.
    std::string body;
};

// The "hlsh" records of every collection of a stream, in order.
std::vector<std::vector<Seq>> sequences_of(const std::string& stream) {
    std::vector<std::vector<Seq>> out;
    shtest::Cursor c{stream};
    // Testing c.bad here and in the inner loops makes a cut-off stream end the walk instead of
    // spinning at the end of the data; the check after the loop then reports it.
    while (c.pos < stream.size() && !c.bad) {
        std::vector<Seq> col;
        // Two 32-bit words open each collection before its first tagged record. They are stepped
        // over because this reader wants the sequences alone; the shared reader supplies the rest.
        c.u32();
        c.u32();
        for (;;) {
            const std::string tag = c.bytes(4);
            if (c.bad || tag == "endc") {
                break;
            }
            if (tag == "cldf") {
                // The records carry no common length field, so each kind is skipped by its own
                // size: 544 bytes for "cldf", an index and 256 entries of 8 bytes for "ctab", an
                // index and 36 bytes for "llsh". If the writer changes one of these sizes, this
                // walk loses its place and stops at an unknown tag.
                c.bytes(544);
            } else if (tag == "ctab") {
                c.bytes(4 + 256 * 8);
            } else if (tag == "bmap") {
                // A bitmap is the one skipped record with a stored size: first its index, then the
                // byte count, then that many bytes. The index must be read in its own statement,
                // or it would be taken for the count.
                c.u32();
                c.bytes(c.u32());
            } else if (tag == "llsh") {
                c.bytes(4 + 36);
            } else if (tag == "hlsh") {
                Seq s;
                s.index = c.u32();
                s.length = c.u32();
                const size_t start = c.pos;
                // Copied straight from the stream by position, so the cursor stays at the start of
                // the body for the field-by-field reading that follows.
                s.body = stream.substr(start, s.length);
                s.type = c.i16();
                s.flags = c.u16();
                s.name = c.bytes(34);
                s.views = c.i16();
                s.frames = c.i16();
                s.ticks = c.i16();
                s.key = c.i16();
                for (int k = 0; k < 5; ++k) {
                    s.fixed.push_back(c.i16());
                }
                s.ptw = c.i16();
                s.loop = c.i16();
                s.zero_tail = shtest::all_zero(c.bytes(28));
                // What is left of the record is shape indexes of two bytes each. With 8 views and
                // 2 frames the length is 88 + 32 = 120, which leaves 16 of them. They are ordered
                // by view first: the shape of view v and frame f, both from 0, is at v * frames +
                // f.
                while (c.pos < start + s.length && !c.bad) {
                    s.shapes.push_back(c.i16());
                }
                col.push_back(std::move(s));
            } else {
                // The size of an unknown record cannot be known, so the walk cannot go on. The
                // collections finished so far are returned and the current one is dropped.
                ADD_FAILURE() << "unknown record " << tag;
                return out;
            }
        }
        out.push_back(std::move(col));
    }
    EXPECT_FALSE(c.bad) << "stream ends inside a record";
    return out;
}

// One whole collection read back: records by the shared reader, sequences
// by the one above.
struct Read {
    shtest::Collection col;
    std::vector<Seq> seqs;
};

Read read_one(const std::string& bytes) {
    Read r;
    shtest::Stream s = shtest::read_stream(bytes);
    // This function returns a value, so gtest's fatal assertions cannot be used in it. The
    // failures are recorded and the result stays empty unless both readers found exactly one
    // collection, so callers check sizes with ASSERT before they index the sequences.
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.collections.size(), 1u);
    std::vector<std::vector<Seq>> seqs = sequences_of(bytes);
    if (s.collections.size() == 1 && seqs.size() == 1) {
        r.col = s.collections[0];
        r.seqs = seqs[0];
    }
    return r;
}

// The result has three outcomes that tests must tell apart: an error, success without a collection
// (an empty optional), and the bytes of one collection. No picture cache is passed, so a call
// through this helper shares no decoded pictures with another; tests about the cache call
// monster_patch directly.
Result<std::optional<std::string>> patch(const Mod& m, const std::string& name, const lumps::States& classes,
                                         int64_t type, double scale = 16.0) {
    return conv::sprites::monster_patch(m.store, m.index, name, classes, type, scale);
}

} // namespace

// ---- sprite index -----------------------------------------------------------------

TEST(SpriteIndex, LumpNamesToRotations) {
    // A name is read as a four-character sprite, a frame letter and a rotation digit, optionally
    // followed by a second letter and digit that use the same picture mirrored. TROOA2A8 therefore
    // serves rotation 2 as drawn and rotation 8 mirrored.
    Mod m({{"TROOA1", "a"},
           {"TROOA2A8", "b"},
           {"TROOB0", "c"},
           {"TROOB0X", "d"},  // a pair cut short: B0 alone
           {"TROOC1CX", "e"}, // a second pair without a digit ends the name
           {"TROOCX", "f"},   // no digit at all: nothing
           {"TROO", "g"},     // too short
           {"TROOA", "h"},
           {"SKULA1", "i"},
           {"SKULA1", "j"},     // the same name again: still one entry
           {"SKULA5A1", "k"}}); // a later lump replaces rotation 1
    // want maps a rotation to the lump that serves it and whether it is mirrored. SKULA5A1 shows
    // both effects at once: it adds rotation 5 plain and takes rotation 1 from SKULA1, now
    // mirrored.
    struct Row {
        const char* sprite;
        const char* frame;
        std::map<uint32_t, std::pair<std::string, bool>> want;
    };
    const Row rows[] = {
        {"TROO", "A", {{1, {"TROOA1", false}}, {2, {"TROOA2A8", false}}, {8, {"TROOA2A8", true}}}},
        {"TROO", "B", {{0, {"TROOB0X", false}}}},
        {"TROO", "C", {{1, {"TROOC1CX", false}}}},
        {"SKUL", "A", {{1, {"SKULA5A1", true}}, {5, {"SKULA5A1", false}}}},
    };
    for (const Row& r : rows) {
        auto at = m.index.find(conv::sprites::frame_key(r.sprite, r.frame));
        // Fatal, because the loop below dereferences the iterator, which must not be done at
        // end().
        ASSERT_NE(at, m.index.end()) << r.sprite << r.frame;
        std::map<uint32_t, std::pair<std::string, bool>> got;
        for (const auto& [rot, e] : at->second) {
            got[rot] = {e.lump, e.mirrored};
        }
        EXPECT_EQ(got, r.want) << r.sprite << r.frame;
    }
    // The four keys are TROO with A, B and C, and SKUL with A. The count shows that TROOCX, TROO
    // and TROOA left no entry behind, not even an empty one.
    EXPECT_EQ(m.index.size(), 4u);
}

TEST(SpriteIndex, EmptyWithoutSprites) {
    resources::Resources none = resources::Resources::new_();
    EXPECT_TRUE(conv::sprites::sprite_index(none).empty());
}

// ---- class states ------------------------------------------------------------------

TEST(ClassFrames, DoomImpFromTheBuiltInTable) {
    conv::sprites::StateFrames s = conv::sprites::class_frames("DOOMIMP", {}, 0);
    EXPECT_EQ(labels(s),
              (std::vector<std::string>{"SPAWN", "SEE", "MELEE", "MISSILE", "PAIN", "DEATH", "XDEATH"}));
    struct Row {
        const char* label;
        const char* letters;
        int64_t tics;
        int64_t key;
    };
    // No state here but the attacks needs an action to explain its key: the expected values equal
    // the number of frames halved and rounded down, so 2 frames give 1, 3 give 1, 5 give 2 and 8
    // give 4.
    const Row rows[] = {{"SPAWN", "AB", 10, 1},      {"SEE", "AABBCCDD", 3, 4}, {"MELEE", "EFG", 8, 1},
                        {"MISSILE", "EFG", 8, 1},    {"PAIN", "HH", 2, 1},      {"DEATH", "IJKLM", 8, 2},
                        {"XDEATH", "NOPQRSTU", 5, 4}};
    for (const Row& r : rows) {
        std::vector<Frame> f = conv::sprites::role(s, {r.label});
        EXPECT_EQ(letters(f), r.letters) << r.label;
        for (const Frame& x : f) {
            EXPECT_EQ(x.sprite, "TROO");
            EXPECT_EQ(x.tics, r.tics) << r.label;
        }
        EXPECT_EQ(conv::sprites::key_frame(f), r.key) << r.label;
    }
    // Only the middle frame of an attack state carries the attack.
    std::vector<Frame> melee = conv::sprites::role(s, {"MELEE"});
    EXPECT_EQ(melee[0].action, "");
    EXPECT_EQ(melee[1].action, "A_Attack");
    EXPECT_EQ(melee[2].action, "");
    // All 18 monsters are there; a name outside the table has no frames.
    for (const conv::tables::SpriteFramesRow& row : conv::tables::SPRITE_FRAMES) {
        EXPECT_FALSE(conv::sprites::role(conv::sprites::class_frames(row.name, {}, 0), {"SEE"}).empty())
            << row.name;
    }
    EXPECT_TRUE(conv::sprites::class_frames("NOSUCHCLASS", {}, 0).empty());
    // A mod class of a built-in name is the mod's.
    lumps::States mod = {{"DOOMIMP", cls(std::nullopt, {{"SEE", frames("IMPX", "AB", 4)}})}};
    // The mod's class has no parent and one state, and one label comes back. The built-in states
    // of the same name are replaced as a whole, not merged underneath.
    EXPECT_EQ(labels(conv::sprites::class_frames("DOOMIMP", mod, 0)), std::vector<std::string>{"SEE"});
}

TEST(ClassFrames, ParentChainsAndLoops) {
    // C0 : C1 : ... : C25, the only states at one ancestor.
    auto chain = [](size_t with_states) {
        // Builds C0 to C25, each the child of the next, with C25 at the root. Just the class
        // numbered with_states has a state, so a non-empty result proves that the walk from C0
        // reached that ancestor.
        lumps::States s;
        for (size_t k = 0; k <= 25; ++k) {
            std::optional<std::string> parent;
            if (k < 25) {
                parent = "C" + std::to_string(k + 1);
            }
            std::vector<std::pair<std::string, std::vector<Frame>>> st;
            if (k == with_states) {
                st.emplace_back("SEE", frames("CHNA", "A", 4));
            }
            s.emplace_back("C" + std::to_string(k), cls(parent, st));
        }
        return s;
    };
    struct Row {
        size_t ancestor;
        bool counts;
    };
    // The rows sit on both sides of the limit: an ancestor 20 steps up still counts and one 21
    // steps up does not. Moving the limit in the converter means moving these rows, and the loop
    // test below too, since its label order depends on which class stands at step 20.
    for (const Row& r : {Row{1, true}, Row{20, true}, Row{21, false}, Row{25, false}}) {
        EXPECT_EQ(conv::sprites::class_frames("C0", chain(r.ancestor), 0).empty(), !r.counts) << r.ancestor;
    }
    // A chain that loops back ends too, with the states of both classes.
    lumps::States loop = {{"A", cls("B", {{"SPAWN", frames("LOOP", "A", 4)}})},
                          {"B", cls("A", {{"SEE", frames("LOOP", "B", 4)}})}};
    // The far end of the chain (A at step 20) laid the order down first.
    EXPECT_EQ(labels(conv::sprites::class_frames("A", loop, 0)), (std::vector<std::string>{"SPAWN", "SEE"}));
    // From B the even steps are B itself, so step 20 is B and its SEE comes first; A at step 19
    // then appends SPAWN. Later passes over the same two classes replace states in place and so
    // leave the order alone.
    EXPECT_EQ(labels(conv::sprites::class_frames("B", loop, 0)), (std::vector<std::string>{"SEE", "SPAWN"}));
    // A self-parent too.
    lumps::States self = {{"S", cls("S", {{"SEE", frames("SELF", "A", 4)}})}};
    // One letter and not many: passing the same class again replaces the state's frames instead of
    // adding to them.
    EXPECT_EQ(letters(conv::sprites::role(conv::sprites::class_frames("S", self, 0), {"SEE"})), "A");
}

TEST(ClassFrames, OwnStatesReplaceInTheParentsPlace) {
    lumps::States s = {
        {"BASE", cls(std::nullopt, {{"SPAWN", frames("BASE", "A", 10)},
                                    {"SEE", frames("BASE", "AB", 4)},
                                    {"DEATH", frames("BASE", "CD", 5)}})},
        {"CHILD", cls("BASE", {{"PAIN", frames("KIDS", "P", 3)},
                               {"SEE", frames("KIDS", "XY", 3)},
                               {"DEATH", {}}, // no frames: the parent's stay
                               {"MELEE", {}}})},
    };
    conv::sprites::StateFrames got = conv::sprites::class_frames("CHILD", s, 0);
    // SPAWN, SEE and DEATH keep the parent's places although the child lists PAIN before SEE; PAIN
    // is new and goes to the end. MELEE has no frames and no parent state to fall back on, so its
    // label does not appear at all.
    EXPECT_EQ(labels(got), (std::vector<std::string>{"SPAWN", "SEE", "DEATH", "PAIN"}));
    EXPECT_EQ(got[1].second[0].sprite, "KIDS");
    EXPECT_EQ(letters(got[1].second), "XY");
    EXPECT_EQ(letters(got[2].second), "CD");
    // A parent the mod does not define may be a built-in monster.
    lumps::States imp = {{"REDIMP", cls("DOOMIMP", {{"SEE", frames("RIMP", "AB", 3)}})}};
    conv::sprites::StateFrames red = conv::sprites::class_frames("REDIMP", imp, 0);
    // All seven labels of the built-in imp are inherited. SEE, at place 1, now draws RIMP, while
    // SPAWN, at place 0, still draws the imp's TROO.
    EXPECT_EQ(labels(red).size(), 7u);
    EXPECT_EQ(red[1].second[0].sprite, "RIMP");
    EXPECT_EQ(red[0].second[0].sprite, "TROO");
}

TEST(Roles, PlaceholdersDroppedAndPreferenceOrder) {
    conv::sprites::StateFrames s = {
        {"SPAWN", frames("TNT1", "A", -1)},
        {"SEE", frames("####", "#", 0)},
        {"MISSILE", {Frame{"TNT1", 'A', 1, ""}, Frame{"SHOT", 'B', 4, ""}, Frame{"----", 'A', 4, ""}}},
        {"MELEE", frames("PNCH", "AB", 4)},
    };
    // Frames of the sprites TNT1, #### and ---- draw nothing and are dropped. Both labels exist
    // here but have no frame left, so the role is empty in the same way as when no label exists.
    EXPECT_TRUE(conv::sprites::role(s, {"SPAWN", "SEE"}).empty());
    // MISSILE loses its first and last frames and keeps SHOT B. One frame is enough for the first
    // label to win, so MELEE is not looked at and the two lists are not joined.
    EXPECT_EQ(letters(conv::sprites::role(s, {"MISSILE", "MELEE"})), "B");
    EXPECT_EQ(letters(conv::sprites::role(s, {"PAIN", "MELEE"})), "AB");
    EXPECT_TRUE(conv::sprites::role(s, {"PAIN"}).empty());
}

TEST(Roles, KeyFrameRule) {
    struct Row {
        std::vector<std::string> actions;
        int64_t key;
    };
    // The key is the first frame whose action is neither empty nor one of the passed-over names,
    // compared without regard to case. In the second row five such names are skipped and A_Pain at
    // 5 is taken, where the middle would be 3. In the fourth A_Look at 0 wins, where the middle
    // would be 1.
    const Row rows[] = {
        {{"A_FaceTarget", "A_PlaySound", "A_TroopAttack", "A_Chase"}, 2},
        {{"a_facetarget", "a_scream", "a_fall", "a_nOBlocking", "A_StartSound", "A_Pain"}, 5},
        {{"", "A_FALL", "", "A_Scream", ""}, 2}, // none qualifies: the middle
        {{"A_Look", ""}, 0},
        {{}, 0},
    };
    for (const Row& r : rows) {
        std::vector<Frame> f;
        for (const std::string& a : r.actions) {
            f.push_back(Frame{"KEYF", 'A', 4, a});
        }
        // The message names the row by its first action; the last row has no actions, so indexing
        // it must be avoided.
        EXPECT_EQ(conv::sprites::key_frame(f), r.key) << (r.actions.empty() ? "" : r.actions[0]);
    }
}

// ---- sequence planning -------------------------------------------------------------

TEST(Timing, RepeatsTicksAndKey) {
    // Appends n copies of one frame index, to write the long expected lists briefly:
    // with_tail({0}, 1, 47) is 0 followed by 47 ones, 48 entries in all.
    auto with_tail = [](std::vector<size_t> head, size_t frame, size_t n) {
        head.insert(head.end(), n, frame);
        return head;
    };
    // want holds indexes into tics, repeated so that each step can last the same time, and
    // want_key is a place in that longer list. For {-1, 4} the base is 4 and the first frame
    // counts as 8, so it is taken twice: {0, 0, 1}. Key frame 1 then stands at place 2, and
    // round(4 x 30 / 35) gives 3 ticks.
    struct Row {
        std::vector<int64_t> tics;
        int64_t key;
        std::vector<size_t> want;
        int64_t want_key;
        int64_t ticks;
    };
    // The base is the smallest tics after the corrections, and a frame is repeated round(tics /
    // base) times but at least once. In the last row the base is 2 and frame 2 asks for 100
    // copies; with 0 and 1 before it just 46 fit in 48, frame 3 is cut off, and its key falls back
    // to place 47.
    const Row rows[] = {
        {{3, 3, 6}, 2, {0, 1, 2, 2}, 2, 3},                   // base 3; round(3 x 30 / 35) = 3
        {{-1, 4}, 1, {0, 0, 1}, 2, 3},                        // -1 (endless) counts as 8: base 4
        {{0, 8}, 0, {0, 1}, 0, 7},                            // 0 counts as 8 too; round(6.857) = 7
        {{1, 1}, 1, {0, 1}, 1, 2},                            // base at least 2; round(0.5) = 0 -> 1
        {{2, 5, 3}, 2, {0, 1, 1, 2, 2}, 3, 2},                // 2.5 -> 2 and 1.5 -> 2 (halves to even)
        {{4, 4}, 7, {0, 1}, 0, 3},                            // a key outside the frames: 0
        {{35}, 0, {0}, 0, 30},                                // 35 Doom tics are 30 engine ticks
        {{2, 200}, 1, with_tail({0}, 1, 47), 1, 2},           // 48 kept
        {{2, 2, 200, 4}, 3, with_tail({0, 1}, 2, 46), 47, 2}, // the key lowered to the last kept
    };
    for (const Row& r : rows) {
        std::vector<Frame> f;
        for (int64_t t : r.tics) {
            f.push_back(Frame{"TIME", 'A', t, ""});
        }
        conv::sprites::Timing t = conv::sprites::timing(f, r.key);
        EXPECT_EQ(t.frames, r.want) << r.tics[0];
        EXPECT_EQ(t.key, r.want_key) << r.tics[0];
        EXPECT_EQ(t.ticks, r.ticks) << r.tics[0];
    }
    // Huge tics never make huge lists.
    std::vector<Frame> endless = {Frame{"TIME", 'A', 2, ""}, Frame{"TIME", 'B', INT64_MAX, ""},
                                  Frame{"TIME", 'C', INT64_MAX, ""}};
    conv::sprites::Timing t = conv::sprites::timing(endless, 2);
    EXPECT_EQ(t.frames.size(), conv::sprites::MAX_FRAMES);
    EXPECT_EQ(t.key, 47);
}

TEST(Rotations, ChoicePerView) {
    // Builds a set of rotations with made-up lump names. The choice is checked by rotation number
    // alone, so the names and the mirror flag play no part.
    auto rots = [](std::initializer_list<uint32_t> have) {
        Rotations r;
        for (uint32_t k : have) {
            r[k] = conv::sprites::Rotation{"L" + std::to_string(k), false};
        }
        return r;
    };
    struct Row {
        Rotations have;
        std::vector<std::optional<uint32_t>> per_view; // views 1..8
    };
    // Rotation 0 serves all views, even view 3 when a rotation 3 is present. Without it a view
    // takes its own rotation, and failing that the lowest one present: with 2 and 8, views 1 to 7
    // take 2 and view 8 takes 8. A set with just rotation 9 gives no view a picture.
    const Row rows[] = {
        {rots({0}), {0, 0, 0, 0, 0, 0, 0, 0}},
        {rots({0, 3}), {0, 0, 0, 0, 0, 0, 0, 0}},
        {rots({1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4, 5, 6, 7, 8}},
        {rots({2, 8}), {2, 2, 2, 2, 2, 2, 2, 8}},
        {rots({5}), {5, 5, 5, 5, 5, 5, 5, 5}},
        {rots({3, 7}), {3, 3, 3, 3, 3, 3, 7, 3}},
        {rots({9}),
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
          std::nullopt}},
    };
    for (const Row& r : rows) {
        for (int64_t v = 1; v <= 8; ++v) {
            EXPECT_EQ(conv::sprites::choose_rotation(r.have, v), r.per_view[static_cast<size_t>(v - 1)])
                << r.have.begin()->first << " view " << v;
        }
    }
}

TEST(PictureOrigin, GrabChunkDoomOffsetsAndShortData) {
    // A header of 13 zero bytes is no valid picture, but the origin depends on finding chunks by
    // their lengths, not on the picture's size, so it is enough for these rows.
    const std::string ihdr = png_chunk("IHDR", std::string(13, '\0'));
    struct Row {
        std::string data;
        std::optional<std::pair<int64_t, int64_t>> want;
    };
    // An empty want means the picture must be treated as unusable, while {0, 0} means that it is
    // usable and simply has no offsets. grAb values are signed 32-bit and big-endian, Doom's are
    // signed 16-bit and little-endian at bytes 4 to 7, which is why a bare eight-byte header is
    // enough and seven bytes are not.
    const Row rows[] = {
        {SIGNATURE + ihdr + png_chunk("grAb", be32s(static_cast<uint32_t>(-3)) + be32s(7)), {{-3, 7}}},
        {SIGNATURE + ihdr + png_chunk("grAb", be32s(70000) + be32s(static_cast<uint32_t>(-40000))),
         {{70000, -40000}}},
        {SIGNATURE + ihdr + png_chunk("IEND", ""), {{0, 0}}},
        // A grAb chunk whose values run past the end: the picture does not load.
        {SIGNATURE + ihdr + be32s(8) + "grAb" + be32s(1), std::nullopt},
        // A chunk length past the end: the walk stops, no grAb.
        {SIGNATURE + be32s(0xFFFFFFF0u) + "tEXt" + png_chunk("grAb", be32s(1) + be32s(1)), {{0, 0}}},
        {doom_picture(4, 4, -2, 300, 1), {{-2, 300}}},
        {fx::le16(8) + fx::le16(8) + fx::le16(-32768) + fx::le16(32767), {{-32768, 32767}}},
        {"1234567", {{0, 0}}},
        {"", {{0, 0}}},
        // Eight bytes of signature are not yet a PNG: its bytes 4..7 are offsets.
        {SIGNATURE, {{0x0A0D, 0x0A1A}}},
    };
    // Counts the rows because their data is binary and would make an unreadable failure message.
    for (size_t k = 0; k < std::size(rows); ++k) {
        EXPECT_EQ(conv::sprites::picture_origin(rows[k].data), rows[k].want) << "row " << k;
    }
}

// ---- monster collections --------------------------------------------------------------

namespace {

// GRNT: A in 8 rotations, B in Doom's mirrored pairs, C in rotations 2 and 8
// only, D and E in rotation 0; each lump 2 + its number pixels wide.
const std::vector<std::string> GRUNT_LUMPS = {
    "GRNTA1", "GRNTA2",   "GRNTA3",   "GRNTA4",   "GRNTA5", "GRNTA6",   "GRNTA7", "GRNTA8",
    "GRNTB1", "GRNTB2B8", "GRNTB3B7", "GRNTB4B6", "GRNTB5", "GRNTC2C8", "GRNTD0", "GRNTE0"};

// Gives each lump a width of its own, from 2 for GRNTA1 to 17 for GRNTE0. Names do not survive in
// a collection, but widths do, so the tests can tell from a bitmap which lump it came from. An
// unknown name gives 0.
int grunt_width(const std::string& lump) {
    for (size_t k = 0; k < GRUNT_LUMPS.size(); ++k) {
        if (GRUNT_LUMPS[k] == lump) {
            return 2 + static_cast<int>(k);
        }
    }
    return 0;
}

Mod grunt_mod() {
    std::vector<std::pair<std::string, std::string>> lumps;
    for (const std::string& l : GRUNT_LUMPS) {
        const int w = grunt_width(l);
        // The palette entry is 10 + w, from 12 to 27, so the lumps differ in colour as well as
        // width. Height 12 and offsets (5, 10) are the same for all, which lets the extents be
        // checked with one formula.
        lumps.emplace_back(l, doom_picture(w, 12, 5, 10, static_cast<uint8_t>(10 + w)));
    }
    // Returned directly from the constructor call, so the object is built in the caller's place
    // and neither the folder nor the store is moved or copied.
    return Mod(lumps);
}

// There are no melee, missile or XDEATH states on purpose: the collection test uses the gaps to
// see how missing sequences are filled. SPAWN and SEE both exist and compete for one sequence.
const lumps::States GRUNT = {{"GRUNT", cls(std::nullopt, {{"SPAWN", frames("GRNT", "A", 10)},
                                                          {"SEE", frames("GRNT", "AB", 4)},
                                                          {"PAIN", frames("GRNT", "C", 3)},
                                                          {"DEATH", frames("GRNT", "DE", 5)}})}};

} // namespace

TEST(MonsterPatch, CollectionReadBackRecordByRecord) {
    Mod m = grunt_mod();
    // Engine type 1: collection 3 (at least 7 sequences, 2 colour tables);
    // its idle and moving roles share sequence 1.
    auto r = patch(m, "GRUNT", GRUNT, 1, 7.9);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    Read got = read_one(**r);
    const shtest::Collection& c = got.col;
    EXPECT_EQ(c.number, 3u);
    EXPECT_EQ(c.bits, 8u);
    EXPECT_EQ(c.version, 3);
    EXPECT_EQ(c.type, 2);
    EXPECT_EQ(c.colours, 256);
    EXPECT_EQ(c.tables, 2);
    EXPECT_EQ(c.high, 7);
    // There is one low-level shape per picture and mirroring: the 16 bitmaps as drawn, plus
    // mirrored ones for GRNTB2B8, GRNTB3B7, GRNTB4B6 and GRNTC2C8, make 20. A mirrored shape
    // points at the same bitmap, so the bitmap count stays at 16.
    EXPECT_EQ(c.low, 20);
    EXPECT_EQ(c.bitmaps, 16);
    EXPECT_EQ(c.ptw, 7); // the scale truncated
    EXPECT_TRUE(c.cldf_zero_rest);
    // The order of the records is part of what is checked: header, colour tables, sequences,
    // bitmaps, low-level shapes, end mark.
    std::vector<std::string> want_tags = {"cldf", "ctab", "ctab"};
    want_tags.insert(want_tags.end(), 7, "hlsh");
    want_tags.insert(want_tags.end(), 16, "bmap");
    want_tags.insert(want_tags.end(), 20, "llsh");
    want_tags.push_back("endc");
    EXPECT_EQ(c.tags, want_tags);
    ASSERT_EQ(c.ctabs.size(), 2u);
    EXPECT_EQ(c.ctabs[0].size(), 256u);
    EXPECT_TRUE(c.ctabs[0].front().r == 0 && c.ctabs[0].front().value == 0);
    // The second colour table must match the first in colours and in pixel values, so a monster
    // looks the same whichever of the two is used.
    for (size_t e = 0; e < 256; ++e) {
        EXPECT_TRUE(c.ctabs[0][e].r == c.ctabs[1][e].r && c.ctabs[0][e].g == c.ctabs[1][e].g &&
                    c.ctabs[0][e].b == c.ctabs[1][e].b && c.ctabs[0][e].value == c.ctabs[1][e].value);
    }
    for (const shtest::Bitmap& b : c.bmaps) {
        EXPECT_EQ(b.flags, 0xC000);
        EXPECT_EQ(b.height, 12);
        // The same 12 bytes for widths from 2 to 17: a stored line is as long as the picture is
        // high, so the lines run down the columns.
        EXPECT_EQ(b.row_bytes, 12);
        EXPECT_EQ(b.bits, 8);
        EXPECT_TRUE(b.zero_table);
    }
    // Low-level shapes: Doom offsets (5, 10) as origin and key point; the
    // extents times pixels-to-world.
    std::vector<std::string> lump_of_width(64);
    for (const std::string& l : GRUNT_LUMPS) {
        lump_of_width[static_cast<size_t>(grunt_width(l))] = l;
    }
    // Follows a shape index from a sequence to its low-level shape, then to the bitmap, then to
    // the lump by width. The at() calls throw on a bad index or width, so a wrong number fails the
    // test instead of reading past the vector.
    auto shape_lump = [&](int16_t s) {
        const shtest::LowShape& l = c.llshs.at(static_cast<size_t>(s));
        return lump_of_width[static_cast<size_t>(c.bmaps.at(static_cast<size_t>(l.bitmap)).width)] +
               (l.flags == 0x8000 ? " mirrored" : "");
    };
    for (const shtest::LowShape& l : c.llshs) {
        const int16_t w = c.bmaps.at(static_cast<size_t>(l.bitmap)).width;
        EXPECT_TRUE(l.flags == 0 || l.flags == 0x8000);
        EXPECT_EQ(l.origin_x, 5);
        EXPECT_EQ(l.origin_y, 10);
        EXPECT_EQ(l.key_x, 5);
        EXPECT_EQ(l.key_y, 10);
        // The extents are measured from the origin and multiplied by 7: left -5 x 7 = -35, top 10
        // x 7 = 70, bottom (10 - 12) x 7 = -14. Right depends on the width: 17 gives 84, while 2
        // gives -21 because that picture ends left of its origin. Mirrored shapes carry the same
        // numbers as plain ones.
        EXPECT_EQ(l.left, -35);
        EXPECT_EQ(l.right, (w - 5) * 7);
        EXPECT_EQ(l.top, 70);
        EXPECT_EQ(l.bottom, -14);
        EXPECT_TRUE(l.zero_rest);
    }
    // Sequences: every index written, the missing ones (2, 4) as the lowest (0).
    ASSERT_EQ(got.seqs.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        const Seq& s = got.seqs[i];
        EXPECT_EQ(s.index, i);
        EXPECT_EQ(s.type, 0);
        EXPECT_EQ(s.flags, 0);
        EXPECT_EQ(s.name, std::string("doom") + std::string(30, '\0'));
        EXPECT_EQ(s.fixed, (std::vector<int16_t>{0, 0, -1, -1, -1}));
        EXPECT_EQ(s.ptw, 7);
        EXPECT_TRUE(s.zero_tail);
        // Ties the stored length to the counts: 88 fixed bytes and two for each view of each
        // frame. The next check makes sure that the reader really found that many indexes.
        EXPECT_EQ(s.length, 88u + 2u * static_cast<uint32_t>(s.views * s.frames));
        EXPECT_EQ(s.shapes.size(), static_cast<size_t>(s.views * s.frames));
    }
    // The bodies are equal though the indexes differ, so a missing sequence is a full copy with
    // the shapes, timing and loop value of the lowest one.
    EXPECT_EQ(got.seqs[2].body, got.seqs[0].body);
    EXPECT_EQ(got.seqs[4].body, got.seqs[0].body);
    // 1: the moving frames (they claim the index before the idle ones), 8
    // views, looping.
    const Seq& moving = got.seqs[1];
    EXPECT_EQ(moving.views, 8);
    EXPECT_EQ(moving.frames, 2);
    EXPECT_EQ(moving.ticks, 3);
    // Two frames without an action would give key 1 by the key-frame rule, so this shows that the
    // moving sequence does not take its key from there.
    EXPECT_EQ(moving.key, 0);
    EXPECT_EQ(moving.loop, 0);
    // Doom's paired lumps, spread over the views: 1 to 5 use the picture as drawn and 6, 7 and 8
    // use the pictures of 4, 3 and 2 mirrored.
    const char* b_of_view[] = {"GRNTB1", "GRNTB2B8",          "GRNTB3B7",          "GRNTB4B6",
                               "GRNTB5", "GRNTB4B6 mirrored", "GRNTB3B7 mirrored", "GRNTB2B8 mirrored"};
    for (int v = 0; v < 8; ++v) {
        // With two frames per view, view v has its A at 2v and its B at 2v + 1. A has eight real
        // rotations, so no view of it is mirrored, while B in the same sequence has mirrored ones.
        EXPECT_EQ(shape_lump(moving.shapes[static_cast<size_t>(2 * v)]), "GRNTA" + std::to_string(v + 1));
        EXPECT_EQ(shape_lump(moving.shapes[static_cast<size_t>(2 * v + 1)]), b_of_view[v]);
    }
    // 0: pain, one frame of rotations 2 and 8 only.
    const Seq& pain = got.seqs[0];
    EXPECT_EQ(pain.views, 8);
    EXPECT_EQ(pain.frames, 1);
    EXPECT_EQ(pain.loop, -1);
    EXPECT_EQ(pain.ticks, 3); // round(3 x 30 / 35)
    // Rotation 2 is the lowest present, so views 1 to 7 fall back on it, including view 1, which
    // has no picture of its own. View 8 finds rotation 8, the mirrored half of the same lump.
    for (int v = 0; v < 7; ++v) {
        EXPECT_EQ(shape_lump(pain.shapes[static_cast<size_t>(v)]), "GRNTC2C8");
    }
    EXPECT_EQ(shape_lump(pain.shapes[7]), "GRNTC2C8 mirrored");
    // 3 and 6: the death run without its last frame (from DEATH, XDEATH
    // missing); 5: its last frame. One view each, not looping.
    for (size_t i : {3u, 5u, 6u}) {
        EXPECT_EQ(got.seqs[i].views, 1) << i;
        EXPECT_EQ(got.seqs[i].frames, 1) << i;
        EXPECT_EQ(got.seqs[i].loop, -1) << i;
    }
    EXPECT_EQ(shape_lump(got.seqs[3].shapes[0]), "GRNTD0");
    EXPECT_EQ(shape_lump(got.seqs[5].shapes[0]), "GRNTE0");
    EXPECT_EQ(got.seqs[6].shapes, got.seqs[3].shapes);
}

TEST(MonsterPatch, DoomImpAttacksKeyOnTheirMiddleFrame) {
    std::vector<std::pair<std::string, std::string>> lumps;
    // The built-in imp's states use letters up to U, and each gets a picture for rotation 0. No
    // frame lacks a picture, and one view is enough for each sequence.
    for (char f = 'A'; f <= 'U'; ++f) {
        lumps.emplace_back(std::string("TROO") + f + "0", doom_picture(4, 4, 2, 4, static_cast<uint8_t>(f)));
    }
    Mod m(lumps);
    // Engine type 10: collection 9; melee and ranged share sequence 2.
    auto r = patch(m, "DOOMIMP", {}, 10);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    Read got = read_one(**r);
    EXPECT_EQ(got.col.number, 9u);
    EXPECT_EQ(got.col.tables, 5);
    ASSERT_EQ(got.seqs.size(), 13u);
    const Seq& attack = got.seqs[2];
    EXPECT_EQ(attack.views, 1);
    EXPECT_EQ(attack.frames, 3);
    // EFG has its attack action on F, the frame at place 1. All three last 8 tics, so none is
    // repeated and the key keeps its place; round(8 x 30 / 35) gives the 7 ticks checked next.
    EXPECT_EQ(attack.key, 1);
    EXPECT_EQ(attack.ticks, 7); // 8 tics
    EXPECT_EQ(attack.loop, -1);
    // Moving (sequence 0): AABBCCDD at 3 tics; pain (4): HH, keyed on its last.
    EXPECT_EQ(got.seqs[0].frames, 8);
    EXPECT_EQ(got.seqs[0].loop, 0);
    // There is a single view, so shapes 0 and 1 are the first two frames, both A. Doubled letters
    // stay two frames in the sequence but share one low-level shape.
    EXPECT_EQ(got.seqs[0].shapes[0], got.seqs[0].shapes[1]);
    EXPECT_EQ(got.seqs[4].frames, 2);
    EXPECT_EQ(got.seqs[4].key, 1);
    // Idle (7) loops, its copies 12 (and the unfilled 8 .. 11 repeat 0) do not.
    EXPECT_EQ(got.seqs[7].loop, 0);
    EXPECT_EQ(got.seqs[12].loop, -1);
    EXPECT_EQ(got.seqs[12].shapes, got.seqs[7].shapes);
    // Sequence 10 has no role for this monster and is filled with the body of sequence 0, the
    // lowest, loop value included. That makes it unlike sequence 12, which is filled from the idle
    // frames with looping switched off.
    EXPECT_EQ(got.seqs[10].body, got.seqs[0].body);
}

TEST(MonsterPatch, NoCollection) {
    Mod m = grunt_mod();
    // GHOST has death frames that can be drawn, but nothing to show while it stands or moves.
    // UNDRAWN names a sprite with no lump in the store. DEADONLY has neither a standing nor a
    // moving state.
    lumps::States s = {
        {"GHOST", cls(std::nullopt, {{"SPAWN", frames("TNT1", "A", -1)},
                                     {"SEE", frames("TNT1", "A", 4)},
                                     {"DEATH", frames("GRNT", "DE", 5)}})},
        {"UNDRAWN", cls(std::nullopt, {{"SEE", frames("NONE", "AB", 4)}})},
        {"DEADONLY", cls(std::nullopt, {{"DEATH", frames("GRNT", "D", 5)}})},
    };
    struct Row {
        const char* cls;
        int64_t type;
    };
    for (const Row& r : {Row{"GHOST", 8}, Row{"UNDRAWN", 8}, Row{"DEADONLY", 8}, Row{"GRUNT", 0},
                         Row{"GRUNT", 43}, Row{"NOSUCHCLASS", 8}}) {
        auto got = patch(m, r.cls, s, r.type);
        // Having nothing to draw is not a failure: the call must succeed and hold no value. The
        // two are checked apart because an error would stop a level from being converted, as the
        // test of a class too large shows.
        ASSERT_TRUE(got) << r.cls << ": " << got.error();
        EXPECT_FALSE(got->has_value()) << r.cls << " as " << r.type;
    }
    EXPECT_TRUE(patch(m, "GRUNT", GRUNT, 8).value().has_value());
}

TEST(MonsterPatch, FramesWithoutAPictureDrawShapeZero) {
    // Here the header is a real one, 1 x 1 with 8-bit RGBA, 13 bytes in all. The length 5 must be
    // given because the literal contains zero bytes.
    const std::string ihdr = png_chunk("IHDR", be32s(1) + be32s(1) + std::string("\x08\x06\0\0\0", 5));
    Mod m({{"BADSA0", doom_picture(6, 6, 1, 2, 9)},
           {"BADSB0", "\x01\x02"},                                        // decodes as nothing
           {"BADSC0", SIGNATURE + ihdr + be32s(8) + "grAb" + be32s(1)}}); // a cut-off grAb
    // B comes first so that a failing picture is met before the good one. Shape 0 then belongs to
    // A, the first that loads, and not to the first frame of the sequence.
    lumps::States s = {{"BAD", cls(std::nullopt, {{"SEE", frames("BADS", "BACD", 4)}})},
                       {"WORSE", cls(std::nullopt, {{"SEE", frames("BADS", "BCD", 4)}})}};
    conv::sprites::Pictures pictures;
    auto r = conv::sprites::monster_patch(m.store, m.index, "BAD", s, 1, 16, &pictures);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    Read got = read_one(**r);
    EXPECT_EQ(got.col.bitmaps, 1);
    EXPECT_EQ(got.col.low, 1);
    ASSERT_FALSE(got.seqs.empty());
    // B, C and D (no lumps at all) are shape 0; one view, every frame 0-only.
    EXPECT_EQ(got.seqs[1].views, 1);
    EXPECT_EQ(got.seqs[1].shapes, (std::vector<int16_t>{0, 0, 0, 0}));
    // A broken lump is tried again at its next use: B once more as the pain
    // frame (the first moving frame, the class having no PAIN state).
    EXPECT_EQ(pictures.loads, 4u);
    EXPECT_EQ(pictures.by_lump.size(), 1u);
    // Frames whose lumps all fail give no collection.
    auto worse = patch(m, "WORSE", s, 1);
    ASSERT_TRUE(worse);
    EXPECT_FALSE(worse->has_value());
}

TEST(MonsterPatch, SixteenBitLimitsFailTheWholeClass) {
    struct Row {
        const char* what;
        std::string lump;
        double scale;
        std::string error;
    };
    // error is the number that the message must quote, so the rows also fix which field is checked
    // first. An offset of 40000 is reported itself, not the extent of -640000 it would give. In
    // the fourth row 7.5 is truncated to 7, and 5000 x 7 gives -35000.
    const Row rows[] = {
        {"a picture wider than 32767", png(32768, 1), 16, "(32768)"},
        {"a grAb offset past the field", png(4, 4, std::make_pair(40000, 0)), 16, "(40000)"},
        {"a negative grAb offset past the field", png(4, 4, std::make_pair(0, -40000)), 16, "(-40000)"},
        {"an extent past the field", png(4, 4, std::make_pair(5000, 0)), 7.5, "(-35000)"},
        {"an extent of a Doom picture", doom_picture(4, 4, -3000, 0, 1), 16, "(48000)"}, // left, before right
    };
    for (const Row& r : rows) {
        Mod m({{"HUGEA0", r.lump}});
        lumps::States s = {{"HUGE", cls(std::nullopt, {{"SEE", frames("HUGE", "A", 4)}})}};
        auto got = patch(m, "HUGE", s, 1, r.scale);
        // The whole call must fail. Clamping the value or leaving out the one frame would give a
        // result here and be caught.
        ASSERT_FALSE(got) << r.what;
        EXPECT_EQ(got.error(), "'h' format requires -32768 <= number <= 32767 " + r.error) << r.what;
    }
    // Just inside the fields.
    Mod edge({{"EDGEA0", png(4, 4, std::make_pair(-32768, 32767))}});
    lumps::States s = {{"EDGE", cls(std::nullopt, {{"SEE", frames("EDGE", "A", 4)}})}};
    // The scale truncates to 0, so all extents are 0 and the extreme offsets can be tested alone.
    // With a scale of 1 the left extent would be 32768, one past the field.
    auto ok = patch(edge, "EDGE", s, 1, 0.9); // pixels to world 0
    ASSERT_TRUE(ok) << ok.error();
    Read got = read_one(**ok);
    ASSERT_EQ(got.col.llshs.size(), 1u);
    EXPECT_EQ(got.col.llshs[0].origin_x, -32768);
    EXPECT_EQ(got.col.llshs[0].origin_y, 32767);
    EXPECT_EQ(got.col.ptw, 0);
}

TEST(MonsterPatch, PngSpritesAndTheirGrabOrigin) {
    Mod m({{"PNGSA1", png(6, 9, std::make_pair(-2, 11), 90)}, {"PNGSA5", png(6, 9, std::nullopt, 30)}});
    lumps::States s = {{"SHINY", cls(std::nullopt, {{"SEE", frames("PNGS", "A", 4)}})}};
    auto r = patch(m, "SHINY", s, 1, 2.0);
    ASSERT_TRUE(r) << r.error();
    Read got = read_one(**r);
    ASSERT_EQ(got.col.llshs.size(), 2u);
    EXPECT_EQ(got.col.llshs[0].origin_x, -2);
    EXPECT_EQ(got.col.llshs[0].origin_y, 11);
    // The origin lies outside the picture: with offsets (-2, 11), size 6 x 9 and scale 2, left is
    // 2 x 2 = 4, right (6 + 2) x 2 = 16, top 22 and bottom (11 - 9) x 2 = 4. Left and bottom are
    // thus positive.
    EXPECT_EQ(got.col.llshs[0].left, 4);
    EXPECT_EQ(got.col.llshs[0].right, 16);
    EXPECT_EQ(got.col.llshs[0].top, 22);
    EXPECT_EQ(got.col.llshs[0].bottom, 4);
    EXPECT_EQ(got.col.llshs[1].origin_x, 0); // no grAb
    // Views 1-4 and 6-8 take rotation 1 (the first present), view 5 its own.
    std::vector<int16_t> want = {0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(got.seqs[1].shapes, want);
    // Opaque pixels map onto the two colours, none to index 0.
    ASSERT_EQ(got.col.bmaps.size(), 2u);
    // Each picture is one flat colour, so all its 54 pixels (6 x 9) get one index. The colours are
    // numbered from 1 in the order in which the pictures were loaded.
    EXPECT_EQ(got.col.bmaps[0].row_major, std::vector<uint8_t>(54, 1));
    EXPECT_EQ(got.col.bmaps[1].row_major, std::vector<uint8_t>(54, 2));
}

TEST(MonsterPatch, LevelCacheDecodesEachLumpOnce) {
    std::vector<std::pair<std::string, std::string>> lumps;
    // Frames A to N in eight rotations make 112 lumps. The width depends on the rotation and the
    // colour on both, so a mix-up in the cache would change the bytes compared below.
    for (char f = 'A'; f <= 'N'; ++f) {
        for (int rot = 1; rot <= 8; ++rot) {
            lumps.emplace_back(std::string("SARG") + f + std::to_string(rot),
                               doom_picture(3 + rot, 5, 1, 5, static_cast<uint8_t>(f + rot)));
        }
    }
    Mod m(lumps);
    // DEMON and SPECTRE draw the same SARG lumps into two collections.
    conv::sprites::Pictures level;
    auto demon = conv::sprites::monster_patch(m.store, m.index, "DEMON", {}, 11, 16, &level);
    ASSERT_TRUE(demon && demon->has_value());
    const size_t first = level.loads;
    // Equal counts mean that each load added an entry: nothing failed and nothing was decoded
    // twice within the first class, although its states may use a frame more than once.
    EXPECT_EQ(first, level.by_lump.size());
    auto spectre = conv::sprites::monster_patch(m.store, m.index, "SPECTRE", {}, 12, 16, &level);
    ASSERT_TRUE(spectre && spectre->has_value());
    EXPECT_EQ(level.loads, first); // nothing decoded again
    // The cache changes no byte.
    EXPECT_EQ(**demon, *patch(m, "DEMON", {}, 11).value());
    EXPECT_EQ(**spectre, *patch(m, "SPECTRE", {}, 12).value());
    EXPECT_EQ(sequences_of(**spectre).at(0).size(), 13u);
}

// ---- the mod-sprite stage -------------------------------------------------------------

TEST(SpriteStage, OpensTheStoreOnceAndPrints) {
    fx::TempDir d;
    std::string wad = d.file(
        "a.wad",
        fx::wad_image({{"S_START", ""}, {"TROOA1", "x"}, {"TROOA2A8", "y"}, {"TROOB0", "z"}, {"S_END", ""}}));
    std::string pk3 = d.at("b.pk3");
    // The archive overlaps the WAD on purpose: troob0.png, in lower case, is the same sprite name
    // as TROOB0. The actor gives its editor number, 3001, and one state of its own, drawn with
    // SKULA1.
    ASSERT_TRUE(fx::write_zip(pk3, {{"sprites/SKULA1.png", png(2, 2)},
                                    {"sprites/troob0.png", png(3, 3)},
                                    {"decorate.txt", "actor Grunt : DoomImp 3001\n{\n states\n {\n  See:\n"
                                                     "   SKUL A 4\n   loop\n }\n}\n"}}));
    conv::main::Cli cli;
    cli.mod_sprites = true;
    lumps::ActorClasses classes = lumps::read_actor_classes({pk3}).value();
    testing::internal::CaptureStdout();
    auto r = conv::main::mod_sprites_stage(cli, {wad, pk3}, {pk3}, classes);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    // Frames are counted by sprite and letter, not by lump: five lumps give TROO A, TROO B and
    // SKUL A. TROOA1 and TROOA2A8 belong to one frame, and so do the two versions of TROOB0.
    EXPECT_EQ(out, "mod sprites: 3 sprite frames, 1 DECORATE classes\n");
    const conv::main::Sprites& sp = **r;
    ASSERT_TRUE(sp.store && sp.index);
    // The later archive's lump wins the name.
    const resources::Src* b0 = sp.store->get("sprites", "TROOB0");
    ASSERT_NE(b0, nullptr);
    EXPECT_TRUE(std::holds_alternative<resources::Pk3Entry>(*b0));
    // The mod's actor takes over number 3001, while a number it does not mention, 3004, keeps its
    // built-in class.
    EXPECT_EQ(sp.classes.map.at(3001), "GRUNT");
    EXPECT_EQ(sp.classes.map.at(3004), "ZOMBIEMAN");
    // A class of the mod drawn through the driver's seam.
    auto p = conv::main::monster_patch(sp, "GRUNT", 10, 16);
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(p->has_value());
    EXPECT_EQ(conv::main::monster_collection(10), 9);
    EXPECT_EQ(conv::main::monster_collection(42), 11);
    EXPECT_EQ(conv::main::monster_collection(43), std::nullopt);

    auto bad = conv::main::mod_sprites_stage(cli, {wad, d.file("c.txt", "text")}, {}, {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), d.at("c.txt") + ": not a WAD or PK3");
    // A missing file is reported with the system's own text, while a file that exists but is no
    // archive is reported with its path and the reason.
    auto missing = conv::main::mod_sprites_stage(cli, {d.at("none.wad")}, {}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(SpriteStage, OneIndexSharedByEveryWorker) {
    if (!fx::exists(FREEDOOM2)) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    fx::TempDir d;
    conv::main::Cli cli;
    cli.input = FREEDOOM2;
    cli.output = d.at("o.sceA");
    cli.mod_sprites = true;
    cli.no_iwad_search = true;
    // Guards the two sets and the counter, which the callback changes from several worker threads
    // at once.
    std::mutex lock;
    std::set<const void*> indexes, stores;
    size_t calls = 0;
    // With this variable set to 1 the maps run on one worker, and a sharing test would prove
    // little, so it is cleared before the run.
    unsetenv("QV_SERIAL");
    testing::internal::CaptureStdout();
    Result<int> code =
        conv::main::run_with(cli,
                             [&](const std::string&, const conv::main::M&,
                                 const conv::main::Shared& s) -> Result<conv::main::Converted> {
                                 std::lock_guard<std::mutex> g(lock);
                                 ++calls;
                                 // The raw addresses are collected: a copy of the index or store
                                 // made for a worker would add a second one. Missing sprites are
                                 // entered as nullptr, which the check on the first element
                                 // catches.
                                 indexes.insert(s.sprites ? s.sprites->index.get() : nullptr);
                                 stores.insert(s.sprites ? s.sprites->store.get() : nullptr);
                                 return err("not converted here");
                             });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(code) << code.error();
    // The callback refuses each map, so the run itself succeeds as a call but ends with exit code
    // 1. The 32 calls show that one refused map does not keep the others from being tried.
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(calls, 32u);
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_NE(*indexes.begin(), nullptr);
    EXPECT_EQ(stores.size(), 1u);
    EXPECT_EQ(out.substr(0, out.find('\n')), "mod sprites: 635 sprite frames, 0 DECORATE classes");
}

// ---- Freedoom ------------------------------------------------------------------------

namespace {

// MAP01 of Freedoom 2 without the things whose types are in `drop`, as a
// PWAD image.
std::string map01_without(const std::set<int>& drop) {
    doommap::Synths synths = doommap::Synths::make({});
    auto maps = conv::main::load_maps(FREEDOOM2, synths);
    EXPECT_TRUE(maps);
    std::vector<std::pair<std::string, std::string>> lumps = {{"MAP01", ""}};
    // The lumps are copied in their original order after the MAP01 marker, with THINGS in its own
    // place, because Doom finds a map's lumps by their position after the marker.
    for (const auto& [name, bytes] : maps->front().second.lumps.list) {
        if (name != "THINGS") {
            lumps.emplace_back(name, bytes);
            continue;
        }
        std::string kept;
        for (size_t at = 0; at + 10 <= bytes.size(); at += 10) {
            // A thing is a 10-byte record with its type at bytes 6 and 7, low byte first. The
            // casts to uint8_t matter: 3001 is stored as B9 0B, and B9 as a signed char would be
            // negative and spoil the result. A partial record at the end is left out by the loop
            // condition.
            const int type = static_cast<uint8_t>(bytes[at + 6]) | static_cast<uint8_t>(bytes[at + 7]) << 8;
            if (drop.count(type) == 0) {
                kept += bytes.substr(at, 10);
            }
        }
        lumps.emplace_back(name, kept);
    }
    return fx::wad_image(lumps);
}

// ZOMBIEMAN's collection as the tests expect it: collection 9 with its 13
// sequences, and POSSA2A8 as one bitmap under two low-level shapes, the
// second mirrored, on views 2 and 8 of the moving sequence (0).
void expect_zombieman(const std::string& stream, const resources::Resources& store) {
    // The helper returns nothing, so ASSERT may be used, but it leaves just the helper: the
    // calling test goes on after a failure here.
    std::vector<std::vector<Seq>> seqs = sequences_of(stream);
    shtest::Stream s = shtest::read_stream(stream);
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.collections.size(), 1u);
    ASSERT_EQ(seqs.size(), 1u);
    const shtest::Collection& c = s.collections[0];
    EXPECT_EQ(c.number, 9u);
    EXPECT_EQ(c.type, 2);
    EXPECT_EQ(c.tables, 5);
    EXPECT_GE(c.high, 13);
    EXPECT_GE(seqs[0].size(), 13u);
    const Seq& moving = seqs[0][0];
    ASSERT_EQ(moving.views, 8);
    ASSERT_EQ(moving.frames, 8); // AABBCCDD at 4 tics
    const size_t f = static_cast<size_t>(moving.frames);
    // Shapes are ordered by view and then by frame, so with 8 frames the first frame of view 2 is
    // at place 8 and that of view 8 at place 56.
    const shtest::LowShape& view2 = c.llshs.at(static_cast<size_t>(moving.shapes[1 * f]));
    const shtest::LowShape& view8 = c.llshs.at(static_cast<size_t>(moving.shapes[7 * f]));
    EXPECT_EQ(view2.bitmap, view8.bitmap);
    EXPECT_EQ(view2.flags, 0);
    EXPECT_EQ(view8.flags, 0x8000);
    size_t uses = 0;
    for (const shtest::LowShape& l : c.llshs) {
        // Adds 1 for each shape that uses the bitmap. Two means that the plain and the mirrored
        // shape were each made once, although frame A appears twice in the moving sequence and may
        // be used by other sequences too.
        uses += l.bitmap == view2.bitmap;
    }
    EXPECT_EQ(uses, 2u);
    // That bitmap is POSSA2A8 with its Doom offsets.
    const std::string lump = store.read(*store.get("sprites", "POSSA2A8")).value();
    const shtest::Bitmap& b = c.bmaps.at(static_cast<size_t>(view2.bitmap));
    // Read from the lump itself and not written down as a number, so the check holds for whatever
    // picture the installed package has. Bytes 0 and 1 are the width and 4 and 5 the left offset,
    // low byte first; the offset is signed.
    EXPECT_EQ(b.width, static_cast<uint8_t>(lump[0]) | static_cast<uint8_t>(lump[1]) << 8);
    EXPECT_EQ(view2.origin_x,
              static_cast<int16_t>(static_cast<uint8_t>(lump[4]) | static_cast<uint8_t>(lump[5]) << 8));
    // Every bitmap is a distinct lump: no POSS lump twice.
    EXPECT_EQ(static_cast<size_t>(c.bitmaps), c.bmaps.size());
}

conv::main::Shared sprite_settings(const std::vector<std::string>& archives) {
    conv::main::Shared s;
    s.synths = doommap::Synths::make({});
    conv::main::Sprites sp;
    Status st = conv::main::open_sprite_store(archives, sp);
    EXPECT_TRUE(st) << st.error();
    sp.classes = conv::main::sprite_classes({});
    // The sprites are moved in last, after the store and the classes are filled. No DECORATE
    // classes are passed, so the tests work with the built-in monsters alone.
    s.sprites = std::move(sp);
    s.monster_classes = conv::main::monster_kinds({}).classes;
    return s;
}

} // namespace

TEST(FreedoomSprites, ZombiemanCollection) {
    if (!fx::exists(FREEDOOM2)) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    conv::main::Shared s = sprite_settings({FREEDOOM2});
    auto r = conv::main::monster_patch(*s.sprites, "ZOMBIEMAN", 8, 16);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    expect_zombieman(**r, *s.sprites->store);
    // Every Doom II monster gets a collection of its engine kind's number.
    for (const conv::tables::MonsterRow& m : conv::tables::MONSTERS) {
        auto p = conv::main::monster_patch(*s.sprites, m.name, m.kind, 16);
        ASSERT_TRUE(p) << m.name << ": " << p.error();
        ASSERT_TRUE(p->has_value()) << m.name;
        shtest::Stream st = shtest::read_stream(**p);
        ASSERT_EQ(st.error, "") << m.name;
        EXPECT_EQ(st.collections.at(0).number,
                  static_cast<uint32_t>(*conv::main::monster_collection(m.kind)));
    }
}

TEST(FreedoomSprites, LevelShapesPatch) {
    if (!fx::exists(FREEDOOM2)) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    fx::TempDir d;
    // Types 9 and 3001 are the shotgun guys and imps of MAP01. Without them zombiemen are the one
    // class left that claims collection 9.
    const std::string zombies = d.file("zombies.wad", map01_without({9, 3001}));
    conv::main::Shared s = sprite_settings({FREEDOOM2});
    // Returns a pointer into the converted level's own chunks, so it is valid as long as that
    // result lives, and its address can be compared with that of the last chunk.
    auto find_shpa = [](const conv::main::Converted& c) -> const conv::mapbuild::Chunk* {
        for (const conv::mapbuild::Chunk& ch : c.level.chunks) {
            if (ch.tag == "ShPa") {
                return &ch;
            }
        }
        return nullptr;
    };
    struct Row {
        std::string wad;
        std::optional<std::string> custom; // a custom-texture patch first
        bool monsters;                     // one class in collection 9
    };
    // MAP01 itself has zombiemen, shotgun guys and imps, all of collection 9:
    // one collection cannot draw three classes, so none is made.
    const Row rows[] = {
        {zombies, std::nullopt, true}, {zombies, "TEXTURES", true}, {FREEDOOM2, std::nullopt, false}};
    for (const Row& r : rows) {
        doommap::Synths synths = doommap::Synths::make({});
        auto maps = conv::main::load_maps(r.wad, synths);
        ASSERT_TRUE(maps) << maps.error();
        // A copy for each row, so the texture patch put in for one row does not reach the next.
        conv::main::Shared here = s;
        if (r.custom) {
            here.patch_by_map["MAP01"] = std::make_shared<const conv::mapbuild::Bytes>(*r.custom);
        }
        Result<conv::main::Converted> c = conv::main::convert("MAP01", maps->front().second, here);
        ASSERT_TRUE(c) << c.error();
        const conv::mapbuild::Chunk* shpa = find_shpa(*c);
        if (!r.monsters && !r.custom) {
            EXPECT_EQ(shpa, nullptr);
            EXPECT_EQ(c->summary.find(" sprites"), std::string::npos);
            continue;
        }
        ASSERT_NE(shpa, nullptr);
        // A level with only mod monsters gets its patch as the last chunk.
        EXPECT_EQ(&c->level.chunks.back(), shpa);
        // "TEXTURES" is eight marker bytes and no real collection. They must come out unchanged at
        // the front, and the monster stream starts at byte 8; without a patch own is 0 and the
        // stream fills the whole chunk.
        const size_t own = r.custom ? r.custom->size() : 0;
        // The texture collection is held as it was given, not copied.
        EXPECT_EQ(shpa->shared != nullptr, r.custom.has_value());
        const conv::mapbuild::Bytes bytes = shpa->bytes();
        EXPECT_EQ(bytes.substr(0, own), r.custom.value_or(""));
        expect_zombieman(bytes.substr(own), *s.sprites->store);
        EXPECT_NE(c->summary.find(", zombieman sprites"), std::string::npos) << c->summary;
    }
}

TEST(FreedoomSprites, AClassTooLargeSkipsTheLevelWhole) {
    if (!fx::exists(FREEDOOM2)) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    fx::TempDir d;
    const std::string zombies = d.file("zombies.wad", map01_without({9, 3001}));
    // A mod whose zombieman walks in a picture wider than the field.
    const std::string wide =
        d.file("wide.wad", fx::wad_image({{"S_START", ""}, {"POSSA1", png(32768, 1)}, {"S_END", ""}}));
    // The order matters: the later archive wins, so the wide POSSA1 replaces Freedoom's. One such
    // picture of 32768 pixels is enough to fail the conversion of the level, and the class's error
    // comes through unchanged.
    conv::main::Shared s = sprite_settings({FREEDOOM2, wide});
    doommap::Synths synths = doommap::Synths::make({});
    auto maps = conv::main::load_maps(zombies, synths);
    ASSERT_TRUE(maps);
    Result<conv::main::Converted> c = conv::main::convert("MAP01", maps->front().second, s);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "'h' format requires -32768 <= number <= 32767 (32768)");
}

// ---- the whole program ------------------------------------------------------------------

namespace {

using fx::program;
using fx::Shell;

// Returns an empty string for a level without the chunk, so callers need no separate case for it.
std::string shpa_of(const mapread::FileLevel& l) {
    for (const auto& [tag, data] : l.chunks) {
        if (tag == "ShPa") {
            return data;
        }
    }
    return "";
}

} // namespace

TEST(SpritesProgram, Map01AndAZombiesOnlyMod) {
#ifndef ZEV_BINARY
    GTEST_SKIP() << "the zev-convert binary is not built";
#endif
    if (!fx::exists(FREEDOOM2)) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    fx::TempDir d;
    Shell map01 =
        program(d.path.string(), "", "'" + FREEDOOM2 + "' out.sceA MAP01 --mod-sprites --no-iwad-search");
    ASSERT_EQ(map01.code, 0) << map01.out;
    EXPECT_EQ(map01.out.substr(0, map01.out.find('\n')),
              "mod sprites: 635 sprite frames, 0 DECORATE classes");
    EXPECT_EQ(mapread::read_file(fx::read_file(d.at("out.sceA"))).levels.size(), 1u);

    d.file("zombies.wad", map01_without({9, 3001}));
    // The file name is relative because the program runs inside the temporary folder. zombies.wad
    // holds nothing but the map, so the sprites can only come from the archive given with
    // --resources.
    Shell z =
        program(d.path.string(), "", "zombies.wad z.sceA --mod-sprites --resources '" + FREEDOOM2 + "'");
    ASSERT_EQ(z.code, 0) << z.out;
    EXPECT_NE(z.out.find(", zombieman sprites\n"), std::string::npos) << z.out;
    mapread::MapFile f = mapread::read_file(fx::read_file(d.at("z.sceA")));
    ASSERT_TRUE(f.problems.empty()) << f.problems.front();
    ASSERT_EQ(f.levels.size(), 1u);
    // A second store, opened by the test, supplies the original POSSA2A8 to compare with what the
    // program wrote.
    resources::Resources store = resources::Resources::new_();
    ASSERT_TRUE(store.add(FREEDOOM2));
    expect_zombieman(shpa_of(f.levels[0]), store);
}

TEST(SpritesProgram, ModWithDecorateParentsOverFreedoom) {
#ifndef ZEV_BINARY
    GTEST_SKIP() << "the zev-convert binary is not built";
#endif
    const std::string kit = testfx::fixture("pda-starter-kit.pk3");
    if (!fx::exists(FREEDOOM2)) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    REQUIRE_FIXTURE(kit);
    fx::TempDir d;
    // The program runs in the temporary folder, where a relative fixture path would not be found.
    const std::string abs = std::filesystem::absolute(kit).string();
    Shell r =
        program(d.path.string(), "", "'" + abs + "' kit.sceA --mod-sprites --resources '" + FREEDOOM2 + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    // Freedoom's frames with the kit's two sprites, and its four classes.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "mod sprites: 637 sprite frames, 4 DECORATE classes");
    EXPECT_NE(r.out.find("wrote kit.sceA\n"), std::string::npos);
}

namespace {

// Every map of Freedoom 2 on one worker and on many: the same bytes (the
// same output name in two folders), monster collections in the levels.
void all_maps_alike(const std::string& flags) {
    fx::TempDir one, many;
    const std::string args = "'" + FREEDOOM2 + "' out.sceA " + flags + " --no-iwad-search";
    Shell a = program(one.path.string(), "QV_SERIAL=1", args);
    Shell b = program(many.path.string(), "", args);
    ASSERT_EQ(a.code, 0) << flags << "\n" << a.out;
    ASSERT_EQ(b.code, 0) << flags << "\n" << b.out;
    mapread::MapFile f = mapread::read_file(fx::read_file(one.at("out.sceA")));
    EXPECT_TRUE(f.problems.empty()) << flags;
    EXPECT_EQ(f.levels.size(), 32u) << flags;
    size_t with_monsters = 0;
    for (const mapread::FileLevel& l : f.levels) {
        shtest::Stream s = shtest::read_stream(shpa_of(l));
        EXPECT_EQ(s.error, "") << flags << " " << l.name;
        for (const shtest::Collection& c : s.collections) {
            // Counts the collections of type 2, the type that the monster tests above expect. With
            // custom textures the chunk can hold texture collections as well, and this keeps them
            // out of the count if their type differs.
            with_monsters += c.type == 2;
        }
    }
    // More than 32 over 32 levels means that some levels have more than one monster collection, so
    // joining several in one chunk is covered too.
    EXPECT_GT(with_monsters, 32u) << flags;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both whole files when they differ.
    EXPECT_TRUE(fx::read_file(one.at("out.sceA")) == fx::read_file(many.at("out.sceA")))
        << flags << ": one worker and many differ";
}

} // namespace

TEST(SpritesProgram, AllFreedoomMapsAlikeOnOneAndManyWorkers) {
#ifndef ZEV_BINARY
    GTEST_SKIP() << "the zev-convert binary is not built";
#endif
    if (!fx::exists(FREEDOOM2)) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    all_maps_alike("--mod-sprites");
}

// Apart from the one above, so that the two run side by side: the custom
// textures take most of the time.
TEST(SpritesProgram, AllFreedoomMapsWithCustomTexturesAlike) {
#ifndef ZEV_BINARY
    GTEST_SKIP() << "the zev-convert binary is not built";
#endif
    if (!fx::exists(FREEDOOM2)) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    all_maps_alike("--custom-textures --mod-sprites");
}
