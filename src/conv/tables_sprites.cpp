// Built-in tables of mod sprites: the frames of the Doom II monsters, and the
// sequences and collections of the engine monster types they are drawn as.
#include "conv/tables.h"

namespace conv::tables {

// Label n names state column n of each SPRITE_FRAMES row, so the two must be reordered together or
// frames land under the wrong state. For ZOMBIEMAN, column 2 (Melee) is blank and column 3
// (Missile) is "EFE" at 8 tics: three frames, 24 tics in all. A doubled letter holds a frame
// longer, so "GG" at 3 tics shows G for 6. Only Melee, Missile and XDeath are ever blank in the
// table; XDeath is filled for the first five rows alone. Code that walks the labels must skip
// blank columns, whose tic count is 0.
const std::array<std::string_view, 7> SPRITE_STATE_LABELS = {"Spawn", "See", "Melee", "Missile",
                                                             "Pain", "Death", "XDeath"};

// class, sprite, then per state column (letters, tics); "" = no such state
// clang-format off
const std::array<SpriteFramesRow, 18> SPRITE_FRAMES = {{
    {"ZOMBIEMAN", "POSS", {{{"AB", 10}, {"AABBCCDD", 4}, {"", 0}, {"EFE", 8}, {"GG", 3}, {"HIJKL", 5}, {"MNOPQRSTU", 5}}}},
    {"SHOTGUNGUY", "SPOS", {{{"AB", 10}, {"AABBCCDD", 3}, {"", 0}, {"EFE", 10}, {"GG", 3}, {"HIJKL", 5}, {"MNOPQRSTU", 5}}}},
    {"CHAINGUNGUY", "CPOS", {{{"AB", 10}, {"AABBCCDD", 3}, {"", 0}, {"EFEF", 4}, {"GG", 3}, {"HIJKLMN", 5}, {"OPQRST", 5}}}},
    {"WOLFENSTEINSS", "SSWV", {{{"AB", 10}, {"AABBCCDD", 3}, {"", 0}, {"EFGFG", 4}, {"HH", 3}, {"IJKLM", 5}, {"NOPQRSTUV", 5}}}},
    {"DOOMIMP", "TROO", {{{"AB", 10}, {"AABBCCDD", 3}, {"EFG", 8}, {"EFG", 8}, {"HH", 2}, {"IJKLM", 8}, {"NOPQRSTU", 5}}}},
    {"DEMON", "SARG", {{{"AB", 10}, {"AABBCCDD", 2}, {"EFG", 8}, {"", 0}, {"HH", 2}, {"IJKLMN", 8}, {"", 0}}}},
    {"SPECTRE", "SARG", {{{"AB", 10}, {"AABBCCDD", 2}, {"EFG", 8}, {"", 0}, {"HH", 2}, {"IJKLMN", 8}, {"", 0}}}},
    {"LOSTSOUL", "SKUL", {{{"AB", 10}, {"AB", 6}, {"", 0}, {"CDCD", 4}, {"EE", 3}, {"FGHIJK", 6}, {"", 0}}}},
    {"CACODEMON", "HEAD", {{{"A", 10}, {"A", 3}, {"", 0}, {"BCD", 5}, {"EEF", 3}, {"GHIJKL", 8}, {"", 0}}}},
    {"PAINELEMENTAL", "PAIN", {{{"A", 10}, {"AABBCC", 3}, {"", 0}, {"DEFF", 5}, {"GG", 6}, {"HIJKLM", 8}, {"", 0}}}},
    {"HELLKNIGHT", "BOS2", {{{"AB", 10}, {"AABBCCDD", 3}, {"EFG", 8}, {"EFG", 8}, {"HH", 2}, {"IJKLMNO", 8}, {"", 0}}}},
    {"BARONOFHELL", "BOSS", {{{"AB", 10}, {"AABBCCDD", 3}, {"EFG", 8}, {"EFG", 8}, {"HH", 2}, {"IJKLMNO", 8}, {"", 0}}}},
    {"ARACHNOTRON", "BSPI", {{{"AB", 10}, {"AABBCCDDEEFF", 3}, {"", 0}, {"AGG", 4}, {"II", 3}, {"JKLMNOP", 5}, {"", 0}}}},
    {"ARCHVILE", "VILE", {{{"AB", 10}, {"AABBCCDDEEFF", 2}, {"", 0}, {"GHIJKLMNOP", 8}, {"QQ", 5}, {"QRSTUVWXYZ", 7}, {"", 0}}}},
    {"REVENANT", "SKEL", {{{"AB", 10}, {"AABBCCDDEEFF", 2}, {"GHI", 6}, {"JK", 10}, {"LL", 5}, {"LMNOP", 7}, {"", 0}}}},
    {"FATSO", "FATT", {{{"AB", 15}, {"AABBCCDDEEFF", 4}, {"", 0}, {"GHIGHIGHI", 10}, {"JJ", 3}, {"KLMNOPQRST", 6}, {"", 0}}}},
    {"SPIDERMASTERMIND", "SPID", {{{"AB", 10}, {"AABBCCDDEEFF", 3}, {"", 0}, {"AGH", 4}, {"II", 3}, {"JKLMNOPQRS", 10}, {"", 0}}}},
    {"CYBERDEMON", "CYBR", {{{"AB", 10}, {"AABBCCDD", 3}, {"", 0}, {"EFEFEF", 6}, {"GG", 10}, {"HIJKLMNOP", 10}, {"", 0}}}},
}};
// clang-format on

// type, collection, sequence indexes [0] .. [8], melee sequence, ranged sequence
// clang-format off
const std::array<MonsterSequenceRow, 42> MONSTER_SEQUENCES = {{
    {1, 3, {0, 6, 3, 5, 5, 1, 1, -1, -1}, -1, -1},
    {2, 3, {0, 4, 3, 5, 5, 1, 1, -1, -1}, -1, -1},
    {3, 3, {0, 6, 4, 5, 5, 0, 1, -1, -1}, 2, -1},
    {4, 16, {7, -1, 2, -1, -1, 0, 3, 0, 0}, -1, 1},
    {5, 16, {7, -1, 2, -1, -1, 0, 3, 0, 0}, -1, 1},
    {6, 16, {7, -1, 2, -1, -1, 0, 3, 0, 0}, -1, 1},
    {7, 16, {7, -1, 2, -1, -1, 0, 3, 0, 0}, -1, 1},
    {8, 9, {4, 1, 3, 6, 5, 7, 0, 12, 12}, 2, -1},
    {9, 9, {4, 1, 3, 6, 5, 7, 0, 12, 12}, 2, -1},
    {10, 9, {4, 1, 3, 6, 5, 7, 0, 12, 12}, 2, 2},
    {11, 9, {4, 1, 3, 6, 5, 7, 0, 12, 12}, 2, 2},
    {12, 12, {10, 2, 1, 4, 3, 6, 0, 9, 8}, -1, 5},
    {13, 12, {10, 2, 1, 4, 3, 6, 0, 9, 8}, -1, 5},
    {14, 12, {10, 2, 1, 4, 3, 6, 0, 9, 8}, -1, 5},
    {15, 12, {10, 11, -1, 4, 0, 6, 0, 8, -1}, -1, -1},
    {16, 15, {0, 3, 2, 4, -1, 0, 0, 0, 0}, -1, 1},
    {17, 15, {0, 3, 2, 4, -1, 0, 0, 0, 0}, -1, 1},
    {18, 15, {0, 3, 2, 4, -1, 0, 0, 0, 0}, -1, 1},
    {19, 15, {0, 3, 2, 4, -1, 0, 0, 0, 0}, -1, 1},
    {20, 15, {0, 3, 2, 4, -1, 0, 0, 0, 0}, -1, 1},
    {21, 31, {0, 3, -1, 5, -1, 0, 1, 0, 0}, -1, 2},
    {22, 31, {0, 3, -1, 5, -1, 0, 1, 0, 0}, -1, 2},
    {23, 31, {0, 3, -1, 5, -1, 0, 1, 0, 0}, 4, 2},
    {24, 31, {0, 3, -1, 5, -1, 0, 1, 0, 0}, 4, 2},
    {25, 14, {0, 6, 3, 7, 4, 0, 1, 0, 0}, -1, 2},
    {26, 14, {0, 6, 3, 7, 4, 0, 1, 0, 0}, -1, 2},
    {27, 5, {7, 3, 9, 6, 10, 1, 0, 1, 1}, -1, 2},
    {28, 5, {7, 3, 9, 6, 10, 1, 0, 1, 1}, -1, 2},
    {29, 8, {4, -1, 3, 0, 7, 1, 0, 1, 1}, 2, 9},
    {30, 8, {4, -1, 3, 0, 7, 1, 0, 1, 1}, 2, 9},
    {31, 31, {0, 3, -1, 5, -1, 0, 1, 0, 0}, 4, 2},
    {32, 5, {7, 3, -1, 6, 8, 1, 0, 1, 1}, -1, 2},
    {33, 11, {12, -1, 3, -1, 4, 0, 1, -1, -1}, 13, 2},
    {34, 11, {12, -1, 3, -1, 4, 0, 1, -1, -1}, 13, -1},
    {35, 11, {12, -1, 3, -1, 4, 0, 1, -1, -1}, 13, 2},
    {36, 10, {3, -1, 6, -1, -1, 0, 0, 8, 8}, -1, 2},
    {37, 10, {3, -1, 6, -1, -1, 0, 0, 8, 8}, -1, 2},
    {38, 2, {-1, 6, 5, 8, 8, 0, 0, 7, 7}, 1, 2},
    {39, 2, {-1, 6, 5, 8, 8, 0, 0, 7, 7}, 1, 2},
    {40, 9, {4, 1, 3, 6, 5, 7, 0, 12, 12}, 2, -1},
    {41, 12, {10, 2, 1, 4, 3, 6, 0, 9, 8}, -1, 5},
    {42, 11, {12, -1, 3, -1, 4, 0, 1, -1, -1}, 13, 2},
}};
// clang-format on

// collection, least sequence count, colour tables
// clang-format off
const std::array<SpriteCollectionRow, 12> SPRITE_COLLECTIONS = {{
    {2, 9, 2},
    {3, 7, 2},
    {5, 11, 4},
    {8, 10, 3},
    {9, 13, 5},
    {10, 9, 3},
    {11, 14, 3},
    {12, 13, 5},
    {14, 8, 5},
    {15, 8, 5},
    {16, 8, 4},
    {31, 9, 4},
}};
// clang-format on

} // namespace conv::tables
