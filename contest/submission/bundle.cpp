/*
 * Joins one or two prepared submissions into a single text. item() reduces a rule, its context and
 * a plan to the facts that must agree, and combine() compares those facts across the items, checks
 * that the logs are unchanged, and only then builds the output. A refused condition goes to fail()
 * with its message.
 */
#include "contest/submission/bundle.h"

#include <algorithm>
#include <set>
#include <utility>

#include "contest/rules/document_access.h"
#include "contest/scoring/base_call.h"
#include "store/storage/repository.h"

namespace kavlo::contest::bundle {

using detail::fail;
using detail::member;
using detail::text_of;

namespace {

std::vector<std::string> bundle_texts(const Document* list) {
    std::vector<std::string> out;
    if (list == nullptr || !list->is_array()) return out;
    for (const Document& v : *list) {
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
}

}  // namespace

SetItem item(const Document& rule, const Document* context, std::string_view own, ContestPlan plan) {
    // The encoding is checked here because combine() appends the texts byte for byte and labels
    // the result cp932.
    if (text_of(member(&rule, "id")) != "hiroshima_was" || plan.encoding != "cp932")
        fail(std::string(JARL_ONLY_MESSAGE));
    SetItem out;
    out.own = base_call(own);
    const Document* chosen = member(context, "category");
    out.category = text_of(chosen);
    if (const Document* categories = member(member(&rule, "event"), "categories");
        chosen != nullptr && categories != nullptr && categories->is_array()) {
        for (const Document& c : *categories) {
            if (const Document* id = member(&c, "id"); id == nullptr || *id != *chosen) continue;
            // Without an entry_group the group stays empty, which combine() accepts for a lone
            // item but refuses in a pair.
            if (const Document* group = member(member(&c, "regional"), "entry_group");
                group && group->is_string())
                out.group = group->get<std::string>();
            out.bands = bundle_texts(member(&c, "bands"));
            break;
        }
    }
    out.expected = bundle_texts(member(context, "entry_categories"));
    if (const Document* year = member(&rule, "year")) out.year = *year;
    out.plan = std::move(plan);
    return out;
}

ContestPlan combine(const std::vector<SetItem>& items) {
    // One category, or two.
    if (items.empty() || items.size() > 2) fail(std::string(COUNT_MESSAGE));
    // Distinct categories, together exactly the ones declared; one own call and one year.
    std::set<std::string> categories;
    for (const SetItem& i : items) categories.insert(i.category);
    // A repeated category shrinks the set: two items both for A give one category against two
    // items, a mismatch.
    bool same = categories.size() == items.size();
    for (const SetItem& i : items) {
        // Each item must declare the whole set, in whatever order. If A and B were declared, A
        // alone is refused, and so is A with C.
        same = same && std::set<std::string>(i.expected.begin(), i.expected.end()) == categories &&
               i.own == items[0].own && i.year == items[0].year;
    }
    if (!same) fail(std::string(MISMATCH_MESSAGE));
    // Two only as single-band categories that share no band.
    if (items.size() == 2) {
        const SetItem &a = items[0], &b = items[1];
        const bool shared = std::any_of(a.bands.begin(), a.bands.end(), [&](const std::string& band) {
            return std::find(b.bands.begin(), b.bands.end(), band) != b.bands.end();
        });
        if (a.group != "single" || b.group != "single" || shared) fail(std::string(OVERLAP_MESSAGE));
    }
    // No log changed since its item was prepared.
    for (const SetItem& i : items) {
        // Both the sessions and the guards are checked before anything is joined, so a changed log
        // leaves no partial result.
        for (const auto& session : i.plan.sessions) session->snapshot.check(session->path);
        for (const auto& [path, snapshot] : i.plan.guards) snapshot.check(path);
    }
    // Each text without its trailing line ends, one empty line between, one CR LF at the end.
    ContestPlan out;
    for (const SetItem& i : items) {
        std::string_view text = i.plan.data;
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
        // Comparing addresses finds the first item, which works because the loop holds references.
        // Texts "X\r\n" and "Y\n" become "X\r\n\r\nY\r\n", whatever line ends they had.
        if (&i != &items.front()) out.data += "\r\n\r\n";
        out.data += text;
        out.sessions.insert(out.sessions.end(), i.plan.sessions.begin(), i.plan.sessions.end());
        out.guards.insert(out.guards.end(), i.plan.guards.begin(), i.plan.guards.end());
        out.qsos += i.plan.qsos;
        out.warnings.insert(out.warnings.end(), i.plan.warnings.begin(), i.plan.warnings.end());
    }
    out.data += "\r\n";
    // The first item's callsign can name the file since all items were found to share it.
    out.filename = items[0].own + "_WAS_set.txt";
    out.encoding = "cp932";
    out.warnings.emplace_back(PASTE_WARNING);
    return out;
}

}  // namespace kavlo::contest::bundle
