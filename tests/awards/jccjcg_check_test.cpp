// The JCC/JCG award checker: the award master from the location master and from the AJA location
// list, the unit and band of a contact, the states per unit and band, the prefecture summaries, and
// the command-line form.

#include "awards/jccjcg_check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace jccjcg = kavlo::awards::jccjcg;
using nlohmann::ordered_json;

// No shipped copy: only the data root's masters count.
struct Root {
    kavlo::test::TempDir shipped;
    // The order of the members matters: scope takes its path from shipped, so shipped must be
    // constructed before it, and it is destroyed after it.
    kavlo::store::refdata::bundled_sync::ScopedShippedRoot scope{shipped.path()};
    kavlo::test::DataRoot root{false};

    // Writing the same name again replaces the file, which the master test uses to move from one
    // version of a master to another.
    void master(const std::string& name, const ordered_json& doc) const {
        fs::create_directories(root.path() / "config" / "db");
        kavlo::test::spit(root.path() / "config" / "db" / name, doc.dump());
    }
};

// Ten rows that make seven units. Ward 010101 falls under its city 0101, the two towns of 01001
// become one county, and 110101 yields the city 1101 although no row names that city itself. The
// Tokyo ward 100101 stays a unit of its own beside 1001, and the code 99 gives nothing.
const ordered_json LOCATIONS = {
    {"version", 1},
    {"rows",
     {
         {{"kind", "JCC"}, {"code", "0101"}, {"name", "北海道札幌市"}},
         {{"kind", "JCC"}, {"code", "010101"}, {"name", "北海道札幌市中央区"}},
         {{"kind", "JCC"}, {"code", "0102"}, {"name", "北海道 函館市"}},
         {{"kind", "JCG"}, {"code", "01001"}, {"name", "北海道石狩郡当別町"}},
         {{"kind", "JCG"}, {"code", "01001"}, {"name", "北海道石狩郡新篠津村"}},
         {{"kind", "JCC"}, {"code", "100101"}, {"name", "東京都千代田区"}},
         {{"kind", "JCC"}, {"code", "1001"}, {"name", "東京都特別区"}},
         {{"kind", "JCC"}, {"code", "110101"}, {"name", "神奈川県横浜市鶴見区"}},
         {{"kind", "JCG"}, {"code", "06003"}, {"name", "宮城県刈田郡蔵王町"}},
         {{"kind", "JCC"}, {"code", "99"}, {"name", "ignored"}},
     }},
};

// The code is the last field, after the remarks. The contact's QTH stays empty and the call is the
// same for each record, so only the code can place a contact.
std::string rec(const std::string& date, const std::string& band, const std::string& code,
                const std::string& remarks = "") {
    return date + " | 12:00 JST | " + band + " | CW | JA1ABC | 599 | 599 |  |  | " + remarks + " | " + code;
}

