#include "contest/nara_kyoto_saitama_profiles.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "contest/base_call.h"
#include "contest/document_access.h"
#include "contest/event_pipeline.h"
#include "contest/profile_support.h"
#include "contest/scoring.h"
#include "contest/working_row.h"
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
using profile_support::declared;
using profile_support::RowValues;
using store::kit::Decimal;

bool ours(std::string_view profile) {
    return profile == "nara" || profile == "kyoto" || profile == "saitama";
}

// The reports as exchanged: for CW three characters 1-5, 1-9, 1-9, for every other mode two, 1-5, 1-9.
void exchanged_reports(const WorkingRow& row, const RowValues& values) {
    const bool cw = profile_support::family_of(row) == "cw";
    const auto good = [cw](std::string_view r) {
        if (r.size() != (cw ? 3u : 2u) || r[0] < '1' || r[0] > '5') return false;
        return std::all_of(r.begin() + 1, r.end(), [](char c) { return c >= '1' && c <= '9'; });
    };
    if (!good(values.text(Key::rst_sent)) || !good(values.text(Key::rst_received)))
        fail("この大会は実交換RS(T)が必要です。");
}

// ---- nara ----------------------------------------------------------------------------------------

void nara_row(EventCategory& category, WorkingRow& row, const Document& context) {
    const RowValues values(category, row);
    exchanged_reports(row, values);
    const std::int64_t until = profile_support::rule_year(category);
    const std::string year = declared(context, "call_license_year");
    const auto licensed = detail::digits_only(year, 4, 4) ? store::kit::dates::to_int(year) : std::nullopt;
    if (!licensed || *licensed < 1952 || *licensed > until)
        fail("当該コールの最初の局免許年を1952～" + std::to_string(until) + "の西暦で確認してください。");
    const std::string sent(text::trim(values.text(Key::sent)));
    if (sent.substr(0, 2) != year.substr(2))
        fail("送信した開局年と当該コールの初免許年が一致しません。事後に送信番号を書き換えないでください。");
    const std::string base = base_call(row.call.value_or(""));
    row.prefix = base.substr(base.size() - 1);
}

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
    if (result.total) result.total = result.points * result.multi1 * result.multi2;
}

// ---- kyoto ---------------------------------------------------------------------------------------

// The codes of `local_a` (inside) and `local_b`, read once per scoring run: a number's region is found
// by looking up each of its beginnings, never by scanning the lists.
struct KyotoCodes {
    std::unordered_map<std::string, bool> inside;  // code -> in `local_a`
    std::size_t longest = 0;
    bool has_a = false, has_b = false;
};

KyotoCodes read_kyoto_codes(const Document& event) {
    KyotoCodes codes;
    const Document* regional = member(&event, "regional");
    for (const bool a : {true, false}) {
        const Document* list = member(regional, a ? "local_a" : "local_b");
        if (list == nullptr || !list->is_array()) continue;
        (a ? codes.has_a : codes.has_b) = true;
        for (const Document& c : *list) {
            if (!c.is_string()) continue;
            std::string code = trimmed_upper(detail::str(c));
            codes.longest = std::max(codes.longest, code.size());
            codes.inside.emplace(std::move(code), a);  // a code of both lists stays inside: local_a first
        }
    }
    return codes;
}

const KyotoCodes& kyoto_codes(EventCategory& category) {
    return profile_support::run_data<KyotoCodes>(category, "kyoto_codes",
                                                 [&] { return read_kyoto_codes(*category.event); });
}

struct KyotoNumber {
    std::string region, suffix;
    bool inside = false;
};

KyotoNumber read_kyoto_number(const KyotoCodes& codes, std::string_view number) {
    if (!codes.has_a) fail("京都の地域符号一覧 local_a がありません。");
    if (!codes.has_b) fail("京都の地域符号一覧 local_b がありません。");
    const std::string n = trimmed_upper(number);
    KyotoNumber out;
    bool found = false;
    for (std::size_t length = std::min(n.size(), codes.longest); length > 0 && !found; --length) {
        const auto it = codes.inside.find(n.substr(0, length));
        if (it == codes.inside.end()) continue;
        found = true;
        out.region = it->first;
        out.inside = it->second;
    }
    if (!found) fail("京都の専用地域符号が未確認です。");
    out.suffix = n.substr(out.region.size());
    const auto all = [&](auto&& good) { return std::all_of(out.suffix.begin(), out.suffix.end(), good); };
    const bool initials = out.suffix.size() == 2 && all([](char c) { return c >= 'A' && c <= 'Z'; });
    const bool registration =
        out.inside && out.suffix.size() == 3 && all([](char c) { return c >= '0' && c <= '9'; });
    if (!initials && !registration) fail("地域符号の後にイニシャル2文字、又は府内の登録番号3桁が必要です。");
    return out;
}

}  // namespace

