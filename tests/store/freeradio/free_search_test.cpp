// The free-radio search on a real temporary data root holding the logs of さいたまXX000 (DCR 2025 and
// 2026, 特小 with the model IC-4188 in 2026, CB in 2027), of another station, and a file whose kind is
// not one of the seven; and kavlo-tool's free-append and free-search.

#include "store/freeradio/free_search.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "store/freeradio/free_radio.h"
#include "store/kit/errors.h"
#include "store/search/batch_delete.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::store::freeradio {
using namespace kit;
using namespace logfile;
using namespace storage;
using namespace search;
namespace {

namespace fs = std::filesystem;
using kavlo::platform::run_process;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

// Each Root copies this tree into its own temporary directory, so the tests that edit or overwrite
// logs leave the shared test data unchanged.
const fs::path FIXTURE = fs::path(KAVLO_TEST_DATA) / "store" / "data" / "free" / "logbook_flr";
using kavlo::test::BOM;
using kavlo::test::TOOL;
// A log's name carries the year, the own call, the kind and, for some logs, a model. Searches
// return kind and model with each hit, so the expected keys below are built from these four names.
const std::string DCR25 = "2025_さいたまXX000_DCR.txt";
const std::string DCR26 = "2026_さいたまXX000_DCR.txt";
const std::string TOKUSHO = "2026_さいたまXX000_特小_IC-4188.txt";
const std::string CB27 = "2027_さいたまXX000_CB.txt";

// The member order matters: repo is built from dir.path(), so dir must be declared first. On
// destruction repo goes first and the temporary directory after it.
struct Root {
    TempDir dir;
    Repository repo{dir.path()};
    // fs::copy without options creates the target directory and copies the files directly inside
    // the source, but no nested directories. It throws if a target file already exists, so it
    // needs the fresh directory it gets here.
    Root() { fs::copy(FIXTURE, repo.free_book); }
    // The name is UTF-8 with Japanese characters. It goes through utf8_path because a path built
    // from a plain std::string would be read in the platform's narrow encoding.
    fs::path log(const std::string& name) const { return repo.free_book / utf8_path(name); }
};

// Sets the own call, which validation requires, and leaves the other criteria at their defaults,
// so the result selects everything in that station's logs.
FreeCriteria station(std::string own = "さいたまXX000") {
    FreeCriteria c;
    c.own = std::move(own);
    return c;
}

// "file:line kind/model" of every hit, in result order.
std::vector<std::string> keys(const FreeResults& r) {
    std::vector<std::string> out;
    for (const Hit& h : r.hits) {
        // A log without a model gives an empty last part, so a DCR hit reads
        // "2026_さいたまXX000_DCR.txt:2 DCR/" with the slash kept.
        out.push_back(path_utf8(h.path().filename()) + ":" + std::to_string(h.line) + " " + h.free_kind() +
                      "/" + h.free_model());
    }
    return out;
}

// The multi-file delete is a logbook batch; given free-radio hits it must refuse before any backup.
TEST(FreeSearch, BatchDeleteRefusesFreeRadioHitsBeforeWriting) {
    Root root;
    const FreeResults r = free_search(root.repo, station());
    ASSERT_FALSE(r.hits.empty());
    // The content is taken before the call so that the comparison after the throw shows the log
    // byte for byte unchanged.
    const std::string before = *kavlo::test::slurp(root.log(DCR26));
    EXPECT_THROW(delete_hits(root.repo, r.hits), StorageError);
    EXPECT_EQ(*kavlo::test::slurp(root.log(DCR26)), before);
    // A missing bak directory proves the refusal came before the backup step, not merely before
    // the log was rewritten.
    EXPECT_FALSE(fs::exists(root.dir.path() / "bak"));
}

TEST(FreeSearch, NewestFirstAcrossKindsModelsAndYearsWithEachFilesKindAndModel) {
    Root root;
    const FreeResults r = free_search(root.repo, station());
    EXPECT_EQ(keys(r), (std::vector<std::string>{
                           CB27 + ":1 CB/",
                           TOKUSHO + ":2 特小/IC-4188",
                           TOKUSHO + ":1 特小/IC-4188",  // same minute as the DCR contact: file name decides
                           DCR26 + ":2 DCR/",
                           DCR26 + ":1 DCR/",
                           DCR25 + ":2 DCR/",
                           DCR25 + ":1 DCR/",
                       }));
    // Only the station's four logs count. The other station's log and the file of an unknown kind
    // are left out, and the latter is not reported as a problem either.
    EXPECT_EQ(r.files, 4u);
    EXPECT_TRUE(r.problems.empty());
    for (const Hit& h : r.hits) {
        EXPECT_EQ(h.own(), "さいたまXX000");
        EXPECT_TRUE(h.editable());
        // Hit lines count from 1 while the session's log is indexed from 0, hence the subtraction.
        EXPECT_EQ(h.raw(), std::string(h.session->log.raw(static_cast<std::size_t>(h.line - 1))));
    }
    EXPECT_EQ(r.hits[1].qso().call, "とうきょうAB1");
    EXPECT_EQ(r.hits[1].qso().date, "2026-12-31");
}

TEST(FreeSearch, CriteriaSelectKindsDatesAndTexts) {
    Root root;
    struct Case {
        FreeCriteria criteria;
        std::vector<std::string> expected;
    };
    // Each case starts from station() and states only what it changes. The setter must take its
    // argument by reference, or its changes would be lost on a copy.
    const auto with = [](auto set) {
        FreeCriteria c = station();
        set(c);
        return c;
    };
    const std::vector<Case> cases = {
        // the own call typed in half-width katakana with lower-case letters
        {with([](FreeCriteria& c) {
             // The own call is folded before it is compared: half-width katakana becomes hiragana
             // and letters become upper case, so this finds the logs of さいたまXX000. The kind set
             // next to it narrows the result further, since criteria combine.
             c.own = "ｻｲﾀﾏxx000";
             c.kind = "DCR";
         }),
         {DCR26 + ":2 DCR/", DCR26 + ":1 DCR/", DCR25 + ":2 DCR/", DCR25 + ":1 DCR/"}},
        {with([](FreeCriteria& c) { c.kind = "特小"; }),
         {TOKUSHO + ":2 特小/IC-4188", TOKUSHO + ":1 特小/IC-4188"}},
        {with([](FreeCriteria& c) { c.kind = "BLU"; }), {}},
        {with([](FreeCriteria& c) { c.end = "202612"; }),
         {TOKUSHO + ":2 特小/IC-4188", TOKUSHO + ":1 特小/IC-4188", DCR26 + ":2 DCR/", DCR26 + ":1 DCR/",
          DCR25 + ":2 DCR/", DCR25 + ":1 DCR/"}},
        {with([](FreeCriteria& c) {
             // Both bounds are inclusive, and a shortened end covers its whole period. The end
             // 2026010208 takes in the full hour from 08:00 to 08:59, just as 202612 above still
             // includes a contact on 2026-12-31.
             c.start = "202512312359";
             c.end = "2026010208";
         }),
         {DCR26 + ":1 DCR/", DCR25 + ":2 DCR/"}},
        {with([](FreeCriteria& c) { c.call = "とうきょうab"; }),
         {CB27 + ":1 CB/", TOKUSHO + ":2 特小/IC-4188", DCR26 + ":2 DCR/", DCR25 + ":1 DCR/"}},
        // the other station's call typed in katakana, as the entry page accepts it before storing
        // it in hiragana
        {with([](FreeCriteria& c) { c.call = "トウキョウab"; }),
         {CB27 + ":1 CB/", TOKUSHO + ":2 特小/IC-4188", DCR26 + ":2 DCR/", DCR25 + ":1 DCR/"}},
        {with([](FreeCriteria& c) { c.call = "ﾁﾊﾞEF"; }), {DCR26 + ":1 DCR/"}},
        {with([](FreeCriteria& c) { c.remarks = "dcr MEMO"; }), {DCR26 + ":2 DCR/"}},
        {with([](FreeCriteria& c) { c.his_qth = "千葉"; }), {DCR26 + ":1 DCR/"}},
        {with([](FreeCriteria& c) { c.my_qth = "埼玉"; }), {DCR25 + ":1 DCR/"}},
        {with([](FreeCriteria& c) { c.jccjcg = "JCC 120"; }), {DCR26 + ":1 DCR/"}},
        // the other station's log is its own: its contact with さいたまXX000 is not found here
        {with([](FreeCriteria& c) { c.own = "とうきょうAB1"; }), {"2026_とうきょうAB1_DCR.txt:1 DCR/"}},
        {with([](FreeCriteria& c) { c.own = "ぐんまGH4"; }), {}},
    };
    // The cases can share one Root because a search only reads, so no case depends on what ran
    // before it.
    for (const Case& c : cases) {
        EXPECT_EQ(keys(free_search(root.repo, c.criteria)), c.expected)
            << c.criteria.own << " " << c.criteria.kind << " " << c.criteria.start << "-" << c.criteria.end;
    }
}

TEST(FreeSearch, InvalidCriteriaNameTheFieldAndReadNothing) {
    struct Case {
        FreeCriteria criteria;
        std::string field, message;
    };
    const auto with = [](auto set) {
        FreeCriteria c = station();
        set(c);
        return c;
    };
    // Each row breaks one rule: an empty own call, a character outside hiragana and alphanumerics,
    // an unlisted kind, 13 digits where 12 are the limit, month 13, and a start later than its
    // end. The reversed range is reported on the start field.
    const std::vector<Case> cases = {
        {with([](FreeCriteria& c) { c.own = ""; }), "own", "自局コールサインを入力してください。"},
        {with([](FreeCriteria& c) { c.own = "JE7QWX/1"; }), "own",
         "自局コールサインは平仮名と英数字で入力してください。漢字・カナは使用しません。"},
        {with([](FreeCriteria& c) { c.kind = "PMR"; }), "kind", "種類を選択してください。"},
        {with([](FreeCriteria& c) { c.start = "2026091512304"; }), "start",
         "開始日時はYYYYMMDDhhmmssの先頭から最大12桁で入力してください。"},
        {with([](FreeCriteria& c) { c.end = "20261301"; }), "end", "終了月が正しくありません。"},
        {with([](FreeCriteria& c) {
             c.start = "202610";
             c.end = "202609";
         }),
         "start", "開始日時は終了日時以前にしてください。"},
    };
    // The root is empty, so the expected errors can come only from the criteria and not from any
    // log.
    TempDir dir;
    Repository repo(dir.path());
    for (const Case& c : cases) {
        // Pass 0 calls validate() directly and pass 1 goes through free_search. Both must give the
        // same field and message, which shows that the search validates its criteria itself.
        for (int through_search = 0; through_search < 2; ++through_search) {
            try {
                if (through_search) {
                    (void)free_search(repo, c.criteria);
                } else {
                    c.criteria.validate();
                }
                // Reached only when nothing was thrown. ADD_FAILURE does not end the test, so the
                // remaining cases still run.
                ADD_FAILURE() << c.message;
            } catch (const InputError& e) {
                EXPECT_EQ(e.field, c.field);
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
    // A half-width katakana own call is valid input even though the message asks for hiragana,
    // because it can be folded.
    EXPECT_NO_THROW(station("ｻｲﾀﾏxx000").validate());
}

TEST(FreeSearch, UnreadableFilesAndBadLinesAreProblemsAndTheRestIsSearched) {
    Root root;
    // The byte 0x82 cannot begin a UTF-8 sequence, so the file as a whole fails to decode and
    // yields one problem without a line number.
    spit(root.log("2026_さいたまXX000_CB.txt"),
         "2026-09-09 | 15:15 JST | 27 | AM | \x82\xA0 |  |  |  |  |  |  \\\\\r\n");
    // The first line is good and the second is not, so this log gives both a hit and a problem.
    spit(root.log("2026_さいたまXX000_LCR.txt"),
         BOM + "2026-03-01 | 12:00 JST | 142 | DIGITAL | ちば1 |  |  |  |  |  |  \\\\\r\nbroken line\r\n");
    FreeCriteria c = station();
    // A bare year works as either bound; as the end it reaches to the last minute of 2026, which
    // keeps the contact of 2026-12-31.
    c.start = "2026";
    c.end = "2026";
    const FreeResults r = free_search(root.repo, c);
    ASSERT_EQ(r.problems.size(), 2u);
    EXPECT_EQ(r.problems[0],
              "2026_さいたまXX000_CB.txt: UTF-8として読み込めません。文字コードを確認してください。");
    // Only the text up to the first space is compared, which pins the file and line but leaves the
    // wording of the reason free.
    EXPECT_EQ(r.problems[1].substr(0, r.problems[1].find(' ')), "2026_さいたまXX000_LCR.txt:2");
    // The count is the four fixture logs plus the two written here. It includes the undecodable
    // file and the 2025 and 2027 logs, whose contacts lie outside the range.
    EXPECT_EQ(r.files, 6u);
    EXPECT_EQ(keys(r), (std::vector<std::string>{TOKUSHO + ":2 特小/IC-4188", TOKUSHO + ":1 特小/IC-4188",
                                                 DCR26 + ":2 DCR/", "2026_さいたまXX000_LCR.txt:1 LCR/",
                                                 DCR26 + ":1 DCR/"}));
    // Hit 3 is the good line of the LCR log. It is found and shown, but cannot be edited because
    // another line of the same file does not parse.
    EXPECT_FALSE(r.hits[3].editable());
}

// A hit is edited through its own checks, with the free-radio rules, and a change of year moves the
// contact through the free-radio journal.
TEST(FreeSearch, AHitIsEditedWithTheFreeRadioRulesAndMovesBetweenYears) {
    Root root;
    FreeCriteria c = station();
    c.kind = "DCR";
    c.call = "ちば";
    FreeResults r = free_search(root.repo, c);
    ASSERT_EQ(r.hits.size(), 1u);
    QSO changed = r.hits[0].qso();  // read back: tagged amateur, yet written by the free-radio rules
    // The year picks the log file, so going from 2026 to 2025 turns this edit into a move between
    // two files.
    changed.date = "2025-01-03";
    changed.call = "ﾁﾊﾞEF3";
    // apply returns the log that holds the contact afterwards, here the 2025 one and not the file
    // the hit was read from.
    EXPECT_EQ(r.hits[0].apply(changed), root.log(DCR25));
    EXPECT_EQ(
        slurp(root.log(DCR26)),
        BOM + "2026-09-09 | 15:15 JST | 351 | DCR | とうきょうAB1 | M5 | M5 |  |  | DCR memo |  \\\\\r\n");
    // The call was entered as half-width ﾁﾊﾞEF3 and is stored as ちばEF3; the fields not touched
    // keep their values.
    const std::string moved =
        "2025-01-03 | 08:00 JST | 351 | DCR | ちばEF3 |  |  | 千葉県 |  |  | 1201 \\\\\r\n";
    // The moved contact is appended at the end, not sorted in by date: it is from January yet
    // follows the contacts already there.
    EXPECT_TRUE(slurp(root.log(DCR25))->ends_with(moved));
    // One finished journal entry shows that the move was recorded as a single completed operation.
    EXPECT_EQ(kavlo::test::names_in(root.dir / "bak" / "year_moves_flr", "", ".done.json").size(), 1u);

    // The search is stale now: its other hits refuse to write.
    r = free_search(root.repo, station());
    const Hit stale = r.hits.back();
    // The hit's own line stays as it was; a line added elsewhere in the file is enough to make the
    // hit stale.
    spit(stale.path(),
         *slurp(stale.path()) + "2025-12-31 | 23:58 JST | 351 | DCR | A1 |  |  |  |  |  |  \\\\\r\n");
    EXPECT_THROW(stale.apply(), ExternalChange);
}

TEST(FreeTool, AppendThenSearch) {
    TempDir dir;
    const std::string root = dir.path().string();
    // Each input line is a JSON array of eleven values, and the blank line between the records is
    // skipped. The first record needs normalising: 2026/9/9 becomes 2026-09-09, 1515 becomes 15:15
    // and fm becomes FM.
    auto r = run_process(
        {TOOL, "free-append", root, "ｻｲﾀﾏxx000", "特小", "IC-4188"},
        "[\"2026/9/9\",\"1515\",\"422\",\"fm\",\"ｸﾞﾝﾏgh4\",\"\",\"\",\"\",\"\",\"first\",\"\"]\n\n"
        "[\"2026-09-10\",\"08:00\",\"422\",\"FM\",\"ちばEF3\",\"\",\"\",\"\",\"\",\"\",\"\"]\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path log = dir.path() / "logbook_flr" / utf8_path(TOKUSHO);
    // The tool prints one path for each stored record, so two records in the same log give the
    // same path twice.
    EXPECT_EQ(r.out, path_utf8(log) + "\n" + path_utf8(log) + "\n");
    EXPECT_EQ(slurp(log),
              BOM + "2026-09-09 | 15:15 JST | 422 | FM | ぐんまGH4 |  |  |  |  | first |  \\\\\r\n" +
                  "2026-09-10 | 08:00 JST | 422 | FM | ちばEF3 |  |  |  |  |  |  \\\\\r\n");

    // The hyphen makes the call invalid. An error tied to a field is printed as the field name, a
    // tab and the message.
    r = run_process({TOOL, "free-append", root, "さいたまXX000", "DCR"},
                    "[\"2026-09-09\",\"15:15\",\"351\",\"DCR\",\"JA1-1\",\"\",\"\",\"\",\"\",\"\",\"\"]\n");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "call\t相手コールサインは平仮名と英数字で入力してください。漢字・カナは使用しません。\n");
    r = run_process({TOOL, "free-append", root, "さいたまXX000", "PMR"},
                    "[\"2026-09-09\",\"15:15\",\"351\",\"DCR\",\"A1\",\"\",\"\",\"\",\"\",\"\",\"\"]\n");
    EXPECT_EQ(r.exit_code, 2);
    // An unknown kind is reported here without a field name, unlike in free-search below, where
    // the same value gives the kind field and a tab.
    EXPECT_EQ(r.err, "フリラの種類を選択してください。\n");

    // Malformed JSON and a wrong shape are invalid values, as the tool's contract says.
    for (const char* input : {"[\"2026-09-09\",\n", "{\"date\": 1}\n", "[1,2,3,4,5,6,7,8,9,10,11]\n"}) {
        r = run_process({TOOL, "free-append", root, "さいたまXX000", "DCR"}, input);
        EXPECT_EQ(r.exit_code, 2) << input << r.err;
    }

    r = run_process({TOOL, "free-search", root, "さいたまXX000", "--kind", "特小", "--text", "ぐんま"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // parse throws on anything but white space after the first value, so this also proves that the
    // search printed a single hit.
    const auto hit = nlohmann::json::parse(r.out);
    EXPECT_EQ(hit["path"], path_utf8(log));
    EXPECT_EQ(hit["line"], 1);
    EXPECT_EQ(hit["kind"], "特小");
    EXPECT_EQ(hit["model"], "IC-4188");
    EXPECT_EQ(hit["call"], "ぐんまGH4");

    r = run_process({TOOL, "free-search", root, "さいたまXX000", "--kind", "PMR"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "kind\t種類を選択してください。\n");
}

}  // namespace
}  // namespace kavlo::store::freeradio
