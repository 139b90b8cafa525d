// The stored Lua runtime that level scripts carry (embedded from tools/*.lua
// by the build) and the environment switches of the level script.
#include <cstdlib>

#include "conv/lua.h"
#include "conv/lua/embedded.h"
#include "conv/py.h"

namespace conv::lua {

namespace {

// Looks up the embedded Lua texts by name, gathers those a level script needs into one shared
// Runtime, and reads the environment into Switches. A name that is not embedded gives nullopt from
// stored_text but an empty text in the Runtime. wrap_interpreter then turns the interpreter text
// into a single assignment to ACS.
std::string_view text_or_empty(std::string_view name) {
    return stored_text(name).value_or(std::string_view());
}

Runtime make_runtime() {
    Runtime rt;
    rt.acs_vm = text_or_empty("acs_vm");
    rt.acs_host = text_or_empty("acs_host");
    rt.doom_po = text_or_empty("doom_po");
    rt.doom_doors = text_or_empty("doom_doors");
    rt.doom_mech = text_or_empty("doom_mech");
    return rt;
}

// The value of a set switch: present, valid UTF-8 and not empty.
std::optional<std::string> switch_value(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0' || !conv::py::valid_utf8(v)) {
        return std::nullopt;
    }
    // Copied at once, since the storage behind getenv may change with later environment calls.
    return std::string(v);
}

} // namespace

std::optional<std::string_view> stored_text(std::string_view name) {
    for (size_t k = 0; k < embedded::TEXT_COUNT; ++k) {
        const embedded::Text& t = embedded::TEXTS[k];
        // Compares the characters, not the pointers, and needs the exact name without ".lua".
        if (name == t.name) {
            return std::string_view(reinterpret_cast<const char*>(t.data), t.size);
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> stored_names() {
    std::vector<std::string_view> out;
    for (size_t k = 0; k < embedded::TEXT_COUNT; ++k) {
        out.emplace_back(embedded::TEXTS[k].name);
    }
    return out;
}

// Built on the first call and shared afterwards; C++ initialises a local static once even if
// several threads arrive together.
const Runtime& stored_runtime() {
    static const Runtime rt = make_runtime();
    return rt;
}

std::string wrap_interpreter(std::string_view vm) {
    // Lua allows return only at the end of a block, so the text's last "return ACS" and whatever
    // follows it are cut before the wrapper adds its own. Without a match the whole text is kept.
    size_t cut = vm.rfind("return ACS");
    std::string_view body = cut == std::string_view::npos ? vm : vm.substr(0, cut);
    std::string out;
    // The wrapper adds 36 characters, so 40 spare bytes avoid a second allocation.
    out.reserve(body.size() + 40);
    out += "ACS = (function()\n";
    out += body;
    out += "\nreturn ACS\nend)()";
    return out;
}

Switches read_switches() {
    Switches sw;
    sw.acs_start = switch_value("QV_ACS_START");
    sw.acs_kill = switch_value("QV_ACS_KILL");
    sw.test_use = switch_value("QV_TEST_USE");
    sw.start_at = switch_value("QV_START_AT");
    // These three count as on for any non-empty valid value, so even "0" turns them on.
    sw.acs_debug = switch_value("QV_ACS_DEBUG").has_value();
    sw.acs_auto_use = switch_value("QV_ACS_AUTO_USE").has_value();
    sw.test_buttons = switch_value("QV_TEST_BUTTONS").has_value();
    return sw;
}

} // namespace conv::lua
