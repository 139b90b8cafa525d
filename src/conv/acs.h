// Compiled ACS modules (BEHAVIOR lumps and script libraries) in the Hexen
// ("old"), enhanced and compact ("little") formats.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace conv::acs {

// One script entry point.
struct Script {
    int64_t number = 0;  // script number (signed)
    int64_t type = 0;    // script type as stored
    int64_t argc = 0;    // argument count
    int64_t address = 0; // offset of the first instruction in the module's code
    int64_t vars = 20;   // local variable slots
};

// One function; an imported function has address 0.
struct Func {
    int64_t argc = 0;
    int64_t locals = 0;
    int64_t has_return = 0;
    int64_t import = 0;
    int64_t address = 0; // unsigned 32-bit offset into the module's code
    std::optional<std::string> name;
};

// One compiled module, read-only once built. Texts are Latin-1 decoded.
struct Module {
    std::string name;                              // map name, or the library name as loaded
    std::string code;                              // the whole lump; addresses are offsets into it
    std::vector<Script> scripts;                   // in reading order
    std::vector<Func> funcs;                       // in FUNC order
    std::vector<std::string> strings;              // string table (index = string number)
    std::vector<std::string> mexp;                 // exported map-variable names
    std::vector<std::string> loads;                // libraries to load, in order
    std::vector<std::string> snames;               // script names
    std::string format;                            // "old", "little" or "enhanced"
    std::map<int64_t, int64_t> mapvars;            // map variable -> initial value
    std::map<int64_t, int64_t> arrays;             // map array -> element count
    std::map<int64_t, std::vector<int64_t>> array_init; // map array -> initial values
    std::map<int64_t, std::string> mimp;           // imported map variable -> name
    std::map<int64_t, std::string> aimp;           // imported map array -> name
    uint64_t code_end = 0;                         // where the p-code region ends
};

} // namespace conv::acs
