// The user's confirmed location forms: the QTH rule, the byte form (expected bytes written by Python's
// json module), history copies stamped in UTC before every change, refused files, and changes made
// by another program meanwhile.

#include "store/refdata/location_overrides.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/kit/errors.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace lo = kavlo::store::refdata::location_overrides;
using kavlo::store::kit::ExternalChange;
using kavlo::store::kit::StorageError;
using kavlo::test::names_in;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;
using nlohmann::ordered_json;
using namespace std::chrono;

// Holds the file with the expected bytes that the saved overrides are compared with.
const fs::path OVERRIDE_DATA = fs::path(KAVLO_TEST_DATA) / "store" / "data" / "refdata";

// The day is fixed at 2026-09-09 and only the time varies. Microseconds matter because the names
// of the history copies are built from them.
system_clock::time_point utc(int h, int m, int s, int us) {
    return sys_days{2026y / 9 / 9} + hours(h) + minutes(m) + seconds(s) + microseconds(us);
}

// Builds a master row as the overrides receive it, with code and source_code equal and no verified
// form yet.
ordered_json place(const char* source_code, const char* name) {
    return ordered_json{{"kind", "JCC"},
                        {"code", source_code},
                        {"source_code", source_code},
                        {"name", name},
                        {"verified_qth", ""}};
}

class Overrides : public ::testing::Test {
  protected:
    fs::path file() const { return root.path() / "config" / "db" / "location_overrides.json"; }
    fs::path history() const { return root.path() / "config" / "db" / "history"; }
    // The clock reads the fixture's now at each call, so a test can move time forward after
    // opening. The lambda holds this, so the returned object must not outlive the fixture.
    lo::Overrides open() {
        return lo::Overrides(root.path(), [this] { return now; });
    }
    TempDir root;
    system_clock::time_point now = utc(6, 15, 0, 500000);
};

using kavlo::test::failure_text;

TEST(OverridesQth, Rule) {
    // Blanks at both ends are trimmed, including the ideographic space U+3000; the inner space and
    // comma stay.
    EXPECT_EQ(lo::qth("  Sendai-shi, Aoba-ku\u3000"), "Sendai-shi, Aoba-ku");
    // The separator, Japanese text, blanks alone, an empty string, DEL, an inner tab and a byte
    // that is not UTF-8 are all refused with one message.
    for (const char* bad : {"Sendai|Aoba", "仙台市", "   ", "", "Sendai\x7f", "Sendai\tAoba", "\xff"}) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { lo::qth(bad); }),
                  "所在地は区切り文字・制御文字を含まない半角ローマ字で入力してください。")
            << bad;
    }
}

TEST(OverridesStamps, UtcNames) {
    // The fraction is padded to six digits, so 250 microseconds become 000250 and the names sort
    // in time order.
    EXPECT_EQ(lo::history_name(utc(6, 15, 1, 250)), "location_overrides_20260909061501000250.json");
    EXPECT_EQ(lo::confirmed_at_text(utc(6, 15, 1, 250)), "2026-09-09T06:15:01.000250+00:00");
    // At a whole second the fraction is left out altogether, as Python's isoformat does.
    EXPECT_EQ(lo::confirmed_at_text(utc(23, 59, 59, 0)), "2026-09-09T23:59:59+00:00");
}

TEST_F(Overrides, RememberingTwiceKeepsOneRowAndTwoHistoryCopies) {
    // Written without spaces, unlike the program's own layout, so a history copy made by writing
    // the parsed values again would differ from it.
    const std::string original =
        R"({"schema":1,"rows":[{"kind":"JCC","source_code":"0301","name":"宮城県仙台市","qth":"Sendai-shi","confirmed_at":"2026-09-09T06:15:00+00:00"}]})";
    spit(file(), original);
    lo::Overrides overrides = open();
    // Adds a second row: source code 030101 is another place than 0301, although the names begin
    // alike.
    overrides.remember(place("030101", "宮城県仙台市青葉区"), " Sendai-shi ");
    const auto after_first = slurp(file());

    now = utc(6, 15, 1, 250);
    // The same place again replaces its qth and its time of confirmation; no third row appears.
    overrides.remember(place("030101", "宮城県仙台市青葉区"), "Sendai-shi Aoba-ku");

    EXPECT_EQ(slurp(file()), slurp(OVERRIDE_DATA / "overrides_two.json"));
    EXPECT_EQ(names_in(history()),
              (std::vector<std::string>{"location_overrides_20260909061500500000.json",
                                        "location_overrides_20260909061501000250.json"}));
    // Each copy holds the bytes from before its own save: the first the original file, the second
    // the result of the first remember.
    EXPECT_EQ(slurp(history() / "location_overrides_20260909061500500000.json"), original);
    EXPECT_EQ(slurp(history() / "location_overrides_20260909061501000250.json"), after_first);
    // The snapshot has to follow every save, or the next one would take the program's own write
    // for a change by another program.
    EXPECT_EQ(overrides.snapshot.data, slurp(file()));
    EXPECT_EQ(overrides.values, open().values);
    EXPECT_TRUE(kavlo::test::temp_files(file().parent_path()).empty());

    // A save within the same microsecond never reuses a history name: the next free microsecond's.
    const auto bytes = slurp(file());
    // The clock still stands at 250 microseconds, whose name is taken by the second save, so this
    // copy gets 251.
    overrides.forget(place("0301", "宮城県仙台市"));
    ASSERT_EQ(overrides.values["rows"].size(), 1u);
    EXPECT_EQ(overrides.values["rows"][0]["source_code"], "030101");
    EXPECT_EQ(names_in(history()),
              (std::vector<std::string>{"location_overrides_20260909061500500000.json",
                                        "location_overrides_20260909061501000250.json",
                                        "location_overrides_20260909061501000251.json"}));
    EXPECT_EQ(slurp(history() / "location_overrides_20260909061501000250.json"), after_first);
    EXPECT_EQ(slurp(history() / "location_overrides_20260909061501000251.json"), bytes);
    EXPECT_TRUE(kavlo::test::temp_files(history()).empty());
}

