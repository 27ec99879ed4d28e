/*
 * Applies the scoring rules of eight contests, chosen by the event's profile name. prepare_row
 * handles one contact: the chosen function checks both sides' exchange, then writes points, area
 * or an exclusion reason onto the working row, and stops through fail when the record cannot be
 * judged. finish later looks over the whole log and appends messages to the problems list; for
 * "shimane" and "qso_party" it also changes the score. Both stages read region codes from one
 * CodeLists, kept in the category's module state. submission_info separately adapts the applicant
 * details for three of the profiles.
 */
#include "contest/profiles/final_regional_profiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"
#include "store/kit/decimal.h"
#include "store/kit/text.h"

namespace kavlo::contest::final_regional_profiles {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;
using profile_checks::clean_text;
using profile_checks::domestic;
using profiles::declaration;
using profiles::entry_text;
using store::kit::Decimal;

// The event's `local_a` and `local_b`, upper-cased, read once per run.
struct CodeLists {
    std::unordered_set<std::string> a, b;
    std::vector<std::string> abbreviations;  // `local_a` as given: the KCWA abbreviations
    // These tell a missing list from one that is present but empty; both_lists rejects only the
    // missing one.
    bool has_a = false, has_b = false;
};

const CodeLists& code_lists(EventCategory& category) {
    // The slot is untyped, so the cast at the end holds only while nothing but a CodeLists is
    // stored under Module::final_regional. The returned reference lives as long as the slot keeps
    // its shared_ptr, and a change to the event's lists after the first call is not picked up.
    std::shared_ptr<void>& state =
        category.module_state[static_cast<std::size_t>(profiles::Module::final_regional)];
    if (!state) {
        CodeLists out;
        const Document* regional = member(category.event, "regional");
        for (const bool inside : {true, false}) {
            const Document* list = member(regional, inside ? "local_a" : "local_b");
            // A missing or non-array list leaves its set empty and its flag false, so a profile
            // that does not go through both_lists sees every lookup in that list fail.
            if (list == nullptr || !list->is_array()) continue;
            (inside ? out.has_a : out.has_b) = true;
            for (const Document& c : *list) {
                if (c.is_string()) (inside ? out.a : out.b).insert(trimmed_upper(detail::str(c)));
            }
        }
        // category.event is dereferenced here, so it must not be null by the first call.
        out.abbreviations = profiles::regional_texts(*category.event, "local_a");
        state = std::make_shared<CodeLists>(std::move(out));
    }
    return *std::static_pointer_cast<CodeLists>(state);
}

// "shimane", "iburi" and "toyama" cannot judge a code without both lists.
const CodeLists& both_lists(EventCategory& category, std::string_view name) {
    // Presence is tested, not content: an empty array passes here, and the caller's own lookup
    // then rejects the code.
    const CodeLists& lists = code_lists(category);
    if (!lists.has_a) fail(std::string(name) + "の地域番号一覧 local_a がありません。");
    if (!lists.has_b) fail(std::string(name) + "の地域番号一覧 local_b がありません。");
    return lists;
}

// The rules below read meaning out of this id: a prefix such as "I-", "N-", "O" or "1", the suffix
// "S", the fragment "HP" or the whole id "HANDY". Renaming a category in the rule data can
// therefore change how its contacts are judged.
std::string category_id(const EventCategory& category) { return text_of(member(&category.category, "id")); }

// Upper-cased so that it can be looked up in the upper-cased sets of CodeLists.
std::string own_region(const EventCategory& category) {
    return text::to_upper(declaration(category.context, "own_region"));
}

// A power as a number of watts: the contact's `qso_power`, else the declared maximum.
std::optional<double> contact_power(const EventCategory& category, const WorkingRow& row) {
    const std::string text_given =
        profiles::row_text_or_empty(profiles::entries_of(category), row, "qso_power");
    const std::string_view given = text::trim(text_given);
    if (!given.empty()) {
        // A per-contact power that is present but does not parse gives no power at all; it does
        // not fall back to the declared maximum, so power_at_most then refuses the contact.
        const auto d = store::kit::Decimal::parse(given);
        if (!d) return std::nullopt;
        return std::stod(d->to_string());
    }
    const Document* power = member(&category.context, "power");
    // The declared maximum counts only as a JSON number; the text "5" would be treated as no
    // power.
    if (power == nullptr || !power->is_number()) return std::nullopt;
    return power->get<double>();
}

// An unknown, zero, negative or non-finite power fails. The limit itself passes: with a limit of
// 1, 1.0 is accepted and 1.01 is not.
bool power_at_most(const std::optional<double>& watts, double most) {
    return watts && std::isfinite(*watts) && *watts > 0 && *watts <= most;
}

// Positions are counted from zero in the code and from one in messages, so position 0 is reported
// as "1行目".
std::string row_problem(std::size_t position, std::string_view message) {
    return std::to_string(position + 1) + "行目: " + std::string(message);
}

// The rows in timing scope in order of date, time and position.
std::vector<std::size_t> timed_order(const Entries& entries, const WorkingRows& rows,
                                     const std::function<bool(std::size_t)>& keep) {
    // Each kept row's date and time read once; a stable sort keeps equal times in position order.
    std::vector<std::pair<std::string, std::size_t>> keyed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (keep(i))
            keyed.emplace_back(entry_text(entries, rows[i].entry, Key::date) + " " +
                                   entry_text(entries, rows[i].entry, Key::time),
                               i);
    }
    // The keys are compared as text, which matches time order only when dates and times have a
    // fixed width: "09:00" sorts before "10:00", but "9:00" would sort after it.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    // Only indexes are returned, so callers keep addressing the rows, and numbering them in
    // messages, by their original position.
    std::vector<std::size_t> order;
    order.reserve(keyed.size());
    for (const auto& k : keyed) order.push_back(k.second);
    return order;
}

