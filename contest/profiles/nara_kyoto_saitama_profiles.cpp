/*
 * Checks and scores the contacts of three regional contests behind one set of hooks. Each hook
 * reads the profile name from the event and leaves a profile it has no branch for unchanged.
 * validate and validate_rule refuse an event or rule that lacks the lists or multiplier sets the
 * later steps read. prepare_row checks one contact and writes its prefix, area, mode family or
 * points into the row; finish then works out the multipliers and total of the Score. Lookup tables
 * built for the first row stay in category.module_state for the rows after it.
 */
#include "contest/profiles/nara_kyoto_saitama_profiles.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "contest/profiles/profile_checks.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"
#include "store/kit/dates.h"
#include "store/kit/decimal.h"
#include "store/kit/text.h"

namespace kavlo::contest::nara_kyoto_saitama_profiles {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::flag_true;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;
using profiles::declaration;
using store::kit::Decimal;

constexpr auto SLOT = static_cast<std::size_t>(profiles::Module::nara_kyoto_saitama);

// What a run reads once: the Kyoto codes, or the Saitama inside numbers (one profile per run).
template <typename T, typename Make>
const T& run_state(EventCategory& category, Make&& make) {
    // The table is built on the first call and kept in the category, so later rows only look it
    // up. If make() throws, state stays empty and the next call tries again. The cast does not
    // check the stored type, so the slot must hold the same T for the whole run.
    std::shared_ptr<void>& state = category.module_state[SLOT];
    if (!state) state = std::make_shared<T>(make());
    return *std::static_pointer_cast<T>(state);
}

// ---- nara ----------------------------------------------------------------------------------------

void nara_row(EventCategory& category, WorkingRow& row, const Document& context) {
    const Entries& entries = profiles::entries_of(category);
    profile_checks::rs_or_rst(entries, row);
    // The latest licence year is the contest's own year.
    const std::int64_t until = profile_checks::rule_year(*category.rule);
    // With a rule year of 2026, 1951 and 2027 are refused while 1952 and 2026 pass. rule_year
    // gives 0 for a rule without an integer year, and then no declaration passes.
    const std::string year = declaration(context, "call_license_year");
    const auto licensed = detail::digits_only(year, 4, 4) ? store::kit::dates::to_int(year) : std::nullopt;
    if (!licensed || *licensed < 1952 || *licensed > until)
        fail("当該コールの最初の局免許年を1952～" + std::to_string(until) + "の西暦で確認してください。");
    // The number sent has to open with the last two digits of the declared year: 1985 needs a
    // number beginning with 85. The range check above guarantees at least four characters, so
    // year.substr(2) cannot throw.
    const std::string sent(text::trim(profiles::row_text_or_empty(entries, row, "sent")));
    if (sent.substr(0, 2) != year.substr(2))
        fail("送信した開局年と当該コールの初免許年が一致しません。事後に送信番号を書き換えないでください。");
    const std::string base = base_call(row.call.value_or(""));
    row.prefix = base.substr(base.size() - 1);
}

// Gives 0 both when the score carries no multiplier counts and when the id is not among them, so a
// missing set turns the product in nara_finish into 0.
std::int64_t set_count(const Score& result, std::string_view id) {
    if (!result.multiplier_counts) return 0;
    for (const auto& [set, count] : *result.multiplier_counts) {
        if (set == id) return count;
    }
    return 0;
}

void nara_finish(Score& result) {
    result.multi1 = set_count(result, "tail");
    result.multi2 = Decimal(set_count(result, "year"));
    // The scoring section's final bonus is not added again.
    if (result.total) result.total = result.points * result.multi1 * result.multi2;
}

// ---- kyoto ---------------------------------------------------------------------------------------

// The whole number at or above a value.
Decimal rounded_up(const Decimal& d) {
    // One is added only when truncation dropped something: 52.5 gives 52 and then 53, while 52
    // stays 52.
    const Decimal whole = d.truncated();
    return (d <=> whole) > 0 ? whole + Decimal(1) : whole;
}

void kyoto_finish(EventCategory& category, Score& result, const Document& context,
                  std::vector<std::string>& problems) {
    Decimal factor;
    // A declaration that kyoto_factor refuses becomes an entry in problems, and the score keeps
    // its earlier multi2 and total. Only std::invalid_argument is caught; another exception passes
    // on to the caller.
    try {
        factor = profile_checks::kyoto_factor(
            category.category, context, profile_checks::rule_year(*category.rule), &category.timing_summary);
    } catch (const std::invalid_argument& e) {
        problems.emplace_back(e.what());
        return;
    }
    // 7 points with 3 multipliers and factor 2.5 make 52.5, stored as 53, while multi2 keeps 2.5.
    result.multi2 = factor;
    // Only the final result is rounded.
    if (result.total) result.total = rounded_up(result.points * result.multi1 * factor);
    category.timing_summary.push_back("京都ニューカマー係数 " + factor.to_string() + "：最終結果だけ切上げ");
}

// ---- saitama -------------------------------------------------------------------------------------

struct SaitamaInside {
    std::unordered_set<std::string> numbers;
};

void saitama_row(EventCategory& category, WorkingRow& row) {
    // The listed numbers are trimmed and upper-cased on the way in, just as the exchange is at the
    // lookup below. The two must be normalised alike, or inside stations would lose their extra
    // point.
    const SaitamaInside& inside = run_state<SaitamaInside>(category, [&] {
        if (member(member(category.event, "regional"), "local_a") == nullptr)
            fail("埼玉の県内番号一覧 local_a がありません。");
        SaitamaInside out;
        for (const std::string& n : profiles::regional_texts(*category.event, "local_a"))
            out.numbers.insert(trimmed_upper(n));
        return out;
    });
    const Entries& entries = profiles::entries_of(category);
    std::string other = trimmed_upper(profiles::row_text_or_empty(entries, row, "remote_mode"));
    // These spellings are folded into SSB and CW before the check, so only an empty or unlisted
    // mode, such as RTTY, stops the row.
    if (other == "USB" || other == "LSB") other = "SSB";
    if (other == "A2A" || other == "F2A") other = "CW";
    if (other != "CW" && other != "SSB" && other != "FM" && other != "AM")
        fail("埼玉は相手の通信方式を交信情報で確認してください。クロスモードは電話として採点します。");
    std::string own = row.mode_family.value_or("");
    if (own.empty()) {
        const auto f = family(row.mode.value_or(""));
        own = f ? std::string(*f) : std::string();
    }
    const bool both_cw = own == "cw" && other == "CW";
    // A cross-mode contact is rewritten as phone even if this side used CW, so whatever reads
    // mode_family later sees phone.
    row.mode_family = both_cw ? "cw" : "phone";
    const bool inside_station = inside.numbers.count(trimmed_upper(row.exchange.value_or(""))) > 0;
    // CW on both sides earns 2 and everything else 1, and an inside number adds 1: CW with CW
    // inside is 3, CW with SSB outside is 1.
    row.computed_points = Decimal((both_cw ? 2 : 1) + (inside_station ? 1 : 0));
}

bool has_list(const Document& event, std::string_view key) {
    const Document* list = member(member(&event, "regional"), key);
    return list != nullptr && list->is_array() && !list->empty();
}

}  // namespace

