/*
 * Builds the scoring page's strings and its go-on decision from a Score, a count of pending
 * exchange candidates and log rows, keeping no state between calls. score_result_text puts the
 * output of score_breakdown in front of the points line and, when the score has no total, adds the
 * warnings group by group. advance_refusal weighs the same total, confirmations, pending count and
 * other problems, but returns just the first message that applies. The evidence functions stand
 * apart from both and format one table row or the count line.
 */
#include "contest/wizard/score_page.h"

#include <algorithm>
#include <vector>

#include "store/kit/text.h"
#include "store/logfile/model.h"

namespace kavlo::contest::score_page {

namespace text = store::kit::text;
using store::logfile::QsoField;

namespace {

// Sorts a problem into the confirmations. score_result_text cuts it off before listing the problem
// and advance_refusal tests for it, so the producer of the problems must use exactly this
// spelling, trailing space included.
constexpr std::string_view SCORE_PAGE_CONFIRMATION = "未確認: ";
// Caps the problems written out per group. The count in front still covers the whole group, so 5
// confirmations are announced as 5件 with 3 lines below.
constexpr std::size_t SCORE_PAGE_LISTED = 3;

std::string score_page_count(std::size_t n) { return text::grouped(static_cast<long long>(n)); }

// Escaped for rich text, line breaks as breaks.
std::string score_page_markup(std::string_view s) {
    std::string out;
    std::size_t start = 0;
    // Runs once more than there are line feeds, so the text after the last one, or a wholly empty
    // text, passes through the escape too. The break is appended after escaping and therefore
    // stays markup.
    while (true) {
        const std::size_t end = s.find('\n', start);
        text::append_markup_escaped(out, s.substr(start, end == std::string_view::npos ? end : end - start),
                                    true);
        if (end == std::string_view::npos) break;
        out += "<br>";
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string general_number(const Decimal& value) { return value.to_string(); }

std::string score_breakdown(const Score& score) {
    // The kinds of score are tried in a fixed order, AJD, QSO party, multiplier counts, and the
    // first one present decides the text. Either AJD field is enough: a missing or empty
    // completion reads 未完成, and missing indexes count as 0局. A non-empty breakdown ends in a line
    // feed because score_result_text appends the points line directly to it.
    if (score.ajd_completion || score.ajd_indexes) {
        const std::string completion = score.ajd_completion.value_or(std::string());
        return "AJD完成時刻: " + (completion.empty() ? std::string("未完成") : completion) + " / 採用 " +
               std::to_string(score.ajd_indexes ? score.ajd_indexes->size() : 0) + "局（数値得点0）\n";
    }
    if (score.party_stations) {
        return "QSOパーティ: " + std::to_string(*score.party_stations) + " / 20局（得点競争なし）\n";
    }
    if (!score.multiplier_counts) return {};
    std::string out = "マルチ内訳: ";
    bool first = true;
    for (const auto& [set, count] : *score.multiplier_counts) {
        if (!first) out += " / ";
        first = false;
        out += set + "=" + std::to_string(count);
    }
    // Printed whenever multiplier counts exist; without a bonus the default Decimal stands in.
    out += "\n最終加算点: " + general_number(score.final_bonus.value_or(Decimal())) + "\n";
    if (score.timing_summary) {
        for (const std::string& line : *score.timing_summary) out += line + "\n";
    }
    return out;
}

ResultText score_result_text(const Score& score, std::size_t pending) {
    const std::string head = score_breakdown(score) + "得点 " + general_number(score.points) +
                             " ／ 第一マルチ " + std::to_string(score.multi1) + " ／ 第二マルチ " +
                             general_number(score.multi2) + "\n";
    // A total settles the result: problems and pending are not looked at. This text is not
    // escaped, so the caller must honour rich = false and show it as plain text.
    if (score.total) return {head + "総得点 " + general_number(*score.total), false};

    std::vector<std::string> confirmations;
    std::vector<std::string> others;
    for (const std::string& problem : score.problems) {
        if (problem.starts_with(SCORE_PAGE_CONFIRMATION))
            confirmations.push_back(problem.substr(SCORE_PAGE_CONFIRMATION.size()));
        else
            others.push_back(problem);
    }
    // From here on there is no total. Each group below adds its lines independently, so several
    // causes can appear together; the fallback at the end is used only when no group added
    // anything.
    std::vector<std::string> lines{"まだ「次へ」には進めません。"};
    if (!confirmations.empty()) {
        lines.push_back("参加部門・運用条件の確認が " + score_page_count(confirmations.size()) +
                        "件残っています。上の「参加部門・運用条件を変更…」を開いて、該当する確認項目を確認し"
                        "てください。");
        for (std::size_t i = 0; i < confirmations.size() && i < SCORE_PAGE_LISTED; ++i)
            lines.push_back("・" + confirmations[i]);
    }
    if (pending != 0) {
        lines.push_back("交信ナンバーの未確認が " + score_page_count(pending) +
                        "件あります。「戻る」で交信ナンバー確認へ戻ってください。");
    }
    if (!others.empty()) {
        lines.push_back("その他の判定エラーが " + score_page_count(others.size()) +
                        "件あります。表の「根拠・確認状態」を確認してください。");
        for (std::size_t i = 0; i < others.size() && i < SCORE_PAGE_LISTED; ++i)
            lines.push_back("・" + others[i]);
    }
    if (confirmations.empty() && pending == 0 && others.empty())
        lines.push_back("採点結果を確定できません。対象ログ・参加部門・交信ナンバーを確認してください。");

    std::string warning;
    // Lines are escaped one at a time and joined with real breaks. The line feed that ends head
    // becomes a break in the same helper, which puts the warning on a line of its own.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) warning += "<br>";
        warning += score_page_markup(lines[i]);
    }
    return {
        score_page_markup(head) + "<span style=\"color:#b32020; font-weight:600;\">" + warning + "</span>",
        true};
}

std::string manual_result_text(std::size_t contacts, std::size_t pending) {
    std::string out =
        "その他のコンテスト：自動採点なし ／ 対象 " + score_page_count(contacts) +
        "交信\n得点・マルチは出力上0扱いです。部門・交換ナンバー・得点等は提出前に手動確認してください。";
    if (pending != 0) out += "\n未確認の抽出候補 " + score_page_count(pending) + "件";
    return out;
}

std::string progress_text(std::size_t done, std::size_t all) {
    return "採点中 " + score_page_count(done) + " / " + score_page_count(all) + "件";
}

std::optional<std::string> advance_refusal(const Score& score, std::size_t pending) {
    // A total opens the page even while candidates are pending, matching the settled branch of
    // score_result_text.
    if (score.total) return std::nullopt;
    // A submission without scoring may pass with no total, but one problem or one pending
    // candidate still holds it back.
    if (score.unscored_submission && score.problems.empty() && pending == 0) return std::nullopt;
    const bool confirmation =
        std::any_of(score.problems.begin(), score.problems.end(),
                    [](const std::string& p) { return p.starts_with(SCORE_PAGE_CONFIRMATION); });
    if (confirmation)
        return "参加部門・運用条件に未確認項目が残っています。「参加部門・運用条件を変更…」を開いて確認してく"
               "ださい。";
    if (pending != 0)
        return "交信ナンバーの未確認が " + score_page_count(pending) +
               "件残っています。「戻る」で確認してください。";
    return "判定エラーが残っています。表の「根拠・確認状態」を確認してください。";
}

bool unconfirmed(const DraftValues* values) {
    // No draft, no status entry and a status that is not text all count as not unconfirmed.
    if (values == nullptr) return false;
    const auto it = values->find("status");
    if (it == values->end()) return false;
    const auto* status = std::get_if<std::string>(&it->second);
    return status != nullptr && *status == UNCONFIRMED;
}

EvidenceCells evidence_cells(std::size_t index, const store::search::LogRow& row, const ScoreRow& result,
                             bool pending) {
    // Used twice: as the last cell and as the last line of the evidence text, so the pending
    // prefix shows in both.
    const std::string reason = (pending ? "抽出候補が未確認 / " : "") + result.reason;
    EvidenceCells out;
    out.cells[0] = std::to_string(index + 1);
    out.cells[1] = std::string(row.field(QsoField::date)) + " " + std::string(row.field(QsoField::time)) +
                   " / " + std::string(row.field(QsoField::call));
    out.cells[2] = std::string(row.field(QsoField::band)) + " / " + std::string(row.field(QsoField::mode));
    // Pending wins over the result: the cell reads 未確定 even when the row already has points.
    out.cells[3] = pending || !result.points ? std::string("未確定") : general_number(*result.points);
    out.cells[4] = result.multi ? *result.multi : std::string("—");
    out.cells[5] = result.multiplier_judgement && !result.multiplier_judgement->empty()
                       ? *result.multiplier_judgement
                       : "—";
    out.cells[6] = reason;
    out.evidence = "自局: " + row.own() + "\n原本: " + row.path_text() +
                   "\n原本行: " + std::to_string(row.line()) +
                   "\nRMKS: " + std::string(row.field(QsoField::remarks)) + "\n" + reason;
    return out;
}

std::string evidence_count_text(std::size_t page, std::size_t page_size, std::size_t shown, std::size_t all) {
    // Rounds up, so 101 rows at 50 a page give 150 / 50 = 3 pages, and 0 rows are lifted to 1
    // page. page_size must not be 0, and page is not clamped to the page count.
    const std::size_t pages = std::max<std::size_t>(1, (shown + page_size - 1) / page_size);
    return std::to_string(page + 1) + "/" + std::to_string(pages) + "ページ・表示対象 " +
           score_page_count(shown) + "件 / 全 " + score_page_count(all) + "件";
}

}  // namespace kavlo::contest::score_page
