// The CQ VHF contest ("cq_vhf"): grid locators as multipliers (a rover's with its own grid), 1 point on
// 50 MHz and 2 above, the rover and hilltopper rules, its Cabrillo category headers and the modes and
// grids of its Cabrillo file.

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
namespace cq_vhf {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;
using international_profiles::Headers;

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document&) {
    if (category.rule == nullptr) return;
    const Entries& entries = entries_of(category);
    // Both grids as 4- or 6-character locators.
    const std::string own_grid = profile_checks::grid(row_text_or_empty(entries, row, "my_grid"));
    const std::string other_grid = profile_checks::grid(row_text_or_empty(entries, row, "his_grid"));
    // The sent and received numbers, when given, are the grids.
    const std::string sent = std::string(text::trim(row_text_or_empty(entries, row, "sent")));
    const std::string received = std::string(text::trim(row.exchange.value_or("")));
    if ((!sent.empty() && profile_checks::grid(sent) != own_grid) ||
        (!received.empty() && profile_checks::grid(received) != other_grid))
        fail("交換番号と提出用GLが一致しません。実記録を確認してください。");
    set_row_text(row, "_my_grid", own_grid);
    set_row_text(row, "_his_grid", other_grid);
    const std::string id = text_of(member(&category.category, "id"));
    // The multiplier: the worked grid (for a rover, with the own grid).
    row.area = id == "ROVER" ? own_grid + "_" + other_grid : other_grid;
    // Points: 1 on 50 MHz, else 2.
    row.computed_points = store::kit::Decimal(row.band.value_or("") == "50" ? 1 : 2);
    // A rover's call ends in /R.
    if (id == "ROVER" && !trimmed_upper(row_text_or_empty(entries, row, "own")).ends_with("/R"))
        fail("Roverの提出コールには/Rを付け、実際の運用コールと一致させてください。");
}

void finish(const Document&, EventCategory& category, const WorkingRows& rows, Score&, const Document&,
            std::vector<std::string>& problems) {
    if (category.rule == nullptr) return;
    const std::string id = text_of(member(&category.category, "id"));
    std::vector<const WorkingRow*> valid;
    for (const WorkingRow& row : rows) {
        if (row.timing_scope && !row.event_error) valid.push_back(&row);
    }
    // The own grids, as the row hook left them, else as entered.
    std::set<std::string> own_grids;
    for (const WorkingRow* row : valid)
        own_grids.insert(international_profiles::row_grid(category, *row, true));
    // A rover works from two grids or more, with one or two operators; any other from one grid.
    if (id == "ROVER") {
        if (own_grids.size() < 2) problems.emplace_back("Roverは2つ以上のGLでの運用が必要です。");
        const std::string count = std::string(
            text::trim(text_of(member(member(&category.context, "declarations"), "operator_count"))));
        if (count != "1" && count != "2")
            problems.emplace_back("Roverの実運用者数は1又は2を申告してください。");
    } else if (own_grids.size() > 1) {
        problems.emplace_back("Rover以外は単一運用地・同一GLです。");
    }
    // A hilltopper operates within six hours.
    if (id == "HILLTOPPER" && !valid.empty()) {
        if (const Document* blocks = member(&category.context, "operating_blocks");
            blocks != nullptr && blocks->is_array() && !blocks->empty()) {
            std::optional<std::int64_t> first, last;
            for (const Document& b : *blocks) {
                const std::optional<std::int64_t> s = stamp(text_of(member(&b, "start")));
                const std::optional<std::int64_t> e = stamp(text_of(member(&b, "end")));
                if (s) first = first ? std::min(*first, *s) : *s;
                if (e) last = last ? std::max(*last, *e) : *e;
            }
            if (first && last && *last - *first > 6 * 60)
                problems.emplace_back("Hilltopperの申告運用区間全体は連続6時間以内です。");
        }
        std::optional<std::int64_t> first, last;
        for (const WorkingRow* row : valid) {
            if (!row->contest_time) continue;
            first = first ? std::min(*first, *row->contest_time) : *row->contest_time;
            last = last ? std::max(*last, *row->contest_time) : *row->contest_time;
        }
        if (first && *last - *first >= 6 * 60) problems.emplace_back("Hilltopperは連続6時間以内です。");
    }
    // A station heard in two grids must be a rover (/R).
    std::map<std::string, std::set<std::string>> grids_by_call;
    for (const WorkingRow* row : valid) {
        const std::string his = international_profiles::row_grid(category, *row, false);
        if (his.empty()) continue;
        grids_by_call[trimmed_upper(row->call.value_or(""))].insert(his);
    }
    for (const auto& [call, grids] : grids_by_call) {
        if (grids.size() > 1 && !call.ends_with("/R")) {
            problems.emplace_back("相手のGL変更があります。Roverの運用コール/Rと実記録を確認してください。");
            break;
        }
    }
}

Headers headers(const Document& rule, const Document* category, const Document&) {
    const std::string id = text_of(member(category, "id"));
    Headers out;
    const std::vector<std::string> parts = international_profiles::category_id_parts(id);
    if (id == "ROVER" || id == "MO") {
        out = {{"CATEGORY-OPERATOR", id == "ROVER" ? "ROVER" : "MULTI-OP"}, {"CATEGORY-BAND", "ALL"}};
    } else if (id == "HILLTOPPER") {
        out = {{"CATEGORY-OPERATOR", "HILLTOPPER"}, {"CATEGORY-BAND", "ALL"}, {"CATEGORY-POWER", "LOW"}};
    } else if (parts.size() == 3 && parts[0] == "SO") {
        out = {{"CATEGORY-OPERATOR", "SINGLE-OP"}, {"CATEGORY-BAND", parts[2]}, {"CATEGORY-POWER", parts[1]}};
    } else {
        fail(international_profiles::header_refusal(id));
    }
    if (text_of(member(&rule, "id")).ends_with("digi")) out.emplace_back("CATEGORY-MODE", "DG");
    return out;
}

// The voice and CW rules, whose MODE header names the mode of every contact unless MIXED.
bool voice(const CabrilloExport& submission) {
    return !text_of(member(&submission.rule, "id")).ends_with("digi");
}

void export_check(const CabrilloExport& submission) {
    const std::string& mode = submission.header_mode;
    if (voice(submission) && mode != "SSB" && mode != "CW" && mode != "FM" && mode != "MIXED")
        fail("CQ VHF音声・電信部門のMODEが不正です。");
}

// The digital contest writes any mode its template does not list as DG.
std::string export_mode(const CabrilloExport& submission, std::string mode) {
    if (text_of(member(&submission.rule, "id")) == "cq-vhf-digi" &&
        member(member(&submission.templ, "modes"), mode) == nullptr)
        return "DG";
    return mode;
}

void export_row(const CabrilloExport& submission, const store::search::LogRow&, DraftValues& values,
                const std::string& mode) {
    international_profiles::export_grids(values, false);
    if (voice(submission) && submission.header_mode != "MIXED" && mode != submission.header_mode)
        fail("CQ VHFのMODEヘッダーと提出交信のモードが一致しません。");
}

}  // namespace
}  // namespace cq_vhf

const ProfileHooks hooks::cq_vhf = {.name = "cq_vhf",
                                    .prepare_row = cq_vhf::prepare_row,
                                    .finish = cq_vhf::finish,
                                    .headers = cq_vhf::headers,
                                    .export_check = cq_vhf::export_check,
                                    .export_mode = cq_vhf::export_mode,
                                    .export_row = cq_vhf::export_row};

}  // namespace kavlo::contest::profiles
