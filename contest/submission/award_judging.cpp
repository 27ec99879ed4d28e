#include "contest/submission/award_judging.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "contest/rules/document_access.h"
#include "contest/rules/field_text.h"
#include "contest/scoring/scoring.h"

namespace kavlo::contest::award_requests {
namespace {

using detail::fail;
using detail::member;
using detail::text_of;

// The bands of every contest window in window order without repeats; a window open to every band
// contributes the category's own bands, so that the widened category never loses them.
Document widened_bands(const Document& event, const Document& category) {
    Document out = Document::array();
    const auto add = [&out](const Document& band) {
        if (std::find(out.begin(), out.end(), band) == out.end()) out.push_back(band);
    };
    for (const Document& w : event["windows"]) {
        const Document& bands = w["bands"].empty() ? category["bands"] : w["bands"];
        for (const Document& b : bands) add(b);
    }
    if (const Document* operated = member(&category, "operation_bands")) {
        Document kept = Document::array();
        for (const Document& b : out) {
            if (std::find(operated->begin(), operated->end(), b) != operated->end()) kept.push_back(b);
        }
        return kept;
    }
    return out;
}

}  // namespace

std::vector<Candidate> candidates(const Document& rule, const Entries& entries, const Document* context) {
    const Document* awards = member(member(&rule, "event"), "awards");
    if (awards == nullptr || !awards->is_array() || awards->empty()) return {};
    // Judged on the chosen category of a scored entry; a check log or no category judges nothing.
    Document copy = rule;
    Document& event = copy["event"];
    Document* category = nullptr;
    if (const Document* id = member(context, "category"); id != nullptr) {
        for (Document& c : event["categories"]) {
            if (c["id"] == *id) category = &c;
        }
    }
    std::vector<std::string> problems;
    std::unordered_set<std::string> achieved;
    if (text_of(member(context, "submission_mode")) == "checklog" || category == nullptr) {
        problems.emplace_back("エントリーする参加部門を選択してください。");
    } else {
        // The category widened to every contest band; the codes of its eligible rows are achieved.
        Document bands = widened_bands(event, *category);
        (*category)["max_bands"] = bands.size();
        (*category)["min_bands"] = 1;
        (*category)["bands"] = std::move(bands);
        try {
            const Score scored = score(copy, entries, context);
            problems = scored.problems;
            if (problems.empty()) {
                for (const ScoreRow& row : scored.rows) {
                    if (!row.eligible.value_or(false)) continue;
                    achieved.insert(row.multiplier_values.begin(), row.multiplier_values.end());
                }
            }
        } catch (const std::invalid_argument& e) {
            problems = {e.what()};
        }
    }
    // An award is eligible when the run had no problem and every group has its least count.
    std::vector<Candidate> out;
    for (const Document& award : *awards) {
        Candidate c;
        c.id = award["id"].get<std::string>();
        c.name = award["name"].get<std::string>();
        c.problems = problems;
        c.eligible = problems.empty();
        for (const Document& group : award["groups"]) {
            std::size_t count = 0;
            for (const Document& code : group["codes"]) count += achieved.count(code.get<std::string>());
            const auto needed = group["min_count"].get<std::size_t>();
            c.counts.push_back(count);
            c.required.push_back(needed);
            c.eligible = c.eligible && count >= needed;
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::string pane_line(const Candidate& candidate) {
    std::string out = candidate.name + " — ";
    for (std::size_t i = 0; i < candidate.counts.size(); ++i) {
        if (i > 0) out += " + ";
        out += std::to_string(candidate.counts[i]) + "/" +
               std::to_string(i < candidate.required.size() ? candidate.required[i] : 0);
    }
    out += candidate.eligible ? " 達成候補" : "未達・未確認";
    return out;
}

Document submission_info(const Document& rule, const Entries& entries, const Document* context,
                         const Document& fields) {
    // The requests: a list of distinct award ids.
    const Document* requests = member(&fields, "award_requests");
    std::set<std::string> distinct;
    bool ok = requests == nullptr || requests->is_array();
    for (const Document& r : ok&& requests != nullptr ? *requests : Document::array())
        ok = ok && r.is_string() && distinct.insert(r.get<std::string>()).second;
    if (!ok) fail("アワード申請の指定が不正です。");
    if (distinct.empty()) return fields;
    // Every requested award must be judged eligible; each becomes one line of the comments.
    const std::vector<Candidate> judged = candidates(rule, entries, context);
    std::vector<std::string> lines;
    for (const Document& r : *requests) {
        const auto found = std::find_if(judged.begin(), judged.end(),
                                        [&](const Candidate& c) { return c.id == r.get<std::string>(); });
        if (found == judged.end() || !found->eligible) fail(std::string(UNCONFIRMED_MESSAGE));
        lines.push_back(found->name + "を申請します。");
    }
    return with_comments(fields, lines);
}

}  // namespace kavlo::contest::award_requests