std::pair<std::string, std::string> kyoto_number(const Document& event, std::string_view number) {
    const KyotoNumber n = read_kyoto_number(read_kyoto_codes(event), number);
    return {n.region, n.suffix};
}

void prepare_kyoto(const Document& event, EventCategory& category, WorkingRow& row, const Document&) {
    (void)event;
    const RowValues values(category, row);
    const KyotoCodes& codes = kyoto_codes(category);
    const KyotoNumber own = read_kyoto_number(codes, values.text(Key::sent));
    const KyotoNumber other = read_kyoto_number(codes, row.exchange.value_or(""));
    if (own.inside != text_of(member(&category.category, "id")).starts_with("I"))
        fail("送信地域と京都府内外の部門が一致しません。");
    row.annotations["_sent_region"] = own.region;
    row.area = other.region;
    row.prefix = other.suffix;
    if (own.inside) {
        row.computed_points = Decimal(other.inside ? 2 : 1);
    } else if (other.inside) {
        row.computed_points = Decimal(1);
    } else {
        row.computed_points = Decimal(0);
        row.excluded_reason = "府外同士の交信は対象外";
    }
}

Decimal kyoto_factor(const EventCategory& category, const Document& context) {
    if (text_of(member(&category.category, "operator")) == "MO") return Decimal(1);
    const std::int64_t year = profile_support::rule_year(category);
    const profile_support::KyotoYear& dates = profile_support::kyoto_year(year);
    const auto age = store::kit::dates::to_int(declared(context, "participation_age"));
    if (!age) fail("京都は参加時の実年齢を整数で確認してください。");
    if (*age < 0 || *age > 125) fail("参加時年齢が不正です。");
    if (*age <= 18) {
        const std::string birth = declared(context, "young_birthdate");
        if (!profile_support::calendar_date(birth)) fail("18歳以下の係数申告には生年月日が必要です。");
        const int born = *store::kit::dates::to_int(birth.substr(0, 4));
        if (born < dates.young_born_from || born > year) fail("生年月日と18歳以下の申告を確認してください。");
        return Decimal::from_string("2.5");
    }
    const std::string first = declared(context, "first_license_date");
    if (first == "対象外") return Decimal(1);
    if (!profile_support::calendar_date(first))
        fail("成人は初開局日をYYYY-MM-DDで、係数対象外の場合は「対象外」と記入してください。");
    // "YYYY-MM-DD" texts compare as the dates they name.
    if (first > dates.held_until) fail("初開局日が開催後です。");
    if (first >= dates.factor_25_from) return Decimal::from_string("2.5");
    if (first >= dates.factor_15_from) return Decimal::from_string("1.5");
    if (first >= dates.factor_12_from) return Decimal::from_string("1.2");
    return Decimal(1);
}

namespace {

// The whole number at or above a value.
Decimal rounded_up(const Decimal& d) {
    const Decimal whole = d.truncated();
    return (d <=> whole) > 0 ? whole + Decimal(1) : whole;
}

void kyoto_finish(EventCategory& category, Score& result, std::vector<std::string>& problems) {
    Decimal factor;
    try {
        factor = kyoto_factor(category, category.context);
    } catch (const std::invalid_argument& e) {
        problems.emplace_back(e.what());
        return;
    }
    result.multi2 = factor;
    if (result.total) result.total = rounded_up(result.points * result.multi1 * factor);
    category.timing_summary.push_back("京都ニューカマー係数 " + factor.to_string() + "：最終結果だけ切上げ");
}

// ---- saitama -------------------------------------------------------------------------------------

struct SaitamaCodes {
    std::unordered_set<std::string> inside;
    bool given = false;
};

void saitama_row(EventCategory& category, WorkingRow& row) {
    const SaitamaCodes& codes = profile_support::run_data<SaitamaCodes>(category, "saitama_codes", [&] {
        SaitamaCodes out;
        const Document* list = member(member(category.event, "regional"), "local_a");
        out.given = list != nullptr && list->is_array();
        for (const Document& c : out.given ? *list : Document::array()) {
            if (c.is_string()) out.inside.insert(trimmed_upper(detail::str(c)));
        }
        return out;
    });
    if (!codes.given) fail("埼玉の県内番号一覧 local_a がありません。");
    const RowValues values(category, row);
    std::string other = trimmed_upper(values.text(Key::remote_mode));
    if (other == "USB" || other == "LSB") other = "SSB";
    if (other == "A2A" || other == "F2A") other = "CW";
    if (other != "CW" && other != "SSB" && other != "FM" && other != "AM")
        fail("埼玉は相手の通信方式を交信情報で確認してください。クロスモードは電話として採点します。");
    const bool both_cw = profile_support::family_of(row) == "cw" && other == "CW";
    row.mode_family = both_cw ? "cw" : "phone";
    const bool inside = codes.inside.count(trimmed_upper(row.exchange.value_or(""))) > 0;
    row.computed_points = Decimal((both_cw ? 2 : 1) + (inside ? 1 : 0));
}

bool has_set(const Document& rule, std::string_view id) {
    const Document* sets = member(member(&rule, "scoring"), "multipliers");
    if (sets == nullptr || !sets->is_array()) return false;
    return std::any_of(sets->begin(), sets->end(),
                       [&](const Document& s) { return text_of(member(&s, "id")) == id; });
}

bool has_list(const Document& event, std::string_view key) {
    const Document* list = member(member(&event, "regional"), key);
    return list != nullptr && list->is_array() && !list->empty();
}

}  // namespace

