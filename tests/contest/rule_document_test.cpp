// The contest rule document: every check's exact message in its order, the strict reading, the
// canonical text against a golden file written by Python's json module, the sort key and the labels.

#include "contest/rules/rule_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/store/support/store_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace rule_document_test {

namespace {

namespace contest = kavlo::contest;
using contest::Document;
using kavlo::test::failure_text;
using kavlo::test::slurp;

const std::string DATA = std::string(KAVLO_TEST_DATA) + "/contest/data/";

std::string invalid(const Document& rule) {
    return failure_text<std::invalid_argument>([&] { contest::validate(rule); });
}

// A leaf on `mode` nested in `levels` groups below the root.
Document nested(int levels) {
    Document node = {{"field", "mode"}, {"op", "eq"}, {"value", "CW"}};
    // Each round wraps the node so far in a new group, so the leaf sinks one level per round and
    // the last group made is the root. The keys alternate: nested(2) is an any group holding an
    // all group holding the leaf. Document::array makes the list explicit, as a brace list with
    // one Document in it may be read as a plain copy.
    for (int i = 0; i < levels; ++i) node = {{i % 2 ? "any" : "all", Document::array({node})}};
    return node;
}

TEST(RuleDocument, ValidationFailsWithTheFirstCheckInOrder) {
    const std::string points_message = "得点 は0～100000000、小数6桁以内の有限数です。";
    struct Case {
        const char* what;
        std::function<void(Document&)> change;
        std::string message;  // empty: valid
    };
    // The template is valid, so a row with one fault shows the wording of one check, and a row
    // with two faults shows which check comes first. Boundary values come in pairs: an id of 80
    // characters passes and 81 fails; 0.123456 has six decimals and passes, 0.1234567 has seven
    // and fails.
    const std::vector<Case> cases = {
        {"template", [](Document&) {}, ""},
        {"schema 1 with event", [](Document& r) { r["event"] = Document::object(); },
         "ルール の項目が不足、または未対応です。"},
        {"schema 2 without scoring", [](Document& r) { r["schema"] = 2; },
         "ルール の項目が不足、または未対応です。"},
        {"schema 2.0 passes the key check as 2",
         [](Document& r) {
             // 2.0 equals 2 when the allowed keys are chosen, so scoring must be added to get past
             // the key check. The schema check then refuses the value because it is a real number.
             // Without scoring the row would stop at the missing key and show the other message.
             r["schema"] = 2.0;
             r["scoring"] = Document::object();
         },
         "未対応のルール形式です。"},
        {"schema 2 with an empty scoring section",
         [](Document& r) {
             r["schema"] = 2;
             r["scoring"] = Document::object();
         },
         "拡張採点 の項目が不足、または未対応です。"},
        {"sort_name with a tab, before schema",
         [](Document& r) {
             // Both sort_name and schema are wrong here. The expected text belongs to sort_name,
             // which pins that the one-line check runs before the schema check.
             r["sort_name"] = "a\tb";
             r["schema"] = 3;
         },
         "並び順用の読みは1行の文字列です。"},
        {"organizer with a line break", [](Document& r) { r["organizer"] = "a\nb"; },
         "主催は1行の文字列です。"},
        {"schema true", [](Document& r) { r["schema"] = true; }, "未対応のルール形式です。"},
        {"id of 80", [](Document& r) { r["id"] = std::string(80, 'a'); }, ""},
        {"id of 81", [](Document& r) { r["id"] = std::string(81, 'a'); },
         "識別子は半角英数字・_・-（80文字まで）です。"},
        {"id starting with -", [](Document& r) { r["id"] = "-a"; },
         "識別子は半角英数字・_・-（80文字まで）です。"},
        {"blank name", [](Document& r) { r["name"] = "\u3000 "; }, "ルール名を入力してください。"},
        {"year true", [](Document& r) { r["year"] = true; }, "参照年を4桁で入力してください。"},
        {"year 2026.0", [](Document& r) { r["year"] = 2026.0; }, "参照年を4桁で入力してください。"},
        {"url a number", [](Document& r) { r["url"] = 1; }, "出典URLは文字列です。"},
        {"points missing digital", [](Document& r) { r["points"].erase("digital"); },
         "通常点 の項目が不足、または未対応です。"},
        {"points 0.123456", [](Document& r) { r["points"]["cw"] = 0.123456; }, ""},
        {"points 0.1234567", [](Document& r) { r["points"]["cw"] = 0.1234567; }, points_message},
        {"points 100000000.5", [](Document& r) { r["points"]["cw"] = 100000000.5; }, points_message},
        {"points true", [](Document& r) { r["points"]["phone"] = true; }, points_message},
        {"points -1", [](Document& r) { r["points"]["phone"] = -1; }, points_message},
        {"conditions an object", [](Document& r) { r["conditions"] = Document::object(); },
         "条件点は配列です。"},
        {"condition points text",
         [](Document& r) {
             r["conditions"] = {{{"when", {{"all", Document::array()}}}, {"points", "1"}}};
         },
         "条件点 は0～100000000、小数6桁以内の有限数です。"},
        {"leaf 12 levels below the root",
         [](Document& r) {
             // The root group is level 0, so twelve groups put the leaf at level 12, the deepest
             // that is accepted. One more group gives the message in the next row.
             r["conditions"] = {{{"when", nested(12)}, {"points", 1}}};
         },
         ""},
        {"leaf 13 levels below the root",
         [](Document& r) {
             r["conditions"] = {{{"when", nested(13)}, {"points", 1}}};
         },
         "条件の入れ子は12段までです。"},
        {"all and any in one node",
         [](Document& r) {
             r["multi2"]["condition"] = {{"all", Document::array()}, {"any", Document::array()}};
         },
         "条件 の項目が不足、または未対応です。"},
        {"group of an object",
         [](Document& r) {
             r["multi2"]["condition"] = {{"any", Document::object()}};
         },
         "AND/ORの条件は配列です。"},
        {"unknown field",
         [](Document& r) {
             r["multi2"]["condition"] = {{"field", "rst"}, {"op", "eq"}, {"value", "5"}};
         },
         "未対応の条件項目・比較方法です。"},
        {"digits_length with starts",
         [](Document& r) {
             // The value 2 would do for a length; the comparison is what fails, since starts
             // compares text. The next row turns this round: ge is a numeric comparison and -1 is
             // the fault. Both give the same message.
             r["multi2"]["condition"] = {{"field", "digits_length"}, {"op", "starts"}, {"value", 2}};
         },
         "桁数条件は0以上の整数と数値比較で指定してください。"},
        {"length of -1",
         [](Document& r) {
             r["multi2"]["condition"] = {{"field", "length"}, {"op", "ge"}, {"value", -1}};
         },
         "桁数条件は0以上の整数と数値比較で指定してください。"},
        {"exchange with the number 3",
         [](Document& r) {
             r["multi2"]["condition"] = {{"field", "exchange"}, {"op", "eq"}, {"value", 3}};
         },
         "文字条件は文字列と文字比較で指定してください。"},
        {"duplicate enabled 1", [](Document& r) { r["duplicate"]["enabled"] = 1; }, "重複設定は真偽値です。"},
        {"multi1 with an extra key", [](Document& r) { r["multi1"]["x"] = 1; },
         "第一マルチ の項目が不足、または未対応です。"},
        {"registered without rules", [](Document& r) { r["multi1"]["kind"] = "registered"; },
         "抽出ルールを1件以上登録してください。"},
        {"registered with empty rules",
         [](Document& r) {
             r["multi1"]["kind"] = "registered";
             r["multi1"]["rules"] = Document::array();
         },
         "抽出ルールを1件以上登録してください。"},
        {"whole with rules present",
         [](Document& r) {
             // The row leaves multi1's kind alone, so a rules list may be present without the
             // registered kind. Its empty all group is a valid condition.
             r["multi1"]["rules"] = {{{"when", {{"all", Document::array()}}},
                                      {"source", "area"},
                                      {"kind", "whole"},
                                      {"start", 0},
                                      {"length", 1}}};
         },
         ""},
        {"rules an object", [](Document& r) { r["multi1"]["rules"] = Document::object(); },
         "抽出ルールは配列です。"},
        {"extraction from call",
         [](Document& r) {
             // This entry differs from the accepted one just in its source, call instead of area.
             // Entries are therefore checked even while multi1's kind is not registered.
             r["multi1"]["rules"] = {{{"when", {{"all", Document::array()}}},
                                      {"source", "call"},
                                      {"kind", "whole"},
                                      {"start", 0},
                                      {"length", 1}}};
         },
         "未対応の抽出方法です。"},
        {"extraction of length 0",
         [](Document& r) {
             r["multi1"]["rules"] = {{{"when", {{"all", Document::array()}}},
                                      {"source", "area"},
                                      {"kind", "slice"},
                                      {"start", 0},
                                      {"length", 0}}};
         },
         "抽出位置・文字数が不正です。"},
        {"multi1 kind prefix", [](Document& r) { r["multi1"]["kind"] = "prefix"; },
         "未対応の第一マルチです。"},
        {"multi1 start 1.0", [](Document& r) { r["multi1"]["start"] = 1.0; },
         "第一マルチの位置・文字数・バンド区分が不正です。"},
        {"multi2 kind", [](Document& r) { r["multi2"]["kind"] = "calls"; }, "未対応の第二マルチです。"},
        {"multi2 value", [](Document& r) { r["multi2"]["value"] = "2"; },
         "第二マルチ は0～100000000、小数6桁以内の有限数です。"},
        {"formula", [](Document& r) { r["formula"] = "product"; }, "未対応の集計方式です。"},
        {"band_sum without per_band",
         [](Document& r) {
             // The check spans two fields: band_sum adds up products made band by band, so the
             // first multiplier has to be counted per band as well. per_band is set to false
             // explicitly, so the row does not depend on the template's value.
             r["formula"] = "band_sum";
             r["multi1"]["per_band"] = false;
         },
         "バンド別積の合計では第一マルチをバンド別にしてください。"},
    };
    for (const Case& c : cases) {
        Document rule = contest::default_rule();
        c.change(rule);
        // An empty message in the table stands for a valid rule, for which failure_text gives "<no
        // failure>".
        EXPECT_EQ(invalid(rule), c.message.empty() ? "<no failure>" : c.message) << c.what;
    }
    EXPECT_EQ(invalid(Document::array()), "ルールはJSONオブジェクトで指定してください。");
}

TEST(RuleDocument, StrictReadingKeepsKindsApartAndRefusesRepeatsAndDepth) {
    const std::string text = contest::dumps(contest::default_rule());
    // A repeated key inside points, named alone after the prefix.
    std::string repeated = text;
    // The search text is exactly 8 characters long and relies on the spacing that dumps() writes.
    // If that spacing changed, find would give npos and replace would throw std::out_of_range, so
    // the test would fail loudly instead of testing nothing.
    repeated.replace(repeated.find("\"cw\": 1,"), 8, "\"cw\": 1, \"cw\": 2,");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { contest::loads(repeated); }),
              "JSONのキーが重複しています: cw");
    // An integer beyond 64 bits is no number: each check gives its own message.
    std::string big = text;
    big.replace(big.find("\"phone\": 1"), 10, "\"phone\": 123456789012345678901234567890");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { contest::loads(big); }),
              "得点 は0～100000000、小数6桁以内の有限数です。");
    std::string big_year = text;
    big_year.replace(big_year.find("2026"), 4, "20260000000000000000000");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { contest::loads(big_year); }),
              "参照年を4桁で入力してください。");
    // Syntax and depth: the reader's description after the fixed prefix; no crash at 100,000 levels.
    for (const std::string& bad :
         {std::string("{\"schema\": 1,}"), std::string(100000, '[') + std::string(100000, ']')}) {
        const std::string message = failure_text<std::invalid_argument>([&] { contest::loads(bad); });
        EXPECT_TRUE(message.starts_with("JSON形式が不正です: ")) << message;
        EXPECT_GT(message.size(), std::string("JSON形式が不正です: ").size());
    }
    // The caller drops the byte-order mark; the reader itself never accepts one.
    EXPECT_TRUE(failure_text<std::invalid_argument>([&] {
                    contest::loads("\xEF\xBB\xBF" + text);
                }).starts_with("JSON形式が不正です: "));
    EXPECT_EQ(contest::decode_text("\xEF\xBB\xBF" + text), text);
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { contest::decode_text("{\"a\": \"\xFF\"}"); }),
              "UTF-8として読めない文字があります。");
}

