// The location master: where it is read from, the refused forms, the user's confirmed forms merged in,
// and the look-ups (free search, candidate forms, the one confirmed form, exact matches).

#include "store/refdata/locations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "store/kit/errors.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace loc = kavlo::store::refdata::locations;
using kavlo::platform::run_process;
using kavlo::store::kit::StorageError;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;
using nlohmann::ordered_json;

const fs::path LOCATION_TESTS = KAVLO_TEST_DATA;
const fs::path LOCATION_DATA = LOCATION_TESTS / "store" / "data" / "refdata";
using kavlo::test::TOOL;

class Locations : public ::testing::Test {
  protected:
    void SetUp() override {
        // copy_file does not create missing folders, so the tree has to exist first.
        fs::create_directories(db());
        fs::copy_file(LOCATION_DATA / "locations_master.json", db() / "locations.json");
    }
    fs::path db() const { return root.path() / "config" / "db"; }
    // Loads from disk at every call, so a test can change the files first and then see the effect.
    ordered_json data() const { return loc::load(root.path()); }
    TempDir root;
};

// The code goes beside the name because names are not unique: 府中市 exists as 1007 and as 3504.
std::vector<std::string> names(const std::vector<ordered_json>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row["name"].get<std::string>() + " " + row["code"].get<std::string>());
    return out;
}

// An empty string means that the load succeeded. Exceptions other than StorageError pass through
// and fail the test.
std::string locations_load_failure(const fs::path& root) {
    try {
        loc::load(root);
    } catch (const StorageError& e) {
        return e.what();
    }
    return "";
}

TEST_F(Locations, RefusedMasters) {
    const std::string prefix(loc::LOAD_FAILURE);
    // The row number in a message counts from 1: in the case with two rows the second lacks
    // verified_qth, so it says 2件目. A byte-order mark is refused here, though the overrides file
    // may have one. Codes must be strings, while the counts under spellings must not be.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"version": 2, "rows": []})", "未対応の所在地DBです。"},
        {R"({"version": 1, "rows": {}})", "未対応の所在地DBです。"},
        {R"({"rows": []})", "未対応の所在地DBです。"},
        {R"([])", "未対応の所在地DBです。"},
        {R"({"version": 1, "rows": [)", "JSONとして読めません。"},
        {"\xEF\xBB\xBF{\"version\": 1, \"rows\": []}", "JSONとして読めません。"},
        {"{\"version\": 1, \"rows\": [], \"x\": \"\xff\"}", "UTF-8として読めない文字があります。"},
        {R"({"version": 1, "rows": [{"kind": "JCC", "code": "1", "source_code": "1", "name": "a", "verified_qth": ""},
            {"kind": "JCC", "code": "2", "source_code": "2", "name": "b"}]})",
         "2件目の所在地の項目が不正です。"},
        {R"({"version": 1, "rows": [{"kind": "JCX", "code": "1", "source_code": "1", "name": "a", "verified_qth": ""}]})",
         "1件目の所在地の項目が不正です。"},
        {R"({"version": 1, "rows": [{"kind": "JCC", "code": 1001, "source_code": "1", "name": "a", "verified_qth": ""}]})",
         "1件目の所在地の項目が不正です。"},
        {R"({"version": 1, "rows": [], "spellings": {"JCC 1001": {"Chiyoda": "2"}}})",
         "ログ由来の表記の一覧が不正です。"},
    };
    for (const auto& [bytes, reason] : cases) {
        // Overwrites the good master copied in by SetUp, so each case starts from its own bytes
        // alone.
        spit(db() / "locations.json", bytes);
        EXPECT_EQ(locations_load_failure(root.path()), prefix + reason) << bytes;
    }
}

// The program folder: a data root without a master reads the program's copy beside the executable.
TEST(LocationsProgramFolder, ResourceCopyWhenTheDataRootHasNone) {
    TempDir program;
    // The program's copy lies under _internal, with the same config/db layout below it as in a
    // data root.
    fs::create_directories(program.path() / "_internal" / "config" / "db");
    fs::copy_file(LOCATION_DATA / "locations_master.json",
                  program.path() / "_internal" / "config" / "db" / "locations.json");
    TempDir data_root;

    // The look-up runs in a process of its own, with the program folder passed as an argument, so
    // the test's own executable folder plays no part.
    auto location = [&](const char* query) {
        return run_process(
            {TOOL, "--program", program.path().string(), "location", data_root.path().string(), query});
    };
    auto r = location("1001 CHIYODA");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ordered_json rows = ordered_json::parse(r.out);
    // Stops here on a wrong count, since the next line reads the first row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "東京都千代田区");

    // The data root's master wins.
    spit(data_root.path() / "config" / "db" / "locations.json", R"({"version": 1, "rows": []})");
    // An empty query lists every row, so "[]" can only come from the data root's empty master; the
    // program's copy would give its rows.
    r = location("");
    EXPECT_EQ(r.out, "[]\n");

    // Neither copy: the load failure.
    fs::remove(data_root.path() / "config" / "db" / "locations.json");
    fs::remove(program.path() / "_internal" / "config" / "db" / "locations.json");
    r = location("");
    // The tool reports the failure by its exit code and on the error stream.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with(std::string(loc::LOAD_FAILURE))) << r.err;
}

