// The digital grid contests: the world-wide digital contest ("ww_digi": 1 point and one more per
// 3000 km, the grid field its multiplier, an uncopied grid ZZ00 without points) and the digital grid
// contest ("okayama_ft": 1 point a contact, the grid its multiplier); one own grid in the whole log;
// their Cabrillo headers, and the grids, transmitters and order of their Cabrillo files.

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "contest/profiles/international_profiles.h"
#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/tagged_region.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"
#include "store/logfile/kv_format.h"
#include "store/search/search.h"

namespace kavlo::contest::profiles {
namespace grid_digital {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;
using international_profiles::age_number;
using international_profiles::call_area;
using international_profiles::code;
using international_profiles::continent;
using international_profiles::first24;
using international_profiles::Headers;
using store::kit::Decimal;

// The row of either contest (`ww_digi` for the world-wide one).
void grid_row(bool ww_digi, EventCategory& category, WorkingRow& row) {
    const Entries& entries = entries_of(category);
    // Both grids as 4- or 6-character locators (ww_digi takes ZZ00 for an uncopied one).
    const std::string own_grid = profile_checks::grid(row_text_or_empty(entries, row, "my_grid"));
    const std::string his = row_text_or_empty(entries, row, "his_grid");
    const bool unknown = ww_digi && trimmed_upper(his) == "ZZ00";
    const std::string other_grid = unknown ? std::string("ZZ00") : profile_checks::grid(his);
    // The sent and received numbers, when given, are the grids.
    const std::string sent = std::string(text::trim(row_text_or_empty(entries, row, "sent")));
    if (!sent.empty() && profile_checks::grid(sent) != own_grid) fail("送信番号と自局GLが一致しません。");
    const std::string received = std::string(text::trim(row.exchange.value_or("")));
    if (!received.empty() &&
        (unknown ? trimmed_upper(received) != other_grid : profile_checks::grid(received) != other_grid))
        fail("受信番号と相手GLが一致しません。");
    set_row_text(row, "_my_grid", own_grid);
    set_row_text(row, "_his_grid", other_grid);
    // okayama_ft: 1 point a contact, the grid its multiplier; ww_digi: 1 point and one more per 3000 km,
    // the grid field its multiplier, nothing for ZZ00.
    if (!ww_digi) {
        row.area = other_grid;
        row.computed_points = Decimal(1);
    } else if (unknown) {
        row.computed_points = Decimal(0);
        row.regional_multi = false;
        row.annotations.insert_or_assign("_unknown_grid", Value(true));
    } else {
        row.area = other_grid.substr(0, 2);
        row.computed_points =
            Decimal(1 + static_cast<std::int64_t>(grid_distance(own_grid, other_grid) / 3000.0));
    }
}

void ww_digi_row(const Document&, EventCategory& category, WorkingRow& row, const Document&) {
    if (category.rule != nullptr) grid_row(true, category, row);
}

void okayama_ft_row(const Document&, EventCategory& category, WorkingRow& row, const Document&) {
    if (category.rule != nullptr) grid_row(false, category, row);
}

// One own grid in the whole log; ZZ00 contacts leave the total open.
void finish(const Document&, EventCategory& category, const WorkingRows& rows, Score& score, const Document&,
            std::vector<std::string>& problems) {
    if (category.rule == nullptr) return;
    std::set<std::string> own_grids;
    for (const WorkingRow& row : rows) {
        if (!row.timing_scope || row.event_error) continue;
        own_grids.insert(international_profiles::row_grid(category, row, true));
    }
    if (own_grids.size() > 1)
        problems.emplace_back("この大会は単一運用地です。自局GLの変更を確認してください。");
    static const std::string UNKNOWN_GRID = std::string("GL未受信ZZ00：距離未確定");
    std::int64_t unknown = 0;
    for (std::size_t i = 0; i < rows.size() && i < score.rows.size(); ++i) {
        if (!score.rows[i].eligible.value_or(false) || !rows[i].annotations.contains("_unknown_grid"))
            continue;
        ++unknown;
        score.rows[i].points.reset();
        score.rows[i].reason = UNKNOWN_GRID;
    }
    if (unknown > 0) {
        score.total.reset();
        score.unscored_submission = true;
        score.unknown_grid_count = unknown;
        category.timing_summary.emplace_back(
            "受信GL不明のため総得点未確定。既知交信だけの小計を表示し、CLAIMED-SCOREは省略します。");
    }
}

Headers ww_digi_headers(const Document&, const Document* category, const Document&) {
    const std::string id = text_of(member(category, "id"));
    const std::vector<std::string> parts = international_profiles::category_id_parts(id);
    if (parts.size() < 3 || parts.size() > 4 ||
        std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); }))
        fail(international_profiles::header_refusal(id));
    return {{"CATEGORY-OPERATOR", parts[0] == "SO" ? "SINGLE-OP" : "MULTI-OP"},
            {"CATEGORY-BAND", parts.size() == 4 ? parts[3] : std::string("ALL")},
            {"CATEGORY-MODE", "DIGI"},
            {"CATEGORY-POWER", parts[2]},
            {"CATEGORY-TRANSMITTER", parts[1]}};
}

