// The award ledger on a real data root: where it lives, its bytes, backups, refused writes, and the
// registrations of units, records and applications.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "awards/award_ledger.h"
#include "platform/files.h"
#include "store/kit/errors.h"
#include "store/kit/regex.h"
#include "store/storage/batch_recovery.h"
#include "store/storage/guarded_file.h"
#include "tests/interchange/interchange_test_util.h"
#include "tests/store/support/child_process.h"

namespace {

namespace fs = std::filesystem;
namespace ledger = kavlo::awards::ledger;
using kavlo::test::failure_text;
using kavlo::test::slurp;
using kavlo::test::spit;
using nlohmann::ordered_json;

// Expected names and comparisons use the store's own digest, so these tests fix how the ledger
// combines its inputs, not the hash algorithm.
std::string sha(const std::string& bytes) { return *kavlo::store::storage::batch_recovery::digest(bytes); }

// 2026-06-01 09:15:02.120034 local time, whatever the machine's zone.
std::chrono::system_clock::time_point fixed_instant(std::int64_t micros) {
    using namespace std::chrono;
    const auto local =
        local_days{year{2026} / 6 / 1} + hours{9} + minutes{15} + seconds{2} + microseconds{micros};
    // The wall time is first taken as if it were UTC, which gives an instant near the wanted one
    // at which the zone's offset can be asked.
    const auto guess = sys_time<microseconds>{local.time_since_epoch()};
    // Move the guess by the zone's offset at that instant.
    const auto offset = kavlo::platform::to_local_time(guess).time_since_epoch() - guess.time_since_epoch();
    // In a zone nine hours ahead the guess 09:15:02 UTC reads 18:15:02 locally, so the offset is
    // nine hours and the result 00:15:02 UTC, which reads 09:15:02 there. The offset is sampled at
    // the guess, so no zone change may lie between the two instants.
    return guess - offset;
}

// gtest builds a new fixture for each test, so tests do not share a data root, while ledgers
// opened inside one test on this root meet in the same files.
class LedgerTest : public ::testing::Test {
  protected:
    kavlo::test::TempDir root;
};

TEST_F(LedgerTest, FolderAndFileNamesComeFromTheDigests) {
    EXPECT_EQ(ledger::folder_name("JCC"), "JCC_" + sha("JCC").substr(0, 8));
    // The two kana become one underscore each and a third underscore separates them from the
    // digest, which keeps apart awards whose readable parts turn out alike.
    EXPECT_EQ(ledger::folder_name("ふじ"), "___" + sha("ふじ").substr(0, 8));
    EXPECT_TRUE(ledger::folder_name("WASA-V・U・SHF").starts_with("WASA-V_U_SHF_"));
    // The identity hashes the profile, a NUL byte and the owners, and keeps sixteen digits. The
    // NUL is appended as a char to a std::string, since a C string would end at it.
    EXPECT_EQ(ledger::identity("特記なし", ""), sha(std::string("特記なし") + '\0').substr(0, 16));
    EXPECT_NE(ledger::identity("特記なし", "JE7QWX,JF9XQA"), ledger::identity("特記なし", "JF9XQA,JE7QWX"));
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { ledger::Ledger(root.path(), "XYZ"); }),
              "未対応のアワード");
}

