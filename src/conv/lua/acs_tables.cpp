// The ACS half of the level script: the map's compiled modules, the opcode
// set and what the scripts may name in the level (tags, thing ids, paths,
// exits, levels, LANGUAGE texts, console variables, pictures, spawnable
// monsters and items, script things, surfaces moved by value), then the
// stored host glue and the wrapped interpreter.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "conv/level.h"
#include "conv/lua.h"
#include "conv/lua/rows.h"
#include "conv/py.h"
#include "conv/tables.h"
#include "resources.h"

namespace conv::lua {

namespace {

using rows::boolean;
using rows::plain;
using rows::table;

using conv::acs::lua_quote;
using conv::py::itos;

// Turns the level's ACS output and the run's context into Lua source text. acs_lua collects text
// pieces in a fixed order, settings first, then the data tables, then the host glue and the
// interpreter, and joins them with newlines. The helpers before it each write one kind of Lua
// literal for those pieces. The strings of the compiled modules are gathered early, because they
// later decide which language texts, spawn kinds and spawn items are written. Many tables pass
// through a std::map or a sort, so their rows follow key order and not the order of the source
// container.
std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (size_t k = 0; k < rows.size(); ++k) {
        if (k > 0) {
            out += ',';
        }
        out += rows[k];
    }
    return out;
}

// Writes two lowercase digits per byte, high half first, so byte 0x1f becomes "1f". The loop
// variable is unsigned because a negative char would index before the digit table.
std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// One line of ACS_MODULES.
std::string module_line(const conv::acs::Module& m) {
    // code_end may lie past the bytes held, so the smaller value bounds the dump: code_end 500
    // with 300 bytes gives 300 bytes, or 600 hex digits.
    size_t end = static_cast<size_t>(std::min<uint64_t>(m.code_end, m.code.size()));
    std::vector<std::string> strings, scripts, funcs, mapvars, arrays, inits, mimp, aimp, mexp, snames;
    // Strings, scripts, functions and exports are written without keys, so Lua numbers them from 1
    // and the module's string 0 becomes strings[1].
    for (const std::string& s : m.strings) {
        strings.push_back(lua_quote(s));
    }
    for (const conv::acs::Script& s : m.scripts) {
        // A script gets at least 20 variables: a count of 3 is written as v=20, a count of 31
        // stays 31.
        scripts.push_back("{n=" + itos(s.number) + ",t=" + itos(s.type) + ",a=" + itos(s.argc) +
                          ",pc=" + itos(s.address) + ",v=" + itos(std::max<int64_t>(s.vars, 20)) + "}");
    }
    for (const conv::acs::Func& f : m.funcs) {
        // A missing name and an empty one both become the bare word nil, so the reader has one
        // case to test.
        std::string name = f.name && !f.name->empty() ? lua_quote(*f.name) : std::string("nil");
        funcs.push_back("{a=" + itos(f.argc) + ",l=" + itos(f.locals) + ",r=" + itos(f.has_return) +
                        ",pc=" + itos(f.address) + ",name=" + name + "}");
    }
    // From here on the rows carry the module's own index as an explicit key, so gaps and index 0
    // survive unshifted.
    for (const auto& [index, value] : m.mapvars) {
        mapvars.push_back("[" + itos(index) + "]=" + itos(value));
    }
    for (const auto& [index, size] : m.arrays) {
        arrays.push_back("[" + itos(index) + "]=" + itos(size));
    }
    for (const auto& [index, values] : m.array_init) {
        // The outer key is the array's index, but the values inside are positional: the array's
        // first value is at Lua index 1.
        inits.push_back("[" + itos(index) + "]={" + join(values) + "}");
    }
    for (const auto& [index, name] : m.mimp) {
        mimp.push_back("[" + itos(index) + "]=" + lua_quote(name));
    }
    for (const auto& [index, name] : m.aimp) {
        aimp.push_back("[" + itos(index) + "]=" + lua_quote(name));
    }
    for (const std::string& name : m.mexp) {
        mexp.push_back(lua_quote(name));
    }
    // Named scripts are numbered -1, -2, ... in name order, as ZDoom does.
    for (size_t k = 0; k < m.snames.size(); ++k) {
        // The position is made signed before it is negated: k=0 gives -1 and k=2 gives -3. Nothing
        // sorts snames here, so it must already be in name order.
        snames.push_back("[" + lua_quote(resources::upper(m.snames[k])) +
                         "]=" + itos(-static_cast<int64_t>(k) - 1));
    }
    // The row ends with its own comma, so acs_lua puts only a newline between modules. The code
    // can use plain, which escapes nothing, because it holds hex digits only.
    return "  {name=" + lua_quote(m.name) + ", little=" + boolean(m.format == "little") +
           ", code=" + plain(hex(std::string_view(m.code).substr(0, end))) + ", strings={" + joined(strings) +
           "}, scripts={" + joined(scripts) + "}, funcs={" + joined(funcs) + "}, mapvars={" +
           joined(mapvars) + "}, arrays={" + joined(arrays) + "}, array_init={" + joined(inits) +
           "}, mimp={" + joined(mimp) + "}, aimp={" + joined(aimp) + "}, mexp={" + joined(mexp) +
           "}, snames={" + joined(snames) + "}},";
}

// Collects the opcode dictionary in an ordered map first, so that the rows come out by ascending
// opcode. Both texts of a row go through plain, so they must not need escaping.
std::string opinfo() {
    std::map<int64_t, std::string> rows;
    for (const auto& [key, value] : conv::tables::ACS_OPCODES.dict()) {
        rows[key.i()] = "{" + plain(value.at(0).str()) + "," + plain(value.at(1).str()) + "}";
    }
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const auto& [op, row] : rows) {
        out.push_back("[" + itos(op) + "]=" + row);
    }
    return table("ACS_OPINFO", out);
}

