// The CQ 160-meter contest ("cq160"): reports as exchanged, the US states and Canadian provinces or the
// country as multipliers, 2, 5 or 10 points by country and continent, maritime mobile stations 5 points
// without a multiplier; its Cabrillo category headers.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "contest/profiles/international_profiles.h"
#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/calendar.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles {
namespace cq160 {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;
using international_profiles::Headers;
using international_profiles::is_continent;

// The entrant's own CQ country and continent, read once per run (a failure reading the country is
// kept and raised on every row, as reading it there would).
struct OwnStation {
    std::string own_entity;
    std::optional<std::string> own_entity_failure;
    std::string own_continent;
};

void row(const OwnStation& run, EventCategory& category, WorkingRow& row) {
    const Entries& entries = entries_of(category);
    if (run.own_entity_failure) fail(*run.own_entity_failure);
    const std::string& own_entity = run.own_entity;
    const std::string& own_continent = run.own_continent;
    if (!is_continent(own_continent)) fail("自局の運用大陸を確認してください。");
    // The sent exchange is a valid one for the own country.
    international_profiles::exchange_160(row_text_or_empty(entries, row, "sent"), own_entity);
    // Reports as exchanged: RST on CW, RS otherwise.
    const bool cw = row.mode.value_or("") == "CW";
    const auto report = [cw](std::string_view r) {
        if (r.size() != (cw ? 3u : 2u)) return false;
        if (r[0] < '1' || r[0] > '5' || r[1] < '1' || r[1] > '9') return false;
        return !cw || (r[2] >= '1' && r[2] <= '9');
    };
    if (!report(row_text_or_empty(entries, row, "rst_sent")) ||
        !report(row_text_or_empty(entries, row, "rst_received")))
        fail("実際に交換したRS(T)を入力してください。");
    // A maritime mobile station: 5 points, its received number kept, no multiplier.
    if (trimmed_upper(row.call.value_or("")).ends_with("/MM")) {
        if (text::trim(row.exchange.value_or("")).empty()) fail("海上移動局の実受信番号を保持してください。");
        row.computed_points = store::kit::Decimal(5);
        row.regional_multi = false;
        row.continent.reset();
        return;
    }
    // The worked station's CQ country and continent.
    const std::string other_entity =
        international_profiles::entity(row_text_or_empty(entries, row, "cq_entity"));
    const std::string other_continent = trimmed_upper(row.continent.value_or(""));
    if (!is_continent(other_continent)) fail("相手の実運用地の大陸を確認してください。");
    // Multipliers: US states, Canadian provinces, else the country.
    row.area = international_profiles::exchange_160(row.exchange.value_or(""), other_entity);
    // Points: same country 2, same continent 5, else 10.
    row.computed_points = store::kit::Decimal(other_entity == own_entity         ? 2
                                              : other_continent == own_continent ? 5
                                                                                 : 10);
}

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document& context) {
    if (category.rule == nullptr) return;
    std::shared_ptr<void>& slot = category.module_state[PROFILE_STATE];
    if (!slot) {
        auto run = std::make_shared<OwnStation>();
        const Document* declarations = member(&context, "declarations");
        try {
            run->own_entity =
                international_profiles::own_entity(text_of(member(declarations, "own_cq_entity")));
        } catch (const std::invalid_argument& e) {
            run->own_entity_failure = e.what();
        }
        run->own_continent = trimmed_upper(text_of(member(declarations, "own_continent")));
        slot = std::move(run);
    }
    cq160::row(*std::static_pointer_cast<const OwnStation>(slot), category, row);
}

Headers headers(const Document& rule, const Document* category, const Document&) {
    const std::string id = text_of(member(category, "id"));
    const std::vector<std::string> parts = international_profiles::category_id_parts(id);
    if (parts.size() < 2 || parts.back().empty()) fail(international_profiles::header_refusal(id));
    Headers out = {{"CATEGORY-OPERATOR", parts[0] == "MO" ? "MULTI-OP" : "SINGLE-OP"},
                   {"CATEGORY-BAND", "160M"},
                   {"CATEGORY-POWER", parts.back()},
                   {"CATEGORY-MODE", text_of(member(&rule, "id")).ends_with("cw") ? "CW" : "SSB"},
                   {"CATEGORY-TRANSMITTER", "ONE"}};
    if (parts.back() != "QRP")
        out.emplace_back("CATEGORY-ASSISTED",
                         parts[0] == "SA" || parts[0] == "MO" ? "ASSISTED" : "NON-ASSISTED");
    return out;
}

}  // namespace
}  // namespace cq160

const ProfileHooks hooks::cq160 = {
    .name = "cq160", .prepare_row = cq160::prepare_row, .headers = cq160::headers};

}  // namespace kavlo::contest::profiles
