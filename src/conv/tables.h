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

// Boom generalized line types: a class base plus bit fields, each field a
// mask and the shift of its lowest bit; names as Boom's own source gives
// them. A line type belongs to the class of the highest base not above it;
// floors run up to 0x7FFF.
namespace boom {
inline constexpr int64_t GenCrusherBase = 0x2F80;
inline constexpr int64_t GenStairsBase = 0x3000;
inline constexpr int64_t GenLiftBase = 0x3400;
inline constexpr int64_t GenLockedBase = 0x3800;
inline constexpr int64_t GenDoorBase = 0x3C00;
inline constexpr int64_t GenCeilingBase = 0x4000;
inline constexpr int64_t GenFloorBase = 0x6000;
inline constexpr int64_t GenEnd = 0x8000; // one past the last generalized type

// Every class: how the line is triggered (W1, WR, S1, SR, G1, GR, D1, DR);
// the two push triggers (D1, DR) act on the sector behind the line.
inline constexpr int64_t TriggerType = 0x0007, TriggerTypeShift = 0;
inline constexpr int64_t PushOnce = 6, PushMany = 7;
// Every class: its speed, slow, normal, fast or turbo.
inline constexpr int64_t SpeedFast = 2;

// Floors and ceilings: speed, target and direction (set: up).
inline constexpr int64_t FloorSpeed = 0x0018, FloorSpeedShift = 3;
inline constexpr int64_t FloorTarget = 0x0380, FloorTargetShift = 7;
inline constexpr int64_t FloorDirection = 0x0040;
inline constexpr int64_t CeilingSpeed = 0x0018, CeilingSpeedShift = 3;
inline constexpr int64_t CeilingTarget = 0x0380, CeilingTargetShift = 7;
inline constexpr int64_t CeilingDirection = 0x0040;
// Stairs: speed, step height and direction (set: up).
inline constexpr int64_t StairSpeed = 0x0018, StairSpeedShift = 3;
inline constexpr int64_t StairStep = 0x00C0, StairStepShift = 6;
inline constexpr int64_t StairDirection = 0x0100;
// Crushers: speed.
inline constexpr int64_t CrusherSpeed = 0x0018, CrusherSpeedShift = 3;
// Lifts: target 0 lowest and 1 next lower neighbour floor (F2LnF, F2NnF),
// 2 lowest neighbour ceiling, 3 perpetual.
inline constexpr int64_t LiftTarget = 0x0300, LiftTargetShift = 8;
inline constexpr int64_t F2NnF = 1;
// Doors: speed; kind 0 opens, waits and closes (OdCDoor), 1 opens and stays
// (ODoor), 2 and 3 close first; monsters may open one with DoorMonster set.
inline constexpr int64_t DoorSpeed = 0x0018, DoorSpeedShift = 3;
inline constexpr int64_t DoorKind = 0x0060, DoorKindShift = 5;
inline constexpr int64_t OdCDoor = 0, ODoor = 1;
inline constexpr int64_t DoorMonster = 0x0080;
// Locked doors: speed, kind (as OdCDoor and ODoor) and the key.
inline constexpr int64_t LockedSpeed = 0x0018, LockedSpeedShift = 3;
inline constexpr int64_t LockedKind = 0x0020, LockedKindShift = 5;
inline constexpr int64_t LockedKey = 0x01C0, LockedKeyShift = 6;

// The value of the field (mask, shift) of a line type.
constexpr int64_t field(int64_t special, int64_t mask, int64_t shift) {
    return (special & mask) >> shift;
}
} // namespace boom

// Boom generalized lines: trigger by the TriggerType field, lock colour by
// the LockedKey field.
extern const std::array<std::string_view, 8> GEN_TRIGGERS;
extern const std::array<std::string_view, 8> LOCK_NAMES;
// Generalized floors, ceilings and crushers: speed by their speed field.
extern const std::array<double, 4> GEN_SPEEDS;
// Generalized floor and ceiling targets by their target field: [0] when
// the direction bit is clear (down), [1] when it is set (up).
extern const std::array<std::array<std::string_view, 8>, 2> GEN_FLOOR_TARGETS;
extern const std::array<std::array<std::string_view, 8>, 2> GEN_CEILING_TARGETS;
// Generalized stairs: step by the StairStep field, speed by StairSpeed.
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

