#pragma once
// What the contest modules that read rule documents share: the value failure their checks raise, the
// look-up of an object's member, the checks and reads of a value, the category an entrant chose, the
// joining of texts, and the text rules of codes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contest/rules/rule_document.h"
#include "store/kit/text.h"

namespace kavlo::contest::detail {

// A rule or value that cannot be used; the message is the sentence shown to the user.
[[noreturn]] inline void fail(std::string message) { throw std::invalid_argument(std::move(message)); }

// The member `key` of `object`; none when `object` is missing, not an object, or lacks the key.
inline const Document* member(const Document* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

inline bool is_text(const Document& v) { return v.is_string(); }
// The text of a value known to be text.
inline const std::string& str(const Document& v) { return v.get_ref<const std::string&>(); }
// The text of a value; empty when it is missing or not text.
inline std::string text_of(const Document* v) {
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}
// Whether the value is present and true (a missing value or one that is not a boolean is false).
inline bool flag_true(const Document* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

// The category the context chose (its "category" id) among the event's categories; none when the
// context names none, the event has no category list, or no category has that id.
inline const Document* chosen_category(const Document* event, const Document* context) {
    const Document* id = member(context, "category");
    const Document* categories = member(event, "categories");
    if (id == nullptr || categories == nullptr || !categories->is_array()) return nullptr;
    for (const Document& c : *categories) {
        if (const Document* cid = member(&c, "id"); cid != nullptr && *cid == *id) return &c;
    }
    return nullptr;
}

// A submission field, or empty text when the entrant left it out.
inline const Document& field_or_blank(const Document& fields, std::string_view key) {
    static const Document BLANK = "";
    const Document* v = member(&fields, key);
    return v != nullptr ? *v : BLANK;
}

// The texts one after another with `separator` between them.
inline std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) out += separator;
        out += text;
    }
    return out;
}

// The items of a list joined so: a text as it is, any other value as its JSON text.
inline std::string joined(const Document& list, std::string_view separator) {
    std::string out;
    for (const Document& item : list) {
        if (!out.empty()) out += separator;
        out += item.is_string() ? item.get<std::string>() : item.dump();
    }
    return out;
}

// Whether the value is an integer (never a boolean or a number with a fraction) from low to high.
inline bool integer_in(const Document& v, std::int64_t low, std::int64_t high) {
    if (v.is_number_unsigned()) {
        // The reader gives every non-negative integer as unsigned.
        const auto u = v.get<std::uint64_t>();
        return high >= 0 && u >= static_cast<std::uint64_t>(std::max<std::int64_t>(low, 0)) &&
               u <= static_cast<std::uint64_t>(high);
    }
    if (!v.is_number_integer()) return false;
    const auto n = v.get<std::int64_t>();
    return n >= low && n <= high;
}

// Whether the value is one of the allowed texts.
inline bool one_of(const Document& v, std::initializer_list<std::string_view> allowed) {
    return v.is_string() &&
           std::find(allowed.begin(), allowed.end(), std::string_view(str(v))) != allowed.end();
}

// A code as it is compared: trimmed and upper-cased.
inline std::string trimmed_upper(std::string_view s) {
    return store::kit::text::to_upper(store::kit::text::trim(s));
}

// `s` upper-cased: a view of `s` itself when that changes nothing (the common case), else of `storage`,
// which holds the changed text until its next use.
inline std::string_view upper_view(std::string& storage, std::string_view s) {
    if (!store::kit::text::is_ascii(s)) {
        storage = store::kit::text::to_upper(s);
        return storage;
    }
    if (std::none_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return s;
    storage.assign(s);
    for (char& c : storage) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return storage;
}

inline std::string_view trimmed_upper_view(std::string& storage, std::string_view s) {
    return upper_view(storage, store::kit::text::trim(s));
}

// Whether the text is ASCII digits only, from least to most of them.
inline bool digits_only(std::string_view s, std::size_t least, std::size_t most) {
    return s.size() >= least && s.size() <= most &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace kavlo::contest::detail