TEST_F(Locations, OverridesAreMergedAndUnmatchedOnesNoticed) {
    // The first row belongs to a place in the master; the second names one that is not there.
    spit(db() / "location_overrides.json", R"({"schema": 1, "rows": [
        {"kind": "JCC", "source_code": "0301", "name": "宮城県仙台市", "qth": "Sendai-shi", "confirmed_at": "2026-09-09T06:15:00+00:00"},
        {"kind": "JCC", "source_code": "9999", "name": "消えた町", "qth": "Kieta", "confirmed_at": "2026-09-09T06:15:00+00:00"}]})");
    const ordered_json merged = data();
    // Relies on the order of the test master, where Sendai is the seventh row.
    const ordered_json& sendai = merged["rows"][6];
    EXPECT_EQ(sendai["verified_qth"], "Sendai-shi");
    EXPECT_EQ(sendai["qth_source"], "ユーザー確認済み");
    EXPECT_EQ(sendai["confirmed_at"], "2026-09-09T06:15:00+00:00");
    // An override without a matching place does not stop the load. It is left unapplied and listed
    // by name, so the user can learn of it.
    EXPECT_EQ(merged["override_notices"],
              ordered_json::parse(R"(["消えた町（現在のDBに一致せず適用していません）"])"));
    // Rows without an override do not get the field at all, not even an empty one.
    EXPECT_FALSE(merged["rows"][0].contains("confirmed_at"));

    // A bad override file stops the load with its own message.
    spit(db() / "location_overrides.json", R"({"schema": 1, "rows": [], "extra": 1})");
    EXPECT_EQ(locations_load_failure(root.path()),
              "確認済み所在地の設定を読み込めません: 保存形式が不正です。");
}

TEST(LocationsText, NormalizeJcgGun) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Ina  gun", "Inagun"},
        {" Ina GUN ", "Inagun"},
        {"gun Ina", "gun Ina"},
        {"Kita Azumi gun Ikeda", "Kita Azumigun Ikeda"},
        {"Kita  Azumi\u3000gun gun", "Kita Azumigun gun"},
        {"Ina-gun", "Ina-gun"},
        {"", ""},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(loc::normalize_jcg_gun(value), expected) << value;
}

TEST(LocationsText, NormalizeLookup) {
    EXPECT_EQ(loc::normalize_lookup(" Chiyoda-ku,  Tokyo "), "chiyoda-ku tokyo");
    // Full-width letters and the full-width hyphen become plain lower-case ASCII, and a run of
    // commas of either kind counts as one space.
    EXPECT_EQ(loc::normalize_lookup("ＣＨＩＹＯＤＡ－ＫＵ，，東京、、都"), "chiyoda-ku 東京 都");
    // Separators alone leave an empty text, a case each look-up has to handle for itself.
    EXPECT_EQ(loc::normalize_lookup(",、"), "");
}

TEST_F(Locations, FindAndQthForRow) {
    const ordered_json d = data();
    // Each word may match inside a longer text, as 1001 does in 100101, and the order of the words
    // does not matter.
    EXPECT_EQ(names(loc::find(d, "1001 chiyoda")), std::vector<std::string>{"東京都千代田区 100101"});
    EXPECT_EQ(names(loc::find(d, "CHIYODA 1001")), std::vector<std::string>{"東京都千代田区 100101"});
    // Words match in any of the texts; the displayed JCG form counts too.
    EXPECT_EQ(names(loc::find(d, "azumigun")), std::vector<std::string>{"長野県北安曇郡池田町 09012"});
    // The kind is searched as well, so "jcg" narrows the result like any other word.
    EXPECT_EQ(names(loc::find(d, "kamiinagun jcg")), std::vector<std::string>{"長野県上伊那郡 09013"});
    EXPECT_EQ(names(loc::find(d, "府中市")), (std::vector<std::string>{"府中市 1007", "府中市 3504"}));
    // Every word has to match; the row found by "chiyoda" alone is dropped because of "osaka".
    EXPECT_TRUE(loc::find(d, "chiyoda osaka").empty());
    // A blank query is no restriction and returns the whole master.
    EXPECT_EQ(loc::find(d, " ").size(), d["rows"].size());

    // This row's only candidate comes from a reference source, so the displayed form does not have
    // to be a user-confirmed one.
    EXPECT_EQ(loc::qth_for_row(d["rows"][1]), "Chuo-ku");
    EXPECT_EQ(loc::qth_for_row(d["rows"][3]), "Kamiinagun");
    EXPECT_EQ(loc::qth_for_row(ordered_json::object()), "");
}

