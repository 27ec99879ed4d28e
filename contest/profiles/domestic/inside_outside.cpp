/*
 * Reads an event's two regional code lists and the entrant's declarations for contest profiles
 * that tell inside stations from outside ones. The lists are built on first use and kept in the
 * category's profile state slot, so later rows share one copy. The remaining helpers keep no
 * state: they read a category or row, or work on plain values. Bad lists end in a failure only
 * through the stricter accessor; unusable power values simply come back as unknown.
 */
#include "contest/profiles/domestic/inside_outside.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/working_row.h"
#include "store/kit/decimal.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles::inside_outside {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;

// The slot is untyped and the cast back is unchecked, so a profile calling this must not keep
// another type in PROFILE_STATE. The returned reference points into the slot and lives as long as
// its content.
const CodeLists& code_lists(EventCategory& category) {
    std::shared_ptr<void>& state = category.module_state[PROFILE_STATE];
    if (!state) {
        CodeLists out;
        const Document* regional = member(category.event, "regional");
        for (const bool inside : {true, false}) {
            const Document* list = member(regional, inside ? "local_a" : "local_b");
            if (list == nullptr || !list->is_array()) continue;
            (inside ? out.has_a : out.has_b) = true;
            for (const Document& c : *list) {
                if (c.is_string()) (inside ? out.a : out.b).insert(trimmed_upper(detail::str(c)));
            }
        }
        out.abbreviations = regional_texts(*category.event, "local_a");
        state = std::make_shared<CodeLists>(std::move(out));
    }
    return *std::static_pointer_cast<CodeLists>(state);
}

const CodeLists& both_lists(EventCategory& category, std::string_view name) {
    const CodeLists& lists = code_lists(category);
    if (!lists.has_a) fail(std::string(name) + "の地域番号一覧 local_a がありません。");
    if (!lists.has_b) fail(std::string(name) + "の地域番号一覧 local_b がありません。");
    return lists;
}

std::string category_id(const EventCategory& category) { return text_of(member(&category.category, "id")); }

std::string own_region(const EventCategory& category) {
    return text::to_upper(declaration(category.context, "own_region"));
}

std::optional<double> contact_power(const EventCategory& category, const WorkingRow& row) {
    const std::string text_given = row_text_or_empty(entries_of(category), row, "qso_power");
    const std::string_view given = text::trim(text_given);
    if (!given.empty()) {
        const auto d = store::kit::Decimal::parse(given);
        // Text that does not parse gives no power at all; it does not fall back to the declared
        // maximum. Only a blank entry does that.
        if (!d) return std::nullopt;
        return std::stod(d->to_string());
    }
    const Document* power = member(&category.context, "power");
    if (power == nullptr || !power->is_number()) return std::nullopt;
    return power->get<double>();
}

bool power_at_most(const std::optional<double>& watts, double most) {
    // An unknown, infinite, zero or negative power is refused, and the limit itself is allowed: 5
    // watts passes a limit of 5.
    return watts && std::isfinite(*watts) && *watts > 0 && *watts <= most;
}

std::string row_problem(std::size_t position, std::string_view message) {
    return std::to_string(position + 1) + "行目: " + std::string(message);
}

// Returns positions in rows, not entry numbers. Date and time are compared as text, so the order
// is chronological only when both are written in fixed width with the larger units first.
std::vector<std::size_t> timed_order(const Entries& entries, const WorkingRows& rows,
                                     const std::function<bool(std::size_t)>& keep) {
    // Each kept row's date and time read once; a stable sort keeps equal times in position order.
    std::vector<std::pair<std::string, std::size_t>> keyed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (keep(i))
            keyed.emplace_back(entry_as_text(entries, rows[i].entry, Key::date) + " " +
                                   entry_as_text(entries, rows[i].entry, Key::time),
                               i);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::size_t> order;
    order.reserve(keyed.size());
    for (const auto& k : keyed) order.push_back(k.second);
    return order;
}

bool grid4(std::string_view s) {
    // Lower case is not accepted, so callers must upper-case first: "PM74" passes, "pm74" does
    // not.
    const auto letter = [](char c) { return c >= 'A' && c <= 'R'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return s.size() == 4 && letter(s[0]) && letter(s[1]) && digit(s[2]) && digit(s[3]);
}

}  // namespace kavlo::contest::profiles::inside_outside