void validate(const Document& event) {
    const std::string profile = profiles::profile_of(event);
    if (profile == "kyoto" && (!has_list(event, "local_a") || !has_list(event, "local_b")))
        fail("京都の地域符号一覧 local_a と local_b が必要です。");
    if (profile == "saitama" && !has_list(event, "local_a")) fail("埼玉の県内番号一覧 local_a が必要です。");
}

void validate_rule(const Document& rule) {
    const Document* event = member(&rule, "event");
    if (event == nullptr || profiles::profile_of(*event) != "nara") return;
    const Document* sets = member(member(&rule, "scoring"), "multipliers");
    const auto has_set = [&](std::string_view id) {
        return sets != nullptr && sets->is_array() &&
               std::any_of(sets->begin(), sets->end(),
                           [&](const Document& s) { return text_of(member(&s, "id")) == id; });
    };
    if (!has_set("tail") || !has_set("year"))
        fail("奈良の採点にはマルチ集合 tail と year の両方が必要です。");
}

void prepare_row(const Document& event, EventCategory& category, WorkingRow& row, const Document& context) {
    const std::string profile = profiles::profile_of(event);
    if (profile == "nara") {
        nara_row(category, row, context);
    } else if (profile == "kyoto") {
        const Entries& entries = profiles::entries_of(category);
        profile_checks::rs_or_rst(entries, row);
        const auto& codes = run_state<profile_checks::KyotoCodes>(
            category, [&] { return profile_checks::KyotoCodes(*category.event); });
        profile_checks::prepare_kyoto(codes, category.category, row, entries);
    } else if (profile == "saitama") {
        saitama_row(category, row);
    }
}

