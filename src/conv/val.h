// Dynamic values: the value type of the built-in tables and of parsed JSON.
// Accessors stop the program (exit 101) when a table has the wrong shape: that
// is a fault of the program, not of the input.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace conv::val {

struct V;
using List = std::vector<V>;
// Ordered (key, value) pairs; keys of any kind, looked up in list order.
using Dict = std::vector<std::pair<V, V>>;

struct V {
    // The kinds, numbered 0 to 6 in this order.
    enum Kind { N, B, I, F, S, L, D };

    std::variant<std::monostate, bool, int64_t, double, std::string, List, Dict> v;

    V() = default;
    V(bool b) : v(b) {}
    V(int x) : v(static_cast<int64_t>(x)) {}
    V(int64_t x) : v(x) {}
    V(double x) : v(x) {}
    V(const char* s) : v(std::string(s)) {}
    V(std::string s) : v(std::move(s)) {}
    V(List l) : v(std::move(l)) {}
    V(Dict d) : v(std::move(d)) {}

    Kind kind() const { return static_cast<Kind>(v.index()); }

    // B as 0/1, I as is, F truncated toward zero (saturating, NaN 0);
    // otherwise stops with "not an int: {}".
    int64_t i() const;
    // Element of an L value; stops with "not a list: {}" or an index message.
    const V& at(size_t index) const;
    // Every element of an L value read by the rule of i().
    std::vector<int64_t> ints() const;
    // Value of the first pair whose key is an I equal to key (B/F keys never
    // match); nullptr when absent. Stops with "not a dict: {}" unless D.
    const V* get_i(int64_t key) const;
    // Value of the first pair whose key is the S text key; nullptr when absent.
    const V* get_s(const std::string& key) const;

    // S text / L elements / D pairs; stop with "not a str: {}", "not a list: {}",
    // "not a dict: {}".
    const std::string& str() const;
    const List& list() const;
    const Dict& dict() const;

    // Debug form used in the stop messages: N, B(true), I(5), F(1.5),
    // S("text"), L([...]), D([(k, v), ...]).
    std::string debug() const;
};

bool operator==(const V& a, const V& b);

} // namespace conv::val
