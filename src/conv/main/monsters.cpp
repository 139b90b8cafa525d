// Monster kinds: the engine monster kind and the health of each mod actor
// class, through its DECORATE parent chain, the built-in Doom II table and,
// failing those, its health.
#include "conv/main/monsters.h"

#include "conv/tables.h"
#include "lumps.h"

namespace conv::main {

namespace {

// Parent chains longer than this are taken for cycles.
constexpr int MAX_DEPTH = 20;

// The match is exact, case included. The result points into the static table, so it stays valid;
// null means no such row.
const tables::MonsterRow* builtin(std::string_view name) {
    for (const tables::MonsterRow& row : tables::MONSTERS) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

bool builtin_ednum(int64_t ednum) {
    for (const tables::MonsterRow& row : tables::MONSTERS) {
        if (row.ednum == ednum) {
            return true;
        }
    }
    return false;
}

// The index holds positions, so it must have been built from this same class list. The pointer
// lasts only as long as the list is unchanged.
const lumps::ActorClass* find_class(std::string_view name, const lumps::ActorClasses& classes,
                                    const ClassIndex& index) {
    auto it = index.find(std::string(name));
    return it == index.end() ? nullptr : &classes[it->second].second;
}

} // namespace

ClassIndex class_index(const lumps::ActorClasses& classes) {
    ClassIndex index;
    for (size_t i = 0; i < classes.size(); ++i) {
        // try_emplace keeps the first position: for classes A, B, A the name A maps to 0, and
        // lookups by name ignore the later A.
        index.try_emplace(classes[i].first, i);
    }
    return index;
}

// Upper bounds are inclusive and tested in rising order: 60 gives 8, 61 gives 10, 4001 gives 39.
// Zero and negative values give 8.
int64_t monster_by_health(int64_t h) {
    if (h <= 60) {
        return 8;
    }
    if (h <= 120) {
        return 10;
    }
    if (h <= 250) {
        return 11;
    }
    if (h <= 450) {
        return 5;
    }
    if (h <= 800) {
        return 27;
    }
    if (h <= 1200) {
        return 28;
    }
    if (h <= 4000) {
        return 22;
    }
    return 39;
}

// The `done` and built-in lookups come before the class's own verdict, so a mod class that reuses
// a built-in name takes the table's kind even when marked NotMonster.
std::optional<int64_t> monster_kind(std::string_view name, int depth, const lumps::ActorClasses& classes,
                                    const ClassIndex& index, const OrderedMap<std::string, int64_t>& done) {
    if (const int64_t* k = done.find(std::string(name))) {
        return *k;
    }
    if (const tables::MonsterRow* row = builtin(name)) {
        return row->kind;
    }
    const lumps::ActorClass* c = find_class(name, classes, index);
    // NotMonster ends the search here, whatever the parent is. The depth test is what stops a
    // cycle of parents.
    if (c == nullptr || depth > MAX_DEPTH || c->verdict == lumps::Mon::NotMonster) {
        return std::nullopt;
    }
    if (c->parent && !c->parent->empty()) {
        // The parent's kind wins over the class's own health; health counts only when the parent
        // chain yields nothing.
        if (std::optional<int64_t> k = monster_kind(*c->parent, depth + 1, classes, index, done)) {
            return k;
        }
    }
    // An undecided class can get a kind only through its parents, never from its health.
    if (c->verdict == lumps::Mon::Undecided) {
        return std::nullopt;
    }
    // A monster of unknown toughness is taken for an imp-sized one.
    int64_t h = c->health && *c->health != 0 ? *c->health : 100;
    // Missing or zero health arrives here as 100, which gives kind 10.
    return monster_by_health(h);
}

// Unlike monster_kind, this asks the mod's classes before the built-in table, so a redefined
// monster gets the mod's health.
std::optional<int64_t> class_health(std::string_view name, int depth, const lumps::ActorClasses& classes,
                                    const ClassIndex& index) {
    if (const lumps::ActorClass* c = find_class(name, classes, index)) {
        if (depth > MAX_DEPTH) {
            return std::nullopt;
        }
        if (c->health && *c->health != 0) {
            return c->health;
        }
        if (c->parent && !c->parent->empty()) {
            // The parent's answer is final: an unknown parent or a cycle gives none, and the 1000
            // below is reached only by a class that names no parent.
            return class_health(*c->parent, depth + 1, classes, index);
        }
        return 1000;
    }
    if (const tables::MonsterRow* row = builtin(name)) {
        return row->health;
    }
    return std::nullopt;
}

MonsterKinds monster_kinds(const lumps::ActorClasses& classes) {
    ClassIndex index = class_index(classes);
    std::vector<std::string> names;
    names.reserve(classes.size() + 18);
    for (const auto& c : classes) {
        names.push_back(c.first);
    }
    for (const tables::MonsterRow& row : tables::MONSTERS) {
        names.emplace_back(row.name);
    }
    OrderedMap<std::string, int64_t> done;
    // Answers are fed back through `done`, so a child handled after its parent finds the kind at
    // once.
    for (const std::string& name : names) {
        if (std::optional<int64_t> k = monster_kind(name, 0, classes, index, done)) {
            done.set(name, *k);
        }
    }
    MonsterKinds out;
    for (const std::string& name : done.keys) {
        int64_t kind = done.at(name);
        out.classes.emplace_back(name, kind);
        const lumps::ActorClass* c = find_class(name, classes, index);
        // `c` is null for a built-in name that the mod does not define. Classes that reuse a
        // built-in editor number still appear in `classes` but not in `placeable`.
        if (c != nullptr && c->ednum && !builtin_ednum(*c->ednum)) {
            out.placeable.set(*c->ednum, kind);
        }
    }
    return out;
}

// No verdict is checked, so numbered classes that are not monsters are included too, often with
// the default of 1000.
OrderedMap<int64_t, int64_t> monster_health(const lumps::ActorClasses& classes) {
    ClassIndex index = class_index(classes);
    OrderedMap<int64_t, int64_t> out;
    for (const auto& [name, c] : classes) {
        if (!c.ednum) {
            continue;
        }
        std::optional<int64_t> h = class_health(name, 0, classes, index);
        if (h && *h != 0) {
            out.set(*c.ednum, *h);
        }
    }
    return out;
}

} // namespace conv::main
