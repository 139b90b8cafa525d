// Mover lookup: what a line special moves, from the built-in tables of Doom
// and Boom specials, the bit fields of Boom generalized lines and the map's
// synthesized movers.
#include "conv/level/steps.h"

#include "conv/tables.h"

namespace conv::level {

namespace {

Mv mv_of(const conv::tables::MoverRow& row) {
    Mv m{std::string(row.kind), std::monostate{}, std::string(row.trigger), row.speed};
    if (const int64_t* step = std::get_if<int64_t>(&row.target)) {
        m.target = *step;
    } else if (const std::string_view* code = std::get_if<std::string_view>(&row.target)) {
        m.target = std::string(*code);
    }
    return m;
}

template <class Rows> std::optional<std::string_view> trigger_in(const Rows& rows, int64_t special) {
    for (const auto& r : rows) {
        if (r.special == special) {
            return r.trigger;
        }
    }
    return std::nullopt;
}

size_t field(int64_t special, int shift, int64_t mask) {
    return static_cast<size_t>((special >> shift) & mask);
}

} // namespace

std::optional<Mv> table_mover(int64_t special) {
    using namespace conv::tables;
    for (const MoverRow& row : MOVERS) {
        if (row.special == special) {
            return mv_of(row);
        }
    }
    std::string trigger(gen_trigger(special));
    // Only the kind, direction, target, speed and step fields matter here; the
    // model, change, crush and silent bits have no counterpart in the engine.
    size_t up = (special & 0x40) != 0 ? 1 : 0;
    if (special >= 0x6000 && special <= 0x7FFF) {
        return Mv{"floor", std::string(GEN_FLOOR_TARGETS[up][field(special, 7, 7)]), trigger,
                  GEN_SPEEDS[field(special, 3, 3)]};
    }
    if (special >= 0x4000 && special <= 0x5FFF) {
        return Mv{"ceiling", std::string(GEN_CEILING_TARGETS[up][field(special, 7, 7)]), trigger,
                  GEN_SPEEDS[field(special, 3, 3)]};
    }
    if (special >= 0x3000 && special <= 0x33FF) {
        int64_t step = GEN_STAIR_STEPS[field(special, 6, 3)];
        return Mv{"stairs", (special & 0x100) != 0 ? step : -step, trigger,
                  GEN_STAIR_SPEEDS[field(special, 3, 3)]};
    }
    if (special >= 0x2F80 && special <= 0x2FFF) {
        return Mv{"crusher", std::monostate{}, trigger, GEN_SPEEDS[field(special, 3, 3)]};
    }
    return std::nullopt;
}

std::optional<Mv> mover_of(int64_t special, const doommap::Synths& synths) {
    if (std::optional<Mv> m = table_mover(special)) {
        return m;
    }
    if (special >= SYNTH_BASE && special - SYNTH_BASE < static_cast<int64_t>(synths.entries.size())) {
        const doommap::Synth& e = synths.entries[static_cast<size_t>(special - SYNTH_BASE)];
        return Mv{e.kind, e.target, e.trigger, e.speed};
    }
    return std::nullopt;
}

std::string_view gen_trigger(int64_t special) {
    return conv::tables::GEN_TRIGGERS[field(special, 0, 7)];
}

std::string_view lock_name(int64_t special) {
    return conv::tables::LOCK_NAMES[field(special, 6, 7)];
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
