// The Shimane contest ("shimane"): inside and outside sections with their codes and bonus.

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
namespace shimane {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;
using inside_outside::both_lists;
using inside_outside::category_id;
using inside_outside::CodeLists;
using inside_outside::own_region;
using profile_checks::domestic;
using store::kit::Decimal;

// The section is read from the category, not from the declarations. "AJD" switches both the row
// scoring and the finish to their own path.
std::string section_of(const EventCategory& category) {
    return text_of(member(member(&category.category, "regional"), "section"));
}

// Checks one contact in order: the report, the entrant's own region, the other country, then the
// received code. A failure stops at the first step that does not hold.
void shimane_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = entries_of(category);
    profile_checks::rst(entries, row);
    const CodeLists& lists = both_lists(category, "島根");
    const std::string own = own_region(category);
    const bool inside = category_id(category).starts_with("1");
    // An inside entrant's region must be in list a, an outside entrant's in list b, and the sent
    // number must equal that region on every contact.
    if (!(inside ? lists.a : lists.b).count(own) ||
        text::to_upper(row_text_or_empty(entries, row, "sent")) != own)
        fail("島根の自局部門と実送信地域を確認してください。");
    // This return comes before the code check, so a foreign station is excluded without needing a
    // valid region code.
    if (!domestic(row.country.value_or(""))) {
        row.excluded_reason = "国内局のみ";
        return;
    }
    const std::string received = text::to_upper(row.exchange.value_or(""));
    if (!lists.a.count(received) && !lists.b.count(received))
        fail("島根の実受信市郡/県地域番号を確認してください。");
    // There is no return here: a contact between two outside stations is excluded but still gets
    // its area and points below.
    if (!inside && !lists.a.count(received)) row.excluded_reason = "県外同士";
    row.area = received;
    if (section_of(category) == "AJD") {
        // AJD contacts carry no points or regional multiplier; shimane_finish judges them by the
        // areas completed.
        row.computed_points = Decimal(0);
        row.regional_multi = false;
    } else {
        row.computed_points = Decimal(1);
    }
}

// Handles the AJD section first and returns, so the 1000-point bonus can only be reached by the
// other sections. Problems are collected rather than thrown, and a bad bonus declaration does not
// stop the rest.
void shimane_finish(EventCategory& category, const WorkingRows& rows, Score& result,
                    std::vector<std::string>& problems) {
    const std::string bonus = text::to_upper(declaration(category.context, "bonus"));
    if (bonus != "YES" && bonus != "NO") problems.emplace_back("移動加算の申告はYES又はNOです。");
    const std::string section = section_of(category);
    if (section == "AJD") {
        std::vector<std::size_t> chosen;
        try {
            // If this throws, the selection stays empty, so the incomplete-AJD problem below is
            // added after the exception's own text.
            chosen = profile_checks::earliest_ajd(entries_of(category), rows, result.rows);
        } catch (const std::invalid_argument& e) {
            problems.emplace_back(e.what());
        }
        if (result.total) result.total = Decimal(0);
        // The completion time is that of the last chosen contact. It must be read before the
        // selection is moved into the result on the next statement.
        result.ajd_completion = chosen.empty()
                                    ? std::string()
                                    : row_text_or_empty(entries_of(category), rows[chosen.back()], "time");
        result.ajd_indexes = std::move(chosen);
        if (result.ajd_indexes->empty())
            problems.emplace_back("AJDは異なる国内10局で全10エリアを完成させる必要があります。");
        if (bonus == "YES") problems.emplace_back("AJDに1000点加算はありません。");
        return;
    }
    if (bonus != "YES") return;
    const std::string licensed = declaration(category.context, "licensed_region");
    // Every condition must hold: an inside category, section HFH or HFL, a licensed region of 4 or
    // 5 digits that differs from the operating region, and a declaration about the portable
    // equipment.
    const bool granted = category_id(category).starts_with("1") && (section == "HFH" || section == "HFL") &&
                         detail::digits_only(licensed, 4, 5) &&
                         own_region(category) != text::to_upper(licensed) &&
                         !declaration(category.context, "portable_equipment").empty();
    if (!granted) {
        problems.emplace_back("1000点は県内HF・設置市郡外・既設無線設備/電源不使用の場合だけです。");
        return;
    }
    // A total of 5000 becomes 6000 and the bonus is recorded beside it. Without a total neither is
    // set.
    if (result.total) {
        result.total = *result.total + Decimal(1000);
        result.final_bonus = Decimal(1000);
    }
}

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document&) {
    shimane_row(category, row);
}

void finish(const Document&, EventCategory& category, const WorkingRows& rows, Score& result, const Document&,
            std::vector<std::string>& problems) {
    shimane_finish(category, rows, result, problems);
}

}  // namespace
}  // namespace shimane

const ProfileHooks hooks::shimane = {
    .name = "shimane", .prepare_row = shimane::prepare_row, .finish = shimane::finish};

}  // namespace kavlo::contest::profiles
