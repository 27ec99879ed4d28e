/*
 * Checks an event's newcomer claim as a rule, then checks one entrant's request against it and
 * writes the request into the submission comments. The rule check establishes the types, the
 * distinct lists and the order of the dates, and the request check reads the claim relying on
 * that. Building the submission looks up the chosen category, runs the request check and adds the
 * sentence only if nothing was thrown. Without a claim or a request the fields come back
 * unchanged.
 */
#include "contest/conditions/newcomer.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "contest/conditions/qualification.h"
#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/rules/field_text.h"
#include "store/kit/text.h"

namespace kavlo::contest::newcomer {
namespace {

using detail::fail;
using detail::flag_true;
using detail::member;
using detail::text_of;

// A null pointer or a value that is not a list counts as not holding the text, so lookup results
// can be passed in untested.
bool holds_text(const Document* list, const std::string& value) {
    return list != nullptr && list->is_array() &&
           std::any_of(list->begin(), list->end(), [&](const Document& v) { return v == value; });
}

}  // namespace

// The key check has to stay first, because the subscripts after it read the keys without testing
// that they are present.
void validate(const Document& claim, const Document& event) {
    // The key set.
    keys(claim, {"name", "license_since", "license_until", "operators", "station_types"}, "ニューカマー申告");
    // A name: not blank, no control character, "<" or ">".
    const Document& name = claim["name"];
    // The type test comes first because taking a string reference from another type throws a
    // different error. The cast to unsigned char matters for Japanese names: where char is signed,
    // UTF-8 bytes above 0x7F are negative and would count as control characters.
    if (!name.is_string() || store::kit::text::trim(name.get_ref<const std::string&>()).empty() ||
        std::any_of(name.get_ref<const std::string&>().begin(), name.get_ref<const std::string&>().end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>'; }))
        fail("ニューカマー申告の名称が不正です。");
    // The licence period runs forward.
    if (qualification::date_value(claim["license_since"]) > qualification::date_value(claim["license_until"]))
        fail("ニューカマー対象期間が逆です。");
    // Operator classes and station types: lists of distinct texts.
    lists(claim["operators"], "対象運用者区分");
    lists(claim["station_types"], "対象局種");
    // Classes SO or MO, and station types of the event's entrants.
    const Document* entrant_types = member(member(&event, "entrant"), "station_types");
    // Empty lists are refused here because the loops below would pass over them without finding
    // anything wrong.
    bool ok = !claim["operators"].empty() && !claim["station_types"].empty();
    for (const Document& op : claim["operators"]) ok = ok && (op == "SO" || op == "MO");
    // An event without entrant station types matches none of the listed ones, so the claim is
    // refused.
    for (const Document& t : claim["station_types"])
        ok = ok && holds_text(entrant_types, t.get<std::string>());
    if (!ok) fail("ニューカマー対象の区分が不正です。");
}

// Returns quietly when there is no claim or no request, and otherwise throws at the first
// condition that fails.
void check(const Document& event, const Document& category, const Document* context) {
    // Nothing to check without a claim.
    const Document* claim = member(&event, "newcomer_claim");
    if (claim == nullptr) return;
    // A claim requested: a flag.
    const Document* requested = member(context, "newcomer_requested");
    // The type is tested before the value, so a text such as "true" is reported instead of being
    // read as no request.
    if (requested != nullptr && !requested->is_boolean()) fail("ニューカマー申告の指定は真偽値です。");
    if (!flag_true(requested)) return;
    // Only an entry of a claimed operator class and station type may claim.
    const Document* op = member(&category, "operator");
    if (text_of(member(context, "submission_mode")) == "checklog" || op == nullptr ||
        !holds_text(member(claim, "operators"), text_of(op)) ||
        !holds_text(member(claim, "station_types"), text_of(member(context, "station_type"))))
        fail("この提出区分はニューカマー申告の対象外です。申告を解除してください。");
    // A first licence, not a licence renewed.
    if (!flag_true(member(context, "newcomer_first_license")))
        fail("初開局であり再開局ではないことを確認してください。");
    // The first licence date inside the claim's period.
    const Document* date = member(context, "newcomer_licensedate");
    // A missing date is passed on as a null document, which avoids dereferencing a null pointer.
    const auto day = qualification::date_value(date != nullptr ? *date : Document());
    // Both ends belong to the period: one running from 1 April to 31 March accepts both of those
    // days and refuses the next 1 April.
    if (day < qualification::date_value((*claim)["license_since"]) ||
        qualification::date_value((*claim)["license_until"]) < day)
        fail("初開局日がニューカマー対象期間外です。");
}

Document submission_info(const Document& rule, const Document* context, const Document& fields) {
    static const Document NO_EVENT = Document::object();
    const Document* event_value = member(&rule, "event");
    const Document& event = event_value != nullptr ? *event_value : NO_EVENT;
    static const Document NO_CATEGORY = Document::object();
    // An unknown category leaves this empty object in place. It has no operator class, so a
    // requested claim is then refused by the check.
    const Document* category = &NO_CATEGORY;
    if (const Document* id = member(context, "category"); id != nullptr) {
        if (const Document* categories = member(&event, "categories"); categories && categories->is_array()) {
            for (const Document& c : *categories) {
                // The loop does not stop at a match, so the last category with the id is the one
                // used.
                if (const Document* cid = member(&c, "id"); cid != nullptr && *cid == *id) category = &c;
            }
        }
    }
    check(event, *category, context);
    const Document* claim = member(&event, "newcomer_claim");
    // The check returns silently in both of these cases, so they are tested again before a
    // sentence is added.
    if (claim == nullptr || !flag_true(member(context, "newcomer_requested"))) return fields;
    return with_comments(fields,
                         {text_of(member(claim, "name")) + "を申告します（初開局日: " +
                          text_of(member(context, "newcomer_licensedate")) + "、再開局ではありません）。"});
}

}  // namespace kavlo::contest::newcomer
