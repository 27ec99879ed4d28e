// The two-way mapping between ADIF's QSL fields and the RMKS1 markers.

#include "interchange/adif_qsl.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "interchange/adif_paper_qsl.h"

namespace {

using kavlo::interchange::AdifFields;
using kavlo::interchange::MarkedRemarks;
namespace adif_qsl = kavlo::interchange::adif_qsl;
namespace paper = kavlo::interchange::adif_paper_qsl;
using Notices = std::vector<std::string>;

const std::string LOTW_SET = "LoTW.Rを送信済み・受領済みの標準項目から設定します。";
const std::string EQSL_SET = "eQSL.Rを送信済み・受領済みの標準項目から設定します。";
const std::string EQSL_SENT = "eQSLを送信済みの標準項目から設定します。";
const std::string LOTW_MISMATCH =
    "LoTWの標準項目とRMKS記号が一致しません。RMKSを保持するため確認してください。";
const std::string EQSL_MISMATCH =
    "eQSLの標準項目とRMKS記号が一致しません。RMKSを保持するため確認してください。";
const std::string LOTW_OPEN = "LoTWの状態はKavlo記号へ確定できないため、標準項目をADIF_EXTRAに保持します。";
const std::string EQSL_OPEN = "eQSLの状態はKavlo記号へ確定できないため、標準項目をADIF_EXTRAに保持します。";
const std::string PAPER_CONFLICT =
    "紙カードの標準項目と既存BURO記号が矛盾します。RMKSを保持するため確認してください。";
const std::string RETURN_DUE =
    "ビューロ受領の記録がありますが発送済みか確認できません。返送の要否を確認してください。";
const std::string PAPER_OPEN =
    "紙カードの送受領状態・経路はKavlo記号へ確定できないためADIF_EXTRAに保持します。";
const std::string TWO_ROUTES = "紙カードの受領経路が複数あるためQSL_RCVD_VIAは省略し、RMKSに保持します。";

TEST(AdifQsl, ServiceStatesBecomeMarkersOnlyWhenTheyAreClear) {
    const struct {
        AdifFields record;
        const char* remarks;
        const char* result;
        Notices notices;
    } cases[] = {
        {{}, "memo", "memo", {}},
        {{{"LOTW_QSL_SENT", " "}, {"LOTW_QSL_RCVD", ""}}, "memo", "memo", {}},
        // A waiting marker is promoted in place; the fields are read trimmed and in any case.
        {{{"LOTW_QSL_SENT", " y"}, {"LOTW_QSL_RCVD", "Y "}}, "LoTW memo", "LoTW.R memo", {LOTW_SET}},
        {{{"LOTW_QSL_SENT", "Y"}, {"LOTW_QSL_RCVD", "Y"}}, "", "LoTW.R", {LOTW_SET}},
        // Already confirmed: the marker change keeps one copy, spelt as the method is; no notice.
        {{{"LOTW_QSL_SENT", "Y"}, {"LOTW_QSL_RCVD", "Y"}}, "lotw.r x", "LoTW.R x", {}},
        {{{"LOTW_QSL_RCVD", "N"}}, "LoTW.R", "LoTW.R", {LOTW_MISMATCH}},
        {{{"LOTW_QSL_SENT", "Q"}, {"LOTW_QSL_RCVD", "Y"}}, "LoTW.R", "LoTW.R", {LOTW_MISMATCH}},
        // LoTW has no waiting rule: sent but not confirmed settles nothing.
        {{{"LOTW_QSL_SENT", "Y"}}, "", "", {LOTW_OPEN}},
        {{{"LOTW_QSL_SENT", "Y"}, {"LOTW_QSL_RCVD", "V"}}, "", "", {LOTW_OPEN}},
        {{{"EQSL_QSL_SENT", "Y"}}, "memo", "memo eQSL", {EQSL_SENT}},
        {{{"EQSL_QSL_SENT", "Y"}, {"EQSL_QSL_RCVD", "R"}}, "eqsl", "eqsl", {}},
        {{{"EQSL_QSL_SENT", "Y"}}, "eQSL.R", "eQSL.R", {}},
        {{{"EQSL_QSL_SENT", "N"}}, "eQSL", "eQSL", {EQSL_MISMATCH}},
        {{{"EQSL_QSL_SENT", "Y"}, {"EQSL_QSL_RCVD", "Y"}}, "eQSL BURO", "eQSL.R BURO", {EQSL_SET}},
        {{{"EQSL_QSL_SENT", "Y"}, {"EQSL_QSL_RCVD", "I"}}, "", "", {EQSL_OPEN}},
        // Both services in one record, each judged on its own.
        {{{"LOTW_QSL_SENT", "Y"}, {"LOTW_QSL_RCVD", "Y"}, {"EQSL_QSL_SENT", "Y"}},
         "x <<RMKS2>> 7.010",
         "x LoTW.R eQSL <<RMKS2>> 7.010",
         {LOTW_SET, EQSL_SENT}},
        // A marker inside a carried-over field does not count, and new markers go in front of it.
        {{{"EQSL_QSL_SENT", "Y"}},
         R"(ADIF_EXTRA:{"X":"eQSL"})",
         R"(eQSL ADIF_EXTRA:{"X":"eQSL"})",
         {EQSL_SENT}},
    };
    for (const auto& c : cases) {
        const MarkedRemarks r = adif_qsl::import_marks(c.record, c.remarks);
        EXPECT_EQ(r.remarks, c.result) << c.remarks;
        EXPECT_EQ(r.notices, c.notices) << c.remarks;
    }
    // A second import of the same record adds nothing.
    const AdifFields eqsl = {{"EQSL_QSL_SENT", "Y"}};
    const MarkedRemarks once = adif_qsl::import_marks(eqsl, "");
    EXPECT_EQ(adif_qsl::import_marks(eqsl, once.remarks), (MarkedRemarks{once.remarks, {}}));
}

TEST(AdifPaperQsl, OnlyTheBureauRouteBecomesAMarker) {
    const struct {
        AdifFields record;
        const char* remarks;
        const char* result;
        Notices notices;
    } cases[] = {
        {{{"QSL_SENT", ""}, {"QSL_RCVD_VIA", " "}}, "memo", "memo", {}},
        {{{"QSL_SENT", "Y"}, {"QSL_SENT_VIA", "B"}, {"QSL_RCVD", "Y"}, {"QSL_RCVD_VIA", "B"}},
         "",
         "BURO BURO.R",
         {"ビューロ経由の標準項目からBURO, BURO.Rを反映します。"}},
        {{{"QSL_RCVD", "y"}, {"QSL_RCVD_VIA", "b"}},
         "memo <<RMKS2>> x",
         "memo BURO.R <<RMKS2>> x",
         {"ビューロ経由の標準項目からBURO.Rを反映します。", RETURN_DUE}},
        // Already marked: nothing to add, nothing to ask.
        {{{"QSL_SENT", "Y"}, {"QSL_SENT_VIA", "B"}, {"QSL_RCVD", "Y"}, {"QSL_RCVD_VIA", "B"}},
         "BURO BURO.R",
         "BURO BURO.R",
         {}},
        {{{"QSL_RCVD", "Y"}, {"QSL_RCVD_VIA", "B"}},
         "BURO",
         "BURO BURO.R",
         {"ビューロ経由の標準項目からBURO.Rを反映します。"}},
        // Contradicting the existing markers: remarks kept, one notice only.
        {{{"QSL_SENT", "N"}, {"QSL_RCVD", "Y"}, {"QSL_RCVD_VIA", "B"}}, "BURO", "BURO", {PAPER_CONFLICT}},
        {{{"QSL_RCVD", "R"}}, "BURO.R", "BURO.R", {PAPER_CONFLICT}},
        // Other routes and states are kept in ADIF_EXTRA, said once for both pairs.
        {{{"QSL_SENT", "Y"}, {"QSL_SENT_VIA", "D"}}, "", "", {PAPER_OPEN}},
        {{{"QSL_SENT", "Y"}, {"QSL_SENT_VIA", "D"}, {"QSL_RCVD", "Y"}}, "", "", {PAPER_OPEN}},
        {{{"QSL_SENT", "Y"}, {"QSL_SENT_VIA", "B"}, {"QSL_RCVD", "Y"}, {"QSL_RCVD_VIA", "E"}},
         "",
         "BURO",
         {"ビューロ経由の標準項目からBUROを反映します。", PAPER_OPEN}},
        {{{"QSL_RCVD_VIA", "B"}}, "", "", {PAPER_OPEN}},
    };
    for (const auto& c : cases) {
        const MarkedRemarks r = paper::import_marks(c.record, c.remarks);
        EXPECT_EQ(r.remarks, c.result) << c.remarks;
        EXPECT_EQ(r.notices, c.notices) << c.remarks;
    }
}

TEST(AdifPaperQsl, ExportFieldsFollowTheMarkersOfRmks1) {
    const struct {
        const char* remarks;
        AdifFields fields;
        bool warned;
    } cases[] = {
        {"", {}, false},
        {"BURO BURO.R",
         {{"QSL_SENT", "Y"}, {"QSL_SENT_VIA", "B"}, {"QSL_RCVD", "Y"}, {"QSL_RCVD_VIA", "B"}},
         false},
        {"BURO.R", {{"QSL_RCVD", "Y"}, {"QSL_RCVD_VIA", "B"}}, false},
        {"BURO.R Direct.R", {{"QSL_RCVD", "Y"}}, true},
        {"direct.r", {{"QSL_RCVD", "Y"}, {"QSL_RCVD_VIA", "D"}}, false},
        {"CARD.R 1way.R", {{"QSL_RCVD", "Y"}}, false},
        {"BURO CARD", {{"QSL_SENT", "Y"}}, false},
        {"my1way BURO", {{"QSL_SENT", "Y"}}, false},
        {"MY1WAY", {{"QSL_SENT", "Y"}}, false},
        {"my1way. BURO", {{"QSL_SENT", "Y"}, {"QSL_SENT_VIA", "B"}}, false},
        {"xmy1way BURO", {{"QSL_SENT", "Y"}, {"QSL_SENT_VIA", "B"}}, false},
        // Sent forms without ".R" of other methods say nothing about paper cards.
        {"Direct 1way LoTW.R", {}, false},
        // Only RMKS1 before anything carried over counts.
        {"memo <<RMKS2>> BURO.R", {}, false},
        {R"(BURO ADIF_EXTRA:{"QSL_VIA":"CARD","N":"my1way","R":"Direct.R"})",
         {{"QSL_SENT", "Y"}, {"QSL_SENT_VIA", "B"}},
         false},
        {R"(HAMLOG_EXTRA:{"QSL":"BURO.R"})", {}, false},
    };
    for (const auto& c : cases) {
        std::set<std::string> warnings;
        EXPECT_EQ(paper::fields(c.remarks, warnings), c.fields) << c.remarks;
        EXPECT_EQ(warnings, c.warned ? std::set<std::string>{TWO_ROUTES} : std::set<std::string>{})
            << c.remarks;
    }
}

// Import then export: what the bureau fields said comes back.
TEST(AdifPaperQsl, BureauFieldsTravelBothWays) {
    const AdifFields record = {
        {"QSL_SENT", "Y"}, {"QSL_SENT_VIA", "B"}, {"QSL_RCVD", "Y"}, {"QSL_RCVD_VIA", "B"}};
    std::set<std::string> warnings;
    EXPECT_EQ(paper::fields(paper::import_marks(record, "").remarks, warnings), record);
    const AdifFields received = {{"QSL_RCVD", "Y"}, {"QSL_RCVD_VIA", "B"}};
    EXPECT_EQ(paper::fields(paper::import_marks(received, "").remarks, warnings), received);
}

}  // namespace
