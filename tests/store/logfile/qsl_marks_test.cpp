#include "store/logfile/qsl_marks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "store/kit/errors.h"
#include "store/logfile/model.h"

namespace qsl = kavlo::store::logfile::qsl_marks;
using kavlo::store::logfile::QSO;
using kavlo::store::kit::StorageError;
using Tokens = std::set<std::string>;

TEST(QslMarks, MethodsAndTheirSentForms) {
    ASSERT_EQ(qsl::METHODS.size(), 9u);
    EXPECT_EQ(qsl::METHODS.front(), "BURO.R");
    EXPECT_EQ(qsl::METHODS.back(), "Other.R");
    EXPECT_EQ(qsl::sent_form("1way.R"), "1way");
    EXPECT_EQ(qsl::sent_form("eQSL.R"), "eQSL");
    // The received forms are the record's QSL flags.
    const std::set<std::string_view> methods(qsl::METHODS.begin(), qsl::METHODS.end());
    const std::set<std::string_view> flags(kavlo::store::logfile::QSL_FLAGS.begin(), kavlo::store::logfile::QSL_FLAGS.end());
    EXPECT_EQ(methods, flags);
}

TEST(QslMarks, TokensStandAsWholeWordsInAnyScript) {
    const struct {
        const char* remarks;
        Tokens tokens;
    } cases[] = {
        {"BURO", {"buro"}},
        {"BURO,CARD", {"buro", "card"}},
        {"QSL:BURO", {"buro"}},
        {"(BURO)", {"buro"}},
        {"「BURO」", {"buro"}},
        {"BURO.R", {"buro.r"}},
        {"buro.r", {"buro.r"}},
        {"bUrO.r eqsl.R LOTW.r 1WAY direct", {"buro.r", "eqsl.r", "lotw.r", "1way", "direct"}},
        {"BURO済", {}},
        {"済BURO", {}},
        {"BURO.R.", {}},
        {"BURO.RX", {}},
        {"x/BURO", {}},
        {"BURO/x", {}},
        {"JA-BURO", {}},
        {"BURO-x", {}},
        {"_BURO", {}},
        {"BURO2", {}},
        {"ＡBURO", {}},         // a full-width letter joins the word
        {"BURO１", {}},         // so does a full-width digit
        {"ＢＵＲＯ", {}},       // the full-width spelling is no marker
        {"\u3000BURO\u3000", {"buro"}},
        {"BURO;CARD.R QRZ", {"buro", "card.r", "qrz"}},
        {"1wayBURO", {}},
        {"BURO BURO.R", {"buro", "buro.r"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qsl::tokens(c.remarks), c.tokens) << c.remarks;
    }
}

TEST(QslMarks, OnlyRmks1CountsAndConfirmedFollowsIt) {
    const struct {
        const char* remarks;
        bool confirmed;
    } cases[] = {
        {"memo <<RMKS2>> BURO.R", false},
        {"BURO.R <<RMKS2>> x", true},
        {"memo <<RMKS10>> BURO.R", true},  // no marker: the whole text is RMKS1
        {"BURO", false},
        {"BURO.R済", false},
        {"hqsl.r", true},
        {"x/QRZ.R", false},
        {"Other.R", true},
    };
    for (const auto& c : cases) {
        QSO q;
        q.remarks = c.remarks;
        EXPECT_EQ(q.confirmed(), c.confirmed) << c.remarks;
        EXPECT_EQ(qsl::has_received(c.remarks), c.confirmed) << c.remarks;
    }
    EXPECT_TRUE(qsl::tokens("memo <<RMKS2>> BURO.R").empty());
    // Bytes that are not UTF-8 never make a marker and never throw.
    EXPECT_EQ(qsl::tokens("\xff BURO.R \xfe"), (Tokens{"buro.r"}));
    // A stray byte is no letter or digit, so it does not join the word.
    EXPECT_EQ(qsl::tokens("\xff" "BURO.R"), (Tokens{"buro.r"}));
}

TEST(QslMarks, BuroJudgementAndReceiptState) {
    EXPECT_EQ(qsl::buro_judgement("BURO BURO.R"), "発送/受領済");
    EXPECT_EQ(qsl::buro_judgement("buro"), "発送済");
    EXPECT_EQ(qsl::buro_judgement("BURO済"), "");
    EXPECT_EQ(qsl::buro_judgement("x <<RMKS2>> BURO"), "");

    EXPECT_EQ(qsl::receipt_state("CARD lotw.r BURO", "LoTW.R"), (qsl::ReceiptState{true, false, "発送済"}));
    EXPECT_EQ(qsl::receipt_state("CARD lotw.r", "CARD.R"), (qsl::ReceiptState{false, true, ""}));
    EXPECT_EQ(qsl::receipt_state("", "QRZ.R"), (qsl::ReceiptState{false, false, ""}));

    for (const char* method : {"buro.r", "BURO", "", "Bureau.R", " BURO.R"}) {
        try {
            qsl::receipt_state("BURO", method);
            ADD_FAILURE() << method;
        } catch (const StorageError& e) {
            EXPECT_STREQ(e.what(), "受領方法を選択してください。");
        }
        EXPECT_THROW(qsl::change("BURO", method), StorageError) << method;
    }
}

TEST(QslMarks, ChangeMarksTheMethodReceived) {
    const struct {
        const char* remarks;
        const char* method;
        const char* result;
        bool first;
        bool buro;
    } cases[] = {
        {"BURO", "BURO.R", "BURO.R", true, false},
        {"CARD.R", "BURO.R", "CARD.R BURO.R", false, true},
        {"buro  memo ,x", "BURO.R", "BURO.R memo,x", true, false},
        {"BURO BURO.R", "BURO.R", "BURO.R", false, false},
        {"", "QRZ.R", "QRZ.R", true, false},
        {"", "BURO.R", "BURO.R", true, true},
        {"memo ", "eQSL.R", "memo eQSL.R", true, false},
        {"eqsl.r CARD", "eQSL.R", "eQSL.R CARD", false, false},
        {"x lotw ; LOTW\tand\t\tLoTW.R", "LoTW.R", "x LoTW.R; and", false, false},
        {"CARD済", "CARD.R", "CARD済 CARD.R", true, false},
        {"BURO.R.", "BURO.R", "BURO.R. BURO.R", true, true},
        // Only RMKS1 changes; the sections stay exactly as they were.
        {"BURO <<RMKS2>>  599  BURO", "BURO.R", "BURO.R <<RMKS2>>  599  BURO", true, false},
        {"<<RMKS2>> 7.010", "CARD.R", "CARD.R <<RMKS2>> 7.010", true, false},
        // RMKS1 with white space at either end keeps it; other text is not touched.
        {" BURO  x ", "BURO.R", " BURO.R x ", true, false},
        {"QSL:BURO,CARD", "CARD.R", "QSL:BURO,CARD.R", true, false},
    };
    for (const auto& c : cases) {
        const qsl::Change r = qsl::change(c.remarks, c.method);
        EXPECT_EQ(r.remarks, c.result) << c.remarks << " + " << c.method;
        EXPECT_EQ(r.first, c.first) << c.remarks << " + " << c.method;
        EXPECT_EQ(r.buro, c.buro) << c.remarks << " + " << c.method;
        // Marked once, the contact is confirmed, and marking again changes nothing further.
        EXPECT_TRUE(qsl::has_received(r.remarks)) << r.remarks;
        EXPECT_FALSE(qsl::change(r.remarks, c.method).first);
    }
}