// Only capitals match, so callers upper-case first: "PM95" passes, "pm95" does not, and "SA00"
// fails because letters stop at R.
bool grid4(std::string_view s) {
    const auto letter = [](char c) { return c >= 'A' && c <= 'R'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return s.size() == 4 && letter(s[0]) && letter(s[1]) && digit(s[2]) && digit(s[3]);
}

// ---- kcwa ----------------------------------------------------------------------------------------

void kcwa_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = profiles::entries_of(category);
    // A contact outside the country stops here with a message, unlike in "shimane", "iburi" and
    // "toyama", where it is kept and marked as excluded.
    if (!domestic(row.country.value_or("")))
        fail("KCWAは国内個人局との交信だけです。相手運用国を確認してください。");
    profile_checks::rst(entries, row);
    const CodeLists& lists = code_lists(category);
    // Each exchange is split into an abbreviation (first) and a serial number (second). Only the
    // abbreviations matter for the row; the sent serial is read again in kcwa_finish, where the
    // order of contacts is known.
    const auto sent =
        profile_checks::number(profiles::row_text_or_empty(entries, row, "sent"), lists.abbreviations);
    const auto received = profile_checks::number(row.exchange.value_or(""), lists.abbreviations);
    if (sent.first != own_region(category)) fail("送信略称と自局地域が異なります。");
    // The value must be exactly "individual"; an empty field is refused too, so the operator has
    // to confirm the kind of station for each contact.
    if (profiles::row_text_or_empty(entries, row, "other_station") != "individual")
        fail("KCWAの相手局は国内個人局であることを交信情報欄で確認してください。");
    row.area = received.first;
    row.computed_points = Decimal(1);
}

void kcwa_finish(EventCategory& category, const WorkingRows& rows, std::vector<std::string>& problems) {
    // Sent serials are checked band by band in time order, not in log order. Gaps are allowed; a
    // repeat or a step back is reported. Contacts without a band share one sequence under the
    // empty name.
    const CodeLists& lists = code_lists(category);
    const Entries& entries = profiles::entries_of(category);
    std::unordered_map<std::string, std::pair<std::set<std::int64_t>, std::int64_t>> by_band;
    for (const std::size_t i :
         timed_order(entries, rows, [&](std::size_t k) { return rows[k].timing_scope; })) {
        std::int64_t serial = 0;
        try {
            serial = profile_checks::number(profiles::row_text_or_empty(entries, rows[i], "sent"),
                                            lists.abbreviations)
                         .second;
        } catch (const std::invalid_argument& e) {
            // A sent number that cannot be read is reported and skipped, leaving the band's used
            // serials and last serial as they were.
            problems.emplace_back(e.what());
            continue;
        }
        auto& [used, last] = by_band[rows[i].band.value_or("")];
        // insert catches a repeat anywhere earlier on the band, the comparison catches a step
        // back. For 1, 2, 5, 3, 4, 5 the 3 is reported as lower than 5, 4 passes because the last
        // serial is now 3, and the second 5 is reported as a repeat.
        if (!used.insert(serial).second || serial < last)
            problems.push_back(
                row_problem(i, "帯域内の送信連番再使用/逆行。実番号を再採番せず確認してください。"));
        last = serial;
    }
}