TEST(RuleDocument, CanonicalTextEqualsTheGoldenFile) {
    const std::string golden = *slurp(DATA + "rule_full.canonical.txt");
    const Document rule = contest::loads(contest::decode_text(*slurp(DATA + "rule_full.txt")));
    // The path is bytes, decode_text, loads, dumps, and the result must match the golden bytes
    // exactly, spacing and final newline included.
    EXPECT_EQ(contest::dumps(rule), golden);
    // The same document from the BOM copy and from the canonical text itself gives the same bytes.
    EXPECT_EQ(contest::dumps(contest::loads(contest::decode_text(*slurp(DATA + "rule_full.bom.txt")))),
              golden);
    EXPECT_EQ(contest::dumps(contest::loads(golden)), golden);
    // Reals keep their kind: 2.0 stays a real and enters the decimals exactly as 2; 1.5 as 1.5.
    EXPECT_TRUE(rule["points"]["cw"].is_number_float());
    EXPECT_EQ(contest::decimal(rule["points"]["cw"]).to_string(), "2");
    // 0.1 has no exact binary form. The decimal takes the short text 0.1, not the long expansion
    // of the stored double.
    EXPECT_EQ(contest::decimal(Document(0.1)).to_string(), "0.1");
    // A millionth has six decimals, the finest step that points allow. It comes out in plain
    // digits, without an exponent.
    EXPECT_EQ(contest::decimal(rule["conditions"][1]["points"]).to_string(), "0.000001");
    // dumps refuses what validation refuses, and the template is a fresh copy each time.
    Document broken = contest::default_rule();
    broken["formula"] = "x";
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { contest::dumps(broken); }), "未対応の集計方式です。");
    EXPECT_EQ(contest::default_rule()["formula"], "total");
    EXPECT_EQ(contest::dumps(contest::default_rule()).back(), '\n');
}