TEST(JccJcgMaster, FromTheLocationMasterElseTheAjaList) {
    Root r;
    r.master("locations.json", LOCATIONS);
    std::vector<std::string> units;
    for (const jccjcg::Unit& u : jccjcg::load_award_master(r.root.path()))
        units.push_back(u.kind + " " + u.code + " " + u.name + " " + u.prefecture_name);
    // Units are ordered by prefecture, with JCC before JCG inside it, not by row: 06003 comes
    // before the Tokyo codes although its row stands after them. The prefecture is cut from the
    // front of the name, and a county name ends at 郡.
    EXPECT_EQ(units, (std::vector<std::string>{"JCC 0101 札幌市 北海道", "JCC 0102 函館市 北海道",
                                               "JCG 01001 石狩郡 北海道", "JCG 06003 刈田郡 宮城県",
                                               "JCC 1001 特別区 東京都", "JCC 100101 千代田区 東京都",
                                               "JCC 1101 横浜市 神奈川県"}));

    // Another version: the AJA location list.
    r.master("locations.json", {{"version", 2}, {"rows", ordered_json::array()}});
    // The version 2 file stays in place, so these rows are used because of its version and not
    // because it is absent. They cover a padded name, a ward to be folded into its city, a
    // prefecture given without a name, and a prefecture code above 47.
    r.master(
        "aja_locations.json",
        {{"schema", 1},
         {"rows",
          {{{"kind", "city"}, {"code", "0101"}, {"name", " 札幌市 "}, {"prefecture", "北海道 01"}},
           {{"kind", "gun"}, {"code", "01001"}, {"name", "石狩郡"}, {"prefecture", "北海道 01"}},
           {{"kind", "ward"}, {"code", "100101"}, {"name", "千代田区"}, {"prefecture", "99"}},
           {{"kind", "ward"}, {"code", "110101"}, {"name", "横浜市 鶴見区"}, {"prefecture", "神奈川県 11"}},
           {{"kind", "city"}, {"code", "4801"}, {"name", "某市"}, {"prefecture", "某県 48"}}}}});
    units.clear();
    for (const jccjcg::Unit& u : jccjcg::load_award_master(r.root.path()))
        units.push_back(u.kind + " " + u.code + " " + u.name + " " + u.prefecture_code + " " +
                        u.prefecture_name);
    // The code in the prefecture field decides the order, so 100101 with "99" goes last. Its name
    // 東京都 cannot come from that field, which holds only the number.
    EXPECT_EQ(units, (std::vector<std::string>{"JCC 0101 札幌市 01 北海道", "JCG 01001 石狩郡 01 北海道",
                                               "JCC 1101 横浜市 11 神奈川県", "JCC 4801 某市 48 某県",
                                               "JCC 100101 千代田区 99 東京都"}));

    // The file is readable JSON, but its rows are a string instead of a list. That has a message
    // of its own, apart from the one for a file that cannot be read.
    r.master("aja_locations.json", {{"schema", 1}, {"rows", "none"}});
    EXPECT_EQ(kavlo::test::failure_text<kavlo::store::kit::StorageError>(
                  [&] { jccjcg::load_award_master(r.root.path()); }),
              "JCC/JCG地域一覧の形式が不正です。");
    fs::remove(r.root.path() / "config" / "db" / "aja_locations.json");
    // Only the start of the message is compared, because the text after the colon carries the
    // cause.
    EXPECT_TRUE(kavlo::test::failure_text<kavlo::store::kit::StorageError>([&] {
                    jccjcg::load_award_master(r.root.path());
                }).starts_with("JCC/JCG地域一覧を読めません: "));
    // With both masters gone the failure is still reported for the list, the last source tried.
    fs::remove(r.root.path() / "config" / "db" / "locations.json");
    EXPECT_TRUE(kavlo::test::failure_text<kavlo::store::kit::StorageError>([&] {
                    jccjcg::load_award_master(r.root.path());
                }).starts_with("JCC/JCG地域一覧を読めません: "));
}