// ---- shizuoka ------------------------------------------------------------------------------------

void shizuoka_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = profiles::entries_of(category);
    profile_checks::rst(entries, row);
    const CodeLists& lists = code_lists(category);
    const std::string own = own_region(category);
    // An id ending in "S" requires the own region to be in local_a, any other id in local_b. The
    // sent number must equal that declared region as well.
    const bool inside = category_id(category).ends_with("S");
    if (!(inside ? lists.a : lists.b).count(own) ||
        text::to_upper(profiles::row_text_or_empty(entries, row, "sent")) != own)
        fail("静岡の実送信地域と部門が一致しません。");
    const std::string received = text::to_upper(row.exchange.value_or(""));
    if (!lists.a.count(received) && !lists.b.count(received))
        fail("静岡の市区町略符号/県地域番号が不正です。");
    // The contact still gets its area and points below; the reason alone marks it as excluded. A
    // received code found in neither list has already stopped the row above.
    if (!inside && !lists.a.count(received)) row.excluded_reason = "県外同士は無得点";
    // The QRP mark has to be read before the next line strips it from the call, or the doubling
    // for the other station would be lost.
    const bool other_qrp = profile_checks::qrp_call(row.call.value_or(""));
    row.call = profile_checks::without_qrp(row.call.value_or(""));
    row.area = received;
    static const std::map<std::string, int, std::less<>> FIXED = {
        {"1200", 3}, {"2400", 5}, {"5600", 10}, {"10G", 20}, {"24000", 20}};
    const auto fixed = FIXED.find(row.band.value_or(""));
    int points = 1;
    // Bands in the table have fixed points that QRP never changes. On the others one point is
    // doubled for each QRP side: on "7", 1 with neither, 2 with one, 4 with both, while "1200"
    // stays at 3.
    if (fixed != FIXED.end()) {
        points = fixed->second;
    } else {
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
    // The power and call checks below apply only to an entry declared as QRP.
    if (qrp != "YES") return;
    static const std::set<std::string, std::less<>> QRP_BANDS = {"1.9", "3.5", "7",   "14", "21",
                                                                 "28",  "50",  "144", "430"};
    // Only bands that are both in the category's list and in QRP_BANDS are checked. A contact on
    // "1200" is never tested for power here, and a category without a bands array has no contact
    // tested.
    std::set<std::string, std::less<>> bands;
    if (const Document* listed = member(&category.category, "bands");
        listed != nullptr && listed->is_array()) {
        for (const Document& b : *listed) {
            if (b.is_string() && QRP_BANDS.count(detail::str(b))) bands.insert(detail::str(b));
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const WorkingRow& row = rows[i];
        // Timing scope and band alone decide which contacts are tested; eligibility is not
        // consulted, so a contact that scores nothing can still be reported.
        if (!row.timing_scope || !bands.count(row.band.value_or(""))) continue;
        const Entries& entries = profiles::entries_of(category);
        // Both conditions must hold for each contact: a known power of at most 1 W, from the
        // contact or else the declared maximum, and a QRP mark on the own call as logged.
        if (!power_at_most(contact_power(category, row), 1) ||
            !profile_checks::qrp_call(profiles::row_text_or_empty(entries, row, "own")))
            problems.push_back(row_problem(
                i, "対象帯の全交信は1W以下・実際の自局/QRP表示が必要です。チェック指定でも除外しません。"));
    }
}

// ---- hyogo ---------------------------------------------------------------------------------------

void hyogo_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = profiles::entries_of(category);
    profile_checks::rst(entries, row);
    const CodeLists& lists = code_lists(category);
    const std::string own = own_region(category);
    const bool inside = category_id(category).starts_with("I-");
    const std::string sent = text::to_upper(profiles::row_text_or_empty(entries, row, "sent"));
    // "DX" is accepted as own region only outside the "I-" categories, and such a station sends no
    // number: "DX" with an empty sent field passes, "DX" with a sent "DX" fails. Other stations
    // must have sent exactly their declared region.
    const bool own_ok = inside ? lists.a.count(own) > 0 : (lists.b.count(own) > 0 || own == "DX");
    if (!own_ok || sent != (own == "DX" ? std::string() : own))
        fail("兵庫の送信地域と実送信番号・部門が一致しません。");
    const std::string received = text::to_upper(text::trim(row.exchange.value_or("")));
    // An empty received number is judged by side. For an outside entry the contact is excluded
    // with no points or area. For an inside entry it must come from a named country other than
    // "JA", and it then earns a point without counting as a regional multiplier.
    if (received.empty()) {
        if (!inside) {
            row.excluded_reason = "県外同士";
            return;
        }
        const std::string country = trimmed_upper(row.country.value_or(""));
        if (country.empty() || country == "JA") fail("番号なしの国外局の運用国・地域を確認してください。");
        row.computed_points = Decimal(1);
        row.regional_multi = false;
        return;
    }
    // "2701" is accepted without being in either list. It also escapes the outside-to-outside
    // exclusion below and earns its point, but it is taken out of the regional multipliers.
    if (!lists.a.count(received) && !lists.b.count(received) && received != "2701")
        fail("兵庫の県内市郡区/県地域番号が不正です。");
    if (!inside && !lists.a.count(received) && received != "2701") row.excluded_reason = "県外同士";
    row.computed_points = Decimal(1);
    row.area = received;
    if (received == "2701") row.regional_multi = false;
}

