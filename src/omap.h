// Insertion-ordered map: everything that reaches output iterates keys in the
// order they were first inserted, never in hash order.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "result.h"

template <class K, class V, class Hash = std::hash<K>> struct OrderedMap {
    std::vector<K> keys;
    std::unordered_map<K, V, Hash> map;

    std::size_t size() const { return keys.size(); }
    bool empty() const { return keys.empty(); }
    bool contains(const K& k) const { return map.count(k) != 0; }

    V* find(const K& k) {
        auto it = map.find(k);
        return it == map.end() ? nullptr : &it->second;
    }
    const V* find(const K& k) const {
        auto it = map.find(k);
        return it == map.end() ? nullptr : &it->second;
    }
    std::optional<V> get(const K& k) const {
        auto it = map.find(k);
        if (it == map.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    // The value stored under k; k must be present.
    V& at(const K& k) {
        auto it = map.find(k);
        if (it == map.end()) {
            fatal("no entry found for key");
        }
        return it->second;
    }
    const V& at(const K& k) const {
        auto it = map.find(k);
        if (it == map.end()) {
            fatal("no entry found for key");
        }
        return it->second;
    }

    // Replaces the value of a present key in place; appends a new key.
    V& set(const K& k, V v) {
        auto [it, fresh] = map.try_emplace(k, std::move(v));
        if (fresh) {
            keys.push_back(k);
        } else {
            it->second = std::move(v);
        }
        return it->second;
    }

    // First value given for a key wins.
    V& setdefault(const K& k, V v) {
        auto [it, fresh] = map.try_emplace(k, std::move(v));
        if (fresh) {
            keys.push_back(k);
        }
        return it->second;
    }

    // Removes k keeping the order of the other keys.
    bool erase(const K& k) {
        if (map.erase(k) == 0) {
            return false;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == k) {
                keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        return true;
    }

    // (key, value) pairs in insertion order.
    std::vector<std::pair<K, V*>> items() {
        std::vector<std::pair<K, V*>> out;
        out.reserve(keys.size());
        for (const K& k : keys) {
            out.emplace_back(k, &at(k));
        }
        return out;
    }
    std::vector<std::pair<K, const V*>> items() const {
        std::vector<std::pair<K, const V*>> out;
        out.reserve(keys.size());
        for (const K& k : keys) {
            out.emplace_back(k, &at(k));
        }
        return out;
    }
};
