// --print-texture-kinds: the three built-in texture-kind tables as one JSON line.
#include "conv/main/modes.h"

#include <cstdio>

#include "conv/py.h"
#include "conv/tables.h"

namespace conv::main {

namespace {

// A JSON key: backslashes doubled, then double quotes escaped.
std::string key(std::string_view text) {
    std::string out = "\"";
    // One pass over the input keeps an added backslash from being escaped again. Other bytes are
    // copied unchanged, so the names must hold no control characters for the JSON to be valid.
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Builds a piece such as "marathon": {"3": {"wall": [1, 2]}}. The outer numbers are quoted because
// JSON keys must be strings.
std::string set_entry(std::string_view name, const val::V& table) {
    std::string out = key(name) + ": {";
    bool first_coll = true;
    for (const auto& [coll, kinds] : table.dict()) {
        // The separator goes before each entry except the first, so no trailing comma appears and
        // an empty table becomes {}. The inner loops do the same.
        out += first_coll ? "" : ", ";
        first_coll = false;
        out += key(py::itos(coll.i())) + ": {";
        bool first_kind = true;
        for (const auto& [kind, shapes] : kinds.dict()) {
            out += first_kind ? "" : ", ";
            first_kind = false;
            out += key(kind.str()) + ": [";
            bool first_shape = true;
            for (int64_t s : shapes.ints()) {
                out += first_shape ? "" : ", ";
                first_shape = false;
                out += py::itos(s);
            }
            out += "]";
        }
        out += "}";
    }
    return out + "}";
}

} // namespace

std::string texture_kinds_json() {
    return "{" + set_entry("infinity", tables::INFINITY_KINDS) + ", " +
           set_entry("marathon2", tables::MARATHON2_KINDS) + ", " +
           set_entry("marathon", tables::MARATHON_KINDS) + "}\n";
}

void print_texture_kinds() {
    std::string text = texture_kinds_json();
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushing hands the text to the system now instead of leaving it in the stdio buffer until
    // exit.
    std::fflush(stdout);
}

} // namespace conv::main