void finish(const Document& event, EventCategory& category, const WorkingRows&, Score& result,
            const Document& context, std::vector<std::string>& problems) {
    const std::string profile = profiles::profile_of(event);
    if (profile == "nara") nara_finish(result);
    if (profile == "kyoto") kyoto_finish(category, result, context, problems);
}

Document submission_info(const Document& rule, const Document& context, const Document& info,
                         const Entries& entries) {
    const Document* event = member(&rule, "event");
    if (event == nullptr || profiles::profile_of(*event) != "nara") return info;
    if (text_of(member(&context, "submission_mode")) == "checklog") return info;
    // The operator kind is SO or MO and agrees with the submitter's multi-operator setting.
    const std::string kind = trimmed_upper(declaration(context, "operator_kind"));
    if (kind != "SO" && kind != "MO") fail("奈良の実運用者区分をSO又はMOと記入してください。");
    if ((kind == "MO") != flag_true(member(&info, "multiop")))
        fail("奈良の実運用者区分と提出者設定が一致しません。");
    if (kind == "SO") return info;
    // Every operator a whole item of the list, neither preceded nor followed by a letter, a digit or
    // "/" (JF9XQA is not in "JF9XQA/1").
    const std::string list = text::to_upper(text_of(member(&info, "multioplist")));
    if (text::is_blank(list)) fail("MOは運用者のコール（無い人は氏名）と資格が必要です。");
    const auto joins = [](char32_t cp) { return cp == U'/' || text::is_alnum(cp); };
    const auto listed = [&](const std::string& name) {
        // Every occurrence of the name is tried, since the first may sit inside a longer call
        // while a later one stands alone: in "JF9XQA/1, JF9XQA" the second is accepted. Neighbours
        // are read as whole code points because the list may hold Japanese names.
        for (std::size_t at = list.find(name); at != std::string::npos; at = list.find(name, at + 1)) {
            std::size_t before = at, after = at + name.size();
            const bool open = at == 0 || !joins(text::prev_code_point(list, before));
            const bool closed = after == list.size() || !joins(text::next_code_point(list, after));
            if (open && closed) return true;
        }
        return false;
    };
    // The empty test must come before listed(): find matches an empty name everywhere, and the gap
    // between a comma and a space would count as listed. One row without a listed operator refuses
    // the submission; a log with no rows passes.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string name =
            text::to_upper(text::trim(profiles::entry_text(entries, i, Key::operator_name)));
        if (name.empty() || !listed(name)) fail("各行の担当者がMO一覧に含まれていません。");
    }
    return info;
}

const profiles::ProfileModule MODULE = {
    .name = "nara_kyoto_saitama_profiles",
    .validate = validate,
    .validate_rule = validate_rule,
    .prepare_row = prepare_row,
    .finish = finish,
    .submission_info = submission_info,
};

}  // namespace kavlo::contest::nara_kyoto_saitama_profiles
