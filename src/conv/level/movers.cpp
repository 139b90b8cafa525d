// Mover lookup: what a line special moves, from the built-in tables of Doom
// and Boom specials, the bit fields of Boom generalized lines and the map's
// synthesized movers.
#include "conv/level/steps.h"

#include <unordered_map>

#include "conv/tables.h"

namespace conv::level {

namespace {

// The row's target is a number or a text code, and the code is copied into a string the result
// owns. A row holding neither leaves the target empty, as a mover without one needs.
Mv mover_of_row(const conv::tables::MoverRow& row) {
    Mv m{std::string(row.kind), std::monostate{}, std::string(row.trigger), row.speed};
    if (const int64_t* step = std::get_if<int64_t>(&row.target)) {
        m.target = *step;
    } else if (const std::string_view* code = std::get_if<std::string_view>(&row.target)) {
        m.target = std::string(*code);
    }
    return m;
}

// Scans in table order, so the first row for a special wins. The returned view refers to the
// table's own text, and nullopt means the special has no row.
template <class Rows> std::optional<std::string_view> trigger_in(const Rows& rows, int64_t special) {
    for (const auto& r : rows) {
        if (r.special == special) {
            return r.trigger;
        }
    }
    return std::nullopt;
}

// A generalized field's value as an index into its table.
size_t field_index(int64_t special, int64_t mask, int64_t shift) {
    return static_cast<size_t>(conv::tables::boom::field(special, mask, shift));
}

} // namespace

std::optional<Mv> table_mover(int64_t special) {
    using namespace conv::tables;
    // Every line of every map asks: the first row of each special, found
    // without a scan of the table.
    static const std::unordered_map<int64_t, const MoverRow*> rows = [] {
        std::unordered_map<int64_t, const MoverRow*> by_special;
        for (const MoverRow& row : MOVERS) {
            // try_emplace ignores a special that is already present, which is what keeps the first
            // row. The map holds pointers into MOVERS rather than copies.
            by_special.try_emplace(row.special, &row);
        }
        return by_special;
    }();
    if (auto it = rows.find(special); it != rows.end()) {
        return mover_of_row(*it->second);
    }
    using namespace conv::tables::boom;
    // This range test must come before any field is read: the bit fields mean something only for
    // generalized specials, while other numbers would still decode to some table entry.
    if (special < GenCrusherBase || special >= GenEnd) {
        return std::nullopt;
    }
    std::string trigger(gen_trigger(special));
    // Only the kind, direction, target, speed and step fields matter here; the
    // model, change, crush and silent bits have no counterpart in the engine.
    if (special >= GenFloorBase && special < GenEnd) {
        // The direction bit picks the row of the target table, since the same target field value
        // can name different targets for up and down.
        const size_t up = (special & FloorDirection) != 0 ? 1 : 0;
        return Mv{"floor",
                  std::string(GEN_FLOOR_TARGETS[up][field_index(special, FloorTarget, FloorTargetShift)]),
                  trigger, GEN_SPEEDS[field_index(special, FloorSpeed, FloorSpeedShift)]};
    }
    if (special >= GenCeilingBase && special < GenFloorBase) {
        const size_t up = (special & CeilingDirection) != 0 ? 1 : 0;
        return Mv{
            "ceiling",
            std::string(GEN_CEILING_TARGETS[up][field_index(special, CeilingTarget, CeilingTargetShift)]),
            trigger, GEN_SPEEDS[field_index(special, CeilingSpeed, CeilingSpeedShift)]};
    }
    if (special >= GenStairsBase && special < GenLiftBase) {
        const int64_t step = GEN_STAIR_STEPS[field_index(special, StairStep, StairStepShift)];
        // The step's sign carries the direction: a table step of 8 is returned as 8 with the
        // direction bit set and as -8 without it.
        return Mv{"stairs", (special & StairDirection) != 0 ? step : -step, trigger,
                  GEN_STAIR_SPEEDS[field_index(special, StairSpeed, StairSpeedShift)]};
    }
    if (special >= GenCrusherBase && special < GenStairsBase) {
        return Mv{"crusher", std::monostate{}, trigger,
                  GEN_SPEEDS[field_index(special, CrusherSpeed, CrusherSpeedShift)]};
    }
    // Generalized specials between the stairs and ceiling ranges end here, so the caller gets no
    // mover for them.
    return std::nullopt;
}

std::optional<Mv> mover_of(int64_t special, const doommap::Synths& synths) {
    if (std::optional<Mv> m = table_mover(special)) {
        return m;
    }
    // Synthesized specials are numbered from SYNTH_BASE by position: with three entries,
    // SYNTH_BASE + 2 reads the last and SYNTH_BASE + 3 gives nullopt. The tables are asked first,
    // so an entry is reached only by a number they don't claim.
    if (special >= SYNTH_BASE && special - SYNTH_BASE < static_cast<int64_t>(synths.entries.size())) {
        const doommap::Synth& e = synths.entries[static_cast<size_t>(special - SYNTH_BASE)];
        return Mv{e.kind, e.target, e.trigger, e.speed};
    }
    return std::nullopt;
}

std::string_view gen_trigger(int64_t special) {
    using namespace conv::tables::boom;
    // No range check is made: an ordinary special also yields a trigger from its low bits, so
    // callers must already know that the special is generalized.
    return conv::tables::GEN_TRIGGERS[field_index(special, TriggerType, TriggerTypeShift)];
}

std::string_view lock_name(int64_t special) {
    using namespace conv::tables::boom;
    // As with the trigger, the key bits are read whatever the special is, so the result means
    // something only for a generalized locked door.
    return conv::tables::LOCK_NAMES[field_index(special, LockedKey, LockedKeyShift)];
}

std::optional<Lock> locked_special(int64_t special) {
    for (const auto& r : conv::tables::LOCKED_SPECIALS) {
        if (r.special == special) {
            return Lock{r.colour, r.trigger};
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> door_trigger(int64_t special) {
    return trigger_in(conv::tables::DOOR_TRIGGERS, special);
}

std::optional<std::string_view> lift_trigger(int64_t special) {
    return trigger_in(conv::tables::LIFT_TRIGGERS, special);
}

std::optional<std::string_view> switch_teleport(int64_t special) {
    return trigger_in(conv::tables::SWITCH_TELEPORTS, special);
}

} // namespace conv::level
