// The country history: name keys, the name valid on a day, entity validity windows in UTC, where the
// file is read from, and the consistency of the shipped file with the shipped country file.

#include "store/refdata/country_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "store/logfile/model.h"
#include "store/refdata/countries.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace ch = kavlo::store::refdata::country_history;
using kavlo::store::logfile::QSO;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;
using nlohmann::ordered_json;

// The parent step assumes KAVLO_TEST_DATA has no trailing separator; with one, parent_path() would
// strip only the empty last part and the path would miss the assets folder.
const fs::path SHIPPED_HISTORY_DB = fs::path(KAVLO_TEST_DATA).parent_path() / "assets" / "config" / "db";

// Fills in only the day and the minute, which is all the validity checks here vary. Both are
// Japanese local time, nine hours ahead of UTC.
QSO contact(const char* date, const char* time) {
    QSO q;
    q.date = date;
    q.time = time;
    return q;
}

// Case, spaces and punctuation leave no trace in a key. The letter ü gives u whether it is one
// code point or a U followed by U+0308, and the dotless ı gives i, but ç leaves nothing behind, so
// Curaçao becomes "curaao". An empty name has an empty key.
TEST(CountryHistoryKey, SameKeyForSpellingsOfOneName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Türkiye", "turkiye"},
        {"TURKIYE", "turkiye"},
        {"TU\u0308RKIYE", "turkiye"},
        {"St. Helena", "sthelena"},
        {"st helena", "sthelena"},
        {"Kırıkkale", "kirikkale"},
        {"Dem. Rep. of the Congo", "demrepofthecongo"},
        {"Curaçao", "curaao"},
        {"Saba & St. Eustatius", "sabasteustatius"},
        {"", ""},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(ch::key(name), key) << name;
}

TEST(CountryHistoryNames, NameValidOnTheDay) {
    // Adjoining periods share a date: until is exclusive and from is inclusive, so 2018-04-19
    // belongs to the new name alone. "Overlap" has two rows so that the lookup has somewhere to go
    // when the first row gives no single answer.
    const ordered_json history = ordered_json::parse(R"({"schema": 1, "names": [
        {"canonical": "Kingdom of Eswatini", "aliases": ["Swaziland"],
         "periods": [{"from": "1968-09-06", "until": "2018-04-19", "name": "Swaziland"},
                     {"from": "2018-04-19", "name": "Kingdom of Eswatini"}]},
        {"canonical": "Overlap", "aliases": [],
         "periods": [{"from": "2000-01-01", "name": "First"}, {"from": "2010-01-01", "name": "Second"}]},
        {"canonical": "Overlap", "aliases": [], "periods": [{"from": "2000-01-01", "name": "Later row"}]}
    ]})");
    struct Case {
        const char* name;
        std::optional<std::string_view> when;
        const char* expected;
    };
    // Names are matched by key against both canonical names and aliases, and only the date part of
    // the day counts. For "Overlap" in 2005 just one period of the first row covers the day, so
    // "First" wins although the later row covers it too.
    const std::vector<Case> cases = {
        {"Kingdom of Eswatini", "2018-04-18", "Swaziland"},
        {"Kingdom of Eswatini", "2018-04-19", "Kingdom of Eswatini"},
        {"kingdom of ESWATINI", "2018-04-18T23:59:59", "Swaziland"},
        {"SWAZILAND", "2020-01-01", "Kingdom of Eswatini"},
        {"Swaziland", std::nullopt, "Kingdom of Eswatini"},  // today in JST
        {"Swaziland", "1960-01-01", "Swaziland"},            // no period covers the day
        {"Overlap", "2005-01-01", "First"},
        {"Overlap", "2015-01-01", "Later row"},  // two periods cover it: the next row decides
        {"Japan", "2015-01-01", "Japan"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ch::historic_name(c.name, c.when, history), c.expected)
            << c.name << " " << c.when.value_or("-");
    }
    // A history without a names list is accepted and gives the name back unchanged.
    EXPECT_EQ(ch::historic_name("Japan", "2015-01-01", ordered_json::object()), "Japan");
}