void hyogo_finish(EventCategory& category, std::vector<std::string>& problems) {
    const std::string number = declaration(category.context, "submission_number");
    const std::string id = category_id(category);
    std::size_t position = 0;
    if (const Document* ticked = member(&category.context, "entry_categories");
        ticked && ticked->is_array()) {
        // Finds the one-based place of this category among the selected ones; the loop ends at the
        // first match, so a duplicate further on has no effect. Zero means that it was not
        // selected.
        for (std::size_t k = 0; k < ticked->size() && position == 0; ++k) {
            if ((*ticked)[k].is_string() && detail::str((*ticked)[k]) == id) position = k + 1;
        }
    }
    // The declared number must name the category's own place: the second selected category needs
    // "2". A category in third place always fails, since only "1" and "2" are accepted.
    if ((number != "1" && number != "2") || position == 0 || std::to_string(position) != number)
        problems.emplace_back("提出番号1/2と、今回提出する種目の選択順が一致しません。");
}

// ---- hiroshima -----------------------------------------------------------------------------------

void hiroshima_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = profiles::entries_of(category);
    const std::string mode = trimmed_upper(row.mode.value_or(""));
    // These modes can carry voice or data, so the mode name does not settle the family. The
    // contact's communication field decides and replaces mode_family.
    if (mode == "DSTAR" || mode == "FREEDV" || mode == "C4FM" || mode == "DMR") {
        const std::string kind =
            text::to_lower(text::trim(profiles::row_text_or_empty(entries, row, "communication")));
        if (kind != "phone" && kind != "digital")
            fail("音声かデータかを交信情報の通信区分で確認してください。");
        row.mode_family = kind;
    }
    // FREEDV is also in the group above, so it needs both the communication kind and a dB report.
    if (mode == "FT8" || mode == "FT4" || mode == "JT65" || mode == "JT9" || mode == "FREEDV") {
        // A sign and exactly two digits are required: "-07" passes, "-7" and "+100" do not.
        const auto db = [](std::string_view r) {
            return r.size() == 3 && (r[0] == '+' || r[0] == '-') && r[1] >= '0' && r[1] <= '9' &&
                   r[2] >= '0' && r[2] <= '9';
        };
        if (!db(profiles::row_text_or_empty(entries, row, "rst_sent")) ||
            !db(profiles::row_text_or_empty(entries, row, "rst_received")))
            fail("実交換dBレポートを確認してください。岡山FTのレポート省略は適用しません。");
    } else if (mode == "CW" || mode == "SSB" || mode == "AM" || mode == "FM" || mode == "RTTY") {
        profile_checks::rst(entries, row);
    } else {
        // The remaining modes, including DSTAR, C4FM and DMR, have no fixed report format here, so
        // their reports go through the general text check instead.
        clean_text(profiles::row_text_or_empty(entries, row, "rst_sent"), "実レポート");
        clean_text(profiles::row_text_or_empty(entries, row, "rst_received"), "実レポート");
    }
    const CodeLists& lists = code_lists(category);
    const std::string own = own_region(category);
    const bool inside = category_id(category).starts_with("N-");
    // An "N-" entry must send a code from local_a; any other entry must send a four-character grid
    // locator. Either way the sent text must equal the declared region.
    if (text::to_upper(profiles::row_text_or_empty(entries, row, "sent")) != own ||
        !(inside ? lists.a.count(own) > 0 : grid4(own)))
        fail("広島の送信番号・県内外部門が一致しません。");
    const std::string received = text::to_upper(row.exchange.value_or(""));
    // The list is tried before the locator pattern, so a code that fits both earns 5 points, not
    // 1.
    if (lists.a.count(received)) {
        row.area = received;
        row.computed_points = Decimal(5);
    } else if (grid4(received)) {
        row.area = received;
        row.computed_points = Decimal(1);
    } else {
        // A bad received number does not stop the row, as a bad sent one does: the contact stays
        // with its reason, and no area or points are set here.
        row.excluded_reason = "受信地域番号不正（原記録保持）";
    }
}

