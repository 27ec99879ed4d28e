/*
 * Builds the Japanese texts that describe a category's entry conditions, reading its
 * "qualification" and "participation" objects. The notes depend on the category alone, while
 * participation_summary also parses the operator lines and totals their contacts. These functions
 * only produce text and decide no eligibility.
 */
#include "contest/wizard/condition_panes.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "contest/conditions/participation.h"
#include "contest/rules/document_access.h"

namespace kavlo::contest::condition_panes {

namespace {

using detail::member;

// A rule value as the rule writes it (text as is, numbers in their JSON form).
std::string pane_value_text(const Document* value) {
    if (value == nullptr) return {};
    return value->is_string() ? value->get<std::string>() : value->dump();
}

// A section that is not an object counts as absent. Callers hand the result on to member, null
// included.
const Document* pane_section(const Document* category, std::string_view key) {
    const Document* section = member(category, key);
    return section != nullptr && section->is_object() ? section : nullptr;
}

}  // namespace

std::string license_label(const Document* category) {
    const Document* label = member(pane_section(category, "qualification"), "license_label");
    return label != nullptr && label->is_string() ? label->get<std::string>() : "初回局免許年月日";
}

std::string qualification_note(const Document* category) {
    const Document* q = pane_section(category, "qualification");
    std::string note;
    // The break goes before each line but the first, so the note never ends with one.
    const auto line = [&note](const std::string& text) {
        if (!note.empty()) note += '\n';
        note += text;
    };
    // The conditions are independent and add up, one line each in this fixed order. An empty note
    // at the end means none of them was present.
    if (const Document* young = member(q, "yl_or_younger_than"))
        line("YL、又は" + pane_value_text(member(q, "reference_date")) + "時点で" + pane_value_text(young) +
             "歳未満。資格は意見欄へ記載します。");
    if (const Document* age = member(q, "min_age")) line("実運用者が" + pane_value_text(age) + "歳以上。");
    if (const Document* age = member(q, "max_age")) line("実運用者が" + pane_value_text(age) + "歳以下。");
    if (const Document* since = member(q, "license_since"))
        line(license_label(category) + ": " + pane_value_text(since) + "～" +
             pane_value_text(member(q, "license_until")) + "（両端を含む）。");
    if (const Document* age = member(q, "operators_max_age"))
        line("全運用者が" + pane_value_text(age) + "歳以下。1行に1名ずつ入力してください。");
    return note.empty() ? "この部門には年齢・開局日の追加条件はありません。" : note;
}

std::string participation_note(const Document* category) {
    const Document* rule = pane_section(category, "participation");
    if (rule == nullptr) return "この部門に担当交信割合の条件はありません。";
    const std::string max_age = pane_value_text(member(rule, "max_age"));
    const std::string percent = pane_value_text(member(rule, "min_percent"));
    // With manual_claim the entrant's own figures stand, so this wording asks for declared counts
    // instead of ones taken from the log.
    if (detail::flag_true(member(rule, "manual_claim")))
        return max_age + "歳以下が" + percent +
               "％以上という規約です。担当数は申告値を入力してください。集計方法と参加資格は本人判断で、原ロ"
               "グ件数"
               "との一致を強制しません。";
    return max_age + "歳以下の担当交信が全体の" + percent +
           "％以上必要です。人数比ではありません。\n開催中の全交信（重複・無得点を含む）の担当数を記録から入"
           "力します"
           "。続柄はPMMKだけ子／父／母／祖父／祖母を指定。";
}

std::string participation_summary(const Document* category, std::string_view lines) {
    const Document* rule = pane_section(category, "participation");
    if (rule == nullptr) return {};
    Document operators;
    try {
        operators = participation::parse(lines);
    } catch (const std::invalid_argument& failure) {
        // The parser's message takes the place of the summary, so the caller gets a text to show
        // for malformed lines too.
        return failure.what();
    }
    const Document* limit = member(rule, "max_age");
    // Without an integer limit the bound is -1, so no operator aged 0 or more counts as young.
    const std::int64_t max_age =
        limit != nullptr && limit->is_number_integer() ? limit->get<std::int64_t>() : -1;
    std::int64_t total = 0;
    std::int64_t young = 0;
    for (const Document& op : operators) {
        const std::int64_t qsos = op.at("qsos").get<std::int64_t>();
        total += qsos;
        if (op.at("age").get<std::int64_t>() <= max_age) young += qsos;
    }
    std::string out =
        "担当数合計: " + std::to_string(total) + "件／若年者担当: " + std::to_string(young) + "件";
    // With no contacts the share is left out, which also avoids dividing by zero. For example, 15
    // of 40 gives 37.5.
    if (total > 0) {
        char share[32];
        // Rounded to one decimal for display only; the share is not compared with min_percent
        // here.
        std::snprintf(share, sizeof share, "%.1f",
                      static_cast<double>(young) * 100.0 / static_cast<double>(total));
        out += std::string("（") + share + "％）";
    }
    out += detail::flag_true(member(rule, "manual_claim"))
               ? "\n参考計算。申告値で提出し、参加資格は本人判断です。"
               : "\nログ件数との一致は採点時に確認します。";
    return out;
}

}  // namespace kavlo::contest::condition_panes
