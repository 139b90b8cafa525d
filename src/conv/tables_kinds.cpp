// Built-in texture-kind tables: for each stock wall collection of the engine,
// the bitmaps that stand in for Doom textures of each kind. List order
// matters: texture choice indexes into these lists by a stable hash.
#include "conv/tables.h"

namespace conv::tables {

namespace {
using V = val::V;
using D = val::Dict;
using L = val::List;
} // namespace

// Legend: {collection, D{ one line per kind: {"kind", L{bitmap, ...}} }}.

// clang-format off
const V INFINITY_KINDS = D{
    {17, D{
        {"switch", L{0, 1}},
        {"door", L{15, 18, 26, 8}},
        {"light", L{10, 25, 27, 9}},
        {"liquid", L{19}},
        {"wall", L{6, 11, 12, 14, 16, 20, 21, 22, 23, 24}},
        {"floor", L{5, 13, 17, 28, 7}},
        {"ceiling", L{17, 28, 7, 6}},
    }},
    {18, D{
        {"switch", L{0, 1}},
        {"door", L{9, 15, 18, 21}},
        {"light", L{10, 17, 25}},
        {"liquid", L{12}},
        {"wall", L{5, 7, 8, 11, 13, 22, 26, 27, 6}},
        {"floor", L{14, 16, 19, 20, 23, 24, 28}},
        {"ceiling", L{6, 23, 20, 16}},
    }},
    {19, D{
        {"switch", L{0, 1}},
        {"door", L{12, 15, 10}},
        {"light", L{9, 20, 22}},
        {"liquid", L{13}},
        {"wall", L{5, 6, 7, 8, 11, 16, 21, 25, 27}},
        {"floor", L{14, 17, 18, 19, 23, 26, 24, 28}},
        {"ceiling", L{23, 26, 11, 24}},
    }},
    {20, D{
        {"switch", L{0, 1}},
        {"door", L{9, 15, 27, 29, 33}},
        {"light", L{17, 32, 22}},
        {"liquid", L{13}},
        {"wall", L{5, 6, 7, 8, 10, 11, 12, 14, 16, 19, 20, 21, 25, 28, 30, 31}},
        {"floor", L{18, 26, 23, 24}},
        {"ceiling", L{23, 26, 24, 32}},
    }},
    {21, D{
        {"switch", L{0, 1}},
        {"door", L{15, 23, 26}},
        {"light", L{19, 24}},
        {"liquid", L{5}},
        {"wall", L{7, 8, 11, 12, 13, 16, 17, 20, 21, 22, 27, 6}},
        {"floor", L{9, 10, 14, 18, 25, 28}},
        {"ceiling", L{6, 18, 28, 10}},
    }},
};

// Holds collections 17, 18, 19 and 21 only. There is no row for 20, which INFINITY_KINDS does
// have, so get_i(20) returns null here and a caller has to test for it. A lookup goes collection,
// kind, position: get_i(19), then get_s("door"), then at(2) gives bitmap 28, while at(4) is past
// the four entries and ends in fatal. One bitmap may serve several kinds. In collection 18 all
// four ceilings are also walls or floors (23 and 20 are floors, 11 and 6 are walls), so a bitmap
// number alone does not tell its kind.
const V MARATHON2_KINDS = D{
    {17, D{
        {"switch", L{0, 1}},
        {"door", L{18, 26, 10, 15}},
        {"light", L{25, 9}},
        {"liquid", L{19}},
        {"wall", L{5, 11, 12, 13, 14, 20, 22, 23, 27, 8, 16}},
        {"floor", L{17, 21, 24, 28, 6, 7}},
        {"ceiling", L{6, 7, 25, 17}},
    }},
    {18, D{
        {"switch", L{0, 1}},
        {"door", L{9, 21, 27}},
        {"light", L{10, 25}},
        {"liquid", L{12}},
        {"wall", L{5, 6, 7, 8, 11, 13, 15, 18, 22, 24, 26}},
        {"floor", L{14, 16, 19, 20, 23, 28, 17}},
        {"ceiling", L{23, 11, 6, 20}},
    }},
    {19, D{
        {"switch", L{0, 1}},
        {"door", L{9, 15, 28, 24}},
        {"light", L{20, 21, 22}},
        {"liquid", L{13}},
        {"wall", L{5, 6, 7, 8, 10, 11, 12, 14, 16, 17, 27, 25}},
        {"floor", L{18, 19, 23, 26}},
        {"ceiling", L{23, 26, 10, 8}},
    }},
    {21, D{
        {"switch", L{0, 1}},
        {"door", L{7, 15, 23, 26}},
        {"light", L{11, 12, 19}},
        {"liquid", L{5}},
        {"wall", L{6, 8, 13, 16, 17, 18, 20, 21, 22, 25, 27}},
        {"floor", L{9, 10, 14, 24, 28}},
        {"ceiling", L{10, 18, 14, 20}},
    }},
};

// The rows are less uniform here than in the two tables above. Collections 17 and 18 have an empty
// "liquid" list: get_s("liquid") returns a valid pointer, but at(0) on it is fatal, so test the
// size as well as the pointer. "sky" exists only in 17 and 18, and asking 19 for it gives null.
// Switches are not bitmaps 0 and 1 here: 17 has just 27, and in 18 bitmap 0 is a floor. In 19,
// bitmap 4 is both a light and the only liquid. Collections 20 and 21 have no row.
const V MARATHON_KINDS = D{
    {17, D{
        {"switch", L{27}},
        {"door", L{13, 19, 20, 23, 25, 9}},
        {"light", L{5, 6, 21}},
        {"liquid", L{}},
        {"wall", L{1, 2, 3, 4, 10, 14, 15, 16, 26, 8}},
        {"floor", L{7, 11, 18, 22, 28, 17}},
        {"ceiling", L{5, 6, 11, 17}},
        {"sky", L{24}},
    }},
    {18, D{
        {"switch", L{8, 9}},
        {"door", L{1, 4, 13, 11}},
        {"light", L{27, 14}},
        {"liquid", L{}},
        {"wall", L{2, 3, 5, 6, 15, 16, 17, 19, 23, 24, 28}},
        {"floor", L{0, 7, 10, 12, 18, 20, 22, 26}},
        {"ceiling", L{10, 12, 20, 22}},
        {"sky", L{21}},
    }},
    {19, D{
        {"switch", L{16, 15, 24}},
        {"door", L{12, 20, 21}},
        {"light", L{9, 26, 4}},
        {"liquid", L{4}},
        {"wall", L{0, 1, 2, 3, 8, 13, 14, 17, 18, 19, 23, 27}},
        {"floor", L{5, 6, 7, 10, 22, 25}},
        {"ceiling", L{5, 10, 25, 6}},
    }},
};
// clang-format on

} // namespace conv::tables
