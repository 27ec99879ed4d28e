/*
 * Composes the texts and the sectioned summary of a contest rule. Nearly every text follows the
 * same path: a reviewed wording from the event's `rule_view` wins, and only when it is blank is
 * one derived from structured fields, the instructions or the overview rows.
 * `contest_sections_body` assembles the sections, looking rows up by label through
 * `OverviewLookup` and calling the public single-topic functions for the rest. Nothing is kept
 * between calls, and the rule is only read.
 */
#include "contest/wizard/rule_summary.h"

#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "contest/rules/document_access.h"
#include "contest/wizard/contest_overview.h"
#include "store/kit/json_text.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"

namespace kavlo::contest {
// File-local helpers, named apart from the other contest files that share a unity build.
namespace rule_summary_impl {

namespace text = store::kit::text;
using detail::joined;
using detail::member;
using detail::text_of;

constexpr std::string_view NONE_REGISTERED = "登録なし（公式規約を確認）";
// The "／" in it also works as a boundary: the pattern in `contest_counterparts_body` excludes that
// character, so a match cannot run from one joined sentence into the next.
constexpr std::string_view PICK_SEPARATOR = " ／ ";

const Document* event_of(const Document& rule) { return member(&rule, "event"); }

// A reviewed display text of the event's rule_view, trimmed; empty when absent or blank.
std::string reviewed(const Document& rule, std::string_view key) {
    return std::string(text::trim(text_of(member(member(event_of(rule), "rule_view"), key))));
}

// The texts of a list member, blank ones left out.
std::vector<std::string> texts_of(const Document* list) {
    // Anything that is not a list gives an empty result. Numbers are kept in their JSON form;
    // booleans, nulls and nested values are dropped.
    std::vector<std::string> out;
    if (list == nullptr || !list->is_array()) return out;
    for (const Document& value : *list) {
        std::string piece;
        if (value.is_string()) {
            piece = std::string(text::trim(detail::str(value)));
        } else if (value.is_number()) {
            piece = store::kit::json_text::dump(value);
        }
        if (!piece.empty()) out.push_back(std::move(piece));
    }
    return out;
}

// A scalar as text: a text as it is, a number in its JSON form, anything else empty.
std::string scalar_text(const Document* value) {
    if (value == nullptr) return {};
    if (value->is_string()) return detail::str(*value);
    if (value->is_number()) return store::kit::json_text::dump(*value);
    return {};
}

// The sentences of a rule: required flags, then the submission instructions, split at every run of
// "。" and line breaks, trimmed, blank and repeated pieces dropped, in first-seen order.
std::vector<std::string> sentences(const Document& rule) {
    // The flags go in ahead of the instructions, and `picked` stops at three sentences, so flags
    // win when there are many matches.
    std::vector<std::string> sources = texts_of(member(event_of(rule), "required_flags"));
    sources.push_back(text_of(member(member(event_of(rule), "submission"), "instructions")));
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    // Pieces are compared after trimming, so the same sentence with different surrounding blanks
    // counts as a repeat. Empty pieces, as between "\r" and "\n", vanish here.
    const auto take = [&](std::string_view piece) {
        piece = text::trim(piece);
        if (piece.empty()) return;
        if (seen.insert(std::string(piece)).second) out.emplace_back(piece);
    };
    constexpr std::string_view FULL_STOP = "。";
    for (const std::string& source : sources) {
        std::size_t start = 0;
        std::size_t i = 0;
        while (i < source.size()) {
            if (source[i] == '\n' || source[i] == '\r') {
                take(std::string_view(source).substr(start, i - start));
                start = ++i;
            } else if (std::string_view(source).substr(i).starts_with(FULL_STOP)) {
                take(std::string_view(source).substr(start, i - start));
                // Skips all bytes of the multi-byte full stop; advancing by one would leave its
                // remaining bytes at the start of the next sentence.
                i += FULL_STOP.size();
                start = i;
            } else {
                ++i;
            }
        }
        // The text after the last separator is a sentence too; when the source ends in a separator
        // this piece is empty and is dropped.
        take(std::string_view(source).substr(start));
    }
    return out;
}

// The first three sentences that hold any of the words, joined; empty when none.
std::string picked(const std::vector<std::string>& all, std::initializer_list<std::string_view> words) {
    // The sentences keep their original order, whatever the order of `words`, and one that holds
    // several of the words is taken once.
    std::vector<std::string> chosen;
    for (const std::string& sentence : all) {
        if (chosen.size() == 3) break;
        if (std::any_of(words.begin(), words.end(),
                        [&](std::string_view word) { return sentence.find(word) != std::string::npos; }))
            chosen.push_back(sentence);
    }
    return joined(chosen, PICK_SEPARATOR);
}

// The overview rows of a rule by label.
class OverviewLookup {
  public:
    explicit OverviewLookup(const Document& rule) {
        // The key is copied from `row.label` before the row is moved, because a pair builds its
        // first member first. The list returned by `overview_rows` lives until the loop ends, so
        // moving out of it costs nothing.
        for (OverviewRow& row : overview_rows(&rule)) rows_.emplace(row.label, std::move(row));
    }
    const OverviewRow* find(std::string_view label) const {
        const auto it = rows_.find(std::string(label));
        return it == rows_.end() ? nullptr : &it->second;
    }
    // The row's text; "登録なし" when the overview has no such row.
    std::string text(std::string_view label) const {
        const OverviewRow* row = find(label);
        return row != nullptr ? row->text : std::string("登録なし");
    }

