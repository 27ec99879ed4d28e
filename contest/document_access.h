#pragma once
// What the contest modules that read rule documents share: the value failure their checks raise and the
// look-up of an object's member.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "contest/rule_document.h"

namespace kavlo::contest::detail {

// A rule or value that cannot be used; the message is the sentence shown to the user.
[[noreturn]] inline void fail(std::string message) { throw std::invalid_argument(std::move(message)); }

// The member `key` of `object`; none when `object` is missing, not an object, or lacks the key.
inline const Document* member(const Document* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

// The text of a member, or empty text when it is missing or no text.
inline std::string text_or_empty(const Document* value) {
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Whether a member is the JSON value true (a missing member or any other value is not).
inline bool exactly_true(const Document* value) {
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A JSON integer (never a boolean or a real such as 2.0) from low to high.
inline bool whole_number_in(const Document& value, std::int64_t low, std::int64_t high) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return high >= 0 && u <= static_cast<std::uint64_t>(high) &&
               (low <= 0 || u >= static_cast<std::uint64_t>(low));
    }
    if (!value.is_number_integer()) return false;
    const auto n = value.get<std::int64_t>();
    return n >= low && n <= high;
}

}  // namespace kavlo::contest::detail
