// The Shizuoka contest ("shizuoka"): inside and outside codes, fixed points on the microwave bands,
// QRP doubling on both sides, the QRP declaration and its 1 W contacts, the telephone number and
// equipment of the submission.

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
namespace shizuoka {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;
using inside_outside::category_id;
using inside_outside::code_lists;
using inside_outside::CodeLists;
using inside_outside::contact_power;
using inside_outside::own_region;
using inside_outside::power_at_most;
using inside_outside::row_problem;
using store::kit::Decimal;

// Checks one contact against the category, then sets its area, its points and, where needed, the
// reason it does not count. Codes are compared in upper case, while row.call ends up without its
// QRP mark.
void shizuoka_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = entries_of(category);
    profile_checks::rst(entries, row);
    const CodeLists& lists = code_lists(category);
    const std::string own = own_region(category);
    // The end of the category id chooses the list: an id ending in S needs its own region in
    // lists.a, another id needs it in lists.b. The sent text of the log must also equal that
    // region.
    const bool inside = category_id(category).ends_with("S");
    if (!(inside ? lists.a : lists.b).count(own) ||
        text::to_upper(row_text_or_empty(entries, row, "sent")) != own)
        fail("静岡の実送信地域と部門が一致しません。");
    const std::string received = text::to_upper(row.exchange.value_or(""));
    if (!lists.a.count(received) && !lists.b.count(received))
        fail("静岡の市区町略符号/県地域番号が不正です。");
    // The reason does not end the method, so a contact between two outside stations still gets its
    // area and computed points.
    if (!inside && !lists.a.count(received)) row.excluded_reason = "県外同士は無得点";
    // The mark has to be read before the next line cuts it from row.call, otherwise the doubling
    // for the other side would be lost.
    const bool other_qrp = profile_checks::qrp_call(row.call.value_or(""));
    row.call = profile_checks::without_qrp(row.call.value_or(""));
    row.area = received;
    // Keys are matched as exact band texts, so "10G" is found in that spelling alone; a band
    // without an entry starts from 1 point.
    static const std::map<std::string, int, std::less<>> FIXED = {
        {"1200", 3}, {"2400", 5}, {"5600", 10}, {"10G", 20}, {"24000", 20}};
    const auto fixed = FIXED.find(row.band.value_or(""));
    int points = 1;
    if (fixed != FIXED.end()) {
        points = fixed->second;
    } else {
        // The two doublings are independent: 1 point with no QRP side, 2 with one, 4 with both. A
        // band from FIXED skips them, so 1200 stays at 3 points even with QRP at both ends.
        if (text::to_upper(declaration(category.context, "qrp")) == "YES") points *= 2;
        if (other_qrp) points *= 2;
    }
    row.computed_points = Decimal(points);
}

void shizuoka_finish(EventCategory& category, const WorkingRows& rows, std::vector<std::string>& problems) {
    const std::string qrp = text::to_upper(declaration(category.context, "qrp"));
    if (qrp != "YES" && qrp != "NO") problems.emplace_back("QRP申告はYES又はNOです。");
    if (category_id(category).find("HP") != std::string::npos && qrp != "YES")
        problems.emplace_back("HF QRP部門はQRP申告が必要です。");
    // The 1 W test below binds declared QRP entries; another answer leaves here with the problems
    // found so far.
    if (qrp != "YES") return;
    static const std::set<std::string, std::less<>> QRP_BANDS = {"1.9", "3.5", "7",   "14", "21",
                                                                 "28",  "50",  "144", "430"};
    std::set<std::string, std::less<>> bands;
    // Keeps the category's bands that are also in QRP_BANDS, so a contact on 1200 is not held to 1
    // W. Without a band array the set stays empty and no row is tested.
    if (const Document* listed = member(&category.category, "bands");
        listed != nullptr && listed->is_array()) {
        for (const Document& b : *listed) {
            if (b.is_string() && QRP_BANDS.count(detail::str(b))) bands.insert(detail::str(b));
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const WorkingRow& row = rows[i];
        // Only the contest time and the band decide whether a row is tested; excluded_reason is
        // not read, so a contact marked as not scoring can still raise the problem.
        if (!row.timing_scope || !bands.count(row.band.value_or(""))) continue;
        const Entries& entries = entries_of(category);
        if (!power_at_most(contact_power(category, row), 1) ||
            !profile_checks::qrp_call(row_text_or_empty(entries, row, "own")))
            problems.push_back(row_problem(
                i, "対象帯の全交信は1W以下・実際の自局/QRP表示が必要です。チェック指定でも除外しません。"));
    }
}

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document&) {
    shizuoka_row(category, row);
}

void finish(const Document&, EventCategory& category, const WorkingRows& rows, Score&, const Document&,
            std::vector<std::string>& problems) {
    shizuoka_finish(category, rows, problems);
}

Document submission_info(const Document&, const Document& ctx, const Document& info, const Entries&) {
    if (text::is_blank(text_of(member(&info, "tel")))) fail("静岡の提出には電話番号が必要です。");
    Document out = info;
    out["equipment"] = declaration(ctx, "equipment");
    const std::string given = text_of(member(&info, "comments"));
    // Puts the fixed note after the entrant's own comment with " / " between them, or alone when
    // there is none, so the text does not begin with a separator.
    out["comments"] =
        (given.empty() ? given : given + " / ") + "対象外バンドはチェック交信として0点・マルチなし。";
    return out;
}

}  // namespace
}  // namespace shizuoka

const ProfileHooks hooks::shizuoka = {.name = "shizuoka",
                                      .prepare_row = shizuoka::prepare_row,
                                      .finish = shizuoka::finish,
                                      .submission_info = shizuoka::submission_info};

}  // namespace kavlo::contest::profiles
