/*
 * Applies regional contest rules to an entry, steered by the event's profile and by options in the
 * category's "regional" object. The rule is validated first, and later steps read its band groups
 * without testing their shape again. Declarations are then judged from the context alone, rows are
 * prepared one at a time from lists cached in the category, and the finish step judges the scored
 * log as a whole. Faults of an entry are collected as problem texts, while a row that cannot be
 * accepted is refused through fail. The submission step turns declarations and results into lines
 * of the comments field.
 */
#include "contest/profiles/extended_regional_profiles.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "contest/profiles/profile_checks.h"
#include "contest/profiles/regional.h"
#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/rules/field_text.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/exchange.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/tagged_region.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"

namespace kavlo::contest::extended_regional_profiles {
namespace {

using detail::fail;
using detail::integer_in;
using detail::member;
using detail::str;

// Set form of the category's bands for quick membership tests during validation; entries that are
// not strings are dropped, and a missing array gives an empty set.
std::unordered_set<std::string> category_band_set(const Document& category) {
    std::unordered_set<std::string> out;
    if (const Document* bands = member(&category, "bands"); bands != nullptr && bands->is_array()) {
        for (const Document& b : *bands) {
            if (b.is_string()) out.insert(str(b));
        }
    }
    return out;
}

bool non_empty_list(const Document* list) { return list != nullptr && list->is_array() && !list->empty(); }

}  // namespace

// Refuses a malformed rule at the first fault it meets. The steps are ordered so that the shape of
// a list is checked before its contents are read, and finish later depends on the band group
// checks made here.
void validate(const Document& event) {
    static const Document EMPTY = Document::object();
    const Document* given = member(&event, "regional");
    const Document& regional = given != nullptr && given->is_object() ? *given : EMPTY;
    const std::string profile = profiles::profile_of(event);
    // The registry's check of the key (profiles::validate) ran first.
    // The region and prefix lists: distinct non-blank texts, at most 10000.
    for (std::string_view key : {"local_a", "local_b", "postal_codes", "checklog_prefixes"}) {
        if (const Document* list = member(&regional, key)) lists(*list, key, 10000);
    }
    // shiga needs its region dictionary.
    if (profile == "shiga" && !non_empty_list(member(&regional, "local_codes")))
        fail("滋賀の地域辞書が必要です。");
    // tsugaru needs two non-empty region lists without a common code.
    if (profile == "tsugaru") {
        const Document* a = member(&regional, "local_a");
        const Document* b = member(&regional, "local_b");
        bool ok = non_empty_list(a) && non_empty_list(b);
        if (ok) {
            std::unordered_set<std::string> side_a;
            for (const Document& c : *a) side_a.insert(str(c));
            ok = std::none_of(b->begin(), b->end(),
                              [&](const Document& c) { return side_a.count(str(c)) > 0; });
        }
        if (!ok) fail("津軽海峡の2区域辞書が不正です。");
    }
    // kanagawa_postal needs its seven-digit postal codes.
    if (profile == "kanagawa_postal") {
        const Document* codes = member(&regional, "postal_codes");
        // The length must be exactly seven and hold digits alone, so "1234567" passes and
        // "123-4567" does not. The row step looks codes up as plain text, without removing a
        // hyphen.
        if (!non_empty_list(codes) || !std::all_of(codes->begin(), codes->end(), [](const Document& c) {
                return detail::digits_only(str(c), 7, 7);
            }))
            fail("郵便番号辞書が不正です。");
    }
    // The missing-number markers are "?" or "--".
    if (const Document* markers = member(&regional, "missing_exchange")) {
        // A value that is not an array makes the loop run over an empty one, so the type fault and
        // a wrong marker end in the same message.
        bool ok = markers->is_array();
        for (const Document& m : ok ? *markers : Document::array()) ok = ok && (m == "?" || m == "--");
        if (!ok) fail("未取得番号の表記が不正です。");
    }
    // Check-log prefixes: one to eight capital letters and digits.
    if (const Document* prefixes = member(&regional, "checklog_prefixes")) {
        for (const Document& p : *prefixes) {
            const std::string& s = str(p);
            // Small letters are refused because prepare_row compares the prefixes with an
            // upper-cased call. An empty prefix is refused too; the lookup there starts at one
            // character and could not match it.
            if (s.empty() || s.size() > 8 || !std::all_of(s.begin(), s.end(), [](char c) {
                    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                }))
                fail("チェックログの接頭辞が不正です。");
        }
    }
    // The category options: yes/no flags, the entry group, band minima over the category's own bands.
    const Document* categories = member(&event, "categories");
    // The conditional yields a temporary copy of the categories that lives as long as the loop, so
    // no pointer or reference to c may be kept after it.
    for (const Document& c :
         categories != nullptr && categories->is_array() ? *categories : Document::array()) {
        const Document* r = member(&c, "regional");
        if (r == nullptr) continue;
        for (std::string_view key : {"selected_bands", "operator_assignments", "half_only"}) {
            if (const Document* v = member(r, key); v && !v->is_boolean())
                fail("種目の追加指定は真偽値です。");
        }
        if (const Document* g = member(r, "entry_group"); g && (!g->is_string() || str(*g).empty()))
            fail("提出グループが不正です。");
        if (const Document* minima = member(r, "band_minima")) {
            if (!minima->is_array() || minima->size() > 30) fail("帯域群の最低数は30件以下の配列です。");
            // A group may name only bands of its own category, since a band that cannot be
            // operated there would make the minimum harder or impossible to reach.
            const std::unordered_set<std::string> bands = category_band_set(c);
            for (const Document& group : *minima) {
                keys(group, {"bands", "min"}, "帯域群最低数");
                lists(group["bands"], "帯域群");
                bool ok = std::all_of(group["bands"].begin(), group["bands"].end(),
                                      [&](const Document& b) { return bands.count(str(b)) > 0; });
                // The minimum lies between 1 and the number of bands in the group: a group of
                // three bands accepts 1 to 3, while 4 could not be met by a log.
                ok = ok && integer_in(group["min"], 1, static_cast<std::int64_t>(group["bands"].size()));
                if (!ok) fail("帯域群の最低数が不正です。");
            }
        }
        for (std::string_view key : {"birthdate_output", "age_output", "license_output"}) {
            if (const Document* v = member(r, key); v && !v->is_boolean())
                fail("資格の出力指定は真偽値です。");
        }
    }
}

namespace {

namespace text = store::kit::text;
using detail::flag_true;
using detail::text_of;
using profiles::declaration;

// Returns a reference into the category or to a shared empty object, so callers can look up
// options without a null test. The category must outlive the reference.
const Document& category_regional(const Document& category) {
    static const Document EMPTY = Document::object();
    const Document* r = member(&category, "regional");
    return r != nullptr && r->is_object() ? *r : EMPTY;
}

// Unlike category_band_set this keeps the order and repeats of the rule, which finish relies on
// when it compares a whole band list for the akita pairs.
std::vector<std::string> category_bands(const Document& category) {
    std::vector<std::string> out;
    if (const Document* bands = member(&category, "bands"); bands != nullptr && bands->is_array()) {
        for (const Document& b : *bands) {
            if (b.is_string()) out.push_back(str(b));
        }
    }
    return out;
}

bool has(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A "YYYY-MM-DD" text as a day; nullopt when it names no date.
std::optional<std::chrono::sys_days> day_value(std::string_view value) {
    try {
        return std::chrono::sys_days(tagged_region::date(value));
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

std::string date_text(std::chrono::sys_days day) {
    const std::chrono::year_month_day ymd(day);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer;
}

// The date of a contest time (minutes since 1970 in the event's zone).
std::string contest_date(std::int64_t minutes) {
    // Rounds down for times before 1970 as well, where plain division would round towards zero.
    // Minute -1 gives -((1 + 1439) / 1440) = -1, the day before the epoch, and minute -1440 also
    // gives -1.
    const std::int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
    return date_text(std::chrono::sys_days(std::chrono::days(days)));
}

bool four_digits(std::string_view s) { return detail::digits_only(s, 4, 4); }

// The parts "category=bands" of a band-set declaration; `complete` is false when a part has no "=".
struct BandSets {
    std::map<std::string, std::vector<std::string>, std::less<>> by_category;
    bool complete = true;
};
// Splits the text at ";" and each part at its first "=". From "A=7;B=14" come the keys A and B
// with one band text each; a category named twice keeps its last part, and blank parts are passed
// over.
BandSets band_sets(std::string_view declared) {
    BandSets out;
    std::size_t start = 0;
    while (start <= declared.size()) {
        // A missing ";" gives the largest size value, which min turns into the end of the text.
        // The next start then lies one past the end, and the loop stops after the last part.
        const std::size_t end = std::min(declared.find(';', start), declared.size());
        const std::string_view part = text::trim(declared.substr(start, end - start));
        if (!part.empty()) {
            const std::size_t eq = part.find('=');
            if (eq == std::string_view::npos) {
                // Reading goes on after a part without "=", so the sets found are still returned;
                // check_context uses them for a pair only when complete stayed true.
                out.complete = false;
            } else {
                out.by_category[std::string(text::trim(part.substr(0, eq)))] =
                    regional::bands_value(part.substr(eq + 1));
            }
        }
        start = end + 1;
    }
    return out;
}

bool overlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& x) { return has(b, x); });
}

// The context's `age` as the age checks read it.
std::optional<std::int64_t> declared_age(const Document& context) {
    // Only a JSON integer is accepted. A text such as "72" or a fraction gives no age, and the
    // callers treat that as a mismatch with the birth date.
    const Document* v = member(&context, "age");
    if (v == nullptr || !v->is_number_integer()) return std::nullopt;
    return v->get<std::int64_t>();
}

// The SCALG declarations; the first failing check gives the one problem.
std::optional<std::string> scalg_problem(const Document& rule, const Document& category,
                                         const Document& context, std::vector<std::string>* notices) {
    const std::int64_t year = profile_checks::rule_year(rule);
    const std::string id = text_of(member(&category, "id"));
    const std::string license = declaration(context, "cw_license");
    try {
        // Category "5" reads cw_license as a full date, the other categories as a four-digit year,
        // so the category must be settled before the licence text is interpreted.
        if (id == "5") {
            const std::string from = profile_checks::year_value("scalg.beginner_from", year, notices);
            const std::string to = profile_checks::year_value("scalg.beginner_to", year, notices);
            const std::optional<std::chrono::sys_days> licensed = day_value(license);
            // Both ends of the period are included: a licence obtained on the first or the last
            // day passes. A text that names no date fails with the same message.
            if (!licensed || *licensed < *day_value(from) || *licensed > *day_value(to))
                return "ビギナーのCW従免初取得日は" + from + "～" + to + "です。";
            const std::optional<std::chrono::sys_days> born =
                day_value(declaration(context, "beginner_birthdate"));
            if (!born) return std::string("生年月日はYYYY-MM-DDの実在する日付で入力してください。");
            if (*born > *licensed) return std::string("生年月日と初取得日が矛盾しています。");
            return std::nullopt;
        }
        // The digits are checked before the conversion, so stoll sees four digits only. The year
        // must start with 19 or 20 and may equal the rule year but not pass it.
        if (!four_digits(license) || !(license.starts_with("19") || license.starts_with("20")) ||
            std::stoll(license) > year)
            return std::string("CW従免初取得年は確認した西暦4桁を入力してください。");
        if (id == "6") {
            const std::string born = declaration(context, "senior_birthyear");
            const std::optional<std::int64_t> age = declared_age(context);
            // Only the birth year is known, so the birthday may or may not have passed. Born 74
            // years before the rule year, a senior may declare 74 or 73; 75 and 72 are refused.
            if (!four_digits(born) || !age ||
                (year - std::stoll(born) != *age && year - std::stoll(born) != *age + 1))
                return std::string("シニアの生年と参加時の年齢を確認してください。");
        }
    } catch (const std::invalid_argument& e) {
        // An invalid_argument thrown while the checks run becomes the one problem of the entry
        // instead of leaving the function.
        return std::string(e.what());
    }
    return std::nullopt;
}

// What the row hook reads once per run.
struct RowState {
    // Filled once by row_state and read-only for the rows that follow. Lists that belong to one
    // profile stay empty under the others, so they may be consulted only inside that profile's
    // branch.
    std::string profile;
    std::unordered_set<std::string> checklog_prefixes;
    // Upper limit for the prefix lengths tried per call, which spares lookups that could not
    // succeed.
    std::size_t longest_prefix = 0;
    std::unordered_set<std::string> local_codes, local_a, local_b, postal_codes;
    bool selected_bands = false;
    // Filled only when selected_bands is true; otherwise it is empty and must not be read as a
    // choice of no bands.
    std::unordered_set<std::string> scoring_bands;
    std::string cw_license;
    std::optional<std::string> special_station;  // "shiga", when the year's table names it
    bool abuta_declared = false;
    bool postal_confirmed = false;
    bool idle = false;  // no profile of this module, no prefixes, no selected bands: nothing to do per row
};

std::unordered_set<std::string> regional_set(const Document& event, std::string_view key) {
    std::unordered_set<std::string> out;
    for (std::string& code : profiles::regional_texts(event, key)) out.insert(std::move(code));
    return out;
}

const RowState& row_state(const Document& event, EventCategory& category, const Document& context) {
    // The state sits in the category's slot for this module and is built at the first row. Event,
    // category options and declarations are read at that moment, so a later change to them has no
    // effect while the slot stays filled.
    std::shared_ptr<void>& slot =
        category.module_state[static_cast<std::size_t>(profiles::Module::extended_regional)];
    if (!slot) {
        auto state = std::make_shared<RowState>();
        state->profile = profiles::profile_of(event);
        for (std::string& p : profiles::regional_texts(event, "checklog_prefixes")) {
            state->longest_prefix = std::max(state->longest_prefix, p.size());
            state->checklog_prefixes.insert(std::move(p));
        }
        if (state->profile == "shiga") {
            state->local_codes = regional_set(event, "local_codes");
            // Without the organiser's value no contact is the special station (the finish says so).
            state->special_station = profile_checks::year_value_if_known(
                "shiga.special_station",
                category.rule != nullptr ? profile_checks::rule_year(*category.rule) : 0);
        }
        if (state->profile == "tsugaru") {
            state->local_a = regional_set(event, "local_a");
            state->local_b = regional_set(event, "local_b");
        }
        if (state->profile == "kanagawa_postal") state->postal_codes = regional_set(event, "postal_codes");
        // The declared bands are parsed only when the category has this option, so a scoring_bands
        // text left in the context does not exclude rows in another category.
        state->selected_bands = flag_true(member(&category_regional(category.category), "selected_bands"));
        if (state->selected_bands) {
            for (std::string& b : regional::bands_value(declaration(context, "scoring_bands")))
                state->scoring_bands.insert(std::move(b));
        }
        state->cw_license = declaration(context, "cw_license");
        state->abuta_declared = !declaration(context, "abuta_locality").empty();
        state->postal_confirmed = !declaration(context, "postal_confirmation").empty();
        const profiles::Profile* p = profiles::find(state->profile);
        // Three things must all be absent before rows can be skipped: prefixes, the band choice,
        // and a profile registered for this module. An unknown profile counts as having no work of
        // its own.
        state->idle = state->checklog_prefixes.empty() && !state->selected_bands &&
                      (p == nullptr || p->module != profiles::Module::extended_regional);
        slot = state;
    }
    return *std::static_pointer_cast<const RowState>(slot);
}

// Whether a callsign is a call-area 0 station: the digit before the final letters of its base
// callsign is 0, or a "/"-part after the first is exactly "0".
bool area_zero(std::string_view call, const std::string& base) {
    // Looks at the full call first and the base callsign second. "JA1ABC/0" is accepted through
    // its suffix, "JA0ABC" through the last digit of its base; "JA1ABC" has neither and gives
    // false.
    const std::string upper = detail::trimmed_upper(call);
    std::size_t start = upper.find('/');
    while (start != std::string::npos) {
        const std::size_t end = upper.find('/', start + 1);
        // The part must be exactly "0", so "/10" or "/0A" does not match. The last part has no
        // closing slash and is read to the end of the text.
        if (upper.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1) == "0")
            return true;
        start = end;
    }
    const std::size_t digit = base.find_last_of("0123456789");
    return digit != std::string::npos && base[digit] == '0';
}

std::string without_last_code_point(const std::string& s) {
    // Steps back over a whole UTF-8 character before cutting, so a multi-byte last character is
    // not split. The early return keeps an empty text from being stepped back from position 0.
    std::size_t pos = s.size();
    if (pos == 0) return s;
    text::prev_code_point(s, pos);
    return s.substr(0, pos);
}

// The context checks that read the year table (scalg, shiga, OM and Akita junior ages): problems, and in
// `notices` (may be null) the warnings of values carried over from an earlier year or never supplied.
void year_bound_checks(const Document& rule, const Document& event, const Document& category,
                       const Document& context, std::vector<std::string>& problems,
                       std::vector<std::string>* notices) {
    // Serves two callers. check_context wants the problems and passes null for the notices; finish
    // wants the notices and throws its problem list away, so a problem found here is not reported
    // a second time.
    const std::string profile = profiles::profile_of(event);
    const std::string id = text_of(member(&category, "id"));
    const Document& cr = category_regional(category);
    const std::int64_t year = profile_checks::rule_year(rule);
    // scalg: the CW licence, beginner and senior declarations of the category.
    if (profile == "scalg") {
        if (std::optional<std::string> p = scalg_problem(rule, category, context, notices))
            problems.push_back(std::move(*p));
    }
    // The year's "shiga" special station is the organiser's value; without it the entry still scores.
    if (profile == "shiga" && !profile_checks::year_value_if_known("shiga.special_station", year, notices) &&
        notices != nullptr) {
        // This is a notice and not a problem: the entry can be scored, with contacts counted as 5
        // or 1 points because no call can match a special station that is not known.
        const std::string text =
            std::to_string(year) + "年の規約では「" + profile_checks::year_label("shiga.special_station") +
            "」が未登録のため、特別局との交信の6点を数えていません（管内番号は5点、ほかは1点で"
            "採点）。大会規約の特別局を確認してください。";
        // The text is compared with those present, so a finish step that runs again on the same
        // list does not repeat it.
        if (std::find(notices->begin(), notices->end(), text) == notices->end()) notices->push_back(text);
    }
    // The OM categories (YO, 4O, GO): 70 or older on the year's date, as the declared age says.
    if (const std::string om = declaration(context, "om_birthdate");
        !om.empty() && (id == "YO" || id == "4O" || id == "GO")) {
        try {
            const int age =
                tagged_region::age_at(om, profile_checks::year_value("om.age_date", year, notices));
            // The birth date and the declared age must agree, besides the limit: a computed age of
            // 72 with 71 declared is a problem, and so is a missing age. Exactly 70 passes.
            if (age < 70 || declared_age(context) != std::optional<std::int64_t>(age))
                problems.push_back("OMの生年月日と5月31日時点の70歳以上という年齢申告が一致しません。");
        } catch (const std::invalid_argument& e) {
            problems.emplace_back(e.what());
        }
    }
    // The Akita junior: 18 or younger on the year's date, as the declared age says.
    if (const Document* req = member(&cr, "required_declarations");
        req != nullptr && req->is_array() &&
        std::any_of(req->begin(), req->end(), [](const Document& d) { return d == "junior_birth"; })) {
        try {
            const int age =
                tagged_region::age_at(declaration(context, "junior_birth"),
                                      profile_checks::year_value("akita.junior_date", year, notices));
            // The category asks for this check by listing junior_birth among its required
            // declarations. An age of 18 passes and 19 does not, and the declared age must equal
            // the computed one.
            if (age > 18 || declared_age(context) != std::optional<std::int64_t>(age))
                problems.push_back("秋田ジュニアの生年月日と開始時年齢が一致しません。");
        } catch (const std::invalid_argument& e) {
            problems.emplace_back(e.what());
        }
    }
}

}  // namespace