// A nil field in a Lua table constructor is the same as no field, so an absent exit reads as nil.
std::string opt_int(const std::optional<int64_t>& v) {
    return v ? itos(*v) : std::string("nil");
}

// Leaves out the braces so that callers can add to the list: ACS_TIDS wraps the five numbers as
// they are, ACS_PATHS appends the ticks as a sixth.
std::string point(double x, double y, double z, double yaw, double pitch) {
    return f4(x) + "," + f4(y) + "," + f4(z) + "," + fixed(yaw, 1) + "," + fixed(pitch, 1);
}

} // namespace

// Reads the environment switches anew on each call and passes them on with the embedded Lua texts.
std::string acs_lua(const conv::level::LevelOut& level, const AcsCtx& ctx, const std::vector<Moved>& moved,
                    double doom_unit) {
    return acs_lua(level, ctx, moved, doom_unit, read_switches(), stored_runtime());
}

// Takes the switches and Lua texts as arguments and reads no environment itself, so a caller can
// supply its own.
std::string acs_lua(const conv::level::LevelOut& level, const AcsCtx& ctx, const std::vector<Moved>& moved,
                    double doom_unit, const Switches& sw, const Runtime& rt) {
    // doom_lua calls this only when level.acs is set; the check stops any other caller before the
    // dereference below.
    if (!level.acs) {
        fatal("level script: the ACS tables need the level's ACS output");
    }
    const conv::level::AcsOut& acs = *level.acs;
    static const std::vector<conv::acs::Module> no_modules;
    // Without modules the empty list stands in. The set of named strings is then empty as well,
    // which empties the language, spawn kind and spawn item tables.
    const std::vector<conv::acs::Module>& modules = ctx.modules ? *ctx.modules : no_modules;

    // What scripts can name: every module string, upper-cased.
    std::unordered_set<std::string> named;
    for (const conv::acs::Module& m : modules) {
        for (const std::string& s : m.strings) {
            // The filters below look for exact matches, so their own keys must be in upper case to
            // be found here.
            named.insert(resources::upper(s));
        }
    }

    std::vector<std::string> pieces;
    pieces.emplace_back("-- Level scripts (ACS) from the Doom map, run by tools/acs_vm");
    // The start switch is quoted as one Lua string, but the kill switch is placed between braces
    // as it stands, so it must read as a Lua list: 5,100 gives {5,100}.
    pieces.push_back("ACS_START = " + (sw.acs_start ? lua_quote(*sw.acs_start) : std::string("nil")) +
                     "\nACS_TEST_KILL = " + (sw.acs_kill ? "{" + *sw.acs_kill + "}" : std::string("nil")) +
                     "\nACS_DEBUG = " + boolean(sw.acs_debug) +
                     "\nACS_AUTO_USE = " + boolean(sw.acs_auto_use));

    std::string mods = "ACS_MODULES = {";
    for (const conv::acs::Module& m : modules) {
        mods += "\n" + module_line(m);
    }
    mods += "\n}";
    pieces.push_back(std::move(mods));
    pieces.push_back(opinfo());

    std::vector<std::pair<int64_t, int64_t>> tags = acs.tags;
    std::sort(tags.begin(), tags.end());
    std::vector<std::string> rows;
    for (const auto& [doom, tag] : tags) {
        rows.push_back("[" + itos(doom) + "]=" + itos(tag));
    }
    pieces.push_back(table("ACS_TAGS", rows));

    // When several entries share a tid, the last one in acs.tids wins. The map holds pointers into
    // that list, which stays unchanged during the call.
    std::map<int64_t, const conv::level::AcsOut::Tid*> tids;
    for (const conv::level::AcsOut::Tid& t : acs.tids) {
        tids[t.tid] = &t;
    }
    // One row buffer serves table after table, so it has to be cleared after its table is written
    // and before the next is filled.
    rows.clear();
    for (const auto& [tid, t] : tids) {
        rows.push_back("[" + itos(tid) + "]={" + point(t->x, t->y, t->z, t->yaw, t->pitch) + "}");
    }
    pieces.push_back(table("ACS_TIDS", rows));

    std::map<std::string, int64_t> levels;
    for (const auto& [name, index] : acs.exits.levels) {
        levels[name] = index;
    }
    rows.clear();
    for (const auto& [name, index] : levels) {
        rows.push_back("[" + lua_quote(name) + "]=" + itos(index));
    }
    std::map<std::string, const CvarValue*> cvars;
    for (const auto& [name, value] : ctx.cvars) {
        cvars[name] = &value;
    }
    // A separate list is needed because rows still holds the ACS_LEVELS rows until the push below
    // writes both tables.
    std::vector<std::string> cvar_rows;
    for (const auto& [name, value] : cvars) {
        // An integer variable is written as a bare number, the other alternative as a quoted
        // string, so Lua sees the matching type.
        const int64_t* n = std::get_if<int64_t>(value);
        cvar_rows.push_back("[" + lua_quote(name) +
                            "]=" + (n ? itos(*n) : lua_quote(std::get<std::string>(*value))));
    }
    pieces.push_back("ACS_EXITS = {normal=" + opt_int(acs.exits.normal) +
                     ", secret=" + opt_int(acs.exits.secret) + "}\n" + table("ACS_LEVELS", rows) +
                     "\nACS_LEVELNUM = " + itos(ctx.level_num) + "\n" + table("ACS_CVARS", cvar_rows));

    // PRINTLOCALIZED drops one leading "$" before the lookup, so "$KEY"
    // names KEY as well.
    std::map<std::string, const std::string*> language;
    // With HELLO or $HELLO among the module strings, the entry HELLO is kept; a text under a key
    // that no module string names is left out.
    for (const auto& [key, text] : ctx.language) {
        if (named.count(key) != 0 || named.count("$" + key) != 0) {
            language[key] = &text;
        }
    }
    rows.clear();
    for (const auto& [key, text] : language) {
        rows.push_back("[" + lua_quote(key) + "]=" + lua_quote(*text));
    }
    pieces.push_back(table("ACS_LANGUAGE", rows));

    std::map<int64_t, const std::vector<conv::level::AcsOut::PathRow>*> paths;
    for (const auto& [tid, path] : acs.paths) {
        paths[tid] = &path;
    }
    rows.clear();
    for (const auto& [tid, path] : paths) {
        std::vector<std::string> points;
        for (const conv::level::AcsOut::PathRow& r : *path) {
            points.push_back("{" + point(r.x, r.y, r.z, r.yaw, r.pitch) + "," + itos(r.ticks) + "}");
        }
        rows.push_back("[" + itos(tid) + "]={" + joined(points) + "}");
    }
    pieces.push_back(table("ACS_PATHS", rows));

    rows.clear();
    // Written as a set, name to true, so that Lua can test for a picture by indexing. No filter by
    // module strings applies here.
    for (const std::string& picture : ctx.pictures) {
        rows.push_back("[" + lua_quote(picture) + "]=true");
    }
    pieces.push_back(table("ACS_GRAPHICS", rows));

    std::map<std::string, int64_t> kinds;
    for (const auto& [cls, kind] : ctx.spawn_kinds) {
        if (named.count(cls) != 0) {
            kinds[cls] = kind;
        }
    }
    rows.clear();
    std::vector<int64_t> collections;
    const conv::val::V& collection_of = conv::tables::MONSTER_COLLECTION;
    int64_t known = static_cast<int64_t>(collection_of.list().size());
    for (const auto& [cls, kind] : kinds) {
        rows.push_back("[" + lua_quote(cls) + "]=" + itos(kind));
        // A kind outside the collection table keeps its ACS_SPAWN_KINDS row but adds no
        // collection, which also keeps the lookup within the list.
        if (kind >= 0 && kind < known) {
            collections.push_back(collection_of.at(static_cast<size_t>(kind)).i());
        }
    }
    // unique drops only neighbouring duplicates, so the sort must come first: 5,3,5 becomes 3,5,5
    // and then 3,5.
    std::sort(collections.begin(), collections.end());
    collections.erase(std::unique(collections.begin(), collections.end()), collections.end());
    std::map<std::string, int64_t> items;
    for (const auto& [name, kind] : acs.spawn_items) {
        if (named.count(name) != 0) {
            items[name] = kind;
        }
    }
    std::vector<std::string> item_rows;
    for (const auto& [name, kind] : items) {
        item_rows.push_back("[" + lua_quote(name) + "]=" + itos(kind));
    }
    pieces.push_back(table("ACS_SPAWN_KINDS", rows) + "\nCollectionsUsed = {" + join(collections) + "}\n" +
                     table("ACS_SPAWN_ITEMS", item_rows));

    std::vector<int64_t> specials = conv::tables::ACS_TAG_SPECIALS.ints();
    std::sort(specials.begin(), specials.end());
    specials.erase(std::unique(specials.begin(), specials.end()), specials.end());
    rows.clear();
    for (int64_t sp : specials) {
        rows.push_back("[" + itos(sp) + "]=true");
    }
    pieces.push_back(table("ACS_TAG_SPECIALS", rows));

    rows.clear();
    // The rows have no keys and keep the order of acs.things. script_q writes a script number bare
    // and a script name quoted.
    for (const conv::level::AcsOut::Thing& t : acs.things) {
        rows.push_back("{x=" + f4(t.x) + ",y=" + f4(t.y) + ",s=" + script_q(t.script) + ",a={" +
                       join(t.args) + "},tid=" + itos(t.tid) + ",death=" + boolean(t.death) + "}");
    }
    pieces.push_back(table("ACS_THINGS", rows));

    std::vector<const Moved*> kept;
    for (const Moved& m : moved) {
        // moved_rows drops entries that have no output polygon, which can leave a surface with an
        // empty list; such a surface gets no row.
        if (!m.polys.empty()) {
            kept.push_back(&m);
        }
    }
    // Surfaces with equal tags keep the order they had in moved, because the sort is stable.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Moved* a, const Moved* b) { return a->tag < b->tag; });
    rows.clear();
    for (const Moved* m : kept) {
        rows.push_back("[" + itos(m->tag) + "]={what=" + plain(m->what) + ",polys={" + join(m->polys) + "}}");
    }
    std::vector<std::string> monster_rows;
    for (const conv::level::AcsOut::MonsterTid& t : acs.monster_tids) {
        // The tid is a value here and not a key, so monsters that share a tid each keep their row.
        monster_rows.push_back("{" + itos(t.tid) + "," + f4(t.x) + "," + f4(t.y) + "," + itos(t.health) +
                               "}");
    }
    // doom_lua passes the level scale divided by 1024, so a scale of 16 gives 0.015625, which six
    // decimals hold exactly.
    pieces.push_back(table("LUA_MOVED", rows) + "\nDOOM_UNIT = " + fixed(doom_unit, 6) + "\n" +
                     table("ACS_MONSTER_TIDS", monster_rows));

    // ACS is assigned by the interpreter piece, so the host text runs before that assignment when
    // the script loads. doom_lua appends the mechanisms half afterwards, and that half loads with
    // ACS set.
    pieces.emplace_back(rt.acs_host);
    pieces.push_back(wrap_interpreter(rt.acs_vm));

    std::string out;
    // The newline between pieces is required: the first piece is a Lua line comment and would
    // otherwise swallow the text after it. None follows the last piece; doom_lua adds its own.
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) {
            out += '\n';
        }
        out += pieces[k];
    }
    return out;
}

} // namespace conv::lua