void validate(const Document& rule) {
    const Document* event = member(&rule, "event");
    if (event == nullptr) return;
    const std::string_view profile = profile_support::profile_of(*event);
    if (profile == "nara" && (!has_set(rule, "tail") || !has_set(rule, "year")))
        fail("奈良の採点にはマルチ集合 tail と year の両方が必要です。");
    if (profile == "kyoto" && (!has_list(*event, "local_a") || !has_list(*event, "local_b")))
        fail("京都の地域符号一覧 local_a と local_b が必要です。");
    if (profile == "saitama" && !has_list(*event, "local_a")) fail("埼玉の県内番号一覧 local_a が必要です。");
}

void prepare_row(const Document& event, EventCategory& category, WorkingRow& row, const Document& context) {
    const std::string_view profile = profile_support::profile_of(event);
    if (!ours(profile)) return;
    if (profile == "nara") {
        nara_row(category, row, context);
    } else if (profile == "kyoto") {
        exchanged_reports(row, RowValues(category, row));
        prepare_kyoto(event, category, row, context);
    } else {
        saitama_row(category, row);
    }
}

void finish(EventCategory& category, const std::vector<WorkingRow>&, Score& result,
            std::vector<std::string>& problems) {
    const std::string_view profile = profile_support::profile_of(*category.event);
    if (profile == "nara") nara_finish(result);
    if (profile == "kyoto") kyoto_finish(category, result, problems);
}

Document submission_info(const Document& rule, const Document* context, const Document& info,
                         const Entries& entries) {
    const Document* event = member(&rule, "event");
    if (event == nullptr || profile_support::profile_of(*event) != "nara") return info;
    static const Document NONE = Document::object();
    const Document& ctx = context != nullptr ? *context : NONE;
    if (text_of(member(&ctx, "submission_mode")) == "checklog") return info;
    const std::string kind = trimmed_upper(declared(ctx, "operator_kind"));
    if (kind != "SO" && kind != "MO") fail("奈良の実運用者区分をSO又はMOと記入してください。");
    if ((kind == "MO") != flag_true(member(&info, "multiop")))
        fail("奈良の実運用者区分と提出者設定が一致しません。");
    if (kind == "SO") return info;
    const std::string list = text::to_upper(text_of(member(&info, "multioplist")));
    if (text::is_blank(list)) fail("MOは運用者のコール（無い人は氏名）と資格が必要です。");
    // An operator is in the list as a whole item: neither preceded nor followed by a letter, a digit or
    // "/" (so JF9XQA is not found inside JF9XQA/1).
    const auto joins = [](char32_t cp) { return cp == U'/' || text::is_alnum(cp); };
    const auto listed = [&](const std::string& name) {
        for (std::size_t at = list.find(name); at != std::string::npos; at = list.find(name, at + 1)) {
            std::size_t before = at, after = at + name.size();
            const bool open = at == 0 || !joins(text::prev_code_point(list, before));
            const bool closed = after == list.size() || !joins(text::next_code_point(list, after));
            if (open && closed) return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ValueView v = entries.get(i, Key::operator_name);
        const std::string name =
            text::to_upper(text::trim(v.kind == ValueView::Kind::text ? v.text : std::string_view()));
        if (name.empty() || !listed(name)) fail("各行の担当者がMO一覧に含まれていません。");
    }
    return info;
}

}  // namespace kavlo::contest::nara_kyoto_saitama_profiles
