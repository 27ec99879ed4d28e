#include "contest/profiles/category_options.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "contest/profiles/profile_checks.h"
#include "contest/profiles/regional.h"
#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/tagged_region.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"

namespace kavlo::contest::category_options {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::flag_true;
using detail::integer_in;
using detail::member;
using detail::str;
using detail::text_of;
using profiles::declaration;

std::unordered_set<std::string> category_band_set(const Document& category) {
    std::unordered_set<std::string> out;
    if (const Document* bands = member(&category, "bands"); bands != nullptr && bands->is_array()) {
        for (const Document& b : *bands) {
            if (b.is_string()) out.insert(str(b));
        }
    }
    return out;
}

bool has(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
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
    const std::int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
    return date_text(std::chrono::sys_days(std::chrono::days(days)));
}

// The parts "category=bands" of a band-set declaration; `complete` is false when a part has no "=".
struct BandSets {
    std::map<std::string, std::vector<std::string>, std::less<>> by_category;
    bool complete = true;
};
BandSets band_sets(std::string_view declared) {
    BandSets out;
    std::size_t start = 0;
    while (start <= declared.size()) {
        const std::size_t end = std::min(declared.find(';', start), declared.size());
        const std::string_view part = text::trim(declared.substr(start, end - start));
        if (!part.empty()) {
            const std::size_t eq = part.find('=');
            if (eq == std::string_view::npos) {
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

}  // namespace

const Document& category_regional(const Document& category) {
    static const Document EMPTY = Document::object();
    const Document* r = member(&category, "regional");
    return r != nullptr && r->is_object() ? *r : EMPTY;
}

std::vector<std::string> category_bands(const Document& category) {
    std::vector<std::string> out;
    if (const Document* bands = member(&category, "bands"); bands != nullptr && bands->is_array()) {
        for (const Document& b : *bands) {
            if (b.is_string()) out.push_back(str(b));
        }
    }
    return out;
}

std::optional<std::chrono::sys_days> day_value(std::string_view value) {
    try {
        return std::chrono::sys_days(tagged_region::date(value));
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> declared_age(const Document& context) {
    const Document* v = member(&context, "age");
    if (v == nullptr || !v->is_number_integer()) return std::nullopt;
    return v->get<std::int64_t>();
}

ValidRows valid_rows(const WorkingRows& rows, const Score& result) {
    ValidRows out;
    // Rows of one band mostly share its text: only a text not seen just before is looked up.
    const std::string* last_band = nullptr;
    for (std::size_t i = 0; i < rows.size() && i < result.rows.size(); ++i) {
        if (!result.rows[i].eligible.value_or(false)) continue;
        out.rows.push_back(i);
        if (!rows[i].band) {
            out.bands.emplace();
            continue;
        }
        if (last_band != nullptr && (&*rows[i].band == last_band || *rows[i].band == *last_band)) continue;
        last_band = &*rows[i].band;
        if (out.bands.find(*last_band) == out.bands.end()) out.bands.emplace(*last_band);
    }
    return out;
}

namespace {

// The structural checks of the event's regional lists and of the category options; a value failure
// with the first failing check's message.
void validate(const Document& event) {
    static const Document EMPTY = Document::object();
    const Document* given = member(&event, "regional");
    const Document& regional = given != nullptr && given->is_object() ? *given : EMPTY;
    // The region and prefix lists: distinct non-blank texts, at most 10000.
    for (std::string_view key : {"local_a", "local_b", "postal_codes", "checklog_prefixes"}) {
        if (const Document* list = member(&regional, key)) lists(*list, key, 10000);
    }
    // The missing-number markers are "?" or "--".
    if (const Document* markers = member(&regional, "missing_exchange")) {
        bool ok = markers->is_array();
        for (const Document& m : ok ? *markers : Document::array()) ok = ok && (m == "?" || m == "--");
        if (!ok) fail("未取得番号の表記が不正です。");
    }
    // Check-log prefixes: one to eight capital letters and digits.
    if (const Document* prefixes = member(&regional, "checklog_prefixes")) {
        for (const Document& p : *prefixes) {
            const std::string& s = str(p);
            if (s.empty() || s.size() > 8 || !std::all_of(s.begin(), s.end(), [](char c) {
                    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                }))
                fail("チェックログの接頭辞が不正です。");
        }
    }
    // The category options: yes/no flags, the entry group, band minima over the category's own bands.
    const Document* categories = member(&event, "categories");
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
            const std::unordered_set<std::string> bands = category_band_set(c);
            for (const Document& group : *minima) {
                keys(group, {"bands", "min"}, "帯域群最低数");
                lists(group["bands"], "帯域群");
                bool ok = std::all_of(group["bands"].begin(), group["bands"].end(),
                                      [&](const Document& b) { return bands.count(str(b)) > 0; });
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

// The OM and Akita junior ages, read against the year table: problems, and in `notices` (may be null)
// the warnings of values carried over from an earlier year or never supplied.
void age_checks(const Document& rule, const Document& category, const Document& context,
                std::vector<std::string>& problems, std::vector<std::string>* notices) {
    const std::string id = text_of(member(&category, "id"));
    const Document& cr = category_regional(category);
    const std::int64_t year = profile_checks::rule_year(rule);
    // The OM categories (YO, 4O, GO): 70 or older on the year's date, as the declared age says.
    if (const std::string om = declaration(context, "om_birthdate");
        !om.empty() && (id == "YO" || id == "4O" || id == "GO")) {
        try {
            const int age =
                tagged_region::age_at(om, profile_checks::year_value("om.age_date", year, notices));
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
            if (age > 18 || declared_age(context) != std::optional<std::int64_t>(age))
                problems.push_back("秋田ジュニアの生年月日と開始時年齢が一致しません。");
        } catch (const std::invalid_argument& e) {
            problems.emplace_back(e.what());
        }
    }
}

std::vector<std::string> check_context(const Document& rule, const Document& event, const Document& category,
                                       const Document& context, std::vector<std::string>* notices) {
    std::vector<std::string> problems;
    const Document& cr = category_regional(category);
    age_checks(rule, category, context, problems, notices);
    // Three selected bands: three distinct bands of the category.
    if (flag_true(member(&cr, "selected_bands"))) {
        const std::vector<std::string> chosen = regional::bands_value(declaration(context, "scoring_bands"));
        const std::vector<std::string> bands = category_bands(category);
        const std::unordered_set<std::string> distinct(chosen.begin(), chosen.end());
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
        std::vector<const Document*> chosen;
        const Document* categories = member(&event, "categories");
        for (const Document& t : *ticked) {
            if (!t.is_string() || categories == nullptr || !categories->is_array()) continue;
            for (const Document& c : *categories) {
                if (text_of(member(&c, "id")) == str(t)) chosen.push_back(&c);
            }
        }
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
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            for (std::size_t j = i + 1; j < chosen.size(); ++j) {
                const Document& a = *chosen[i];
                const Document& b = *chosen[j];
                const std::optional<std::string> ga = group(a), gb = group(b);
                if (kind == "singles_up") {
                    const bool ok =
                        ga && gb && ((*ga == "single" && *gb == "up") || (*ga == "up" && *gb == "single"));
                    if (!ok) problems.push_back("併願は通常単帯1種目と1200MHz以上1種目だけです。");
                } else if (kind == "modes_disjoint") {
                    const std::vector<std::string> ma = modes(a), mb = modes(b);
                    const bool shared_mode = has(ma, "*") || has(mb, "*") || overlap(ma, mb);
                    if (ga == std::optional<std::string>("exclusive") ||
                        gb == std::optional<std::string>("exclusive") ||
                        (overlap(category_bands(a), category_bands(b)) && shared_mode))
                        problems.push_back("同じ交信を重ねる提出、又はOM/MOと他種目の併願はできません。");
                } else {
                    if (ga == gb) problems.push_back("同一種目名称の電信電話・電話の併願はできません。");
                    const std::vector<std::string> ba = category_bands(a), bb = category_bands(b);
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

// What the row hook reads once per run.
struct RowState {
    std::unordered_set<std::string> checklog_prefixes;
    std::size_t longest_prefix = 0;
    bool selected_bands = false;
    std::unordered_set<std::string> scoring_bands;
    bool idle = false;  // no prefixes, no selected bands: nothing to do per row
};

const RowState& row_state(const Document& event, EventCategory& category, const Document& context) {
    std::shared_ptr<void>& slot = category.module_state[profiles::OPTIONS_STATE];
    if (!slot) {
        auto state = std::make_shared<RowState>();
        for (std::string& p : profiles::regional_texts(event, "checklog_prefixes")) {
            state->longest_prefix = std::max(state->longest_prefix, p.size());
            state->checklog_prefixes.insert(std::move(p));
        }
        state->selected_bands = flag_true(member(&category_regional(category.category), "selected_bands"));
        if (state->selected_bands) {
            for (std::string& b : regional::bands_value(declaration(context, "scoring_bands")))
                state->scoring_bands.insert(std::move(b));
        }
        state->idle = state->checklog_prefixes.empty() && !state->selected_bands;
        slot = state;
    }
    return *std::static_pointer_cast<const RowState>(slot);
}

void prepare_row(const Document& event, EventCategory& category, WorkingRow& row, const Document& context) {
    const RowState& state = row_state(event, category, context);
    if (state.idle) return;
    // A call of the check-log prefixes submits the whole log as a check log.
    if (!state.checklog_prefixes.empty()) {
        const std::string own =
            text::to_upper(profiles::row_text_or_empty(profiles::entries_of(category), row, "own"));
        for (std::size_t n = 1; n <= std::min(own.size(), state.longest_prefix); ++n) {
            if (state.checklog_prefixes.count(own.substr(0, n)))
                fail("この自局コールは全体チェックログで提出してください。");
        }
    }
    // Three selected bands: the other bands are kept but not scored.
    if (state.selected_bands && !state.scoring_bands.count(row.band.value_or("")))
        row.excluded_reason = "選択した3バンドの採点対象外";
}

void finish(const Document& event, EventCategory& category, const WorkingRows& rows, Score& result,
            const Document& context, std::vector<std::string>& problems) {
    const Document& cat = category.category;
    const Document& cr = category_regional(cat);
    const std::string id = text_of(member(&cat, "id"));
    // The valid rows and their bands, gathered on first need (most entries need neither).
    std::optional<ValidRows> valid;
    const auto gather = [&]() -> const ValidRows& {
        if (!valid) valid = valid_rows(rows, result);
        return *valid;
    };
    // Band minima: so many bands of each group with valid contacts.
    if (const Document* minima = member(&cr, "band_minima"); minima != nullptr && minima->is_array()) {
        const auto& bands = gather().bands;
        for (const Document& group : *minima) {
            std::string joined;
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
            return r.timing_scope && r.contest_time && contest_date(*r.contest_time) != half;
        });
        if (other_day)
            problems.push_back(
                "ハーフは運用自体を片側に限定します。チェック行を含め両日運用したログは不可です。");
    }
    // Three selected bands: a valid contact on each of them.
    if (flag_true(member(&cr, "selected_bands"))) {
        const auto& bands = gather().bands;
        const std::vector<std::string> chosen = regional::bands_value(declaration(context, "scoring_bands"));
        if (bands != std::set<std::string, std::less<>>(chosen.begin(), chosen.end()))
            problems.push_back("選択した3バンドそれぞれに有効交信が必要です。");
    }
    // Operator assignments: an operator on every contact, the counts as declared.
    if (flag_true(member(&cr, "operator_assignments"))) {
        const Entries& entries = profiles::entries_of(category);
        std::map<std::string, std::int64_t> counted;
        bool operated = false, missing = false;
        for (const WorkingRow& r : rows) {
            if (!r.timing_scope) continue;
            operated = true;
            const std::string name(text::trim(entry_as_text(entries, r.entry, Key::operator_name)));
            missing = missing || name.empty();
            ++counted[name];
        }
        missing = missing || !operated;
        if (missing) {
            problems.push_back("開催中の全交信について実運用者を交信情報画面で指定してください。");
        } else if (member(&cat, "participation") != nullptr) {
            std::map<std::string, std::int64_t> declared;
            bool readable = true;
            const Document* ops = member(&context, "qso_operators");
            for (const Document& op : ops != nullptr && ops->is_array() ? *ops : Document::array()) {
                const Document* name = member(&op, "name");
                const Document* qsos = member(&op, "qsos");
                if (name == nullptr || !name->is_string() || qsos == nullptr || !qsos->is_number_integer()) {
                    readable = false;
                    continue;
                }
                declared[std::string(text::trim(str(*name)))] += qsos->get<std::int64_t>();
            }
            if (!readable || declared != counted)
                problems.push_back("QSOごとの担当者と、担当交信数の申告が一致しません。");
        }
    }
    // akita entries submitted together: no single-band multi with its own single-band category; the
    // bands submitted as declared for the pair.
    const Document* ticked = member(&context, "entry_categories");
    if (text_of(member(member(member(&event, "regional"), "entry_set"), "kind")) == "akita" &&
        ticked != nullptr && ticked->is_array() && ticked->size() > 1) {
        const auto& bands = gather().bands;
        category.timing_summary.push_back(
            "秋田の併願は2種目まで。規約の禁止3条件を確認してください。未明示の判定根拠入力は必須にしません"
            "。");
        const std::vector<std::string> own_bands = category_bands(cat);
        const Document* categories = member(&event, "categories");
        for (const Document& t : *ticked) {
            if (!t.is_string() || str(t) == id || categories == nullptr || !categories->is_array()) continue;
            for (const Document& other : *categories) {
                if (text_of(member(&other, "id")) != str(t)) continue;
                if (own_bands.size() > 1 && bands.size() == 1 &&
                    category_bands(other) == std::vector<std::string>{*bands.begin()})
                    problems.push_back("1バンドのみのマルチと、そのシングル種目の併願はできません。");
            }
        }
        if (const std::string declared = declaration(context, "entry_band_sets"); !declared.empty()) {
            const BandSets sets = band_sets(declared);
            if (const auto part = sets.by_category.find(id);
                part != sets.by_category.end() &&
                std::set<std::string, std::less<>>(part->second.begin(), part->second.end()) != bands)
                problems.push_back("現在の提出実バンド集合と併願用の申告集合が一致しません。");
        }
    }
}

Document submission_info(const Document& rule, const Document& context, const Document& info,
                         const Entries& entries) {
    const Document* event = member(&rule, "event");
    // A whole check log adds nothing (a profile scoring it as its entry calls the hooks again).
    if (event == nullptr || text_of(member(&context, "submission_mode")) == "checklog") return info;
    static const Document NONE = Document::object();
    const Document* found = detail::chosen_category(event, &context);
    const Document& cr = category_regional(found != nullptr ? *found : NONE);
    std::vector<std::string> items;
    // The declarations the rule labels, as "label: value".
    const Document* labels = member(member(event, "regional"), "declarations");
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
            std::string op(text::trim(entry_as_text(entries, i, Key::operator_name)));
            if (op.empty()) op = "未割当";
            line += (line.empty() ? "" : "; ") + entry_as_text(entries, i, Key::date) + " " +
                    entry_as_text(entries, i, Key::time) + " " + entry_as_text(entries, i, Key::band) + " " +
                    entry_as_text(entries, i, Key::call) + "=" + op;
        }
        items.push_back("交信担当: " + line);
    }
    // Three selected bands: the check bands kept but not scored.
    if (flag_true(member(&cr, "selected_bands"))) {
        if (std::optional<std::string> line = check_bands_line(rule, entries, context))
            items.push_back(*line);
    }
    // The birth date when the category outputs it.
    if (flag_true(member(&cr, "birthdate_output")))
        items.push_back("生年月日: " + text_of(member(&context, "birthdate")));
    return with_comments(info, items);
}

}  // namespace

std::optional<std::string> check_bands_line(const Document& rule, const Entries& entries,
                                            const Document& context) {
    const Prepared prepared = prepare(rule, entries, &context);
    std::set<std::string> checked;
    for (const WorkingRow& r : prepared.rows) {
        if (r.excluded_reason == std::optional<std::string>("参加部門のバンド・モード対象外") ||
            r.excluded_reason == std::optional<std::string>("選択した3バンドの採点対象外"))
            checked.insert(r.band.value_or(""));
    }
    if (checked.empty()) return std::nullopt;
    return "採点対象外のチェックバンド: " + detail::joined({checked.begin(), checked.end()}, ", ") +
           " MHz（交信行は保持・0点）";
}

Document with_comments(const Document& info, const std::vector<std::string>& items) {
    if (items.empty()) return info;
    Document out = info;
    std::string comments = text_of(member(&info, "comments"));
    for (const std::string& item : items) comments += (comments.empty() ? "" : " ") + item;
    out["comments"] = comments;
    return out;
}

const profiles::ProfileHooks HOOKS = {
    .name = "category_options",
    .validate = validate,
    .check_context = check_context,
    .prepare_row = prepare_row,
    .finish = finish,
    .submission_info = submission_info,
};

}  // namespace kavlo::contest::category_options