Headers okayama_ft_headers(const Document&, const Document* category, const Document&) {
    const std::string id = text_of(member(category, "id"));
    const std::string op = text_of(member(category, "operator"));
    Headers out = {{"CATEGORY-OPERATOR", op == "MO" ? "MULTI-OP" : "SINGLE-OP"},
                   {"CATEGORY-BAND", "ALL"},
                   {"CATEGORY-MODE", "DIGI"}};
    if (id.ends_with("P")) out.emplace_back("CATEGORY-POWER", "QRP");
    return out;
}

// WW-DIGI: the address within four lines.
void ww_digi_export_check(const CabrilloExport& submission) {
    const std::string address = text_of(member(&submission.fields, "ADDRESS"));
    std::size_t lines = 0;
    for (std::string_view line : text::split_lines(address)) lines += text::trim(line).empty() ? 0 : 1;
    if (lines > 4) fail("WW-DIGIのADDRESSは4行以内です。");
}

// The grids as 4- or 6-character locators (WW-DIGI keeps ZZ00, an uncopied grid), transmitter 0
// without a transmitter series.
void ww_digi_export_row(const CabrilloExport& submission, const store::search::LogRow&, DraftValues& values,
                        const std::string&) {
    international_profiles::export_grids(values, true);
    international_profiles::export_transmitter_zero(submission, values);
}

void okayama_ft_export_row(const CabrilloExport& submission, const store::search::LogRow&,
                           DraftValues& values, const std::string&) {
    international_profiles::export_grids(values, false);
    international_profiles::export_transmitter_zero(submission, values);
}

// WW-DIGI: the contacts in order of date and time.
void ww_digi_export_order(std::vector<store::search::LogRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const store::search::LogRow& a, const store::search::LogRow& b) {
                         const auto fa = std::make_tuple(a.field(store::logfile::QsoField::date),
                                                         a.field(store::logfile::QsoField::time), a.line());
                         const auto fb = std::make_tuple(b.field(store::logfile::QsoField::date),
                                                         b.field(store::logfile::QsoField::time), b.line());
                         return fa < fb;
                     });
}

}  // namespace
}  // namespace grid_digital

const ProfileHooks hooks::ww_digi = {.name = "grid_digital",
                                     .prepare_row = grid_digital::ww_digi_row,
                                     .finish = grid_digital::finish,
                                     .headers = grid_digital::ww_digi_headers,
                                     .export_check = grid_digital::ww_digi_export_check,
                                     .export_row = grid_digital::ww_digi_export_row,
                                     .export_order = grid_digital::ww_digi_export_order};
const ProfileHooks hooks::okayama_ft = {.name = "grid_digital",
                                        .prepare_row = grid_digital::okayama_ft_row,
                                        .finish = grid_digital::finish,
                                        .headers = grid_digital::okayama_ft_headers,
                                        .export_row = grid_digital::okayama_ft_export_row};

}  // namespace kavlo::contest::profiles