std::vector<std::string> check_context(const Document& rule, const Document& event, const Document& category,
                                       const Document& context) {
    // Judges the declarations before rows are looked at. Problems are added one after another
    // without stopping, so an entrant sees several faults at once; the notices are left to finish,
    // hence the null.
    std::vector<std::string> problems;
    const Document& cr = category_regional(category);
    year_bound_checks(rule, event, category, context, problems, nullptr);
    // Three selected bands: three distinct bands of the category.
    if (flag_true(member(&cr, "selected_bands"))) {
        const std::vector<std::string> chosen = regional::bands_value(declaration(context, "scoring_bands"));
        const std::vector<std::string> bands = category_bands(category);
        const std::unordered_set<std::string> distinct(chosen.begin(), chosen.end());
        // Both counts are needed. "7, 7, 50" has three entries but two distinct bands, and "7, 7,
        // 50, 144" has three distinct bands but four entries; both are refused.
        if (chosen.size() != 3 || distinct.size() != 3 ||
            !std::all_of(chosen.begin(), chosen.end(), [&](const std::string& b) { return has(bands, b); }))
            problems.push_back("採点する異なる3バンドをMHz表記で指定してください（例 7, 50, 144）。");
    }
    // A half entry names the date of one of the windows.
    if (flag_true(member(&cr, "half_only"))) {
        const std::string half = declaration(context, "half_date");
        bool ok = false;
        if (const Document* windows = member(&event, "windows"); windows != nullptr && windows->is_array()) {
            for (const Document& w : *windows) {
                const std::string start = text_of(member(&w, "start"));
                // Compares the first ten characters of a window's start, its date part, with the
                // declared date. The test for an empty declaration and the length test keep a
                // blank or short text from matching.
                ok = ok || (start.size() >= 10 && !half.empty() && start.substr(0, 10) == half);
            }
        }
        if (!ok) problems.push_back("ハーフは運用した一方の日付をYYYY-MM-DDで指定してください。");
    }
    // Entries submitted together: one single-band and one 1200 MHz-and-up category (singles_up), no
    // contact counted twice nor OM/MO with another (modes_disjoint), akita's pairs of names and bands.
    const std::string kind = text_of(member(member(member(&event, "regional"), "entry_set"), "kind"));
    const Document* ticked = member(&context, "entry_categories");
    if ((kind == "singles_up" || kind == "modes_disjoint" || kind == "akita") && ticked != nullptr &&
        ticked->is_array()) {
        // Holds pointers into the event's categories, valid while the event lives. Ticked ids that
        // name no category are passed over without a problem.
        std::vector<const Document*> chosen;
        const Document* categories = member(&event, "categories");
        for (const Document& t : *ticked) {
            if (!t.is_string() || categories == nullptr || !categories->is_array()) continue;
            for (const Document& c : *categories) {
                if (text_of(member(&c, "id")) == str(t)) chosen.push_back(&c);
            }
        }
        // An absent group gives nullopt, which matches neither "single" nor "up" and so fails the
        // singles_up test.
        const auto group = [](const Document& c) -> std::optional<std::string> {
            const Document* g = member(&category_regional(c), "entry_group");
            return g != nullptr && g->is_string() ? std::optional<std::string>(str(*g)) : std::nullopt;
        };
        const auto modes = [](const Document& c) {
            std::vector<std::string> out;
            if (const Document* m = member(&c, "modes"); m != nullptr && m->is_array()) {
                for (const Document& v : *m) {
                    if (v.is_string()) out.push_back(str(v));
                }
            }
            return out;
        };
        const std::string declared_sets = declaration(context, "entry_band_sets");
        // Compares each pair once, with i below j, so a problem text can appear several times when
        // more than two categories are ticked.
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            for (std::size_t j = i + 1; j < chosen.size(); ++j) {
                const Document& a = *chosen[i];
                const Document& b = *chosen[j];
                const std::optional<std::string> ga = group(a), gb = group(b);
                if (kind == "singles_up") {
                    // One of each kind is required in either order. Three ticked categories cannot
                    // pass, because at least two of them would share a group or lack a valid one.
                    const bool ok =
                        ga && gb && ((*ga == "single" && *gb == "up") || (*ga == "up" && *gb == "single"));
                    if (!ok) problems.push_back("併願は通常単帯1種目と1200MHz以上1種目だけです。");
                } else if (kind == "modes_disjoint") {
                    const std::vector<std::string> ma = modes(a), mb = modes(b);
                    // "*" stands for every mode and so shares one with whatever the other category
                    // has. Without it, two categories on 7 with separate modes do not clash, since
                    // a band and a mode must both be common.
                    const bool shared_mode = has(ma, "*") || has(mb, "*") || overlap(ma, mb);
                    if (ga == std::optional<std::string>("exclusive") ||
                        gb == std::optional<std::string>("exclusive") ||
                        (overlap(category_bands(a), category_bands(b)) && shared_mode))
                        problems.push_back("同じ交信を重ねる提出、又はOM/MOと他種目の併願はできません。");
                } else {
                    // Two categories without a group also compare equal here, so under akita an
                    // absent entry_group on both sides is refused like a shared name.
                    if (ga == gb) problems.push_back("同一種目名称の電信電話・電話の併願はできません。");
                    const std::vector<std::string> ba = category_bands(a), bb = category_bands(b);
                    // Two multi-band categories may overlap in the rule while the entrant splits
                    // the bands between them. The problem is raised only when the declaration is
                    // complete, names both and still shares a band; a missing declaration raises
                    // none here.
                    if (ba.size() > 1 && bb.size() > 1 && overlap(ba, bb)) {
                        const BandSets sets = band_sets(declared_sets);
                        const auto pa = sets.by_category.find(text_of(member(&a, "id")));
                        const auto pb = sets.by_category.find(text_of(member(&b, "id")));
                        if (sets.complete && pa != sets.by_category.end() && pb != sets.by_category.end() &&
                            overlap(pa->second, pb->second))
                            problems.push_back(
                                "申告したマルチ2種目の使用バンドが重複しています（規約の禁止組み合わせ）。");
                    }
                }
            }
        }
    }
    return problems;
}