TEST_F(Locations, CandidatesOfAJcgTown) {
    const ordered_json d = data();
    // The order is part of the result: the verified form, then the reference form, then spellings
    // from logs. Matsukawa has the highest count, 4, but stands last because its count takes in
    // other towns of the same gun.
    const std::vector<loc::Candidate> expected = {
        {"Kita Azumigun Ikeda", "会話で確認済み"},
        {"Ikeda-machi", "参考資料B"},
        {"Ikeda", "ログ由来・未確認（3件）"},
        {"Ikeda Town", "ログ由来・未確認（3件）"},
        {"Matsukawa", "ログ由来・未確認（4件）／郡内の別町村を含む"},
    };
    EXPECT_EQ(loc::candidates(d, d["rows"][2]), expected);
    EXPECT_EQ(loc::candidates(d, d["rows"][0]),
              (std::vector<loc::Candidate>{{"Chiyoda-ku, Tokyo", "交信で確認"},
                                           {"Chiyoda", "ログ由来・未確認（2件）"}}));
    EXPECT_EQ(loc::candidates(d, d["rows"][1]), (std::vector<loc::Candidate>{{"Chuo-ku", "参考資料A"}}));
}

TEST_F(Locations, ConfirmedNeedsOneRow) {
    const ordered_json d = data();
    // Two rows share the name, and without a number neither is preferred, so there is no answer
    // instead of a guess.
    EXPECT_EQ(loc::confirmed(d, "府中市"), std::nullopt);
    EXPECT_EQ(loc::confirmed(d, "府中市", "JCC 3504"), "Fuchu-shi, Hiroshima");
    // The number may come without its kind, but a kind that is given must agree: "JCG 1007" below
    // finds nothing for a JCC row.
    EXPECT_EQ(loc::confirmed(d, "府中市", "1007"), "Fuchu-shi");
    EXPECT_EQ(loc::confirmed(d, "府中市", "JCG 1007"), std::nullopt);
    EXPECT_EQ(loc::confirmed(d, "長野県北安曇郡池田町", "09012"), "Kita Azumigun Ikeda");
    EXPECT_EQ(loc::confirmed(d, "長野県北安曇郡池田町", "JCG 09012A"),
              "Kita Azumigun Ikeda");  // the source code
    EXPECT_EQ(loc::confirmed(d, "長野県北安曇郡池田町", "JCC 09012"), std::nullopt);
    EXPECT_EQ(loc::confirmed(d, "東京都中央区"), std::nullopt);  // no verified form
    EXPECT_EQ(loc::confirmed(d, "千代田区"), std::nullopt);      // names compare exactly
}

TEST_F(Locations, ExactMatches) {
    const ordered_json d = data();
    // Query and stored form are both normalized before they are compared, so the comma in
    // "Chiyoda-ku, Tokyo" need not be typed.
    EXPECT_EQ(names(loc::exact_matches(d, "chiyoda-ku tokyo")),
              std::vector<std::string>{"東京都千代田区 100101"});
    EXPECT_EQ(names(loc::exact_matches(d, "CHIYODA-KU，TOKYO")),
              std::vector<std::string>{"東京都千代田区 100101"});
    // Both spellings of the gun lead to the same row, whether the word is separate or joined.
    EXPECT_EQ(names(loc::exact_matches(d, "kamiina gun")), std::vector<std::string>{"長野県上伊那郡 09013"});
    EXPECT_EQ(names(loc::exact_matches(d, "kamiinagun")), std::vector<std::string>{"長野県上伊那郡 09013"});
    EXPECT_EQ(names(loc::exact_matches(d, "府中市")),
              (std::vector<std::string>{"府中市 1007", "府中市 3504"}));
    // The whole form has to match, so part of one is not enough, although find accepts it.
    // "Chiyoda" is also a spelling known from logs, and those do not count here.
    EXPECT_TRUE(loc::exact_matches(d, "chiyoda").empty());
    // The query normalizes to nothing and matches no row, whereas a blank query in find returns
    // them all.
    EXPECT_TRUE(loc::exact_matches(d, " , ").empty());
}

}  // namespace
