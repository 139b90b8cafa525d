// Built-in tables of the converter, as constant dynamic values or plain
// arrays. Data lives in src/conv/tables*.cpp, one entry per line.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "conv/val.h"

namespace conv::tables {

// ---- texture kinds --------------------------------------------------------------

// The built-in texture-kind tables of the texture sets infinity, marathon2 and
// marathon: collection (I) -> kind name (S) -> bitmap numbers (L of I), in
// table order. Read through conv::level::tex_kinds_of.
extern const val::V INFINITY_KINDS;
extern const val::V MARATHON2_KINDS;
extern const val::V MARATHON_KINDS;


// ---- ACS opcodes ----------------------------------------------------------------

// The ACS p-code set: a dictionary of 385 rows, opcode number (I, 0 to 384) ->
// [name (S), operand kinds (S)]. Kinds are one letter per inline operand ("B"
// a byte; "b" a byte in compact modules, else a 4-byte word; "s" two bytes in
// compact modules, else a word; "w" a word) or "pushbytes" / "casesorted".
extern const val::V ACS_OPCODES;

// ---- monsters ---------------------------------------------------------------------

// One built-in Doom II monster: class name, editor number, engine monster
// kind, Doom health.
struct MonsterRow {
    std::string_view name;
    int64_t ednum;
    int64_t kind;
    int64_t health;
};

// The 18 monsters of Doom II in table order.
extern const MonsterRow MONSTERS[18];


// ---- level conversion -------------------------------------------------------------

// Target of a mover row: none, a step height (stairs) or a target code.
using MoverTarget = std::variant<std::monostate, int64_t, std::string_view>;

// A classic Doom or Boom mover special: kind ("floor", "ceiling", "crusher",
// "perpetual", "stairs", "donut"), target, trigger, speed in map units a tic.
struct MoverRow {
    int64_t special;
    std::string_view kind;
    MoverTarget target;
    std::string_view trigger;
    double speed;
};
extern const std::array<MoverRow, 122> MOVERS;

// Boom generalized lines: trigger by special & 7, lock colour by
// (special >> 6) & 7.
extern const std::array<std::string_view, 8> GEN_TRIGGERS;
extern const std::array<std::string_view, 8> LOCK_NAMES;
// Generalized floors, ceilings and crushers: speed by (special >> 3) & 3.
extern const std::array<double, 4> GEN_SPEEDS;
// Generalized floor and ceiling targets by (special >> 7) & 7: [0] when bit 6
// (0x40, direction) is clear, [1] when it is set.
extern const std::array<std::array<std::string_view, 8>, 2> GEN_FLOOR_TARGETS;
extern const std::array<std::array<std::string_view, 8>, 2> GEN_CEILING_TARGETS;
// Generalized stairs: step by (special >> 6) & 3, speed by (special >> 3) & 3.
extern const std::array<int64_t, 4> GEN_STAIR_STEPS;
extern const std::array<double, 4> GEN_STAIR_SPEEDS;

// Classic locked doors: key colour and the trigger each gets.
struct LockedRow {
    int64_t special;
    std::string_view colour;
    std::string_view trigger;
};
extern const std::array<LockedRow, 12> LOCKED_SPECIALS;

// A special with the trigger it is given.
struct TriggerRow {
    int64_t special;
    std::string_view trigger;
};
extern const std::array<TriggerRow, 17> DOOR_TRIGGERS;
extern const std::array<TriggerRow, 8> LIFT_TRIGGERS;
extern const std::array<TriggerRow, 4> SWITCH_TELEPORTS;

// Platform static flags: flag name (S) -> bit (I), 27 rows, row i bit 2^i.
extern const val::V PLATFORM_FLAGS;
// Switch texture of a wall collection: collection (I) -> bitmap (I).
extern const val::V TAG_SWITCH;
// Exit specials: the exit target each selects ("normal" or "secret").
struct ExitRow {
    int64_t special;
    std::string_view target;
};
extern const std::array<ExitRow, 6> EXIT_SPECIALS;
// Buttons: specials whose trigger is fixed, and the one-shot switches that
// have neither a fixed trigger nor a mover.
extern const std::array<TriggerRow, 31> BUTTON_TRIGGERS;
extern const std::array<int64_t, 25> ONE_SHOT_SWITCHES;

// Doom items: item name -> editor number (27 rows, in the order item kinds
// are listed), editor number -> engine item kind (27 rows).
struct ItemNameRow {
    std::string_view name;
    int64_t ednum;
};
extern const std::array<ItemNameRow, 27> ITEM_NAMES;
struct ItemKindRow {
    int64_t ednum;
    int64_t kind;
};
extern const std::array<ItemKindRow, 27> ITEM_KINDS;

// Doom decorations by thing type: role "light", "barrel", "pool", "corpse",
// "skull" or "pillar" (42 rows).
struct SceneryRoleRow {
    int64_t type;
    std::string_view role;
};
extern const std::array<SceneryRoleRow, 42> SCENERY_ROLES;

// Engine scenery kind of a role in an environment, and whether it hangs from
// the ceiling. Environment 3 has no pool, corpse or skull.
struct SceneryRow {
    int64_t environment;
    std::string_view role;
    int64_t kind;
    bool hanging;
};
extern const std::array<SceneryRow, 27> SCENERY_FOR;

// ---- level conversion: door, lift and key specials -------------------------------

// A door special and the action it gives its door sector ("raise", "open",
// "raise_fast", "open_fast").
struct DoorRow {
    int64_t special;
    std::string_view action;
};
// Doors opened by using their line; they act on the sector behind it.
extern const std::array<DoorRow, 10> MANUAL_DOORS;
// Doors that act on the tagged sectors.
extern const std::array<DoorRow, 23> TAGGED_DOORS;
// Lift specials; they act on the tagged sectors.
extern const std::array<int64_t, 8> LIFT_SPECIALS;

// Key things: Doom editor number -> key colour.
struct KeyRow {
    int64_t type;
    std::string_view colour;
};
extern const std::array<KeyRow, 6> KEY_COLOURS;

// ---- mod sprites ------------------------------------------------------------------

// The state columns of the built-in frame table, in column order, as written
// (upper-cased when states are made from them).
extern const std::array<std::string_view, 7> SPRITE_STATE_LABELS;

// One state of a built-in monster: its frame letters (empty: no such state)
// and the tics of each frame.
struct SpriteState {
    std::string_view letters;
    int64_t tics;
};

// The frames of a Doom II monster for classes the mod does not define: class
// name, sprite, and one state per column of SPRITE_STATE_LABELS.
struct SpriteFramesRow {
    std::string_view name;
    std::string_view sprite;
    std::array<SpriteState, 7> states;
};
extern const std::array<SpriteFramesRow, 18> SPRITE_FRAMES;

// The engine side of a monster type: its collection, the nine sequence
// indexes of its roles, and its melee and ranged attack sequences; -1 marks
// an index the type does not use.
struct MonsterSequenceRow {
    int64_t type;
    int64_t collection;
    std::array<int64_t, 9> sequences;
    int64_t melee;
    int64_t ranged;
};
extern const std::array<MonsterSequenceRow, 42> MONSTER_SEQUENCES;

// A monster collection's least sequence count and its colour-table count.
struct SpriteCollectionRow {
    int64_t collection;
    int64_t sequences;
    int64_t colour_tables;
};
extern const std::array<SpriteCollectionRow, 12> SPRITE_COLLECTIONS;

} // namespace conv::tables