void prepare_row(const Document& event, EventCategory& category, WorkingRow& row, const Document& context) {
    // Works on one row and may change its points, region, area or excluded reason. The order
    // matters: the check-log refusal comes first, then the declared licence, then the band choice,
    // and the profile's own rule last.
    const RowState& state = row_state(event, category, context);
    if (state.idle) return;
    const Entries& entries = profiles::entries_of(category);
    // A call of the check-log prefixes submits the whole log as a check log.
    if (!state.checklog_prefixes.empty()) {
        const std::string own = text::to_upper(profiles::row_text_or_empty(entries, row, "own"));
        // Tries the beginnings of the own call from one character up. With the prefix "8J" the
        // longest length is 2, so "8J1ABC" is tried as "8" and then "8J", which matches.
        for (std::size_t n = 1; n <= std::min(own.size(), state.longest_prefix); ++n) {
            if (state.checklog_prefixes.count(own.substr(0, n)))
                fail("この自局コールは全体チェックログで提出してください。");
        }
    }
    // Points into the row, so a branch must finish reading it before sent_region is assigned. Null
    // means that the row has no sent region, which several branches treat differently from an
    // empty text.
    const std::string* sent = row.sent_region ? &*row.sent_region : nullptr;
    const std::string received(text::trim(row.exchange.value_or("")));
    // scalg: the sent number is the CW licence year's last two digits.
    if (state.profile == "scalg") {
        // The third and fourth characters are the same in a plain year and in a full date, so one
        // cut serves both forms of the declaration: "1987" expects 87. A shorter licence text is
        // refused before the cut.
        const std::u32string license = text::to_u32(state.cw_license);
        if (license.size() < 4 || sent == nullptr || *sent != text::from_u32(license.substr(2, 2)))
            fail("実送信番号と申告したCW従免初取得年が一致しません。原記録を確認してください。");
    }
    // Three selected bands: the other bands are kept but not scored.
    if (state.selected_bands && !state.scoring_bands.count(row.band.value_or("")))
        row.excluded_reason = "選択した3バンドの採点対象外";
    // The profile branches run even for a row that was just excluded for its band, so such a row
    // can carry computed points beside its reason.
    if (state.profile == "shiga") {
        // shiga: the special station 6 points, a listed region 5, else 1.
        if (state.special_station && base_call(row.call.value_or("")) == *state.special_station)
            row.computed_points = Decimal(6);
        else
            row.computed_points = Decimal(state.local_codes.count(received) ? 5 : 1);
    } else if (state.profile == "tsugaru") {
        // tsugaru: across the strait 3 points, same side 2, any unlisted side 1.
        const auto side = [&](const std::string& code) {
            return state.local_a.count(code) ? 0 : state.local_b.count(code) ? 1 : 2;
        };
        // Both sides must be known before sent_region is replaced by the side number at the end of
        // this branch.
        const int own = side(sent != nullptr ? *sent : std::string());
        const int other = side(received);
        row.computed_points = Decimal(own == 2 || other == 2 ? 1 : own == other ? 2 : 3);
        row.annotations.insert_or_assign("_sent_region_scope", Value(std::string("region")));
        row.sent_region = std::to_string(own);
    } else if (state.profile == "ja8") {
        // ja8: the sent region is the number without its last character.
        if (sent != nullptr) row.sent_region = without_last_code_point(*sent);
    } else if (state.profile == "mie") {
        // mie: the sent region is what follows the digits, OUT without it.
        if (sent != nullptr) {
            // Skips the leading digits: "001AB" gives "AB", while "001" has nothing after them and
            // gives "OUT". Digits further on stay part of the region.
            const std::size_t first = sent->find_first_not_of("0123456789");
            const std::string rest = first == std::string::npos ? std::string() : sent->substr(first);
            row.sent_region = rest.empty() ? std::string("OUT") : rest;
        }
    } else if (state.profile == "ja0_serial") {
        // ja0_serial: area-0 stations 3 points, else 1; multipliers by call area.
        const std::string call = row.call.value_or("");
        const std::string own_call = profiles::row_text_or_empty(entries, row, "own");
        const std::string worked = base_call(call);
        // The worked call decides the points and the own call decides the multiplier, so the same
        // test is made for both stations separately.
        const bool worked_inside = area_zero(call, worked);
        row.computed_points = Decimal(worked_inside ? 3 : 1);
        if (area_zero(own_call, base_call(own_call))) {
            // From area 0 the multiplier is the base callsign up to its last digit, so "JA1ABC"
            // gives "JA1". A base without a digit gives an empty area, because the failed search
            // plus one is 0.
            row.area = worked.substr(0, worked.find_last_of("0123456789") + 1);
        } else {
            // From another area the multiplier joins the second and the last character of the base
            // callsign, "JA0XYZ" giving "A_Z". The flag below lets it count only when the worked
            // station is in area 0.
            row.area = worked.substr(1, 1) + "_" + worked.substr(worked.size() - 1);
            row.regional_multi = worked_inside;
        }
    } else if (state.profile == "ishikari") {
        // ishikari: 01006 spans two subprefectures and needs the declaration.
        if (((sent != nullptr && *sent == "01006") || received == "01006") && !state.abuta_declared)
            fail("01006は後志と胆振にまたがります。送受信の該当局・町村と後志所属の確認を申告してください。");
    } else if (state.profile == "kanagawa_postal") {
        // kanagawa_postal: two outside stations do not count; unlisted codes need a confirmation.
        const auto seven = [](const std::string& s) { return text::to_u32(s).size() == 7; };
        // Anything that is not seven characters long is taken as an outside exchange here, so the
        // exclusion needs "OUT" on the sent side and no postal code on the received side.
        if (sent != nullptr && *sent == "OUT" && !seven(received))
            row.excluded_reason = "県外同士の交信は対象外";
        const std::string* postal_sent = text_annotation(row, "_postal_sent");
        // A code counts as unlisted only if it has seven characters, on either side of the
        // contact. An exchange such as "OUT" is therefore not held against the table and needs no
        // confirmation.
        const bool unlisted =
            (seven(received) && !state.postal_codes.count(received)) ||
            (postal_sent != nullptr && seven(*postal_sent) && !state.postal_codes.count(*postal_sent));
        if (unlisted && !state.postal_confirmed)
            fail(
                "参照表未収録の郵便番号です。神奈川県内の地名と確認根拠を申告してください。未収録だけで無効に"
                "はしません。");
    }
}