TEST(JccJcgAggregate, UnitsBandsStatesAndSummaries) {
    Root r;
    r.master("locations.json", LOCATIONS);
    // Seven readable contacts and one bad line. The contact of 2010-03-31 and the one with code
    // 9999 find no unit, so five of the seven match.
    r.root.write_log("2010_JE7QWX_.txt",
                     {rec("2010-03-31", "7", "100101", "CARD.R"),    // before the wards
                      rec("2010-04-01", "7", "100101"),              // the ward itself
                      rec("2010-04-02", "14", "010105", "CARD.R"),   // a Sapporo ward: 0101
                      rec("2010-04-03", "7", "0102", "SAT CARD.R"),  // the SAT column
                      rec("2010-04-04", "2.4G", "0102"),             // an extra column
                      rec("2010-04-05", "21", "06003B", "CARD.R"),   // a county with its letter
                      rec("2010-04-06", "7", "9999"), "bad line"});
    // Three things are checked at once: the log of the /1 station, a code written with its kind in
    // front, and a band text that has to land in the column 10000.
    r.root.write_log("2011_JE7QWX-1_.txt", {rec("2011-01-01", "10.1GHz", "JCG 01001")});
    // A card on 7 for 0101 from another station; it must not reach the counts below.
    r.root.write_log("2011_JA1ZZZ_.txt", {rec("2011-01-01", "7", "0101", "CARD.R")});
    kavlo::store::storage::Repository repo(r.root.path());

    // Lower case and the /p are dropped from the request, and the result also takes in the /1 log.
    const jccjcg::AwardCheckResult all = jccjcg::aggregate(repo, "je7qwx/p");
    EXPECT_EQ(all.own, "JE7QWX");
    EXPECT_EQ(all.files, 2u);
    EXPECT_EQ(all.qsos, 8u);
    EXPECT_EQ(all.matched, 6u);
    ASSERT_EQ(all.problems.size(), 1u);
    EXPECT_TRUE(all.problems[0].starts_with("2010_JE7QWX_.txt:8 ")) << all.problems[0];
    // The 25 fixed columns end with SAT at index 24; a band outside them, here 2.4G, is appended
    // behind.
    ASSERT_EQ(all.bands->size(), 26u);
    EXPECT_EQ(all.bands->at(24), "SAT");
    EXPECT_EQ(all.bands->at(25), "2.4G");

    std::vector<std::string> prefectures;
    for (const auto& p : all.prefectures) prefectures.push_back(p.code + " " + p.name);
    EXPECT_EQ(prefectures, (std::vector<std::string>{"01 北海道", "06 宮城県", "10 東京都", "11 神奈川県"}));
    const jccjcg::PrefectureStatus& hokkaido = all.prefectures[0];
    auto state = [&](const jccjcg::PrefectureStatus& p, const std::string& code, const std::string& band) {
        for (const auto& l : p.locations) {
            if (l.unit.code == code) return l.state(band);
        }
        // Without this failure a unit missing from the result would pass the checks that expect
        // STATE_NONE.
        ADD_FAILURE() << code;
        return jccjcg::STATE_NONE;
    };
    // Ward 010105 is not in the master. Its first four digits lead to 0101, which gets the card.
    EXPECT_EQ(state(hokkaido, "0101", "14"), jccjcg::STATE_QSL);
    EXPECT_EQ(state(hokkaido, "0102", "SAT"), jccjcg::STATE_QSL);
    // The satellite contact was logged on 7 but counts under SAT alone, so the column 7 stays
    // empty.
    EXPECT_EQ(state(hokkaido, "0102", "7"), jccjcg::STATE_NONE);
    EXPECT_EQ(state(hokkaido, "0102", "2.4G"), jccjcg::STATE_WORKED);
    EXPECT_EQ(state(hokkaido, "01001", "10000"), jccjcg::STATE_WORKED);
    // The key "*" gives the best state over the bands.
    EXPECT_EQ(state(hokkaido, "01001", "*"), jccjcg::STATE_WORKED);
    EXPECT_EQ(state(all.prefectures[1], "06003", "*"), jccjcg::STATE_QSL);
    EXPECT_EQ(state(all.prefectures[2], "100101", "7"), jccjcg::STATE_WORKED);  // not the 2010-03-31 card
    EXPECT_EQ(state(all.prefectures[2], "1001", "*"), jccjcg::STATE_NONE);
    // Both cities have a card, 0101 on 14 and 0102 on SAT, while the one county is worked without
    // a card. The remainder counts units that lack a card.
    EXPECT_EQ(hokkaido.folded_summary(), "全JCC-QSL済\u3000全JCG-交信済\u3000（CFM 残JCG 1）");
    // Neither Tokyo unit has a card, which leaves 2. Since 1001 was not worked at all, there is no
    // "全JCC" part either.
    EXPECT_EQ(all.prefectures[2].folded_summary(), "（CFM 残JCC 2）");
    EXPECT_EQ(all.prefectures[1].folded_summary(), "全JCG-QSL済");
    EXPECT_EQ(all.prefectures[3].folded_summary(), "（CFM 残JCC 1）");

    // Without the portable forms the /1 log is skipped.
    const jccjcg::AwardCheckResult home = jccjcg::aggregate(repo, "JE7QWX", false);
    EXPECT_EQ(home.files, 1u);
    EXPECT_EQ(state(home.prefectures[0], "01001", "*"), jccjcg::STATE_NONE);
    // Still 26 columns, because the 2.4G contact is in the home log.
    EXPECT_EQ(home.bands->size(), 26u);

    EXPECT_EQ(kavlo::test::failure_text<std::invalid_argument>([&] { jccjcg::aggregate(repo, " "); }),
              "対象自局コールを選択してください。");
}

