#pragma once
// What the contest modules that read rule documents share: the value failure their checks raise and the
// look-up of an object's member.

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

}  // namespace kavlo::contest::detail