// Platform static flags, named as the engine names them; the engine lists
// them in this order, flag i being bit 2^i.
namespace platform_flags {
inline constexpr int64_t InitiallyActive = 0x1;
inline constexpr int64_t InitiallyExtended = 0x2;
inline constexpr int64_t DeactivatesAtEachLevel = 0x4;
inline constexpr int64_t DeactivatesAtInitialLevel = 0x8;
inline constexpr int64_t ActivatesAdjacentWhenDeactivating = 0x10;
inline constexpr int64_t ExtendsFloorToCeiling = 0x20;
inline constexpr int64_t ComesFromFloor = 0x40;
inline constexpr int64_t ComesFromCeiling = 0x80;
inline constexpr int64_t CausesDamage = 0x100;
inline constexpr int64_t DoesNotActivateParent = 0x200;
inline constexpr int64_t ActivatesOnlyOnce = 0x400;
inline constexpr int64_t ActivatesLight = 0x800;
inline constexpr int64_t DeactivatesLight = 0x1000;
inline constexpr int64_t IsPlayerControllable = 0x2000;
inline constexpr int64_t IsMonsterControllable = 0x4000;
inline constexpr int64_t ReversesDirectionWhenObstructed = 0x8000;
inline constexpr int64_t CannotBeExternallyDeactivated = 0x10000;
inline constexpr int64_t UsesNativePolygonHeights = 0x20000;
inline constexpr int64_t DelaysBeforeActivation = 0x40000;
inline constexpr int64_t ActivatesAdjacentWhenActivating = 0x80000;
inline constexpr int64_t DeactivatesAdjacentWhenActivating = 0x100000;
inline constexpr int64_t DeactivatesAdjacentWhenDeactivating = 0x200000;
inline constexpr int64_t ContractsSlower = 0x400000;
inline constexpr int64_t ActivatesAdjacentAtEachLevel = 0x800000;
inline constexpr int64_t IsLocked = 0x1000000;
inline constexpr int64_t IsSecret = 0x2000000;
inline constexpr int64_t IsDoor = 0x4000000;
} // namespace platform_flags

// The platform flags by name, in the engine's order.
struct FlagRow {
    std::string_view name;
    int64_t bit;
};
extern const std::array<FlagRow, 27> PLATFORM_FLAGS;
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

// What a door sector does when it opens: "raise" opens, waits and closes
// again; "open" opens and stays open; the fast ones do the same four times
// as fast.
enum class DoorAction { raise, open, raise_fast, open_fast };

constexpr bool stays_open(DoorAction a) {
    return a == DoorAction::open || a == DoorAction::open_fast;
}
constexpr bool is_fast(DoorAction a) {
    return a == DoorAction::raise_fast || a == DoorAction::open_fast;
}
constexpr DoorAction door_action(bool open, bool fast) {
    return open ? (fast ? DoorAction::open_fast : DoorAction::open)
                : (fast ? DoorAction::raise_fast : DoorAction::raise);
}

// Platform speeds in thirds of a Doom map unit an engine tick (the level
// scale makes them internal units); whole thirds keep the arithmetic exact.
// Doom counts 35 tics a second and the engine 30 ticks, so v map units a tic
// are 7v/6 map units a tick.
// Doom's doors move 2 map units a tic: 7/3 a tick. Polyobjects move alike.
inline constexpr int64_t DOOR_SPEED_THIRDS = 7;
// Its fast ("blazing") doors move 8 map units a tic, four times as fast: 28/3.
inline constexpr int64_t FAST_DOOR_SPEED_THIRDS = 28;
// Its lifts move 4 map units a tic: 14/3.
inline constexpr int64_t LIFT_SPEED_THIRDS = 14;
// Doom's tics and the engine's ticks a second, for the movers' own speeds.
inline constexpr int64_t DOOM_TICS_PER_SECOND = 35;
inline constexpr int64_t ENGINE_TICKS_PER_SECOND = 30;

constexpr int64_t door_speed_thirds(DoorAction a) {
    return is_fast(a) ? FAST_DOOR_SPEED_THIRDS : DOOR_SPEED_THIRDS;
}

// A door special and the action it gives its door sector.
struct DoorRow {
    int64_t special;
    DoorAction action;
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


// ---- level script: ACS tables ------------------------------------------------------

// Line specials whose first argument is a sector tag, which the host glue
// turns into the activation of the matching engine tag: a list (L of I) of 80.
extern const val::V ACS_TAG_SPECIALS;

// Shape collection of each engine monster type 0 to 46, the Marathon 2
// monster definitions: a list (L of I) of 47.
extern const val::V MONSTER_COLLECTION;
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
