// The QSO party ("qso_party"): contacts without points.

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
namespace qso_party {
namespace {

namespace text = store::kit::text;
using profile_checks::clean_text;
using profile_checks::domestic;
using store::kit::Decimal;

// Checks one contact and gives it zero points. The own country comes from the declarations and the
// other from the row. The texts clean_text returns for the reports, the sent text and the received
// exchange are dropped, so those calls serve only as checks.
void party_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = entries_of(category);
    const std::string own_country = clean_text(declaration(category.context, "own_country"), "自局運用国");
    const std::string other_country = clean_text(row.country.value_or(""), "相手運用国");
    for (const char* name : {"rst_sent", "rst_received", "sent"})
        clean_text(row_text_or_empty(entries, row, name), "実交換レポート/名前");
    clean_text(row.exchange.value_or(""), "実交換レポート/名前");
    row.computed_points = Decimal(0);
    row.regional_multi = false;
    // One domestic side is enough: the contact is excluded only when both countries fail the test.
    if (!domestic(own_country) && !domestic(other_country)) row.excluded_reason = "国外局同士は対象外";
}

// Replaces the score with a count of different stations. Contacts and their results are matched by
// index, only eligible ones count, and two contacts with the same base call are one station.
void party_finish(const WorkingRows& rows, Score& result, std::vector<std::string>& problems) {
    std::unordered_set<std::string> stations;
    for (std::size_t i = 0; i < rows.size() && i < result.rows.size(); ++i) {
        if (result.rows[i].eligible.value_or(false)) stations.insert(base_call(rows[i].call.value_or("")));
    }
    const auto count = static_cast<std::int64_t>(stations.size());
    result.party_stations = count;
    // A total that is absent stays absent; only an existing one becomes 0.
    if (result.total) result.total = Decimal(0);
    // With 19 stations the problem is added, with 20 it is not. The count is stored in the result
    // either way.
    if (count < 20)
        problems.push_back("QSOパーティは完全な異なる20局が必要です（現在" + std::to_string(count) +
                           "局）。");
}

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document&) {
    party_row(category, row);
}

void finish(const Document&, EventCategory&, const WorkingRows& rows, Score& result, const Document&,
            std::vector<std::string>& problems) {
    party_finish(rows, result, problems);
}

}  // namespace
}  // namespace qso_party

const ProfileHooks hooks::qso_party = {
    .name = "qso_party", .prepare_row = qso_party::prepare_row, .finish = qso_party::finish};

}  // namespace kavlo::contest::profiles
