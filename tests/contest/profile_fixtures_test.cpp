// The contest profiles end to end over fixtures: one folder per profile case under
// data/profile_fixtures with the rule (rule.txt), a log of 5 to 15 contacts in the store's own format
// (log.txt, of the station named in own.txt or JE7QWX), the per-contact draft values by line (draft.json), the entry conditions (context.json) and
// the expected score (expected.json: each row's reason, points and multiplier, the totals, the problems,
// the notices and the profile's score attributes). The log is selected from a data root as the contest
// dialog selects it, and scored as the scoring page scores it.
//
// To rewrite every expected.json after a deliberate change, run the test with
// KAVLO_UPDATE_PROFILE_FIXTURES=1 and review the difference before committing it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contest/contest_export.h"
#include "contest/rule_document.h"
#include "contest/scoring.h"
#include "contest/working_entries.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace profile_fixtures_test {

namespace {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
namespace json_text = kavlo::store::kit::json_text;
using nlohmann::ordered_json;

const fs::path FIXTURES = fs::path(KAVLO_TEST_DATA) / "contest" / "data" / "profile_fixtures";

ordered_json read_json(const fs::path& file) {
    return json_text::parse(contest::decode_text(*kavlo::test::slurp(file)), json_text::Keys::refuse_repeats);
}

ordered_json decimal_or_null(const std::optional<contest::Decimal>& d) {
    return d ? ordered_json(d->to_string()) : ordered_json(nullptr);
}

// What a reader of the score checks: rows, totals, problems, notices and the profile's attributes.
ordered_json observed(const contest::Score& s) {
    ordered_json rows = ordered_json::array();
    for (const contest::ScoreRow& r : s.rows)
        rows.push_back(ordered_json::array({r.reason.str(), decimal_or_null(r.points),
                                            r.multi ? ordered_json(*r.multi) : ordered_json(nullptr)}));
    ordered_json out = ordered_json::object();
    out["rows"] = std::move(rows);
    out["points"] = s.points.to_string();
    out["multi1"] = s.multi1;
    out["multi2"] = s.multi2.to_string();
    out["total"] = decimal_or_null(s.total);
    out["problems"] = s.problems;
    out["notices"] = s.timing_summary.value_or(std::vector<std::string>{});
    if (s.final_bonus && !s.final_bonus->is_zero()) out["final_bonus"] = s.final_bonus->to_string();
    if (s.ajd_indexes) out["ajd_indexes"] = *s.ajd_indexes;
    if (s.ajd_completion) out["ajd_completion"] = *s.ajd_completion;
    if (s.party_stations) out["party_stations"] = *s.party_stations;
    return out;
}

ordered_json run(const fs::path& folder) {
    const contest::Document rule = contest::loads(contest::decode_text(*kavlo::test::slurp(folder / "rule.txt")));
    kavlo::test::DataRoot root(false);
    kavlo::store::storage::Repository repo(root.path());
    // The own callsign: JE7QWX, or the line of own.txt ("JE7QWX/QRP" is the log 2026_JE7QWX-QRP_.txt).
    std::string own = "JE7QWX";
    if (const auto given = kavlo::test::slurp(folder / "own.txt")) own = given->substr(0, given->find('\n'));
    std::string name = "2026_" + own + "_.txt";
    std::replace(name.begin(), name.end(), '/', '-');
    const fs::path log = root.log(name);
    fs::copy_file(folder / "log.txt", log);
    const contest::Selection selection = contest::select_logs(repo, {log}, own);
    contest::Draft draft;
    for (const ordered_json& item : read_json(folder / "draft.json")) {
        const int line = item["line"].get<int>();
        const auto row = std::find_if(selection.rows.begin(), selection.rows.end(),
                                      [&](const auto& r) { return contest::key(r).second == line; });
        if (row == selection.rows.end()) throw std::invalid_argument("draft.json: no contact on line " + std::to_string(line));
        contest::DraftValues& values = draft[contest::key(*row)];
        for (auto it = item["values"].begin(); it != item["values"].end(); ++it) {
            if (it->is_boolean())
                values[it.key()] = it->get<bool>();
            else
                values[it.key()] = it->get<std::string>();
        }
    }
    const contest::Document context = read_json(folder / "context.json");
    return observed(contest::score(rule, contest::entries(selection, draft), &context));
}

TEST(ProfileFixtures, EachFolderScoresAsExpected) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(FIXTURES)) {
        if (entry.is_directory()) folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    ASSERT_GE(folders.size(), 11u);
    const bool update = std::getenv("KAVLO_UPDATE_PROFILE_FIXTURES") != nullptr;
    for (const fs::path& folder : folders) {
        SCOPED_TRACE(folder.filename().string());
        const ordered_json actual = run(folder);
        if (update) kavlo::test::spit(folder / "expected.json", json_text::dump(actual, json_text::INDENTED_NEWLINE));
        EXPECT_EQ(json_text::dump(actual, json_text::INDENTED_NEWLINE),
                  json_text::dump(read_json(folder / "expected.json"), json_text::INDENTED_NEWLINE));
    }
}

}  // namespace
}  // namespace profile_fixtures_test
