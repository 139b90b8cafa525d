// Built-in table of the Doom II monsters and the engine monster kinds they
// become.
#include "conv/tables.h"

namespace conv::tables {

// name, editor number, engine monster kind, Doom health
// clang-format off
const MonsterRow MONSTERS[18] = {
    {"ZOMBIEMAN", 3004, 8, 20},
    {"SHOTGUNGUY", 9, 9, 30},
    {"CHAINGUNGUY", 65, 29, 70},
    {"WOLFENSTEINSS", 84, 8, 50},
    {"DOOMIMP", 3001, 10, 60},
    {"DEMON", 3002, 11, 150},
    {"SPECTRE", 58, 11, 150},
    {"LOSTSOUL", 3006, 16, 100},
    {"CACODEMON", 3005, 5, 400},
    {"PAINELEMENTAL", 71, 18, 400},
    {"HELLKNIGHT", 69, 27, 500},
    {"BARONOFHELL", 3003, 28, 1000},
    {"ARACHNOTRON", 68, 25, 500},
    {"ARCHVILE", 64, 26, 700},
    {"REVENANT", 66, 30, 300},
    {"FATSO", 67, 22, 600},
    {"SPIDERMASTERMIND", 7, 38, 3000},
    {"CYBERDEMON", 16, 39, 4000},
};
// clang-format on

} // namespace conv::tables