// ---- shimane -------------------------------------------------------------------------------------

std::string section_of(const EventCategory& category) {
    // The section steers both "shimane" steps: "AJD" is judged by completion, and only "HFH" and
    // "HFL" can receive the bonus.
    return text_of(member(member(&category.category, "regional"), "section"));
}

void shimane_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = profiles::entries_of(category);
    profile_checks::rst(entries, row);
    const CodeLists& lists = both_lists(category, "島根");
    const std::string own = own_region(category);
    const bool inside = category_id(category).starts_with("1");
    if (!(inside ? lists.a : lists.b).count(own) ||
        text::to_upper(profiles::row_text_or_empty(entries, row, "sent")) != own)
        fail("島根の自局部門と実送信地域を確認してください。");
    // This comes after the check of the own side but before the received code is looked up, so a
    // foreign contact is excluded without its number having to be in a list.
    if (!domestic(row.country.value_or(""))) {
        row.excluded_reason = "国内局のみ";
        return;
    }
    const std::string received = text::to_upper(row.exchange.value_or(""));
    if (!lists.a.count(received) && !lists.b.count(received))
        fail("島根の実受信市郡/県地域番号を確認してください。");
    if (!inside && !lists.a.count(received)) row.excluded_reason = "県外同士";
    row.area = received;
    // In this section contacts bring neither points nor regional multipliers; shimane_finish
    // judges the entry by the contacts that complete the areas.
    if (section_of(category) == "AJD") {
        row.computed_points = Decimal(0);
        row.regional_multi = false;
    } else {
        row.computed_points = Decimal(1);
    }
}

void shimane_finish(EventCategory& category, const WorkingRows& rows, Score& result,
                    std::vector<std::string>& problems) {
    const std::string bonus = text::to_upper(declaration(category.context, "bonus"));
    if (bonus != "YES" && bonus != "NO") problems.emplace_back("移動加算の申告はYES又はNOです。");
    const std::string section = section_of(category);
    if (section == "AJD") {
        // If the search fails, chosen stays empty: its own message is reported, and so is the
        // general one about the incomplete award below.
        std::vector<std::size_t> chosen;
        try {
            chosen = profile_checks::earliest_ajd(profiles::entries_of(category), rows, result.rows);
        } catch (const std::invalid_argument& e) {
            problems.emplace_back(e.what());
        }
        if (result.total) result.total = Decimal(0);
        // The completion time is that of the last chosen contact. It must be read before chosen is
        // moved into the result on the next statement.
        result.ajd_completion = chosen.empty() ? std::string()
                                               : profiles::row_text_or_empty(profiles::entries_of(category),
                                                                             rows[chosen.back()], "time");
        result.ajd_indexes = std::move(chosen);
        if (result.ajd_indexes->empty())
            problems.emplace_back("AJDは異なる国内10局で全10エリアを完成させる必要があります。");
        if (bonus == "YES") problems.emplace_back("AJDに1000点加算はありません。");
        return;
    }
    if (bonus != "YES") return;
    const std::string licensed = declaration(category.context, "licensed_region");
    // The declaration alone is not enough. The category, the section, a numeric licensed region
    // that differs from the own region and a non-empty equipment declaration must all agree;
    // otherwise a message is added and no bonus.
    const bool granted = category_id(category).starts_with("1") && (section == "HFH" || section == "HFL") &&
                         detail::digits_only(licensed, 4, 5) &&
                         own_region(category) != text::to_upper(licensed) &&
                         !declaration(category.context, "portable_equipment").empty();
    if (!granted) {
        problems.emplace_back("1000点は県内HF・設置市郡外・既設無線設備/電源不使用の場合だけです。");
        return;
    }
    // The bonus is added once to the finished total and also recorded by itself: a total of 320
    // becomes 1320 with a final_bonus of 1000. Without a total, neither is set.
    if (result.total) {
        result.total = *result.total + Decimal(1000);
        result.final_bonus = Decimal(1000);
    }
}