TEST(RuleDocument, SortKeyAndLabels) {
    const auto rule = [](const char* name, int year, const char* sort_name = nullptr) {
        Document r = contest::default_rule();
        r["name"] = name;
        r["year"] = year;
        if (sort_name != nullptr) r["sort_name"] = sort_name;
        return r;
    };
    // ABC (group 0) < あいう = アイウ folded (group 1), newer year first < 東京 (group 2).
    const Document abc = rule("ABC", 2020), hira = rule("あいう", 2024), kata = rule("アイウ", 2025),
                   tokyo = rule("東京", 2030), tokyo_read = rule("東京", 2020, " とうきょう ");
    // The group is compared before the year: ABC from 2020 stands before アイウ from 2025, although
    // newer years come first within one name. Likewise あいう from 2024 stands before 東京 from 2030.
    EXPECT_LT(contest::rule_sort_key(abc), contest::rule_sort_key(kata));
    EXPECT_LT(contest::rule_sort_key(kata), contest::rule_sort_key(hira));
    EXPECT_LT(contest::rule_sort_key(hira), contest::rule_sort_key(tokyo));
    EXPECT_EQ(contest::name_key("アイウ").folded, contest::name_key("あいう").folded);
    EXPECT_EQ(contest::name_key("ｱｲｳ").group, 1);
    // An empty name has no first character to judge, so it lands in the last group, beside the
    // kanji names.
    EXPECT_EQ(contest::name_key("").group, 2);
    // A reading in kana puts a kanji name among the kana names.
    EXPECT_EQ(contest::rule_sort_key(tokyo_read).group, 1);
    EXPECT_LT(contest::rule_sort_key(hira), contest::rule_sort_key(tokyo_read));

    EXPECT_EQ(contest::rule_label(contest::default_rule()), "新しいルール（2026）");
    // Without event windows the management label stays as it is; with them the earliest start's month
    // joins the year.
    EXPECT_EQ(contest::management_rule_label(contest::default_rule(), "X（2026）"), "X（2026）");
    Document staged = contest::default_rule();
    // validate() would refuse event in this schema 1 template, as the validation table shows. The
    // label is still made, so management_rule_label reads the document without validating it.
    staged["event"] = {
        {"windows", {{{"start", "2026-04-01 00:00"}}, {{"start", "2026-03-05 09:00"}}, {{"start", " "}}}}};
    // The windows need not be sorted: April is listed first, March is earlier and wins, and the
    // blank start is passed over. The month is written without a leading zero, 3 and not 03.
    EXPECT_EQ(contest::management_rule_label(staged, "X（2026）"), "X（2026/3）");
    EXPECT_EQ(contest::management_rule_label(staged, "（ユーザー変更）X（2026）"),
              "（ユーザー変更）X（2026/3）");
    // The label says 2025 while the rule's year is 2026, so there is no matching year to extend
    // and the text stays as it is.
    EXPECT_EQ(contest::management_rule_label(staged, "X（2025）"), "X（2025）");
}

}  // namespace

}  // namespace rule_document_test
