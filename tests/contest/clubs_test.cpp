// Registered clubs: the master of config/db read from real files (digest, rows, count, the folder it
// comes from, its label), club numbers and the search, the club_entry settings of a rule and the
// club-contest declaration of a JARL submission.

#include "contest/submission/clubs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "contest/conditions/club.h"
#include "contest/rules/rule_document.h"
#include "store/kit/errors.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/batch_recovery.h"
#include "tests/store/support/store_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace clubs_test {

namespace {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
namespace clubs = kavlo::contest::clubs;
using contest::Document;
using kavlo::store::kit::ExternalChange;
using kavlo::store::kit::StorageError;
using kavlo::test::failure_text;
using kavlo::test::spit;
using kavlo::test::TempDir;

// The sample covers what the reader must cope with: a byte order mark before the heading, CRLF
// line ends, a quoted name containing a comma, and a number with leading zeros. It has three data
// rows, which is the count the tests pass for it.
const std::string CSV =
    "\xEF\xBB\xBFnumber,name\r\n13-1-7,東京テストクラブ\r\n01A-1-1,\"札幌, 試験会\"\r\n"
    "14-01-07,横浜アマチュア無線クラブ\r\n";

// Works on the raw bytes, including the byte order mark and the line ends, so the metadata
// describes the file exactly as it is written. The result is dereferenced without a check.
std::string digest_of(const std::string& bytes) {
    return *kavlo::store::storage::batch_recovery::digest(std::string_view(bytes));
}

// The digest always fits the given text, while the count is left to the caller. A test can
// therefore break one of the two and keep the other right.
Document meta_for(const std::string& csv, int count) {
    return {{"schema", 1},
            {"valid_from", "2026-01-01"},
            {"valid_to", "2026-12-31"},
            {"checked_at", "2026-02-03"},
            {"sha256", digest_of(csv)},
            {"count", count},
            {"source", "test"}};
}

// A data root whose config/db holds the two files (either may be left out).
struct ClubRoot {
    // Owns the folder, so the files last as long as the ClubRoot and each instance starts with an
    // empty data root.
    TempDir dir;
    fs::path db() const { return dir.path() / "config" / "db"; }
    // Writes the pair without checking that the two agree, which is what lets the tests store
    // mismatched files.
    void write(const std::string& csv, const Document& meta) const {
        spit(db() / "club_db.csv", csv);
        spit(db() / "club_db_meta.json", meta.dump(2));
    }
    // Gives the message of a failed load. It is meant for StorageError, the type load is expected
    // to use for everything wrong with the files.
    std::string failure() const {
        return failure_text<StorageError>([&] { clubs::load(dir.path()); });
    }
};

// The full text is the common prefix followed by the specific reason, so the cases need to state
// just the reason.
std::string prefix_of_load(const std::string& reason) { return std::string(clubs::LOAD_FAILURE) + reason; }

TEST(ClubMaster, ReadsBothFilesAndLabelsThePublication) {
    ClubRoot root;
    root.write(CSV, meta_for(CSV, 3));
    const clubs::ClubMaster master = clubs::load(root.dir.path());
    ASSERT_EQ(master.rows.size(), 3u);
    // The comma stays inside the name and the quotes are gone. Rows keep the order of the file,
    // and search relies on that because it returns their indexes.
    EXPECT_EQ(master.rows[1], (clubs::Club{"01A-1-1", "札幌, 試験会"}));
    EXPECT_EQ(master.label(), "参照期間: 2026-01-01～2026-12-31 ／ 取得確認: 2026-02-03");
    // Pins the exact characters U+FF5E and U+FF0F. Similar-looking ones, such as the wave dash
    // U+301C, would be hard to notice in the comparison above.
    EXPECT_EQ(master.label().find("\uFF5E") != std::string::npos, true);
    EXPECT_EQ(master.label().find("\uFF0F") != std::string::npos, true);
    // Each guard is a path paired with the state recorded for it. The size is asserted because
    // both entries are indexed below.
    ASSERT_EQ(master.guards.size(), 2u);
    EXPECT_EQ(master.guards[0].first, root.db() / "club_db.csv");
    // The guards stop a plan once a file changes.
    spit(root.db() / "club_db_meta.json", "{}");
    EXPECT_THROW(master.guards[1].second.check(master.guards[1].first), ExternalChange);
}

// Each case writes a pair with one thing wrong and compares the complete message, which also shows
// which check is reached first.
TEST(ClubMaster, RefusesWhatDoesNotFit) {
    // Full-width hyphens are normalised, so the second number becomes 13-1-7 and repeats the
    // first. The message says 3 because the heading counts as the first line of the file.
    const std::string bad_row = "number,name\r\n13-1-7,東京\r\n13－1－7,東京第二\r\n";
    const std::string dashes = "number,name\r\n13-1-7,東京\r\n13\u22121\u22127,東京第二\r\n";
    const std::string wide = "number,name\r\n13-1-7,東京\r\n13-1-8,東京,余分\r\n";
    struct Case {
        const char* what;
        std::string csv;
        // Runs on metadata whose digest already fits the case's CSV. Cases with a faulty CSV leave
        // it alone, so they get past the digest check and reach the check on columns or rows.
        std::function<void(Document&)> change;
        std::string reason;
    } cases[] = {
        {"one byte off its digest", CSV, [](Document& m) { m["sha256"] = digest_of(CSV + " "); },
         "クラブDBと更新情報の組み合わせが一致しません。"},
        {"full-width hyphens repeat a number", bad_row, [](Document&) {},
         "3行目の番号重複または名称が不正です。"},
        {"minus signs repeat a number", dashes, [](Document&) {}, "3行目の番号重複または名称が不正です。"},
        {"a row with a third field", wide, [](Document&) {}, "3行目の列数が不正です。"},
        {"a blank name", "number,name\r\n13-1-7,\u3000\r\n", [](Document&) {},
         "2行目の番号重複または名称が不正です。"},
        {"a malformed number", "number,name\r\n13-1,東京\r\n", [](Document&) {},
         std::string(clubs::NUMBER_MESSAGE)},
        {"other columns", "no,name\r\n13-1-7,東京\r\n", [](Document&) {}, "クラブDBの列が不正です。"},
        {"count off by one", CSV, [](Document& m) { m["count"] = 4; },
         "クラブDB件数が更新情報と一致しません。"},
        {"no row at all", "number,name\r\n", [](Document& m) { m["count"] = 0; },
         "クラブDB件数が更新情報と一致しません。"},
        {"schema 2", CSV, [](Document& m) { m["schema"] = 2; }, "未対応のクラブDBです。"},
        {"no digest", CSV, [](Document& m) { m.erase("sha256"); }, "'sha256'"},
        {"a period backwards", CSV, [](Document& m) { m["valid_from"] = "2027-01-01"; },
         "参照期間が不正です。"},
    };
    for (const Case& c : cases) {
        ClubRoot root;
        // The count of 2 suits the faulty files with two data rows. The blank-name and
        // malformed-number files have one row, yet their row errors are expected, so rows are
        // checked before the count.
        Document meta = meta_for(c.csv, 2);
        if (c.csv == CSV) meta["count"] = 3;
        // Applied after the count is set, so a case can override it. With no rows and a count of 0
        // the numbers agree, but the load is still refused: an empty master is not accepted.
        c.change(meta);
        root.write(c.csv, meta);
        EXPECT_EQ(root.failure(), prefix_of_load(c.reason)) << c.what;
    }
    // The metadata is cut off in the middle of an object. Just the prefix is compared, as the rest
    // depends on the JSON parser's wording.
    ClubRoot not_json;
    not_json.write(CSV, meta_for(CSV, 3));
    spit(not_json.db() / "club_db_meta.json", "{\"schema\": 1,");
    EXPECT_TRUE(not_json.failure().starts_with(std::string(clubs::LOAD_FAILURE))) << not_json.failure();
}

TEST(ClubMaster, TakesBothFilesFromOneFolder) {
    TempDir shipped;
    spit(shipped.path() / "config" / "db" / "club_db.csv", CSV);
    spit(shipped.path() / "config" / "db" / "club_db_meta.json", meta_for(CSV, 3).dump());
    // Makes the shipped folder the program's own for as long as this object lives, so it needs a
    // name and must outlast the loads below. It is declared after the folder and is therefore
    // destroyed before it.
    const kavlo::store::refdata::bundled_sync::ScopedShippedRoot program(shipped.path());
    // Neither file in the data root: the shipped pair.
    ClubRoot empty;
    // This data root has no files at all, so the three rows can only have come from the shipped
    // folder.
    EXPECT_EQ(clubs::load(empty.dir.path()).rows.size(), 3u);
    // Only the list in the data root: refused, never mixed with the shipped metadata.
    ClubRoot half;
    spit(half.db() / "club_db.csv", CSV);
    EXPECT_EQ(half.failure(), prefix_of_load("クラブDB本体または更新情報が見つかりません。"));
}

// Covers the normalising of a club number and the two ways to find a row: lookup takes one
// complete number, while search takes words that may match any part.
TEST(ClubNumbers, NormaliseLookUpAndSearch) {
    EXPECT_EQ(clubs::number("13\u22121\u22127"), "13-1-7");
    // Spaces around the number are dropped, full-width digits and the U+2010 hyphens become ASCII,
    // and the letter becomes a capital.
    EXPECT_EQ(clubs::number(" ０１ａ‐１‐１ "), "01A-1-1");
    // The second argument permits an empty number. Without it the empty text is refused, as the
    // loop below shows.
    EXPECT_EQ(clubs::number("", true), "");
    // These have too few parts, no text, too many parts, letters with no digit in the first part,
    // and two letters after a digit.
    for (const char* bad : {"13-1", "", "13-1-7-1", "AB-1-1", "1ab-1-1"}) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { clubs::number(bad); }), clubs::NUMBER_MESSAGE)
            << bad;
    }
    ClubRoot root;
    const std::string csv =
        "number,name\r\n13-1-7,東京クラブ\r\n13-2-9,大田1クラブ\r\n21-1-13,岐阜クラブ\r\n"
        "14-3-1,川崎クラブ\r\n";
    root.write(csv, meta_for(csv, 4));
    const clubs::ClubMaster master = clubs::load(root.dir.path());
    // The typed number is normalised before it is compared. The result is a pointer and is null
    // for a number that is not listed, so callers must test it before reading the name.
    EXPECT_EQ(master.lookup("13－1－7")->name, "東京クラブ");
    EXPECT_EQ(master.lookup("99-9-9"), nullptr);
    EXPECT_EQ(master.lookup(""), nullptr);
    // A malformed number throws and does not give null, so a typing mistake can be told from a
    // club that is not registered. An empty number counts as no match.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { master.lookup("13-1"); }), clubs::NUMBER_MESSAGE);
    // Both words must be found, in the number or the name; the query is normalised as the rows are.
    EXPECT_EQ(master.search("13- 1"), (std::vector<std::size_t>{0, 1}));
    // The ideographic space separates words just like an ASCII one, giving "13-" and the name
    // part. Row 0 has the prefix but not the name, so row 1 alone remains.
    EXPECT_EQ(master.search("１３－\u3000大田"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(master.search("クラブ 21-"), (std::vector<std::size_t>{2}));
    // A query with no words sets no condition, so all four rows are returned.
    EXPECT_EQ(master.search("  ").size(), 4u);
}

// ---- club contests ------------------------------------------------------------------------------

Document event_with_types(Document types) { return {{"entrant", {{"station_types", std::move(types)}}}}; }

// Gives the message of a refused entry, or "<no failure>" when validate accepts it, so accepted
// and refused entries share one table.
std::string invalid_entry(const Document& entry, const Document& event) {
    return failure_text<std::invalid_argument>([&] { contest::club::validate(entry, event); });
}

TEST(ClubEntry, ValidationMessagesInOrder) {
    const Document event = event_with_types({"individual", "club"});
    const Document regions = {
        {"inside_prefixes", {"13-"}}, {"inside_label", "都内"}, {"outside_label", "都外"}};
    // A null prefix stands for clubs of the whole country. This is the setting that allows
    // regions: the same entry with the prefix "13-" is refused below.
    const Document national = {{"prefix", nullptr}, {"station_types", {"club"}}, {"regions", regions}};
    struct Case {
        const char* what;
        std::function<void(Document&)> change;
        std::string message;
    } cases[] = {
        {"national with regions", [](Document&) {}, "<no failure>"},
        {"one area",
         [](Document& e) {
             // Replaces the entire entry, so the regions go away as well. An entry limited to one
             // area is valid without them.
             e = {{"prefix", "13-"}, {"station_types", {"club"}}};
         },
         "<no failure>"},
        {"unknown member", [](Document& e) { e["note"] = 1; }, "クラブ対抗 の項目が不足、または未対応です。"},
        {"prefix without dash", [](Document& e) { e["prefix"] = "13"; }, "クラブ番号の接頭辞が不正です。"},
        {"repeated type",
         [](Document& e) {
             // "club" is a type the event lists, so the repetition is the one thing wrong, and it
             // has a message of its own.
             e["station_types"] = {"club", "club"};
         },
         "クラブ対抗の局種は重複のない文字列配列です。"},
        {"type the event does not list", [](Document& e) { e["station_types"] = {"special"}; },
         "クラブ対抗の局種が不正です。"},
        {"no types", [](Document& e) { e["station_types"] = Document::array(); },
         "クラブ対抗の局種が不正です。"},
        {"regions missing a label", [](Document& e) { e["regions"].erase("outside_label"); },
         "クラブ地域 の項目が不足、または未対応です。"},
        {"regions with a bad prefix", [](Document& e) { e["regions"]["inside_prefixes"] = {"1-"}; },
         "クラブ管内接頭辞が不正です。"},
        {"regions under an area prefix", [](Document& e) { e["prefix"] = "13-"; },
         "クラブ地域分類は全国の登録番号を受け付ける設定で指定してください。"},
        {"a label with <", [](Document& e) { e["regions"]["inside_label"] = "<都内>"; },
         "クラブ地域名が不正です。"},
        {"a label CP932 cannot hold", [](Document& e) { e["regions"]["outside_label"] = "都外☃"; },
         "クラブ地域名はJARL出力可能な文字で指定してください。"},
        {"equal labels", [](Document& e) { e["regions"]["outside_label"] = "都内"; },
         "クラブ管内外の地域名は区別してください。"},
    };
    for (const Case& c : cases) {
        // Each case edits its own copy of the valid national entry, so earlier changes do not
        // carry over.
        Document entry = national;
        c.change(entry);
        EXPECT_EQ(invalid_entry(entry, event), c.message) << c.what;
    }
    // The entry is unchanged and the event now lists no station types. Validity therefore depends
    // on the event too, and editing the event can invalidate a club entry that passed before.
    EXPECT_EQ(invalid_entry(national, event_with_types(Document::array())), "クラブ対抗の局種が不正です。");
}

TEST(ClubEntry, DeclarationInTheComments) {
    const Document area = {{"prefix", "13-"}, {"station_types", {"club"}}};
    const Document regions = {
        {"prefix", nullptr},
        {"station_types", {"club"}},
        {"regions", {{"inside_prefixes", {"13-"}}, {"inside_label", "都内"}, {"outside_label", "都外"}}}};
    const Document club_station = {{"station_type", "club"}};
    // The entry is a pointer so that a rule without a club entry can be passed as null. The
    // comment has a space on each side: an untouched result keeps both, while a result with a
    // declaration has them trimmed, so the two outcomes are easy to tell apart.
    const auto comments = [](const Document* entry, const Document& context, const std::string& number,
                             const std::string& name = "東京クラブ") {
        const Document fields = {{"clubnumber", number}, {"clubname", name}, {"comments", " 初参加 "}};
        const Document out = contest::club::submission_info(entry, &context, fields);
        return out.value("comments", std::string());
    };
    // The number starts with the entry's prefix "13-", the station type is listed and a name is
    // given, so the declaration follows the entrant's own comment.
    EXPECT_EQ(comments(&area, club_station, "13-01-07"), "初参加 登録クラブ対抗: 13-01-07 東京クラブ");
    // The prefix fits here too, but the number is not in the two-digit form used above, and the
    // comment stays as it was without an error.
    EXPECT_EQ(comments(&area, club_station, "13-1-7"), " 初参加 ");
    EXPECT_EQ(comments(&area, club_station, "14-01-07"), " 初参加 ");
    // The number would qualify, but "individual" is not among the entry's station types, so
    // nothing is declared.
    EXPECT_EQ(comments(&area, {{"station_type", "individual"}}, "13-01-07"), " 初参加 ");
    EXPECT_EQ(comments(nullptr, club_station, "13-01-07"), " 初参加 ");
    // With regions, the label is chosen by the number's prefix: 13-01-07 starts with "13-" and is
    // inside, while 14-01-07 does not and is outside. The outside number is still declared, unlike
    // under the single-area entry.
    EXPECT_EQ(comments(&regions, club_station, "13-01-07"),
              "初参加 登録クラブ対抗: 13-01-07 東京クラブ／区分: 都内（登録番号による）");
    EXPECT_EQ(comments(&regions, club_station, "14-01-07"),
              "初参加 登録クラブ対抗: 14-01-07 東京クラブ／区分: 都外（登録番号による）");
    // A qualifying number without a club name adds no declaration.
    EXPECT_EQ(comments(&regions, club_station, "14-01-07", ""), " 初参加 ");
    // Nothing given leaves even a malformed comment alone; a bad number text is refused by cleaning.
    const Document untouched = {{"clubnumber", ""}, {"clubname", ""}, {"comments", 5}};
    // The comment is a number here, not text. Comparing the whole document shows that it is
    // returned as it came and is neither converted nor refused.
    EXPECT_EQ(contest::club::submission_info(&area, &club_station, untouched), untouched);
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  contest::club::submission_info(&area, &club_station, {{"clubnumber", "13<01"}});
              }),
              "登録クラブ番号には改行・制御文字・<・>を使用できません。");
}

}  // namespace
}  // namespace clubs_test