TEST_F(LedgerTest, ImportUnitsWritesTheFileAndBackupsOnLaterSaves) {
    ledger::Ledger first(root.path(), "JCC", "特記なし / ", "JE7QWX");
    EXPECT_TRUE(first.used().empty());
    // Comma, semicolon and line break all separate units, and the repeated 0101 collapses, so four
    // entries count as three.
    EXPECT_EQ(first.import_units("0101, 0102;0103\n0101"), 3u);
    const fs::path folder = root.path() / "config" / "awards" / ("JCC_" + sha("JCC").substr(0, 8));
    const fs::path file =
        folder / (sha(std::string("特記なし / ") + '\0' + "JE7QWX").substr(0, 16) + ".json");
    EXPECT_EQ(first.path, file);
    const std::string bytes = *slurp(file);
    // The file is compared byte for byte: key order, two-space indent, unescaped UTF-8 and the
    // final newline all belong to the format.
    EXPECT_EQ(bytes,
              "{\n  \"schema\": 1,\n  \"award\": \"JCC\",\n  \"profile\": \"特記なし / \",\n  \"owners\": "
              "\"JE7QWX\",\n"
              "  \"claims\": [\n"
              "    {\n      \"unit\": \"0101\",\n      \"status\": \"認定済み\",\n      \"basis\": "
              "\"番号取込（本人申告）\"\n    },\n"
              "    {\n      \"unit\": \"0102\",\n      \"status\": \"認定済み\",\n      \"basis\": "
              "\"番号取込（本人申告）\"\n    },\n"
              "    {\n      \"unit\": \"0103\",\n      \"status\": \"認定済み\",\n      \"basis\": "
              "\"番号取込（本人申告）\"\n    }\n"
              "  ],\n  \"applications\": []\n}\n");
    EXPECT_EQ(kavlo::test::names_in(folder), std::vector<std::string>{file.filename().string()});

    // Again: nothing new, still the size of the preview.
    ledger::Ledger second(root.path(), "JCC", "特記なし / ", "JE7QWX");
    EXPECT_EQ(second.used(), (std::set<std::string>{"0101", "0102", "0103"}));
    // The return value is the number of units asked for, not the number added. The save still
    // takes place and leaves a backup with identical bytes, which the multiset below counts.
    EXPECT_EQ(second.import_units("0101"), 1u);
    EXPECT_EQ(*slurp(file), bytes);
    // Two more saves of one object: each leaves the bytes it replaced as a backup.
    EXPECT_EQ(second.import_units("0105"), 1u);
    const std::string after_first = *slurp(file);
    second.data["claims"].push_back({{"unit", "0104"}, {"status", "交信済み"}, {"basis", "手入力"}});
    second.save();
    const kavlo::store::kit::Regex backup_name(file.stem().string() + R"(\.[0-9]{20}\.bak)");
    // A multiset, because two backups are equal: importing 0101 replaced the first bytes with
    // themselves, importing 0105 replaced them again, and the last save replaced after_first. A
    // set would hide a lost backup.
    std::multiset<std::string> backups;
    for (const std::string& name : kavlo::test::names_in(folder)) {
        if (name == file.filename().string()) continue;
        EXPECT_TRUE(backup_name.matches(name)) << name;
        backups.insert(*slurp(folder / name));
    }
    EXPECT_EQ(backups, (std::multiset<std::string>{bytes, bytes, after_first}));
    // 0104 did reach the file, but its status 交信済み does not make a unit count as used.
    EXPECT_EQ(ledger::Ledger(root.path(), "JCC", "特記なし / ", "JE7QWX").used().count("0104"), 0u);
}

TEST_F(LedgerTest, AChangeByAnotherWriterOrAHeldFolderRefusesTheSave) {
    ledger::Ledger mine(root.path(), "JCC");
    mine.import_units("0101");
    ledger::Ledger reopened(root.path(), "JCC");
    // The added space leaves valid JSON, so the refusal has to come from comparing the file with
    // what was read at opening, not from a parse error.
    const std::string outside = *slurp(mine.path) + " ";
    spit(mine.path, outside);
    reopened.data["claims"].push_back({{"unit", "0102"}, {"status", "認定済み"}});
    EXPECT_THROW(reopened.save(), kavlo::store::kit::ExternalChange);
    EXPECT_EQ(sha(*slurp(mine.path)), sha(outside));

    // A new ledger has read the outside change, so the next refusal can come only from the held
    // folder.
    ledger::Ledger again(root.path(), "JCC");
    // flock takes the lock on the ledger's folder and, with -o, closes the descriptor before
    // running the command, so the lock stays with the flock process while the shell sleeps.
    auto holder = kavlo::test::Child::spawn(
        {"flock", "-n", "-o", mine.path.parent_path().string(), "-c", "echo held; exec sleep 30"});
    // The shell prints this only once flock has the lock; without the wait the import could run
    // first and succeed.
    ASSERT_EQ(holder.read_line(), "held");
    EXPECT_EQ(failure_text<kavlo::store::kit::StorageError>([&] { again.import_units("0105"); }),
              kavlo::store::storage::BUSY_MESSAGE);
    holder.kill_group();
    EXPECT_EQ(*slurp(mine.path), outside);
}

TEST_F(LedgerTest, RemainingModeRegistersTheRestOfTheList) {
    ledger::Ledger ajd(root.path(), "AJD");
    // In remaining mode the text lists what is still missing and the result is the rest of the
    // award's list: 0 to 9 without 1, 2 and 3. The status given describes the listed units, so 未交信
    // for them yields 交信済み for the others.
    const auto [units, state] = ajd.preview_units("1, 2;3", true, "未交信");
    EXPECT_EQ(units, (std::set<std::string>{"0", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(state, "交信済み");
    EXPECT_EQ(ajd.import_units("1, 2;3", true, "未交信"), 7u);
    EXPECT_EQ(
        ajd.data["claims"][0],
        (ordered_json{{"unit", "0"}, {"status", "交信済み"}, {"basis", "残り一覧の補集合（本人申告）"}}));
    EXPECT_TRUE(ajd.used().empty());
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { ajd.preview_units("1 X", true); }),
              "一覧にない番号：X");
    ledger::Ledger adxa(root.path(), "ADXA");
    // ADXA has no list to take a complement from. The refusal comes before a file is created, as
    // the check below shows.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { adxa.import_units("JA", true); }),
              "残り方式は地域一覧を持つアワードで使えます。");
    EXPECT_FALSE(fs::exists(adxa.path));
}

