/*
 * Checks the regional settings of an event's rule document and refuses, with a message for the
 * user, those that are malformed or name options not acted on yet. The checks run in a fixed
 * order: profile, shared lists, the lists particular profiles need, each category, then the entry
 * set. The first failure throws, so one call reports one problem. Nothing is kept between calls,
 * and MODULE is the record that exposes the check.
 */
#include "contest/extended_regional_profiles.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "contest/document_access.h"
#include "contest/event_section.h"

namespace kavlo::contest::extended_regional_profiles {
namespace {

using detail::fail;
using detail::integer_in;
using detail::member;
using detail::str;

// Entries that are not text are skipped, and a category without a band list gives an empty set, so
// no band named in a minimum group can match it.
std::unordered_set<std::string> category_band_set(const Document& category) {
    std::unordered_set<std::string> out;
    if (const Document* bands = member(&category, "bands"); bands != nullptr && bands->is_array()) {
        for (const Document& b : *bands) {
            if (b.is_string()) out.insert(str(b));
        }
    }
    return out;
}

// Not acted on yet: refused, never ignored.
constexpr std::string_view LATER_KINDS[] = {"singles_up", "modes_disjoint", "akita"};
constexpr std::string_view LATER_OPTIONS[] = {"half_only", "band_minima", "selected_bands", "operator_assignments",
                                              "birthdate_output"};

bool non_empty_list(const Document* list) { return list != nullptr && list->is_array() && !list->empty(); }

}  // namespace

void validate(const Document& event) {
    // Stands in for a missing or non-object section, so each look-up below finds nothing; static,
    // so the reference bound to it stays valid.
    static const Document EMPTY = Document::object();
    const Document* given = member(&event, "regional");
    const Document& regional = given != nullptr && given->is_object() ? *given : EMPTY;
    const std::string profile = profiles::profile_of(event);
    // 1: the registry's check (profiles::validate) ran first.
    if (const profiles::Profile* p = profiles::find(profile);
        p != nullptr && p->module == profiles::Module::extended_regional)
        fail(std::string(profiles::UNKNOWN_PROFILE_MESSAGE));
    // 2
    for (std::string_view key : {"local_a", "local_b", "postal_codes", "checklog_prefixes"}) {
        // Has to precede the steps below: step 7 loops over its list without testing for an array,
        // and several steps read entries as text directly.
        if (const Document* list = member(&regional, key)) lists(*list, key, 10000);
    }
    // 3
    if (profile == "shiga" && !non_empty_list(member(&regional, "local_codes"))) fail("滋賀の地域辞書が必要です。");
    // 4
    if (profile == "tsugaru") {
        const Document* a = member(&regional, "local_a");
        const Document* b = member(&regional, "local_b");
        bool ok = non_empty_list(a) && non_empty_list(b);
        // Both pointers are known to be filled arrays only from here. One shared code is enough to
        // refuse: 01, 02 against 02, 03 fails on 02.
        if (ok) {
            std::unordered_set<std::string> side_a;
            for (const Document& c : *a) side_a.insert(str(c));
            ok = std::none_of(b->begin(), b->end(), [&](const Document& c) { return side_a.count(str(c)) > 0; });
        }
        if (!ok) fail("津軽海峡の2区域辞書が不正です。");
    }
    // 5
    if (profile == "kanagawa_postal") {
        const Document* codes = member(&regional, "postal_codes");
        // The emptiness test comes first because all_of is true for an empty list.
        if (!non_empty_list(codes) || !std::all_of(codes->begin(), codes->end(), [](const Document& c) {
                return detail::digits_only(str(c), 7, 7);
            }))
            fail("郵便番号辞書が不正です。");
    }
    // 6
    if (const Document* markers = member(&regional, "missing_exchange")) {
        bool ok = markers->is_array();
        // A value that is no array loops over an empty one, so ok stays false; an empty array
        // passes.
        for (const Document& m : ok ? *markers : Document::array()) ok = ok && (m == "?" || m == "--");
        if (!ok) fail("未取得番号の表記が不正です。");
    }
    // 7
    if (const Document* prefixes = member(&regional, "checklog_prefixes")) {
        for (const Document& p : *prefixes) {
            const std::string& s = str(p);
            // Only ASCII capitals and digits pass, so "JA1" is accepted and "ja1" is not. An empty
            // prefix would match every callsign.
            if (s.empty() || s.size() > 8 || !std::all_of(s.begin(), s.end(), [](char c) {
                    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                }))
                fail("チェックログの接頭辞が不正です。");
        }
    }
    // 8
    const Document* categories = member(&event, "categories");
    for (const Document& c : categories != nullptr && categories->is_array() ? *categories : Document::array()) {
        const Document* r = member(&c, "regional");
        if (r == nullptr) continue;
        for (std::string_view key : {"selected_bands", "operator_assignments", "half_only"}) {
            if (const Document* v = member(r, key); v && !v->is_boolean()) fail("種目の追加指定は真偽値です。");
        }
        if (const Document* g = member(r, "entry_group"); g && (!g->is_string() || str(*g).empty()))
            fail("提出グループが不正です。");
        if (const Document* minima = member(r, "band_minima")) {
            if (!minima->is_array() || minima->size() > 30) fail("帯域群の最低数は30件以下の配列です。");
            const std::unordered_set<std::string> bands = category_band_set(c);
            for (const Document& group : *minima) {
                // Must come before the look-ups below, since operator[] on a const JSON object is
                // undefined for a missing key.
                keys(group, {"bands", "min"}, "帯域群最低数");
                lists(group["bands"], "帯域群");
                bool ok = std::all_of(group["bands"].begin(), group["bands"].end(),
                                      [&](const Document& b) { return bands.count(str(b)) > 0; });
                // The minimum cannot exceed the group's own size: with two bands, 2 passes and 3
                // fails. An empty group leaves the range 1 to 0, which nothing satisfies.
                ok = ok && integer_in(group["min"], 1, static_cast<std::int64_t>(group["bands"].size()));
                if (!ok) fail("帯域群の最低数が不正です。");
            }
        }
        for (std::string_view key : {"birthdate_output", "age_output", "license_output"}) {
            if (const Document* v = member(r, key); v && !v->is_boolean()) fail("資格の出力指定は真偽値です。");
        }
        // Presence alone refuses, so even "half_only": false fails here. Running after the type
        // checks lets a malformed value get its more specific message first.
        for (std::string_view key : LATER_OPTIONS) {
            if (r->contains(key)) fail(std::string(NOT_YET_MESSAGE) + std::string(key));
        }
    }
    if (const Document* set = member(&regional, "entry_set")) {
        const std::string kind = detail::text_of(member(set, "kind"));
        if (std::find(std::begin(LATER_KINDS), std::end(LATER_KINDS), kind) != std::end(LATER_KINDS))
            fail(std::string(NOT_YET_MESSAGE) + kind);
    }
}

std::vector<std::string> check_context(const Document&, const Document&, const Document&) { return {}; }

// Steps 2 and 6 to 8 are not tied to a profile name, which is why every_profile is set.
const profiles::ProfileModule MODULE = {
    .name = "extended_regional_profiles",
    .every_profile = true,
    .validate = validate,
};

}  // namespace kavlo::contest::extended_regional_profiles