TEST_F(Overrides, FirstRememberCreatesTheFileWithoutHistory) {
    lo::Overrides overrides = open();
    // A missing file reads as an empty list, and opening alone does not fail.
    EXPECT_EQ(overrides.values, ordered_json::parse(R"({"schema": 1, "rows": []})"));
    overrides.forget(place("0301", "宮城県仙台市"));  // also commits when there was nothing to forget
    EXPECT_EQ(slurp(file()), "{\n  \"schema\": 1,\n  \"rows\": []\n}\n");
    // There was no earlier file to keep, so not even the history folder is made.
    EXPECT_FALSE(fs::exists(history()));

    EXPECT_THROW(overrides.remember(place("0301", "宮城県仙台市"), "仙台"), std::invalid_argument);
    // A master row whose identity the reader would refuse is never written.
    EXPECT_EQ(
        failure_text<std::invalid_argument>([&] { overrides.remember(place("", "宮城県仙台市"), "Sendai"); }),
        "所在地が重複または不正です。");
    EXPECT_EQ(slurp(file()), "{\n  \"schema\": 1,\n  \"rows\": []\n}\n");
    // The file exists by now, so a save would have left a copy. Its absence shows that both
    // refusals came before the history step.
    EXPECT_FALSE(fs::exists(history()));
}

TEST_F(Overrides, RefusedFiles) {
    const std::string prefix(lo::READ_FAILURE);
    // The braces are left off so that the cases can append a sixth field or repeat the whole row.
    const std::string row =
        R"("kind": "JCC", "source_code": "0301", "name": "仙台", "qth": "Sendai", "confirmed_at": "x")";
    // The reader is strict: schema must be the integer 1, not 1.0, no further keys are allowed at
    // either level, every field is a string, and one kind and source code may appear only once.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"schema": 2, "rows": []})", "保存形式が不正です。"},
        {R"({"schema": 1.0, "rows": []})", "保存形式が不正です。"},
        {R"({"schema": 1, "rows": [], "more": 1})", "保存形式が不正です。"},
        {R"({"schema": 1, "rows": {}})", "保存形式が不正です。"},
        {R"([])", "保存形式が不正です。"},
        {R"({"schema": 1, "rows": [{)" + row + R"(, "note": ""}]})", "保存項目が不正です。"},
        {R"({"schema": 1, "rows": [{"kind": "JCC", "source_code": 301, "name": "仙台", "qth": "Sendai", "confirmed_at": "x"}]})",
         "保存項目が不正です。"},
        {R"({"schema": 1, "rows": [{"kind": "JCX", "source_code": "0301", "name": "仙台", "qth": "Sendai", "confirmed_at": "x"}]})",
         "所在地が重複または不正です。"},
        {R"({"schema": 1, "rows": [{"kind": "JCC", "source_code": "", "name": "仙台", "qth": "Sendai", "confirmed_at": "x"}]})",
         "所在地が重複または不正です。"},
        {R"({"schema": 1, "rows": [{)" + row + "}, {" + row + "}]}", "所在地が重複または不正です。"},
        {R"({"schema": 1, "rows": [{"kind": "JCC", "source_code": "0301", "name": "仙台", "qth": "仙台", "confirmed_at": "x"}]})",
         "所在地は区切り文字・制御文字を含まない半角ローマ字で入力してください。"},
        {"{\"schema\": 1,", "JSONとして読めません。"},
        {"{\"schema\": 1, \"rows\": [], \"\xff\": 1}", "UTF-8として読めない文字があります。"},
    };
    for (const auto& [bytes, reason] : cases) {
        spit(file(), bytes);
        EXPECT_EQ(failure_text<StorageError>([&] { open(); }), prefix + reason) << bytes;
        // Refusing a file must leave it as it was, so that the user can still repair it.
        EXPECT_EQ(slurp(file()), bytes);
    }
    // A byte-order mark is tolerated, and an empty file means no overrides.
    spit(file(), "\xEF\xBB\xBF{\"schema\": 1, \"rows\": [{" + row + "}]}");
    EXPECT_EQ(open().values["rows"].size(), 1u);
    spit(file(), "");
    EXPECT_EQ(open().values["rows"].size(), 0u);
}

TEST_F(Overrides, ChangeByAnotherProgramMeanwhile) {
    spit(file(), R"({"schema": 1, "rows": []})");
    lo::Overrides overrides = open();
    // Only a trailing space differs, so the JSON means the same. The change is still noticed,
    // because the comparison is on bytes.
    const std::string theirs = R"({"schema": 1, "rows": []} )";
    spit(file(), theirs);
    EXPECT_THROW(overrides.remember(place("0301", "宮城県仙台市"), "Sendai"), ExternalChange);
    EXPECT_THROW(overrides.forget(place("0301", "宮城県仙台市")), ExternalChange);
    EXPECT_EQ(slurp(file()), theirs);
    EXPECT_FALSE(fs::exists(history()));
    // A refused remember must not leave its row in memory, where the values would no longer agree
    // with the file.
    EXPECT_TRUE(overrides.values["rows"].empty());
}

}  // namespace
