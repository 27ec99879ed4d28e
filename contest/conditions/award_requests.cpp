#include "contest/conditions/award_requests.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/scoring/scoring.h"
#include "contest/submission/contest_export.h"
#include "store/kit/text.h"

namespace kavlo::contest::award_requests {
namespace {

using detail::fail;
using detail::integer_in;
using detail::member;
using detail::text_of;

bool award_id(const Document& id) {
    if (!id.is_string()) return false;
    const std::string& s = id.get_ref<const std::string&>();
    return !s.empty() && s.size() <= 40 && s[0] >= 'a' && s[0] <= 'z' &&
           std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool award_name(const Document& name) {
    if (!name.is_string()) return false;
    const std::string& s = name.get_ref<const std::string&>();
    return !store::kit::text::trim(s).empty() && s.find_first_of("\r\n\t<>") == std::string::npos;
}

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

void validate_awards(const Document& awards, const Document& event) {
    // 1
    if (!awards.is_array() || awards.empty() || awards.size() > 20) fail("大会内アワードは1～20件です。");
    // 2
    const Document* exchange = member(&event, "exchange");
    if (text_of(member(exchange, "kind")) != "numbered_region")
        fail("大会内アワードには数字地域番号辞書が必要です。");
    std::unordered_set<std::string> codes;
    if (const Document* listed = member(exchange, "codes"); listed != nullptr && listed->is_array()) {
        for (const Document& c : *listed) codes.insert(text_of(&c));
    }
    std::set<std::string> ids;
    for (const Document& award : awards) {
        // 3
        keys(award, {"id", "name", "groups"}, "大会内アワード");
        if (!award_id(award["id"]) || !ids.insert(award["id"].get<std::string>()).second)
            fail("アワードIDが不正または重複しています。");
        if (!award_name(award["name"])) fail("アワード名が不正です。");
        const Document& groups = award["groups"];
        if (!groups.is_array() || groups.empty() || groups.size() > 20)
            fail("達成条件のグループが不正です。");
        // 4
        for (const Document& group : groups) {
            keys(group, {"codes", "min_count"}, "達成条件");
            lists(group["codes"], "対象番号");
            bool ok = integer_in(group["min_count"], 1, static_cast<std::int64_t>(group["codes"].size()));
            for (const Document& c : group["codes"]) ok = ok && codes.count(c.get<std::string>()) > 0;
            if (!ok) fail("達成条件の番号・必要数が不正です。");
        }
    }
}

std::vector<Candidate> candidates(const Document& rule, const Entries& entries, const Document* context) {
    // 1
    const Document* awards = member(member(&rule, "event"), "awards");
    if (awards == nullptr || !awards->is_array() || awards->empty()) return {};
    // 2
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
        // 3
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
    // 4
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
    // 1
    const Document* requests = member(&fields, "award_requests");
    std::set<std::string> distinct;
    bool ok = requests == nullptr || requests->is_array();
    for (const Document& r : ok&& requests != nullptr ? *requests : Document::array())
        ok = ok && r.is_string() && distinct.insert(r.get<std::string>()).second;
    if (!ok) fail("アワード申請の指定が不正です。");
    // 2
    if (distinct.empty()) return fields;
    // 3
    const std::vector<Candidate> judged = candidates(rule, entries, context);
    std::vector<std::string> lines;
    for (const Document& r : *requests) {
        const auto found = std::find_if(judged.begin(), judged.end(),
                                        [&](const Candidate& c) { return c.id == r.get<std::string>(); });
        if (found == judged.end() || !found->eligible) fail(std::string(UNCONFIRMED_MESSAGE));
        lines.push_back(found->name + "を申請します。");
    }
    // 4
    return with_comments(fields, lines);
}

}  // namespace kavlo::contest::award_requests
