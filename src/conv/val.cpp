// Dynamic values of the built-in tables.
#include "conv/val.h"

#include "conv/py.h"
#include "result.h"

namespace conv::val {

namespace {

// Appends to one shared buffer and calls itself for nested values. Each value is wrapped in its
// kind letter, so numbers of different kinds stay apart: a dict holding 17 to 6 prints as
// D([(I(17), I(6))]).
void debug_into(const V& x, std::string& out) {
    switch (x.kind()) {
    case V::N:
        out += "N";
        break;
    case V::B:
        out += std::get<bool>(x.v) ? "B(true)" : "B(false)";
        break;
    case V::I:
        out += "I(" + py::itos(std::get<int64_t>(x.v)) + ")";
        break;
    case V::F:
        out += "F(" + py::repr(std::get<double>(x.v)) + ")";
        break;
    case V::S: {
        out += "S(\"";
        for (char c : std::get<std::string>(x.v)) {
            // Only the quote and the backslash are escaped; a line break in the string is copied
            // as it is.
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        out += "\")";
        break;
    }
    case V::L: {
        out += "L([";
        bool first = true;
        for (const V& e : std::get<List>(x.v)) {
            if (!first) {
                out += ", ";
            }
            first = false;
            debug_into(e, out);
        }
        out += "])";
        break;
    }
    case V::D: {
        out += "D([";
        bool first = true;
        for (const auto& [k, e] : std::get<Dict>(x.v)) {
            if (!first) {
                out += ", ";
            }
            first = false;
            out += "(";
            debug_into(k, out);
            out += ", ";
            debug_into(e, out);
            out += ")";
        }
        out += "])";
        break;
    }
    }
}

} // namespace

std::string V::debug() const {
    std::string out;
    debug_into(*this, out);
    return out;
}

// Accepts bools as 1 or 0 and converts floats; the other kinds end in fatal. The default case has
// no return value, so this relies on fatal not coming back.
int64_t V::i() const {
    switch (kind()) {
    case B:
        return std::get<bool>(v) ? 1 : 0;
    case I:
        return std::get<int64_t>(v);
    case F:
        return py::sat_i64(std::get<double>(v));
    default:
        fatal("not an int: " + debug());
    }
}

const List& V::list() const {
    if (kind() != L) {
        fatal("not a list: " + debug());
    }
    return std::get<List>(v);
}

const Dict& V::dict() const {
    if (kind() != D) {
        fatal("not a dict: " + debug());
    }
    return std::get<Dict>(v);
}

const std::string& V::str() const {
    if (kind() != S) {
        fatal("not a str: " + debug());
    }
    return std::get<std::string>(v);
}

// The index is unsigned, so a negative number passed in wraps to a huge one and is refused rather
// than counting from the end.
const V& V::at(size_t index) const {
    const List& l = list();
    if (index >= l.size()) {
        fatal("list index out of range: " + py::utos(index) + " of " + py::utos(l.size()));
    }
    return l[index];
}

// Elements go through i(), so bools and floats are converted too, and one unsuitable element is
// fatal for the whole call. An empty list gives an empty vector.
std::vector<int64_t> V::ints() const {
    std::vector<int64_t> out;
    for (const V& e : list()) {
        out.push_back(e.i());
    }
    return out;
}

// Scans in order and returns the first match, or null when the key is absent; calling it on
// something other than a dict is fatal. The pointer refers into this value, so it must not outlive
// it.
const V* V::get_i(int64_t key) const {
    for (const auto& [k, e] : dict()) {
        // The kind is tested first because std::get throws on the wrong alternative. It also keeps
        // matching strict: a bool key true is not found under 1, although i() would turn it into
        // 1.
        if (k.kind() == I && std::get<int64_t>(k.v) == key) {
            return &e;
        }
    }
    return nullptr;
}

// Same rules as get_i, for string keys; integer keys in the same dict are passed over.
const V* V::get_s(const std::string& key) const {
    for (const auto& [k, e] : dict()) {
        if (k.kind() == S && std::get<std::string>(k.v) == key) {
            return &e;
        }
    }
    return nullptr;
}

// Compares the kind as well as the content, so I(1), F(1.0) and B(true) are all different.
bool operator==(const V& a, const V& b) { return a.v == b.v; }

} // namespace conv::val