TEST(CountryHistoryEntities, ValidityInUtc) {
    // 08:30 on 1 January in Japan is 23:30 UTC on 31 December, so the conversion has to carry
    // across the year.
    EXPECT_EQ(ch::utc_stamp(contact("2024-01-01", "08:30")).time_since_epoch(),
              (std::chrono::sys_days{std::chrono::year{2023} / 12 / 31} + std::chrono::hours(23) +
               std::chrono::minutes(30))
                  .time_since_epoch());
    // 2024 is a leap year, but February still ends on the 29th: an impossible day is refused, not
    // rolled over into March.
    EXPECT_THROW(ch::utc_stamp(contact("2024-02-30", "08:30")), std::invalid_argument);
    // The hour needs both digits.
    EXPECT_THROW(ch::utc_stamp(contact("2024-01-01", "8:30")), std::invalid_argument);

    // The day starts at 00:00 UTC, which is 09:00 in the contact's own time. A contact dated
    // 2010-10-10 can therefore still fall before the window.
    const ordered_json from_date = {{"id", "PJ2"}, {"from_date", "2010-10-10"}};
    // The named day is included to its end in UTC, so the window closes at 09:00 Japanese time on
    // 2010-10-10, the very minute at which from_date above opens.
    const ordered_json through_date = {{"id", "x"}, {"through_date", "2010-10-09"}};
    // The two bounds use different offsets. In contact time the window runs from 09:00 up to, but
    // not including, 12:00; reading the second bound as UTC would stretch it to 21:00.
    const ordered_json moments = {
        {"id", "y"}, {"from_utc", "2020-01-01T00:00:00Z"}, {"until_utc", "2020-01-01T12:00:00+09:00"}};
    struct Case {
        const ordered_json* row;
        const char* date;
        const char* time;
        bool valid;
    };
    const std::vector<Case> cases = {
        {&from_date, "2010-10-10", "08:59", false},  // 2010-10-09 23:59 UTC
        {&from_date, "2010-10-10", "09:00", true},     {&through_date, "2010-10-10", "08:59", true},
        {&through_date, "2010-10-10", "09:00", false}, {&moments, "2020-01-01", "08:59", false},
        {&moments, "2020-01-01", "09:00", true},       {&moments, "2020-01-01", "11:59", true},
        {&moments, "2020-01-01", "12:00", false},  // until_utc is exclusive
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ch::valid_entity(*c.row, contact(c.date, c.time)), c.valid)
            << c.row->dump() << " " << c.date << " " << c.time;
    }
    // A row without bounds is valid at any time.
    EXPECT_TRUE(ch::valid_entity(ordered_json{{"id", "JA"}}, contact("1950-01-01", "00:00")));
    // An unreadable bound is an error; it is not treated as a missing one, which would make the
    // entity valid for ever.
    EXPECT_THROW(ch::valid_entity(ordered_json{{"from_utc", "yesterday"}}, contact("2020-01-01", "00:00")),
                 std::invalid_argument);
}

TEST(CountryHistoryLoad, DataRootCopyAndRefusedForms) {
    TempDir root;
    const fs::path file = root.path() / "config" / "db" / "country_history.json";
    spit(file, R"({"schema": 1, "names": []})");
    EXPECT_EQ(ch::load_history(root.path()), ordered_json::parse(R"({"schema": 1, "names": []})"));
    // The schema must be the number 1 in an object: another version, a missing one, an array and
    // the string "1" all get the same message.
    for (const char* bad : {R"({"schema": 2})", R"({"names": []})", R"([1])", R"({"schema": "1"})"}) {
        spit(file, bad);
        try {
            ch::load_history(root.path());
            // Reached only when the load accepts the bad form. An exception of another type is not
            // caught below and fails the test as well.
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "国名履歴DBの形式が違います。") << bad;
        }
    }
    spit(file, "\xEF\xBB\xBF{\"schema\": 1}");  // no byte-order mark in this file
    EXPECT_THROW(ch::load_history(root.path()), std::invalid_argument);
}

// The shipped history must name the entities of the shipped country file exactly, or its renames and
// windows never apply.
TEST(ShippedCountryHistory, AgreesWithTheShippedCountryFile) {
    const ordered_json history =
        ordered_json::parse(slurp(SHIPPED_HISTORY_DB / "country_history.json").value());
    const kavlo::store::refdata::countries::Countries table(slurp(SHIPPED_HISTORY_DB / "cty.dat").value());
    // Many prefixes and exact calls lead to one entity, so the rows of both tables collapse to a
    // single name per entity prefix.
    std::map<std::string, std::string> entities;  // entity prefix -> name
    for (const auto* rows : {&table.prefixes, &table.exact}) {
        for (const auto& [key, row] : *rows) entities[row.entity_prefix] = row.country;
    }
    std::set<std::string> names;
    for (const auto& [prefix, name] : entities) names.insert(name);

    // The history is const, and operator[] on a const JSON object must not be given an absent key,
    // so the shipped file needs names, entities and aliases.
    for (const auto& row : history["names"]) {
        EXPECT_TRUE(names.count(row["canonical"].get<std::string>())) << row["canonical"];
        // Today the canonical name holds.
        EXPECT_EQ(ch::historic_name(row["canonical"].get<std::string>(), std::nullopt, history),
                  row["canonical"]);
        // Asking on the first day of each period checks that from is inclusive and also that no
        // other period of the row covers that day, since an overlap would not yield this period's
        // name.
        for (const auto& period : row["periods"]) {
            EXPECT_EQ(ch::historic_name(row["canonical"].get<std::string>(),
                                        period["from"].get<std::string>(), history),
                      period["name"]);
        }
    }
    for (const auto& entity : history["entities"]) {
        const std::string id = entity["id"];
        if (entity.value("deleted", false)) {
            EXPECT_EQ(entities.count(id), 0u) << id;  // a deleted entity is not a current one
            EXPECT_TRUE(entity.contains("through_date")) << id;
        } else {
            // An unknown id makes operator[] insert an empty name, so it shows up as a failed
            // comparison. The set of names was built earlier and is not affected.
            EXPECT_EQ(entities[id], entity["name"]) << id;
        }
    }
    // The key is the old name and the value the current one; only the value has to exist in the
    // country file.
    for (const auto& [old_name, current] : history["aliases"].items()) {
        EXPECT_TRUE(names.count(current.get<std::string>())) << old_name;
    }
}

}  // namespace