void finish(const Document& event, EventCategory& category, const WorkingRows& rows, Score& result,
            const Document& context, std::vector<std::string>& problems) {
    // Judges the scored log as a whole. It adds problems and notices and, for the O categories of
    // shiga, changes the multiplier and total; the rows themselves are read only.
    const Document& cat = category.category;
    const Document& cr = category_regional(cat);
    const std::string profile = profiles::profile_of(event);
    const std::string id = text_of(member(&cat, "id"));
    // The entry check before the rows found no problem there; the year-bound values it read are named
    // here, among the notices the scoring page shows.
    if (category.rule != nullptr) {
        // Receives the problems of this second pass and is dropped on purpose; only the notices
        // written to timing_summary are kept.
        std::vector<std::string> checked_before;
        year_bound_checks(*category.rule, event, cat, context, checked_before, &category.timing_summary);
    }
    // The valid rows and their bands, gathered on first need (most entries need neither).
    std::vector<std::size_t> valid;
    // Bands with at least one eligible contact, not the bands of the category. Several checks
    // below compare this set, so each of them has to call gather first.
    std::set<std::string, std::less<>> bands;
    bool gathered = false;
    const auto gather = [&] {
        // Sets the flag and returns its old value in one step, so a second call changes nothing
        // and the row numbers in valid are not added twice.
        if (std::exchange(gathered, true)) return;
        // Rows of one band mostly share its text: only a text not seen just before is looked up.
        const std::string* last_band = nullptr;
        // Rows and results belong together by index, and the shorter of the two lists ends the
        // loop. A result without an eligible value counts as not eligible.
        for (std::size_t i = 0; i < rows.size() && i < result.rows.size(); ++i) {
            if (!result.rows[i].eligible.value_or(false)) continue;
            valid.push_back(i);
            if (!rows[i].band) {
                // A valid row without a band is recorded as an empty text, so it makes the set
                // differ from a declared list instead of passing unseen.
                bands.emplace();
                continue;
            }
            if (last_band != nullptr && (&*rows[i].band == last_band || *rows[i].band == *last_band))
                continue;
            last_band = &*rows[i].band;
            if (bands.find(*last_band) == bands.end()) bands.emplace(*last_band);
        }
    };
    // Band minima: so many bands of each group with valid contacts.
    if (const Document* minima = member(&cr, "band_minima"); minima != nullptr && minima->is_array()) {
        gather();
        for (const Document& group : *minima) {
            std::string joined;
            // Counts bands, not contacts. For a group of 1200, 2400 and 5600 with a minimum of 2,
            // a hundred contacts on 1200 alone give 1 and raise the problem.
            std::int64_t found = 0;
            for (const Document& b : group["bands"]) {
                joined += (joined.empty() ? "" : ",") + str(b);
                found += bands.count(str(b)) ? 1 : 0;
            }
            const std::int64_t least = group["min"].get<std::int64_t>();
            if (found < least)
                problems.push_back("必要な帯域群の交信不足: " + joined + " のうち" + std::to_string(least) +
                                   "バンド以上");
        }
    }
    // A half entry operates on its date only, check rows included.
    if (flag_true(member(&cr, "half_only"))) {
        const std::string half = declaration(context, "half_date");
        const bool other_day = std::any_of(rows.begin(), rows.end(), [&](const WorkingRow& r) {
            // Looks at contest time instead of eligibility, so a check row on the other date is
            // enough to raise the problem. Rows without a readable time are left out of the
            // comparison.
            return r.timing_scope && r.contest_time && contest_date(*r.contest_time) != half;
        });
        if (other_day)
            problems.push_back(
                "ハーフは運用自体を片側に限定します。チェック行を含め両日運用したログは不可です。");
    }
    // Three selected bands: a valid contact on each of them.
    if (flag_true(member(&cr, "selected_bands"))) {
        gather();
        const std::vector<std::string> chosen = regional::bands_value(declaration(context, "scoring_bands"));
        // The sets must be equal in both directions: a chosen band without a valid contact and a
        // valid band outside the choice each raise the problem.
        if (bands != std::set<std::string, std::less<>>(chosen.begin(), chosen.end()))
            problems.push_back("選択した3バンドそれぞれに有効交信が必要です。");
    }
    // Operator assignments: an operator on every contact, the counts as declared.
    if (flag_true(member(&cr, "operator_assignments"))) {
        const Entries& entries = profiles::entries_of(category);
        // Contacts per operator name after trimming. Spelling is otherwise taken as it is, so two
        // spellings of one name count as two operators and fail the comparison with the
        // declaration.
        std::map<std::string, std::int64_t> counted;
        bool operated = false, missing = false;
        for (const WorkingRow& r : rows) {
            if (!r.timing_scope) continue;
            operated = true;
            const std::string name(text::trim(profiles::entry_text(entries, r.entry, Key::operator_name)));
            missing = missing || name.empty();
            ++counted[name];
        }
        // A log without a contact in the contest period is treated like a missing operator, so an
        // empty count cannot match an empty declaration.
        missing = missing || !operated;
        if (missing) {
            problems.push_back("開催中の全交信について実運用者を交信情報画面で指定してください。");
        } else if (member(&cat, "participation") != nullptr) {
            // Repeated names are added up: 10 and 5 for one operator equal 15 counted contacts. A
            // name declared with 0 contacts has no counterpart in the count and makes the maps
            // differ.
            std::map<std::string, std::int64_t> declared;
            bool readable = true;
            const Document* ops = member(&context, "qso_operators");
            for (const Document& op : ops != nullptr && ops->is_array() ? *ops : Document::array()) {
                const Document* name = member(&op, "name");
                const Document* qsos = member(&op, "qsos");
                if (name == nullptr || !name->is_string() || qsos == nullptr || !qsos->is_number_integer()) {
                    // An unreadable item is remembered instead of ending the loop; the problem is
                    // raised even if the remaining items happen to match the count.
                    readable = false;
                    continue;
                }
                declared[std::string(text::trim(str(*name)))] += qsos->get<std::int64_t>();
            }
            if (!readable || declared != counted)
                problems.push_back("QSOごとの担当者と、担当交信数の申告が一致しません。");
        }
    }
    // shiga O categories: the second multiplier is the number of bands with contacts of listed regions.
    if (profile == "shiga" && id.starts_with("O")) {
        gather();
        const std::unordered_set<std::string> local = regional_set(event, "local_codes");
        // A band is entered once, however many listed regions were worked there. Contacts on three
        // bands give 3; without a listed region the multiplier is 0.
        std::set<std::string> local_bands;
        for (std::size_t i : valid) {
            if (local.count(std::string(text::trim(rows[i].exchange.value_or("")))))
                local_bands.insert(rows[i].band.value_or(""));
        }
        result.multi2 = Decimal(static_cast<std::int64_t>(local_bands.size()));
        // The total must be worked out again after multi2 changes, otherwise it would show the
        // earlier product. 120 points with 10 and 3 multipliers give 3600; a score without a total
        // keeps none.
        if (result.total) result.total = result.points * result.multi1 * result.multi2;
    }
    // gunma: the category the operated bands and modes point to, named, never changed.
    if (profile == "gunma") {
        gather();
        std::set<std::string> families;
        // Collects the mode families of rows without an event error or excluded reason. With both
        // families present neither flag below is true, and the mode part of the category is left
        // alone.
        for (const WorkingRow& r : rows) {
            if (r.duplicate_key && !r.event_error && !r.excluded_reason)
                families.insert(r.mode_family.value_or(""));
        }
        const bool only_cw = families == std::set<std::string>{"cw"};
        const bool only_phone = families == std::set<std::string>{"phone"};
        std::string target = id;
        // Works on characters instead of bytes, so a first character of several bytes still counts
        // as one and the letter tested is really the second.
        const std::u32string code = text::to_u32(id);
        if (code.size() > 2 && code[1] == U'C' && (only_cw || only_phone)) {
            // Replaces the second character: "XC12" with telegraphy alone becomes "XA12", with
            // telephony alone "XB12". With both families the id stays as declared.
            target =
                text::from_u32(code.substr(0, 1)) + (only_cw ? "A" : "B") + text::from_u32(code.substr(2));
        } else if (code.size() == 2 && code[1] >= U'D' && code[1] <= U'L') {
            const char32_t c = code[1];
            std::string_view group = c <= U'F'    ? "DEF"
                                     : c <= U'I'  ? "GHI"
                                     : only_cw    ? "DEF"
                                     : only_phone ? "GHI"
                                                  : "JKL";
            // A band that is no MHz number counts on neither side of 30 MHz.
            bool low = false, high = false;
            for (const std::string& b : bands) {
                if (const std::optional<double> mhz = regional::band_megahertz(b))
                    (*mhz < 30 ? low : high) = true;
            }
            // The position in the group follows the bands: 0 for both sides of 30 MHz, 1 for below
            // only, 2 otherwise. "XD" with contacts on 7 alone points to the second letter of DEF,
            // so "XE".
            const std::size_t letter = low && high ? 0 : low ? 1 : 2;
            target = text::from_u32(code.substr(0, 1)) + std::string(1, group[letter]);
        }
        if (target != id)
            problems.push_back("運用実績による集計部門は " + target + " です。申告部門 " + id +
                               " から変更して確認してください（自動変更しません）。");
    }
    // akita entries submitted together: no single-band multi with its own single-band category; the
    // bands submitted as declared for the pair.
    const Document* ticked = member(&context, "entry_categories");
    // Runs for the category being finished, so with two ticked categories each entry is checked
    // from its own side against the other.
    if (text_of(member(member(member(&event, "regional"), "entry_set"), "kind")) == "akita" &&
        ticked != nullptr && ticked->is_array() && ticked->size() > 1) {
        gather();
        category.timing_summary.push_back(
            "秋田の併願は2種目まで。規約の禁止3条件を確認してください。未明示の判定根拠入力は必須にしません"
            "。");
        const std::vector<std::string> own_bands = category_bands(cat);
        const Document* categories = member(&event, "categories");
        for (const Document& t : *ticked) {
            if (!t.is_string() || str(t) == id || categories == nullptr || !categories->is_array()) continue;
            for (const Document& other : *categories) {
                if (text_of(member(&other, "id")) != str(t)) continue;
                // Applies to a multi-band category whose valid contacts all lie on one band, when
                // another ticked category consists of exactly that band.
                if (own_bands.size() > 1 && bands.size() == 1 &&
                    category_bands(other) == std::vector<std::string>{*bands.begin()})
                    problems.push_back("1バンドのみのマルチと、そのシングル種目の併願はできません。");
            }
        }
        if (const std::string declared = declaration(context, "entry_band_sets"); !declared.empty()) {
            const BandSets sets = band_sets(declared);
            // Only the part for the current category is compared, and as a set, so order and
            // repeats in the declaration do not matter. A declaration that does not name this
            // category raises no problem here.
            if (const auto part = sets.by_category.find(id);
                part != sets.by_category.end() &&
                std::set<std::string, std::less<>>(part->second.begin(), part->second.end()) != bands)
                problems.push_back("現在の提出実バンド集合と併願用の申告集合が一致しません。");
        }
    }
}