// Logs are read one after another into the same memory; one that cannot be read is a problem line
// and the files after it count as before.
TEST(JccJcgAggregate, LogsThatCannotBeReadAreProblemLines) {
    Root r;
    r.master("locations.json", LOCATIONS);
    r.root.write_log("2009_JE7QWX_.txt",
                     {rec("2009-01-01", "7", "0101", "CARD.R"), rec("2009-01-02", "7", "0102")});
    // The byte 0xFF is not valid UTF-8, so the whole file is refused. The literal is split after
    // the byte order mark because a hex escape takes in the hex digits that follow it: "\xBF2010"
    // would be read as one escape.
    kavlo::test::spit(r.root.path() / "logbook" / "2010_JE7QWX_.txt",
                      "\xEF\xBB\xBF"
                      "2010-01-01 \xff\r\n");
    const kavlo::test::TempDir outside;
    kavlo::test::spit(outside.path() / "2011_JE7QWX_.txt", rec("2011-01-01", "14", "0102") + " \\\\\r\n");
    // The linked text is a well-formed record, so the refusal comes from where the link leads,
    // outside the log folders.
    fs::create_symlink(outside.path() / "2011_JE7QWX_.txt", r.root.path() / "logbook" / "2011_JE7QWX_.txt");
    r.root.write_log("2012_JE7QWX_.txt", {rec("2012-01-01", "14", "0102", "LoTW.R")});
    kavlo::store::storage::Repository repo(r.root.path());

    const jccjcg::AwardCheckResult result = jccjcg::aggregate(repo, "JE7QWX");
    // Refused files are included in the file count, but add no contacts: 2 + 0 + 0 + 1 = 3.
    EXPECT_EQ(result.files, 4u);
    EXPECT_EQ(result.qsos, 3u);
    EXPECT_EQ(result.problems,
              (std::vector<std::string>{
                  "2010_JE7QWX_.txt: UTF-8として読み込めません。文字コードを確認してください。",
                  "2011_JE7QWX_.txt: logbook または logbook_flr 直下のファイルを指定してください。"}));
    const jccjcg::PrefectureStatus& hokkaido = result.prefectures.at(0);
    ASSERT_GE(hokkaido.locations.size(), 2u);
    EXPECT_EQ(hokkaido.locations[0].unit.code, "0101");
    EXPECT_EQ(hokkaido.locations[0].state("7"), jccjcg::STATE_QSL);
    EXPECT_EQ(hokkaido.locations[1].unit.code, "0102");
    // The card of 2012 is for 14 and must not raise the state on 7. The state on 14 shows that the
    // log after the two refused ones was read.
    EXPECT_EQ(hokkaido.locations[1].state("7"), jccjcg::STATE_WORKED);
    EXPECT_EQ(hokkaido.locations[1].state("14"), jccjcg::STATE_QSL);
}

TEST(JccJcgAggregate, SummaryAndCountsOnTheCommandLine) {
    Root r;
    r.master("locations.json", LOCATIONS);
    // 0102 appears on two bands, with a card only on 7, so that counts per unit and counts per
    // contact would differ.
    r.root.write_log("2024_JE7QWX_.txt",
                     {rec("2024-01-01", "7", "0101", "CARD.R"), rec("2024-01-02", "14", "0102"),
                      rec("2024-01-03", "7", "0102", "LoTW.R"), rec("2024-01-04", "7", "01001")});
    r.root.write_log("2024_JE7QWX-1_.txt", {rec("2024-01-01", "7", "06003")});
    const auto run = kavlo::platform::run_process(
        {KAVLO_TOOL_PATH, "jccjcg-check", r.root.path().string(), "JE7QWX", "--no-portable"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const ordered_json out = kavlo::store::kit::json_text::parse(run.out);
    EXPECT_EQ(out["files"], 1);
    EXPECT_EQ(out["matched"], 4);
    // No band outside the fixed columns was logged here, so none is appended.
    EXPECT_EQ(out["bands"].size(), 25u);
    const ordered_json& hokkaido = out["prefectures"][0];
    EXPECT_EQ(hokkaido["summary"], "全JCC-QSL済\u3000全JCG-交信済\u3000（CFM 残JCG 1）");
    // Under "*" a unit counts once however many bands it has: four contacts make 3 worked units,
    // and 0101 and 0102 are the 2 confirmed.
    EXPECT_EQ(hokkaido["counts"]["*"], (ordered_json{{"worked", 3}, {"confirmed", 2}}));
    EXPECT_EQ(hokkaido["counts"]["7"], (ordered_json{{"worked", 3}, {"confirmed", 2}}));
    EXPECT_EQ(hokkaido["counts"]["14"], (ordered_json{{"worked", 1}, {"confirmed", 0}}));
    EXPECT_EQ(out["prefectures"][1]["summary"], "（CFM 残JCG 1）");  // 宮城県: the /1 log was skipped
    // An unknown option ends with 64, the exit code for wrong usage, instead of being ignored.
    EXPECT_EQ(kavlo::platform::run_process(
                  {KAVLO_TOOL_PATH, "jccjcg-check", r.root.path().string(), "JE7QWX", "-x"})
                  .exit_code,
              64);
}

}  // namespace
