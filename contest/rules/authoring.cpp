/*
 * Compares JSON documents by walking both trees together, and derives a copied identifier.
 * same_value recurses through objects and arrays and hands each pair of numbers to same_number, so
 * 1 and 1.0 match at any depth.
 */
#include "contest/rules/authoring.h"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace kavlo::contest::authoring {

namespace {

// A number as it is compared: integers exactly, reals through their exact decimal.
bool same_number(const Document& a, const Document& b) {
    if (!a.is_number_float() && !b.is_number_float()) {
        // Mixed signedness needs its own path: after a plain cast, -1 would equal
        // 18446744073709551615. The sign test makes the cast to unsigned lossless.
        if (a.is_number_unsigned() != b.is_number_unsigned()) {
            const Document& u = a.is_number_unsigned() ? a : b;
            const Document& s = a.is_number_unsigned() ? b : a;
            return s.get<std::int64_t>() >= 0 &&
                   static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
        }
        return a == b;
    }
    return a.get<double>() == b.get<double>();
}

}  // namespace

bool same_value(const Document& a, const Document& b) {
    if (a.is_number() && b.is_number()) return same_number(a, b);
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        // With equal sizes and unique keys, finding each key of a in b is enough; b cannot hold an
        // extra one.
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            const auto it = b.find(key);
            if (it == b.end() || !same_value(value, *it)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

std::string copy_identifier(std::string_view id) {
    // Identifiers are ASCII by validation; a cut never splits a character of one that is not.
    std::size_t cut = 0;
    for (int characters = 0; cut < id.size() && characters < 70; ++characters) {
        // Takes a lead byte, then its 10xxxxxx continuation bytes, as one character. An ASCII
        // result has at most 75 bytes.
        ++cut;
        while (cut < id.size() && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) ++cut;
    }
    return std::string(id.substr(0, cut)) + "-copy";
}

}  // namespace kavlo::contest::authoring