namespace {

// The category of the context among the event's; nullptr when none is chosen.
const Document* chosen_category(const Document& event, const Document& context) {
    const Document* id = member(&context, "category");
    const Document* categories = member(&event, "categories");
    if (id == nullptr || categories == nullptr || !categories->is_array()) return nullptr;
    for (const Document& c : *categories) {
        // Compares the two ids as JSON values, so a number and a text with the same digits differ.
        // The returned pointer leads into the event and is valid as long as that is.
        if (const Document* cid = member(&c, "id"); cid != nullptr && *cid == *id) return &c;
    }
    return nullptr;
}

}  // namespace

Document submission_info(const Document& rule, const Document& context, const Document& info,
                         const Entries& entries) {
    const Document* event = member(&rule, "event");
    if (event == nullptr) return info;
    const std::string profile = profiles::profile_of(*event);
    // A whole check log adds nothing, but scalg's, which is scored as its entry.
    if (text_of(member(&context, "submission_mode")) == "checklog") {
        // Under other profiles a check log keeps its info unchanged. For scalg the category is
        // needed, because the entry's items below depend on it.
        if (profile != "scalg") return info;
        if (chosen_category(*event, context) == nullptr)
            fail("チェックログ8でも運用時の該当部門を選び、必須事項を入力してください。");
        Document entry = context;
        // Changing the mode in a copy makes the inner call take the normal path, which ends the
        // recursion after one step. The info passes through the regional module first, so its
        // lines stand before the ones added here.
        entry["submission_mode"] = "entry";
        return submission_info(rule, entry, regional::submission_info(rule, &entry, info, entries), entries);
    }
    static const Document NONE = Document::object();
    const Document* found = chosen_category(*event, context);
    const Document& category = found != nullptr ? *found : NONE;
    const Document& cr = category_regional(category);
    const std::string id = text_of(member(&category, "id"));
    std::vector<std::string> items;
    // The declarations the rule labels, as "label: value".
    const Document* labels = member(member(event, "regional"), "declarations");
    // The rule decides what is printed: a declaration without a label is left out even if filled
    // in, and a label without a value gives no line. The order of this list is the order in the
    // comments.
    for (std::string_view key : {"abuta_locality", "postal_confirmation", "entry_band_sets", "entry_basis",
                                 "youth_denominator", "area_basis", "kj_history", "actual_location"}) {
        const Document* label = member(labels, key);
        const std::string value = declaration(context, key);
        if (label != nullptr && label->is_string() && !value.empty())
            items.push_back(str(*label) + ": " + value);
    }
    // Operator assignments: the operator of every contact.
    if (flag_true(member(&cr, "operator_assignments"))) {
        std::string line;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Each log entry is listed as date, time, band, call and operator, with "; " between.
            // An entry without an operator shows a marker text instead of a blank, so it stays
            // visible.
            std::string op(text::trim(profiles::entry_text(entries, i, Key::operator_name)));
            if (op.empty()) op = "未割当";
            line += (line.empty() ? "" : "; ") + profiles::entry_text(entries, i, Key::date) + " " +
                    profiles::entry_text(entries, i, Key::time) + " " +
                    profiles::entry_text(entries, i, Key::band) + " " +
                    profiles::entry_text(entries, i, Key::call) + "=" + op;
        }
        items.push_back("交信担当: " + line);
    }
    // The check bands that are kept but not scored (kanagawa_postal, three selected bands).
    if (profile == "kanagawa_postal" || flag_true(member(&cr, "selected_bands"))) {
        // Prepares the rows again, since only the prepared rows carry the reasons needed here.
        const Prepared prepared = prepare(rule, entries, &context);
        std::set<std::string> checked;
        for (const WorkingRow& r : prepared.rows) {
            // Reasons are recognised by their exact text. The second one is written by prepare_row
            // in this module, so a change of wording there has to be made here too, or those bands
            // drop out of the line.
            if (r.excluded_reason == std::optional<std::string>("参加部門のバンド・モード対象外") ||
                r.excluded_reason == std::optional<std::string>("選択した3バンドの採点対象外"))
                checked.insert(r.band.value_or(""));
        }
        if (!checked.empty()) {
            std::string joined;
            for (const std::string& b : checked) joined += (joined.empty() ? "" : ", ") + b;
            items.push_back("採点対象外のチェックバンド: " + joined + " MHz（交信行は保持・0点）");
        }
    }
    // The score line of shiga O categories and scalg's summary, with its club operator.
    const bool shiga_line = profile == "shiga" && id.starts_with("O");
    if (shiga_line || profile == "scalg") {
        // Runs the scoring for this summary, so it is done only for the two cases that print a
        // result. The shiga line is omitted when there is no total, while scalg prints a marker
        // text in its place.
        const Score s = score(rule, entries, &context);
        if (shiga_line && s.total)
            items.push_back("得点計算: " + s.points.to_string() + "点 × " + std::to_string(s.multi1) +
                            "地域マルチ × 滋賀交信バンド係数" + s.multi2.to_string() + " = " +
                            s.total->to_string() + "（審査前、FD係数ではありません）");
        if (profile == "scalg") {
            // Counts stations, not contacts: a call worked on two bands is entered once, after
            // trimming and upper-casing. Suffixes are kept, so a call with and without one counts
            // as two.
            std::unordered_set<std::string> calls;
            for (std::size_t i = 0; i < s.rows.size() && i < entries.size(); ++i) {
                if (s.rows[i].eligible.value_or(false))
                    calls.insert(detail::trimmed_upper(profiles::entry_text(entries, i, Key::call)));
            }
            items.push_back("3 交信局数" + std::to_string(calls.size()) + "局・" + s.points.to_string() +
                            "点・" + std::to_string(s.multi1) + "マルチ・総得点" +
                            (s.total ? s.total->to_string() : std::string("未確定")));
            // A club station has to name the operator's own call in opcall; spaces alone count as
            // empty and the submission is refused.
            if (text_of(member(&context, "station_type")) == "club" &&
                text::trim(text_of(member(&info, "opcall"))).empty())
                fail("5 社団SOの実運用者個人コールを入力してください。");
        }
    }
    // The birth date when the category outputs it.
    if (flag_true(member(&cr, "birthdate_output")))
        items.push_back("生年月日: " + text_of(member(&context, "birthdate")));
    // With nothing to add, the info goes back untouched, without even an empty comments key being
    // created.
    if (items.empty()) return info;
    Document out = info;
    std::string comments = text_of(member(&info, "comments"));
    // The entrant's own comment stays in front and the items follow in the order they were
    // gathered, a space before each unless the text is still empty.
    for (const std::string& item : items) comments += (comments.empty() ? "" : " ") + item;
    out["comments"] = comments;
    return out;
}

// The hooks decide for themselves what concerns an event: options such as checklog_prefixes and
// selected_bands can come with a profile that has no branch here, and the idle flag keeps the row
// step cheap for the rest.
const profiles::ProfileModule MODULE = {
    .name = "extended_regional_profiles",
    .every_profile = true,
    .validate = validate,
    .check_context = check_context,
    .prepare_row = prepare_row,
    .finish = finish,
    .submission_info = submission_info,
};

}  // namespace kavlo::contest::extended_regional_profiles
