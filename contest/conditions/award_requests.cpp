/*
 * Checks an event's award list against the region codes of the same event's exchange. The codes
 * are first gathered into a set, then each award and its groups are tested in order against that
 * set, and the first failing check ends the validation with its message. The documents are only
 * read.
 */
#include "contest/conditions/award_requests.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "store/kit/text.h"

namespace kavlo::contest::award_requests {
namespace {

using detail::fail;
using detail::integer_in;
using detail::member;
using detail::text_of;

// At most 40 characters, starting with a lower-case letter: area_10 passes, 10_area does not. The
// empty test must precede s[0].
bool award_id(const Document& id) {
    if (!id.is_string()) return false;
    const std::string& s = id.get_ref<const std::string&>();
    return !s.empty() && s.size() <= 40 && s[0] >= 'a' && s[0] <= 'z' &&
           std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Trimming serves only the blank test; the name itself keeps its outer spaces.
bool award_name(const Document& name) {
    if (!name.is_string()) return false;
    const std::string& s = name.get_ref<const std::string&>();
    return !store::kit::text::trim(s).empty() && s.find_first_of("\r\n\t<>") == std::string::npos;
}

}  // namespace

void validate_awards(const Document& awards, const Document& event) {
    if (!awards.is_array() || awards.empty() || awards.size() > 20) fail("大会内アワードは1～20件です。");
    // The awards count region codes: the event's exchange is a numbered-region dictionary.
    const Document* exchange = member(&event, "exchange");
    if (text_of(member(exchange, "kind")) != "numbered_region")
        fail("大会内アワードには数字地域番号辞書が必要です。");
    std::unordered_set<std::string> codes;
    if (const Document* listed = member(exchange, "codes"); listed != nullptr && listed->is_array()) {
        for (const Document& c : *listed) codes.insert(text_of(&c));
    }
    // Spans all awards of the event, so that a repeated ID is found.
    std::set<std::string> ids;
    for (const Document& award : awards) {
        // Comes before the lookups below, since operator[] on a const JSON object requires the key
        // to exist.
        keys(award, {"id", "name", "groups"}, "大会内アワード");
        // The form is tested first, so get runs only on a string; insert then reports a duplicate
        // through second.
        if (!award_id(award["id"]) || !ids.insert(award["id"].get<std::string>()).second)
            fail("アワードIDが不正または重複しています。");
        if (!award_name(award["name"])) fail("アワード名が不正です。");
        const Document& groups = award["groups"];
        if (!groups.is_array() || groups.empty() || groups.size() > 20)
            fail("達成条件のグループが不正です。");
        // Each group: 1 to all of its codes needed, every code one of the dictionary's.
        for (const Document& group : groups) {
            keys(group, {"codes", "min_count"}, "達成条件");
            lists(group["codes"], "対象番号");
            // With three codes, 1 to 3 is accepted; an empty list leaves the range 1 to 0, which
            // no number meets.
            bool ok = integer_in(group["min_count"], 1, static_cast<std::int64_t>(group["codes"].size()));
            for (const Document& c : group["codes"]) ok = ok && codes.count(c.get<std::string>()) > 0;
            if (!ok) fail("達成条件の番号・必要数が不正です。");
        }
    }
}

}  // namespace kavlo::contest::award_requests
