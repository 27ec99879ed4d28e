// The KCWA contest ("kcwa"): contacts with individual domestic stations only, the sent
// abbreviation of the own region with a serial per band that never repeats nor runs back.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "contest/profiles/domestic/inside_outside.h"
#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"
#include "store/kit/decimal.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles {
namespace kcwa {
namespace {

namespace text = store::kit::text;
using detail::fail;
using inside_outside::code_lists;
using inside_outside::CodeLists;
using inside_outside::own_region;
using inside_outside::row_problem;
using inside_outside::timed_order;
using profile_checks::domestic;
using store::kit::Decimal;

// Every unmet condition here fails instead of excluding the row, a foreign station included.
// Serial order is left to kcwa_finish, since it depends on the other rows.
void kcwa_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = entries_of(category);
    if (!domestic(row.country.value_or("")))
        fail("KCWAは国内個人局との交信だけです。相手運用国を確認してください。");
    profile_checks::rst(entries, row);
    const CodeLists& lists = code_lists(category);
    // Each number is split into an abbreviation (first) and a serial (second). The sent
    // abbreviation must match the own region, and the received one becomes the area.
    const auto sent = profile_checks::number(row_text_or_empty(entries, row, "sent"), lists.abbreviations);
    const auto received = profile_checks::number(row.exchange.value_or(""), lists.abbreviations);
    if (sent.first != own_region(category)) fail("送信略称と自局地域が異なります。");
    // The entry must be exactly "individual"; a blank one fails too, so the entrant has to confirm
    // it for each contact.
    if (row_text_or_empty(entries, row, "other_station") != "individual")
        fail("KCWAの相手局は国内個人局であることを交信情報欄で確認してください。");
    row.area = received.first;
    row.computed_points = Decimal(1);
}

// Walks the contacts in time order, not log order, keeping for each band the serials already used
// and the last one seen.
void kcwa_finish(EventCategory& category, const WorkingRows& rows, std::vector<std::string>& problems) {
    const CodeLists& lists = code_lists(category);
    const Entries& entries = entries_of(category);
    std::unordered_map<std::string, std::pair<std::set<std::int64_t>, std::int64_t>> by_band;
    for (const std::size_t i :
         timed_order(entries, rows, [&](std::size_t k) { return rows[k].timing_scope; })) {
        std::int64_t serial = 0;
        try {
            serial = profile_checks::number(row_text_or_empty(entries, rows[i], "sent"), lists.abbreviations)
                         .second;
        } catch (const std::invalid_argument& e) {
            // An unreadable number is reported and skipped, leaving the band's used serials and
            // last value as they were.
            problems.emplace_back(e.what());
            continue;
        }
        // A band seen for the first time starts with an empty set and a last value of 0. Bands are
        // kept apart by their text, so each runs its own series.
        auto& [used, last] = by_band[rows[i].band.value_or("")];
        // Gaps are allowed: 1, 3, 7 passes. In 1, 2, 2 the repeat is reported, and in 1, 3, 2 the
        // step back. The insert runs first, so a serial that runs back is still remembered as
        // used.
        if (!used.insert(serial).second || serial < last)
            problems.push_back(
                row_problem(i, "帯域内の送信連番再使用/逆行。実番号を再採番せず確認してください。"));
        // The last value moves even after a problem, so one slip is not reported again on later
        // rows: in 1, 5, 3, 4 only the 3 is reported.
        last = serial;
    }
}

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document&) {
    kcwa_row(category, row);
}

void finish(const Document&, EventCategory& category, const WorkingRows& rows, Score&, const Document&,
            std::vector<std::string>& problems) {
    kcwa_finish(category, rows, problems);
}

}  // namespace
}  // namespace kcwa

const ProfileHooks hooks::kcwa = {.name = "kcwa", .prepare_row = kcwa::prepare_row, .finish = kcwa::finish};

}  // namespace kavlo::contest::profiles