// ---- iburi ---------------------------------------------------------------------------------------

void iburi_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = profiles::entries_of(category);
    profile_checks::rst(entries, row);
    // One entry may mix two operating places, so the place is read for each contact. Its name
    // builds the declaration key: "portable" leads to "portable_region", whose value must match
    // the number sent.
    const std::string location(profiles::row_text_or_empty(entries, row, "own_location"));
    if (location != "fixed" && location != "portable")
        fail("自局地点はfixed又はportableを交信ごとに指定してください。");
    const CodeLists& lists = both_lists(category, "胆振日高");
    const std::string own = text::to_upper(declaration(category.context, location + "_region"));
    const bool inside = category_id(category).starts_with("I");
    if (!(inside ? lists.a : lists.b).count(own) ||
        text::to_upper(profiles::row_text_or_empty(entries, row, "sent")) != own)
        fail("胆振日高の部門・自局地点・実送信番号が一致しません。");
    if (inside) {
        const std::string own_call = trimmed_upper(profiles::row_text_or_empty(entries, row, "own"));
        // For "I" categories the logged own call must fit the place: a portable contact needs a
        // call ending in "/8", a fixed one a call without any slash. Other categories are not
        // tested.
        const bool ok =
            location == "portable" ? own_call.ends_with("/8") : own_call.find('/') == std::string::npos;
        if (!ok) fail("管内の常置は基本コール、移動は同じ基本コール/8の実記録を選んでください。");
    }
    if (!domestic(row.country.value_or(""))) {
        row.excluded_reason = "国内局のみ";
        return;
    }
    const std::string received = text::to_upper(row.exchange.value_or(""));
    if (!lists.a.count(received) && !lists.b.count(received))
        fail("胆振日高の市郡/県地域番号を確認してください。");
    if (!inside && !lists.a.count(received)) row.excluded_reason = "管外同士";
    // The single code "48" stands for two places, told apart by the island field. Storing "OG" or
    // "MT" as the area keeps them as separate areas; "48" itself must still be in one of the
    // lists.
    if (received == "48") {
        const std::string island = trimmed_upper(profiles::row_text_or_empty(entries, row, "island"));
        if (island != "OG" && island != "MT")
            fail("48の相手は小笠原OGか南鳥島MTかを別欄で確認してください。49/50を捏造しません。");
        row.area = island;
    } else {
        row.area = received;
    }
    row.computed_points = Decimal(1);
}

void iburi_finish(EventCategory& category, const WorkingRows& rows, std::vector<std::string>& problems) {
    // Gathered over the contacts in timing scope: bases holds the own calls reduced by base_call,
    // while calls keeps them as logged with any suffix. The same base with and without "/8" gives
    // one base and two calls, which is allowed except for "O" categories.
    std::set<std::string> bases, calls, locations;
    bool low_band = false;
    for (const WorkingRow& row : rows) {
        if (!row.timing_scope) continue;
        const Entries& entries = profiles::entries_of(category);
        const std::string own = trimmed_upper(profiles::row_text_or_empty(entries, row, "own"));
        bases.insert(base_call(own));  // a failure ends the scoring run with its message
        calls.insert(own);
        const std::string location = profiles::row_text_or_empty(entries, row, "own_location");
        if (location == "fixed" || location == "portable") locations.insert(std::string(location));
        const std::string band = trimmed_upper(row.band.value_or(""));
        low_band = low_band || band == "3.8" || band == "3.8MHZ";
    }
    if (bases.size() > 1) problems.emplace_back("2地点は同じ基本コールだけを統合できます。");
    if (category_id(category).starts_with("O") && calls.size() > 1)
        problems.emplace_back("2地点特例は管内参加だけです。");
    std::vector<std::string> addresses;
    // Only places that were actually used need an address, and "NONE" counts as not given. At most
    // two places can be in the set, so comparing the first two addresses below covers every case.
    for (const std::string& location : locations) {
        const std::string address = declaration(category.context, location + "_address");
        if (address.empty() || address == "NONE")
            problems.emplace_back("実際に運用した地点の住所を入力してください。");
        addresses.push_back(address);
    }
    if (addresses.size() > 1 && addresses[0] == addresses[1])
        problems.emplace_back("同じ住所を別地点と申告できません。");
    // Reported once for the entry, however many contacts carry the band.
    if (low_band) problems.emplace_back("3.8MHzは対象外です。3.5へ正規化しません。");
}

