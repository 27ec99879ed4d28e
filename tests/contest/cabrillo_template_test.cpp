// The Cabrillo template's validation and strict reading, which the full restore uses to refuse a
// template the running version cannot read: each check's exact message, in the order of the checks.

#include "contest/rules/cabrillo_template.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/store/support/store_test_util.h"

namespace {

namespace tmpl = kavlo::contest::cabrillo_template;
using kavlo::contest::Document;
using kavlo::test::failure_text;

// A valid version 3.0 template.
Document sound() {
    // This is the passing document the tests start from. Each call parses a new copy, so a test
    // can edit its own without touching another's. The six columns are the sources the "no
    // frequency" case shows to be mandatory, and header 0 has both choices and a default, which
    // the default and version cases rely on.
    return Document::parse(R"({
      "schema": 1, "id": "ja-dx", "name": "JA DX", "year": 2026, "url": "", "version": "3.0",
      "contest": "JA-DX", "encoding": "ascii", "frequency": "band", "rule_id": "",
      "headers": [{"tag": "CATEGORY-POWER", "required": true, "default": "LOW", "choices": ["HIGH", "LOW"]},
                  {"tag": "X-FOO", "required": false, "default": "", "choices": []},
                  {"tag": "X-QSO-NOTE", "required": false, "default": "", "choices": []}],
      "columns": [{"source": "frequency", "width": 5, "align": "right", "part": 0, "literal": ""},
                  {"source": "mode", "width": 2, "align": "left", "part": 0, "literal": ""},
                  {"source": "date", "width": 10, "align": "left", "part": 0, "literal": ""},
                  {"source": "time", "width": 4, "align": "left", "part": 0, "literal": ""},
                  {"source": "own", "width": 13, "align": "left", "part": 0, "literal": ""},
                  {"source": "call", "width": 13, "align": "left", "part": 0, "literal": ""}],
      "modes": {"CW": "CW", "SSB": "PH"}})");
}