  private:
    std::map<std::string, OverviewRow, std::less<>> rows_;
};

// Everything counts as a contest rule except the one whose identifier is the text "qso_party"; a
// rule with a missing or non-text identifier counts as well.
bool is_contest_rule_body(const Document& rule) {
    const Document* id = member(&rule, "id");
    return !(id != nullptr && id->is_string() && detail::str(*id) == "qso_party");
}

std::string contest_call_method_body(const Document& rule) {
    std::string view = reviewed(rule, "call_method");
    return view.empty() ? std::string(NOT_REGISTERED_TEXT) : view;
}

std::string contest_restrictions_body(const Document& rule) {
    std::string view = reviewed(rule, "restrictions");
    return view.empty() ? std::string(NOT_REGISTERED_TEXT) : view;
}

// The sources are tried from most to least specific: reviewed text, duplicate checking switched
// off, no key fields, the common call-and-band key, and finally a list of whatever fields form the
// key.
std::string contest_repeat_body(const Document& rule) {
    if (std::string view = reviewed(rule, "repeat"); !view.empty()) return view;
    const Document* enabled = member(member(&rule, "duplicate"), "enabled");
    // Only an explicit false counts as switched off; a missing or non-boolean member falls through
    // to the key fields.
    if (enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>())
        return "Kavlo規約データでは重複判定を行いません。公式規約を確認してください。";
    const std::vector<std::string> fields = texts_of(member(event_of(rule), "duplicate_fields"));
    if (fields.empty()) return std::string(NONE_REGISTERED);
    const std::unordered_set<std::string> set(fields.begin(), fields.end());
    // Comparing as sets ignores order and repeats, so ["band", "call"] gets the same sentence as
    // ["call", "band"]. One more field, such as "mode_family", leads to the generic wording below.
    if (set == std::unordered_set<std::string>{"call", "band"})
        return "同一相手局・同一バンドは重複扱い。バンドが変われば別交信として判定します。";
    static const std::map<std::string, std::string, std::less<>> NAMES = {{"call", "相手局"},
                                                                          {"band", "バンド"},
                                                                          {"mode_family", "モード種別"},
                                                                          {"mode_group", "モードグループ"},
                                                                          {"my_grid", "自局GL"},
                                                                          {"his_grid", "相手GL"},
                                                                          {"own", "自局"}};
    std::vector<std::string> keys;
    for (const std::string& field : fields) {
        const auto it = NAMES.find(field);
        // A field without a Japanese name is shown by its raw name rather than left out, so the
        // key is still listed in full: call, band and "x" give "相手局＋バンド＋x".
        keys.push_back(it == NAMES.end() ? field : it->second);
    }
    return "Kavlo重複判定キー：" + joined(keys, "＋") + "。同じキーの交信は重複扱いです。";
}

// Works down from certain to vague: the reviewed text, a contact table when the sentences limit
// outside stations to inside ones, up to three relevant sentences, a hint drawn from category
// names, and last the fixed notice.
std::string contest_counterparts_body(const Document& rule) {
    if (std::string view = reviewed(rule, "counterparts"); !view.empty()) return view;
    const std::vector<std::string> all = sentences(rule);
    const std::string whole = joined(all, PICK_SEPARATOR);
    static const store::kit::Regex OUTSIDE_ONLY("県外局の(?:得点)?相手は[^。／]+県内(?:のみ|局のみ)");
    // The pattern must match within one sentence, while the second test accepts the two phrases
    // anywhere in the joined text, even in different sentences.
    if (OUTSIDE_ONLY.contains(whole) ||
        (whole.find("県外局") != std::string::npos && whole.find("県内のみ") != std::string::npos)) {
        return "県内局 → 県内局：○\n県内局 → 県外局：○\n県外局 → 県内局：○\n県外局 → 県外局：×\n"
               "（県外局の得点相手は県内局のみ）";
    }
    if (std::string chosen =
            picked(all, {"交信相手", "得点相手", "県外局", "管外局", "都外局", "市外局", "国内局", "海外局"});
        !chosen.empty())
        return chosen;
    // Category names show that regions matter but not who may contact whom, so a hit below only
    // refers the reader to the official rules.
    std::vector<std::string> names;
    if (const Document* categories = member(event_of(rule), "categories");
        categories != nullptr && categories->is_array())
        for (const Document& category : *categories) names.push_back(text_of(member(&category, "name")));
    const std::string category_text = joined(names, " / ");
    for (const std::string_view word : {"県内", "県外", "管内", "管外", "都内", "都外"}) {
        if (category_text.find(word) != std::string::npos)
            return "地域別部門の登録あり。交信できる相手の組合せは公式規約を確認してください。";
    }
    return std::string(NONE_REGISTERED);
}

// Points and multipliers are settled independently: a reviewed text for one does not stop the
// other from being derived.
ScoringTexts contest_scoring_body(const Document& rule) {
    ScoringTexts out;
    out.points = reviewed(rule, "points_display");
    if (out.points.empty()) {
        std::vector<std::string> parts;
        // Each point class becomes "class:value点", so {"cw": 2} reads "cw:2点".
        if (const Document* points = member(&rule, "points"); points != nullptr && points->is_object())
            for (const auto& [cls, value] : points->items())
                parts.push_back(cls + ":" + scalar_text(&value) + "点");
        out.points = parts.empty() ? std::string("得点登録なし") : joined(parts, " / ");
    }
    out.multipliers = reviewed(rule, "multipliers_display");
    if (out.multipliers.empty()) {
        std::vector<std::string> names;
        if (const Document* list = member(member(&rule, "scoring"), "multipliers");
            list != nullptr && list->is_array()) {
            for (const Document& entry : *list) {
                std::string name = text_of(member(&entry, "id"));
                // The label falls back from the identifier to the source and then to a fixed word,
                // so every entry of the list yields a name and the multiplier count stays visible.
                if (name.empty()) name = text_of(member(&entry, "source"));
                if (name.empty()) name = "multi";
                if (detail::flag_true(member(&entry, "per_band"))) name += "（バンド別）";
                names.push_back(std::move(name));
            }
        }
        // `multi1` is consulted only when the list gave no names. Only an explicit "off"
        // suppresses the first multiplier; a rule without that member still shows it.
        if (names.empty()) {
            const Document* kind = member(member(&rule, "multi1"), "kind");
            if (!(kind != nullptr && kind->is_string() && detail::str(*kind) == "off"))
                names.push_back("第一マルチ");
        }
        out.multipliers = names.empty() ? std::string("マルチなし／登録なし") : joined(names, " / ");
    }
    return out;
}

// Builds the sections in display order. The overview is computed once at the start and every later
// lookup reads that copy.
Summary contest_sections_body(const Document& rule) {
    const OverviewLookup overview(rule);
    Summary out;

    SummarySection basics{"基本情報", "#2f6fa7", {}};
    for (const std::string_view label :
         {"主催", "開催日時", "対象バンド", "対象モード", "参加できる局", "送信出力", "移動運用"}) {
        const OverviewRow* row = overview.find(label);
        if (row == nullptr) continue;
        std::string value = row->text;
        if (label == "参加できる局") {
            // A reviewed text replaces the region and station types derived in the overview, which
            // otherwise stay.
            if (std::string view = reviewed(rule, "participants"); !view.empty()) value = std::move(view);
        } else if (label == "送信出力") {
            // The derived power text is a guess from the instructions; only a reviewed text is shown.
            value = reviewed(rule, "power");
            if (value.empty()) value = "制限なし";
        } else if (label == "移動運用") {
            value = reviewed(rule, "movement");
            // Without a reviewed text the row is left out altogether, so this section may be one
            // row shorter than the label list.
            if (value.empty()) continue;
        }
        basics.rows.push_back({std::string(label), std::move(value), row->important});
    }
    out.push_back(std::move(basics));

    // The raw reviewed text is used instead of `contest_restrictions`, whose fixed notice for a
    // blank text would otherwise end up in front of a time limit.
    std::string special = reviewed(rule, "restrictions");
    const std::string time_limit = overview.text("10分間ルール・時間制限");
    // This compares with the default text of the overview's timing row. If the two literals
    // drifted apart, a rule without limits would show the "not registered" phrase as a special
    // rule.
    if (time_limit != "登録なし") {
        // The time limit joins the reviewed restrictions on a line of its own, or stands alone
        // when there are none. The fixed notice appears only when both are missing.
        special = special.empty() ? time_limit : special + "\n" + time_limit;
    } else if (special.empty()) {
        special = std::string(NOT_REGISTERED_TEXT);
    }
    std::string exchange = reviewed(rule, "exchange");
    if (exchange.empty()) exchange = overview.text("ナンバー交換");
    // The calls go to the public functions, so this section shows the same texts a caller gets
    // when asking for one topic alone.
    out.push_back({"交信ルール",
                   "#2f7d4a",
                   {{"呼び出し方法", contest_call_method(rule), true},
                    {"交信対象", contest_counterparts(rule), true},
                    {"同一局再交信条件", contest_repeat(rule), true},
                    {"特殊なルール", std::move(special), true},
                    {"ナンバー交換", std::move(exchange), true}}});

    ScoringTexts scoring = contest_scoring(rule);
    out.push_back(
        {"得点・マルチ",
         "#b56a16",
         {{"通常得点", std::move(scoring.points), false},
          {"マルチ定義", std::move(scoring.multipliers), false},
          {"マルチバンド／オールバンド部門", overview.text("マルチバンド／オールバンド部門"), false}}});

    SummarySection submission{"提出", "#7451a3", {}};
    std::string deadline = reviewed(rule, "submission_deadline");
    // The overview supplies either a date found in the instructions or its own "not registered"
    // wording, so the deadline row is present in every case.
    if (deadline.empty()) deadline = overview.text("提出締切");
    submission.rows.push_back({"提出締切", std::move(deadline), true});
    // Notes are an optional row; the formats, required fields and URL below always get one, with a
    // fixed phrase when empty.
    if (std::string notes = reviewed(rule, "submission_notes"); !notes.empty())
        submission.rows.push_back({"提出時の注意", std::move(notes), true});
    const Document* submit = member(event_of(rule), "submission");
    const std::vector<std::string> formats = texts_of(member(submit, "formats"));
    submission.rows.push_back(
        {"提出形式", formats.empty() ? "提出形式の登録なし" : joined(formats, " / "), false});
    const std::vector<std::string> required = texts_of(member(submit, "required_fields"));
    submission.rows.push_back(
        {"提出時の追加必須項目", required.empty() ? "追加必須欄の登録なし" : joined(required, " / "), false});
    std::string url(text::trim(text_of(member(&rule, "url"))));
    submission.rows.push_back({"公式規約URL", url.empty() ? "登録なし" : std::move(url), false});
    out.push_back(std::move(submission));

    // Year and identifier are shown as stored; a missing value leaves the text empty, with no
    // fixed phrase in its place.
    out.push_back({"その他",
                   "#66727a",
                   {{"参照年", scalar_text(member(&rule, "year")), false},
                    {"ルールID", scalar_text(member(&rule, "id")), false}}});
    return out;
}

}  // namespace rule_summary_impl

// The public functions only forward. Their bodies sit in the inner namespace, where the helpers
// and using-declarations are in reach without leaking into the other contest files.
bool is_contest_rule(const Document& rule) { return rule_summary_impl::is_contest_rule_body(rule); }
std::string contest_call_method(const Document& rule) {
    return rule_summary_impl::contest_call_method_body(rule);
}
std::string contest_restrictions(const Document& rule) {
    return rule_summary_impl::contest_restrictions_body(rule);
}
std::string contest_repeat(const Document& rule) { return rule_summary_impl::contest_repeat_body(rule); }
std::string contest_counterparts(const Document& rule) {
    return rule_summary_impl::contest_counterparts_body(rule);
}
ScoringTexts contest_scoring(const Document& rule) { return rule_summary_impl::contest_scoring_body(rule); }
Summary contest_sections(const Document& rule) { return rule_summary_impl::contest_sections_body(rule); }

}  // namespace kavlo::contest