TEST_F(LedgerTest, DocumentsThatBreakTheFormAreRefused) {
    ledger::Ledger probe(root.path(), "JCC");
    const std::pair<const char*, const char*> cases[] = {
        {R"({"schema": 2, "award": "JCC", "claims": [], "applications": []})", "実績DBの形式が不正です。"},
        {R"([])", "実績DBの形式が不正です。"},
        {R"({"schema": 1, "award": "JCC", "claims": [{"unit": "", "status": "認定済み"}], "applications": []})",
         "過去実績の単位・状態を確認してください。"},
        {R"({"schema": 1, "award": "JCC", "claims": [], "applications": [{"status": "未交信", "records": []}]})",
         "申請履歴の形式が不正です。"},
        {R"({"schema": 1, "award": "JCC", "claims": [], "applications": [{"status": "候補", "records": [{}]}]})",
         "申請履歴の単位を確認してください。"},
        {R"({"schema": 1, "award": "JCG", "claims": [], "applications": []})",
         "アワード実績DBの形式が違います。"},
    };
    for (const auto& [text, message] : cases) {
        spit(probe.path, text);
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { ledger::Ledger(root.path(), "JCC"); }), message)
            << text;
    }
    // A file of zero bytes opens as an empty ledger, unlike the [] above, which is refused for its
    // form.
    spit(probe.path, "");
    ledger::Ledger empty(root.path(), "JCC");
    empty.data["applications"].push_back({{"status", "候補"}, {"records", {{{"call", "JA1AAA"}}}}});
    // The record rule also holds on saving, so a bad document built in memory is stopped before
    // the file is touched.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { empty.save(); }),
              "申請履歴の単位を確認してください。");
    EXPECT_EQ(*slurp(probe.path), "");
}

TEST_F(LedgerTest, RecordsAndApplicationsAndWhatCountsAsUsed) {
    const auto clock = [] { return fixed_instant(120034); };
    ledger::Ledger aja(root.path(), "AJA", "特記なし", "", clock);
    const std::vector<ordered_json> records = {
        {{"unit", "0101@7"},
         {"call", "JE7QWX"},
         {"date", "2020-01-01"},
         {"aja_band", "7"},
         {"station_key", ""}},
        {{"unit", "0101@7"}, {"call", "JE7QWX"}, {"date", "2020-01-01"}, {"aja_band", "7"}},
        {{"unit", ""}, {"call", "JA1AAA"}},
        {{"unit", "0102@14"}, {"call", "JA1AAA/3"}, {"date", "2020-01-02"}, {"band", "14"}, {"status", "x"}},
    };
    // Two of the four count: the second repeats the first one's unit and the third has an empty
    // unit. The fourth one's own status x is ignored in favour of the default 提出済み.
    EXPECT_EQ(aja.import_records(records), 2u);
    EXPECT_EQ(aja.data["claims"][1]["status"], "提出済み");
    EXPECT_EQ(aja.data["claims"][1]["basis"], "AJA表取込");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { aja.import_records(records, "未交信"); }),
              "取込状態を選択してください。");
    aja.application({{{"unit", "0103@7"}, {"call", "JF9XQA"}, {"station_key", "JF9XQA@7"}}}, "候補", "12",
                    "100");
    EXPECT_EQ(aja.data["applications"][0]["date"], "2026-06-01T09:15:02.120034");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { aja.application({}, "未申請"); }),
              "申請状態を選択してください。");
    EXPECT_EQ(aja.used(), (std::set<std::string>{"0101@7", "0102@14"}));
    // Missing or empty station keys are derived from the base call and the band: JA1AAA/3 with
    // band 14 gives JA1AAA@14. The 候補 application adds neither a unit nor a key.
    EXPECT_EQ(aja.used_station_keys(), (std::set<std::string>{"JE7QWX@7", "JA1AAA@14"}));
    aja.application({{{"unit", "0104@7"}, {"call", "JF9XQA"}, {"station_key", "JF9XQA@7"}}}, "認定済み");
    // Two claims plus the record of the 認定済み application, which follows the claims; the 候補 one is
    // still left out.
    EXPECT_EQ(aja.used_records().size(), 3u);
    EXPECT_EQ(aja.used_records()[2]["unit"], "0104@7");

    ledger::Ledger whole(root.path(), "JCG", "特記なし", "", [] { return fixed_instant(0); });
    whole.application({}, "提出済み");
    // With zero microseconds the fraction is dropped altogether, so the stored date has two
    // possible lengths.
    EXPECT_EQ(whole.data["applications"][0]["date"], "2026-06-01T09:15:02");
}

}  // namespace