// Each case makes one edit to a valid template and compares the whole message, so a reworded text
// or a check that fires earlier shows up here. Where a message names a tag, the case also pins
// which header was blamed.
TEST(CabrilloTemplate, EachFaultGivesItsMessage) {
    // The unedited template must pass first. Otherwise a failure below could come from the base
    // document and not from the edit.
    EXPECT_NO_THROW(tmpl::validate(sound()));
    const struct {
        // Printed when the comparison fails, as the messages alone do not identify a case: several
        // cases expect the same text.
        const char* what;
        // Takes the document by reference and changes the copy the loop made for this case.
        std::function<void(Document&)> edit;
        std::string message;
    } cases[] = {
        {"extra key", [](Document& t) { t["extra"] = 1; }, "テンプレート の項目が不足、または未対応です。"},
        {"schema 2", [](Document& t) { t["schema"] = 2; }, "未対応のテンプレート版です。"},
        {"schema true", [](Document& t) { t["schema"] = true; }, "未対応のテンプレート版です。"},
        {"id", [](Document& t) { t["id"] = "-x"; }, "識別子は半角英数字・_・-（80文字まで）です。"},
        {"name tab", [](Document& t) { t["name"] = "a\tb"; }, "name は改行・制御文字のない文字列です。"},
        {"blank name", [](Document& t) { t["name"] = "  "; }, "名称を入力してください。"},
        {"year", [](Document& t) { t["year"] = 1899; }, "参照年が不正です。"},
        {"encoding", [](Document& t) { t["encoding"] = "latin1"; },
         "版・文字コード・周波数方針が未対応です。"},
        {"contest", [](Document& t) { t["contest"] = "ja dx"; },
         "CONTESTは半角大文字英数字と-、32文字までです。"},
        {"v2 header", [](Document& t) { t["version"] = "2.0"; },
         "重複または選択版で未対応のヘッダー: CATEGORY-POWER"},
        {"v2 operator",
         [](Document& t) {
             // Version 2.0 already refuses CATEGORY-POWER, which sits at header 0, as the case
             // above shows. Replacing that header makes CATEGORY-OPERATOR the tag that is
             // reported, so the two refusals are tested apart.
             t["version"] = "2.0";
             // Each inner pair becomes a key and its value, so the whole header object is replaced
             // and no old choices remain. Document::array() keeps "choices" an array although it
             // has no elements.
             t["headers"][0] = {{"tag", "CATEGORY-OPERATOR"},
                                {"required", true},
                                {"default", ""},
                                {"choices", Document::array()}};
         },
         "重複または選択版で未対応のヘッダー: CATEGORY-OPERATOR"},
        {"X-QSO", [](Document& t) { t["headers"][1]["tag"] = "X-QSO"; },
         "重複または選択版で未対応のヘッダー: X-QSO"},
        {"X-", [](Document& t) { t["headers"][1]["tag"] = "X-"; }, "重複または選択版で未対応のヘッダー: X-"},
        {"repeated tag", [](Document& t) { t["headers"][2]["tag"] = "X-FOO"; },
         "重複または選択版で未対応のヘッダー: X-FOO"},
        {"required", [](Document& t) { t["headers"][0]["required"] = 1; }, "必須・候補の指定が不正です。"},
        {"default outside", [](Document& t) { t["headers"][0]["default"] = "QRP"; },
         "初期値が候補に含まれていません: CATEGORY-POWER"},
        {"no columns", [](Document& t) { t["columns"] = Document::array(); }, "QSO列は1～40列です。"},
        {"align", [](Document& t) { t["columns"][0]["align"] = "center"; }, "未対応の列・文字寄せです。"},
        {"width", [](Document& t) { t["columns"][0]["width"] = 101; }, "幅は1～100、部分番号は0～20です。"},
        {"no frequency", [](Document& t) { t["columns"][0]["source"] = "literal"; },
         "周波数・MODE・日付・時刻・自局・相手局は必須のQSO列です。"},
        {"no modes", [](Document& t) { t["modes"] = Document::object(); }, "モード対応表が空です。"},
        {"DIG", [](Document& t) { t["modes"]["FT8"] = "DIG"; }, "出力モードは半角大文字英数字2文字です。"},
        {"ph", [](Document& t) { t["modes"]["SSB"] = "ph"; }, "出力モードは半角大文字英数字2文字です。"},
    };
    for (const auto& c : cases) {
        // A fresh copy per case keeps edits from adding up; a leftover fault could be reported in
        // place of the one under test.
        Document t = sound();
        c.edit(t);
        // The helper returns the text of the exception. A template that wrongly passed would throw
        // nothing and give a text that matches none of the messages, so a missing check fails here
        // too.
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { tmpl::validate(t); }), c.message) << c.what;
    }
    // An empty default passes whatever the choices; the same operator header passes in version 3.0.
    Document t = sound();
    // Header 0 is required and offers HIGH and LOW. "QRP" was refused above for not being one of
    // them, but an empty default is accepted.
    t["headers"][0]["default"] = "";
    EXPECT_NO_THROW(tmpl::validate(t));
    // The document is still version 3.0, so this differs from the "v2 operator" case in the
    // version alone. That shows the tag is judged against the chosen version.
    t["headers"][0] = {
        {"tag", "CATEGORY-OPERATOR"}, {"required", true}, {"default", ""}, {"choices", Document::array()}};
    EXPECT_NO_THROW(tmpl::validate(t));
}