// ---- toyama --------------------------------------------------------------------------------------

void toyama_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = profiles::entries_of(category);
    const CodeLists& lists = both_lists(category, "富山");
    const std::string own = own_region(category);
    const std::string id = category_id(category);
    const bool own_inside = lists.a.count(own) > 0;
    // "I-" requires an own region in local_a and "O-" one in local_b. An id with neither prefix,
    // such as "HANDY", may use a region from either list.
    if ((!own_inside && !lists.b.count(own)) || (id.starts_with("I-") && !own_inside) ||
        (id.starts_with("O-") && !lists.b.count(own)))
        fail("富山の実運用地と部門が一致しません。");
    for (const char* name : {"rst_sent", "rst_received", "sent"})
        clean_text(profiles::row_text_or_empty(entries, row, name), "実交換レポート・所在地・苗字");
    clean_text(row.exchange.value_or(""), "実交換レポート・所在地・苗字");
    // The received exchange is free text, so the region comes from the separate area field. Only a
    // trimmed, upper-cased copy is checked; row.area keeps what was entered.
    const std::string area = trimmed_upper(row.area.value_or(""));
    if (!lists.a.count(area) && !lists.b.count(area))
        fail("富山のマルチ用所在地を別欄で確認してください。原交換の自由文字列を変更しません。");
    if (!domestic(row.country.value_or(""))) {
        row.excluded_reason = "国内局のみ";
        return;
    }
    // The side is taken from the own region, not from the category id, so it also works for
    // "HANDY".
    if (!own_inside && !lists.a.count(area)) row.excluded_reason = "県外同士";
    row.computed_points = Decimal(1);
}

void toyama_finish(EventCategory& category, const WorkingRows& rows, std::vector<std::string>& problems) {
    // One category alone has log-wide limits: each contact in timing scope must be FM with a known
    // power of at most 5 W. A missing power is reported like an excessive one.
    if (category_id(category) != "HANDY") return;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].timing_scope) continue;
        const WorkingRow& row = rows[i];
        if (trimmed_upper(rows[i].mode.value_or("")) != "FM" ||
            !power_at_most(contact_power(category, row), 5))
            problems.push_back(row_problem(i, "ハンディーはチェック指定を含む全交信FM・5W以下です。"));
    }
}

// ---- qso_party -----------------------------------------------------------------------------------

void party_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = profiles::entries_of(category);
    const std::string own_country = clean_text(declaration(category.context, "own_country"), "自局運用国");
    const std::string other_country = clean_text(row.country.value_or(""), "相手運用国");
    for (const char* name : {"rst_sent", "rst_received", "sent"})
        clean_text(profiles::row_text_or_empty(entries, row, name), "実交換レポート/名前");
    clean_text(row.exchange.value_or(""), "実交換レポート/名前");
    // Contacts carry no points or regional multipliers, because party_finish counts stations
    // instead. One domestic side is enough; only a contact between two foreign stations is
    // excluded.
    row.computed_points = Decimal(0);
    row.regional_multi = false;
    if (!domestic(own_country) && !domestic(other_country)) row.excluded_reason = "国外局同士は対象外";
}

void party_finish(const WorkingRows& rows, Score& result, std::vector<std::string>& problems) {
    std::unordered_set<std::string> stations;
    // The two lists are matched by index. A station is counted once by its base call, however many
    // eligible contacts it has, and a contact with no eligibility set does not count.
    for (std::size_t i = 0; i < rows.size() && i < result.rows.size(); ++i) {
        if (result.rows[i].eligible.value_or(false)) stations.insert(base_call(rows[i].call.value_or("")));
    }
    const auto count = static_cast<std::int64_t>(stations.size());
    // The count is stored even when it falls short, so the result can show it: 19 stations add a
    // problem, 20 do not.
    result.party_stations = count;
    if (result.total) result.total = Decimal(0);
    if (count < 20)
        problems.push_back("QSOパーティは完全な異なる20局が必要です（現在" + std::to_string(count) +
                           "局）。");
}

}  // namespace