// The built-in starting template has to satisfy the same validation as a template that was read
// from text, and survive being written and read back.
TEST(CabrilloTemplate, NewTemplateAndCanonicalText) {
    const Document t = tmpl::default_template();
    EXPECT_NO_THROW(tmpl::validate(t));
    // These sizes are asserted, not just expected, because the fixed indexes below (up to header
    // 21 and column 7) would reach outside the arrays if the template were shorter.
    ASSERT_EQ(t["headers"].size(), 22u);
    ASSERT_EQ(t["columns"].size(), 10u);
    // Version-3 tags first, then the common ones; standard values offered as choices; six required.
    EXPECT_EQ(t["headers"][0]["tag"], "CATEGORY-OPERATOR");
    EXPECT_EQ(t["headers"][0]["choices"],
              Document({"SINGLE-OP", "MULTI-OP", "CHECKLOG", "ROVER", "HILLTOPPER"}));
    EXPECT_EQ(t["headers"][9]["tag"], "NAME");
    EXPECT_EQ(t["headers"][21]["tag"], "GRID-LOCATOR");
    EXPECT_EQ(t["headers"][20]["choices"], Document({"YES", "NO"}));  // CERTIFICATE
    // Tags are collected in template order, so the comparison pins both which headers are required
    // and the order in which they appear.
    std::vector<std::string> required;
    for (const Document& h : t["headers"]) {
        if (h["required"].get<bool>()) required.push_back(h["tag"]);
    }
    EXPECT_EQ(required, (std::vector<std::string>{"CATEGORY-OPERATOR", "CATEGORY-BAND", "CATEGORY-POWER",
                                                  "CATEGORY-MODE", "NAME", "ADDRESS"}));
    // Comparing the whole object covers width, alignment, part and literal as well as the source.
    EXPECT_EQ(t["columns"][7], Document::parse(R"({"source": "call", "width": 13, "align": "left",
                                                  "part": 0, "literal": ""})"));
    EXPECT_EQ(t["modes"]["FREEDV"], "DG");
    EXPECT_EQ(t["modes"].size(), 11u);

    // The canonical text: two-space indentation, Japanese as itself, one final newline; it reads back
    // as the same document, and an invalid template is never written.
    const std::string text = tmpl::dumps(t);
    EXPECT_TRUE(text.starts_with(
        "{\n  \"schema\": 1,\n  \"id\": \"new-template\",\n  \"name\": \"新しいテンプレート\","))
        << text.substr(0, 80);
    EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));
    EXPECT_EQ(tmpl::loads(text), t);
    // Writing what was just read must give the same bytes, so loading and saving an unchanged
    // template does not alter its text.
    EXPECT_EQ(tmpl::dumps(tmpl::loads(text)), text);
    Document bad = t;
    // The lower-case mode breaks the two-capitals rule. dumps must raise the same message as
    // validate, before any text is returned.
    bad["modes"]["CW"] = "cw";
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { tmpl::dumps(bad); }),
              "出力モードは半角大文字英数字2文字です。");
}

TEST(CabrilloTemplate, BandMapAndStandardValues) {
    EXPECT_EQ(tmpl::cabrillo_band("1.9"), "1800");
    EXPECT_EQ(tmpl::cabrillo_band("433"), "432");
    EXPECT_EQ(tmpl::cabrillo_band("2400"), "2.3G");
    // A band with no Cabrillo text gives an empty optional and not an empty string, so a caller
    // has to handle that case before using the value.
    for (const char* band : {"10", "18", "24", "70"})
        EXPECT_EQ(tmpl::cabrillo_band(band), std::nullopt) << band;
    EXPECT_EQ(tmpl::standard_values("CATEGORY-POWER").size(), 3u);
    // A known tag may have no standard values. CATEGORY-BAND is a required header of the default
    // template, yet its list is empty.
    EXPECT_TRUE(tmpl::standard_values("CATEGORY-BAND").empty());
}

TEST(CabrilloTemplate, ReadingRefusesRepeatedKeysAndBrokenJson) {
    // dump() without arguments writes one compact line, so reading does not depend on the
    // canonical layout that dumps produces.
    EXPECT_EQ(tmpl::loads(sound().dump()), sound());
    // An ordinary JSON parse accepts a repeated key, so this needs a check of its own. The text
    // also lacks every template item, yet the repeated key is what gets reported: it is found
    // before the template's shape is validated.
    EXPECT_EQ(failure_text<std::invalid_argument>([] { tmpl::loads(R"({"a": 1, "a": 2})"); }),
              "JSONキーが重複しています: a");
    EXPECT_EQ(failure_text<std::invalid_argument>([] {
                  // rfind with position 0 tests for a prefix. The rest of the message is left open
                  // because its wording is not fixed by this test.
                  tmpl::loads("{");
              }).rfind("テンプレートJSONが不正です: ", 0),
              0u);
}

}  // namespace