// Names are matched exactly and at most one branch runs; a row of any other profile is left as it
// is. A new profile needs its line here and, if it has rules for the whole log, in finish too.
void prepare_row(const Document& event, EventCategory& category, WorkingRow& row, const Document&) {
    const std::string profile = profiles::profile_of(event);
    if (profile == "kcwa") kcwa_row(category, row);
    if (profile == "shizuoka") shizuoka_row(category, row);
    if (profile == "hyogo") hyogo_row(category, row);
    if (profile == "hiroshima") hiroshima_row(category, row);
    if (profile == "shimane") shimane_row(category, row);
    if (profile == "iburi") iburi_row(category, row);
    if (profile == "toyama") toyama_row(category, row);
    if (profile == "qso_party") party_row(category, row);
}

// Runs on rows that prepare_row has already filled in. "hiroshima" has no branch because its rules
// are settled contact by contact.
void finish(const Document& event, EventCategory& category, const WorkingRows& rows, Score& result,
            const Document&, std::vector<std::string>& problems) {
    const std::string profile = profiles::profile_of(event);
    if (profile == "kcwa") kcwa_finish(category, rows, problems);
    if (profile == "shizuoka") shizuoka_finish(category, rows, problems);
    if (profile == "hyogo") hyogo_finish(category, problems);
    if (profile == "shimane") shimane_finish(category, rows, result, problems);
    if (profile == "iburi") iburi_finish(category, rows, problems);
    if (profile == "toyama") toyama_finish(category, rows, problems);
    if (profile == "qso_party") party_finish(rows, result, problems);
}

Document submission_info(const Document& rule, const Document& ctx, const Document& info, const Entries&) {
    const Document* event = member(&rule, "event");
    const std::string profile = event != nullptr ? profiles::profile_of(*event) : std::string();
    // Joins the parts with " / ". With keep_empty each part keeps its place, so "A", "" and "B"
    // give "A /  / B"; without it they give "A / B".
    const auto comments = [&](std::vector<std::string> parts, bool keep_empty) {
        std::string joined;
        bool first = true;
        for (const std::string& p : parts) {
            if (p.empty() && !keep_empty) continue;
            if (!first) joined += " / ";
            joined += p;
            first = false;
        }
        return joined;
    };
    if (profile == "shizuoka") {
        if (text::is_blank(text_of(member(&info, "tel")))) fail("静岡の提出には電話番号が必要です。");
        // The change is made on a copy, so the caller's info stays as given.
        Document out = info;
        out["equipment"] = declaration(ctx, "equipment");
        out["comments"] = comments(
            {text_of(member(&info, "comments")), "対象外バンドはチェック交信として0点・マルチなし。"}, false);
        return out;
    }
    if (profile == "hyogo") {
        Document out = info;
        // Stores a boolean, true only when the declared submission number is "2".
        out["_hyogo_second"] = declaration(ctx, "submission_number") == "2";
        return out;
    }
    if (profile == "iburi") {
        Document out = info;
        // This name stays when no category is chosen or when none of the event's ids equals the
        // chosen one.
        std::string name = "チェックログ";
        if (const Document* chosen = member(&ctx, "category"); chosen != nullptr) {
            // The event is known to exist, since the profile name was read from it, but its
            // categories member must be present because the pointer is dereferenced unchecked.
            for (const Document& c : *member(event, "categories")) {
                if (const Document* id = member(&c, "id"); id != nullptr && *id == *chosen)
                    name = text_of(member(&c, "name"));
            }
        }
        out["categoryname"] = name;
        // Empty parts are kept so that the fixed address is always second and the portable one
        // third, even if a place was not declared.
        out["comments"] = comments({text_of(member(&info, "comments")), declaration(ctx, "fixed_address"),
                                    declaration(ctx, "portable_address")},
                                   true);
        return out;
    }
    return info;
}

// The designated initialisers must follow the member order of ProfileModule. Slots not named here
// take their default values.
const profiles::ProfileModule MODULE = {
    .name = "final_regional_profiles",
    .prepare_row = prepare_row,
    .finish = finish,
    .submission_info = submission_info,
};

}  // namespace kavlo::contest::final_regional_profiles
