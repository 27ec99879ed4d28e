/*
 * Checks how QSL markers are found in the remarks and how new ones are written there. tokens(),
 * marker_texts() and has_received() look at RMKS1 up to the first carried-over import field, while
 * blank_markers() works on the whole text it gets. change() writes into that same front part, so
 * the mark it sets is found again by has_received(). The last test holds token_bits() to the
 * answers of tokens().
 */
#include "store/logfile/qsl_marks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/kit/errors.h"
#include "store/logfile/model.h"

namespace qsl = kavlo::store::logfile::qsl_marks;
using kavlo::store::kit::StorageError;
using kavlo::store::logfile::QSO;
using Tokens = std::set<std::string>;

TEST(QslMarks, MethodsAndTheirSentForms) {
    // The position of a method counts, because received_bit() and sent_bit() take it as their
    // argument. The last test expects BURO.R at 0 and LoTW.R at 4, so a new order here changes the
    // bits.
    ASSERT_EQ(qsl::METHODS.size(), 9u);
    EXPECT_EQ(qsl::METHODS.front(), "BURO.R");
    EXPECT_EQ(qsl::METHODS.back(), "Other.R");
    EXPECT_EQ(qsl::sent_form("1way.R"), "1way");
    EXPECT_EQ(qsl::sent_form("eQSL.R"), "eQSL");
    // The received forms are the record's QSL flags.
    const std::set<std::string_view> methods(qsl::METHODS.begin(), qsl::METHODS.end());
    // Both lists go into sets so that only their contents are compared, not their order.
    const std::set<std::string_view> flags(kavlo::store::logfile::QSL_FLAGS.begin(),
                                           kavlo::store::logfile::QSL_FLAGS.end());
    EXPECT_EQ(methods, flags);
}

// Tokens come back in lower case, and the received form is one token: BURO.R gives "buro.r" and no
// "buro" beside it. Letters and digits of any script, an underscore, a hyphen or a slash join a
// word, while Japanese brackets and the full-width blank end it. In "BURO.R." the last dot spoils
// buro.r and the first one spoils buro, so nothing is left.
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
        {"ＡBURO", {}},    // a full-width letter joins the word
        {"BURO１", {}},    // so does a full-width digit
        {"ＢＵＲＯ", {}},  // the full-width spelling is no marker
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

TEST(QslMarks, BlankingMarkersLeavesOneBlankEachAndReadsTheWholeText) {
    // The blanks around a marker stay and one more takes its place, so "100101 BURO.R 7.041" ends
    // up with three blanks in a row. A comma between two markers is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"JCC 100101 BURO.R 7.041", "JCC 100101   7.041"},
        {"BURO,CARD.R", " , "},
        {"JA-BURO x/BURO BURO済", "JA-BURO x/BURO BURO済"},
        // Unlike tokens(), the caller's whole text is read, sections and carried-over fields included.
        {"A <<RMKS2>> buro HAMLOG_EXTRA:QRZ", "A <<RMKS2>>   HAMLOG_EXTRA: "},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(qsl::blank_markers(text), expected) << text;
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
        // A fresh record with nothing but remarks is enough, as confirmed() does not ask for the
        // other fields to be valid.
        QSO q;
        q.remarks = c.remarks;
        EXPECT_EQ(q.confirmed(), c.confirmed) << c.remarks;
        // The record and the marker functions are asked the same question and must not drift
        // apart, or a contact could be confirmed in one place and open in another.
        EXPECT_EQ(qsl::has_received(c.remarks), c.confirmed) << c.remarks;
    }
    EXPECT_TRUE(qsl::tokens("memo <<RMKS2>> BURO.R").empty());
    // Bytes that are not UTF-8 never make a marker and never throw.
    EXPECT_EQ(qsl::tokens("\xff BURO.R \xfe"), (Tokens{"buro.r"}));
    // A stray byte is no letter or digit, so it does not join the word.
    EXPECT_EQ(qsl::tokens("\xff"
                          "BURO.R"),
              (Tokens{"buro.r"}));
}

// Unlike tokens(), this list keeps the spelling of the remarks. Two spellings that differ only in
// case tie in the sort, and the table then wants eQSL.R in front of eqsl.r, which is their byte
// order.
TEST(QslMarks, MarkerTextsAsWrittenInTheMarkerArea) {
    const struct {
        std::string remarks;
        std::vector<std::string> texts;
    } cases[] = {
        // Sorted without regard to case; nothing after the section marker.
        {"LoTW.R BURO.R <<RMKS2>> eQSL.R", {"BURO.R", "LoTW.R"}},
        // Each distinct text once; two spellings of one marker are two texts.
        {"eqsl.r BURO eQSL.R BURO", {"BURO", "eQSL.R", "eqsl.r"}},
        // Words inside carried-over import fields are not ours.
        {"CARD ADIF_EXTRA:{\"QSL_VIA\":\"BURO\"}", {"CARD"}},
        {"BURO済 JA-BURO", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(qsl::marker_texts(c.remarks), c.texts) << c.remarks;
}

TEST(QslMarks, BuroJudgementAndReceiptState) {
    // The judgement looks at both forms of BURO together: sent and received give one text, sent
    // alone another. Without a BURO marker in RMKS1 it is empty.
    EXPECT_EQ(qsl::buro_judgement("BURO BURO.R"), "発送/受領済");
    EXPECT_EQ(qsl::buro_judgement("buro"), "発送済");
    EXPECT_EQ(qsl::buro_judgement("BURO済"), "");
    EXPECT_EQ(qsl::buro_judgement("x <<RMKS2>> BURO"), "");

    // The first flag tells whether the method is received, the second whether its sent form is
    // there. The text is the BURO judgement whatever method was asked for, so LoTW.R still brings
    // 発送済 from the BURO in the remarks.
    EXPECT_EQ(qsl::receipt_state("CARD lotw.r BURO", "LoTW.R"), (qsl::ReceiptState{true, false, "発送済"}));
    EXPECT_EQ(qsl::receipt_state("CARD lotw.r", "CARD.R"), (qsl::ReceiptState{false, true, ""}));
    EXPECT_EQ(qsl::receipt_state("", "QRZ.R"), (qsl::ReceiptState{false, false, ""}));

    // A method must match an entry of METHODS to the letter. Remarks may say buro.r, but as a
    // method that spelling is refused, and so are the sent form and a leading blank.
    for (const char* method : {"buro.r", "BURO", "", "Bureau.R", " BURO.R"}) {
        try {
            qsl::receipt_state("BURO", method);
            // Reached only when nothing was thrown, which would otherwise let the row pass unseen.
            ADD_FAILURE() << method;
        } catch (const StorageError& e) {
            EXPECT_STREQ(e.what(), "受領方法を選択してください。");
        }
        EXPECT_THROW(qsl::change("BURO", method), StorageError) << method;
    }
}

// The first marker of the method, sent or received, is replaced where it stands and later ones are
// removed; without one the mark goes to the end. In "x lotw ; LOTW\tand\t\tLoTW.R" the first lotw
// becomes LoTW.R, the other two go, white space shrinks to one blank and the blank before the
// semicolon vanishes, which leaves "x LoTW.R; and".
TEST(QslMarks, ChangeMarksTheMethodReceived) {
    const struct {
        const char* remarks;
        const char* method;
        const char* result;
        // True when no method at all was received before: adding BURO.R to "CARD.R" gives false,
        // since CARD.R had already confirmed the contact.
        bool first;
        // True in the rows that add BURO.R where neither BURO nor BURO.R stood as a marker.
        // "BURO.R." counts as no marker, so that row gives true.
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
        // The mark set by the first call must itself count as received, so a second call can no
        // longer be the first.
        EXPECT_FALSE(qsl::change(r.remarks, c.method).first);
    }
}

// Fields an import carried over ("ADIF_EXTRA:" and "HAMLOG_EXTRA:" to the end of RMKS1) hold outside
// values; a word in them is never one of our markers, and marking a contact leaves them as they are.
TEST(QslMarks, CarriedOverFieldsHoldNoMarkers) {
    const struct {
        const char* remarks;
        Tokens tokens;
    } cases[] = {
        {R"(ADIF_EXTRA:{"QSL_VIA":"BURO"})", {}},
        {R"(memo ADIF_EXTRA:{"QSL_VIA":"BURO.R"})", {}},
        {R"(CARD HAMLOG_EXTRA:{"QSL":"BURO.R","Freq":"7.01"})", {"card"}},
        {R"(eQSL.R HAMLOG_EXTRA:{"Freq":"7"} ADIF_EXTRA:{"X":"LoTW.R"} <<RMKS2>> BURO.R)", {"eqsl.r"}},
        {R"(ADIF_EXTRA:{"QSL_VIA":"BURO"} <<RMKS2>> x)", {}},
        {R"(adif_extra:{"QSL_VIA":"BURO"})", {"buro"}},  // only the importers' own spelling carries over
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qsl::tokens(c.remarks), c.tokens) << c.remarks;
        QSO q;
        q.remarks = c.remarks;
        // Compared with has_received() instead of a fixed value, so both must stop at the same
        // carried-over field.
        EXPECT_EQ(q.confirmed(), qsl::has_received(c.remarks)) << c.remarks;
    }
    EXPECT_FALSE(qsl::has_received(R"(ADIF_EXTRA:{"QSL_RCVD_VIA":"BURO.R"})"));
    EXPECT_EQ(qsl::buro_judgement(R"(x HAMLOG_EXTRA:{"QSL":"BURO"})"), "");
    // The area ends at the first carried-over field or at the section marker, whichever comes
    // first. In front of a field the blank is kept, giving "BURO ", but the blank before <<RMKS2>>
    // belongs to the marker and goes.
    EXPECT_EQ(qsl::marker_area(R"(BURO HAMLOG_EXTRA:{"a":1} <<RMKS2>> y)"), "BURO ");
    EXPECT_EQ(qsl::marker_area("BURO <<RMKS2>> ADIF_EXTRA:x"), "BURO");
}

// A carried-over field runs to the end of RMKS1, so a mark put behind it would be read as part of
// the field and never count. The BURO inside the field is not the operator's either: it stays, and
// the first row still reports buro as true.
TEST(QslMarks, MarksGoInFrontOfCarriedOverFields) {
    const struct {
        const char* remarks;
        const char* method;
        const char* result;
        bool first;
        bool buro;
    } changes[] = {
        {R"(ADIF_EXTRA:{"QSL_VIA":"BURO"})", "BURO.R", R"(BURO.R ADIF_EXTRA:{"QSL_VIA":"BURO"})", true, true},
        {R"(memo  ADIF_EXTRA:{"X":"BURO"})", "BURO.R", R"(memo BURO.R ADIF_EXTRA:{"X":"BURO"})", true, true},
        {R"(BURO memo HAMLOG_EXTRA:{"QSL":"BURO"} <<RMKS2>> 7.010)", "BURO.R",
         R"(BURO.R memo HAMLOG_EXTRA:{"QSL":"BURO"} <<RMKS2>> 7.010)", true, false},
        {R"(lotw OP:Kei ADIF_EXTRA:{"A":"LoTW  LoTW"})", "LoTW.R",
         R"(LoTW.R OP:Kei ADIF_EXTRA:{"A":"LoTW  LoTW"})", true, false},
    };
    for (const auto& c : changes) {
        const qsl::Change r = qsl::change(c.remarks, c.method);
        EXPECT_EQ(r.remarks, c.result) << c.remarks;
        EXPECT_EQ(r.first, c.first) << c.remarks;
        EXPECT_EQ(r.buro, c.buro) << c.remarks;
        EXPECT_TRUE(qsl::has_received(r.remarks)) << r.remarks;
        // The whole text is compared here, so a second call may not even move a blank.
        EXPECT_EQ(qsl::change(r.remarks, c.method).remarks, r.remarks) << r.remarks;
    }

    // append_marks() puts the given text in as it is. It may be a sent form or two marks at once,
    // and the place is the same as for change(): before carried-over fields and sections, with one
    // blank on either side where other text stands.
    const struct {
        const char* remarks;
        const char* addition;
        const char* result;
    } appends[] = {
        {"memo", "eQSL", "memo eQSL"},
        {"memo <<RMKS2>> 7.010", "BURO BURO.R", "memo BURO BURO.R <<RMKS2>> 7.010"},
        {R"(ADIF_EXTRA:{"A":"1"})", "eQSL", R"(eQSL ADIF_EXTRA:{"A":"1"})"},
        {R"(OP:Kei ADIF_EXTRA:{"A":"1"} <<RMKS2>> x)", "BURO.R",
         R"(OP:Kei BURO.R ADIF_EXTRA:{"A":"1"} <<RMKS2>> x)"},
    };
    for (const auto& c : appends) {
        EXPECT_EQ(qsl::append_marks(c.remarks, c.addition), c.result) << c.remarks;
    }
}

// The bits of a writer's fast reading say exactly what tokens() says, in ASCII text and in any other.
TEST(QslMarks, TokenBitsAgreeWithTheTokens) {
    // Builds the expected bits from the tokens, by the slow way, so that token_bits() is measured
    // against a second reading of the same text.
    const auto bits_of = [](const Tokens& tokens) {
        qsl::TokenBits bits = 0;
        for (std::size_t m = 0; m < qsl::METHODS.size(); ++m) {
            std::string received(qsl::METHODS[m]), sent(qsl::sent_form(qsl::METHODS[m]));
            for (std::string* form : {&received, &sent}) {
                // Tokens are in lower case, so the names must be too. ASCII folding is enough for
                // the method names, and it works on copies because METHODS itself must keep its
                // spelling.
                for (char& c : *form) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            }
            // The two tests are independent, since a text such as "BURO BURO.R" sets both bits of
            // one method.
            if (tokens.count(received)) bits |= qsl::received_bit(m);
            if (tokens.count(sent)) bits |= qsl::sent_bit(m);
        }
        return bits;
    };
    // Besides the word rules, the rows try texts that break off inside a marker, such as "BUR" and
    // "BURO.", characters next to the ASCII letters such as @ and [, and the long s, which folds
    // to a plain s.
    const char* const cases[] = {
        "BURO",
        "BURO,CARD",
        "QSL:BURO",
        "(BURO)",
        "「BURO」",
        "BURO.R",
        "buro.r",
        "bUrO.r eqsl.R LOTW.r 1WAY direct",
        "BURO済",
        "済BURO",
        "BURO.R.",
        "BURO.RX",
        "BURO.R2",
        "BURO.R_",
        "BURO.R-",
        "BURO.R/",
        "x/BURO",
        "BURO/x",
        "JA-BURO",
        "BURO-x",
        "_BURO",
        "BURO2",
        "ＡBURO",
        "BURO１",
        "ＢＵＲＯ",
        "\u3000BURO\u3000",
        "BURO;CARD.R QRZ",
        "1wayBURO",
        "BURO BURO.R",
        "",
        "B",
        "BUR",
        "BURO.",
        "BURO.r",
        ".BURO",
        "BURO .R",
        "card.R CARD",
        "Card.RCard",
        "1way.R",
        "1WAY.r1way",
        "my1way",
        "Direct.R direct",
        "DIRECT.",
        "LoTW lotw.r",
        "eQSL eQSL.R",
        "eqsl.rx eqsl",
        "hQSL.R",
        "HQSL",
        "QRZ.R QRZ",
        "qrz.",
        "Other.R other",
        "OTHERS",
        "\x01"
        "BURO\x7f",
        "BURO\tCARD.R\nQRZ",
        "@BURO[CARD.R]`LoTW{QRZ}",
        "BURO.R <<RMKS2>> CARD",
        "eQſL",
        "ſomething eQSL",
        "BURO é CARD.R",
        R"(CARD HAMLOG_EXTRA:{"QSL":"BURO.R"})",
        R"(adif_extra:{"QSL_VIA":"BURO"})",
        "\xff BURO.R \xfe",
        "ＪＡＲＬ",
        "ＢＵＲＯ．Ｒ ｅＱＳＬ",
        "東京都 ＣＡＲＤ BURO.R",
        "済 1way",
    };
    for (const char* remarks : cases) {
        EXPECT_EQ(qsl::token_bits(remarks), bits_of(qsl::tokens(remarks))) << remarks;
    }
    // bits_of goes through METHODS and the bit functions itself, so a changed order would pass the
    // loop above. The fixed positions 4 and 0 tie the bits to LoTW.R and BURO.
    EXPECT_EQ(qsl::token_bits("LoTW.R buro"), qsl::received_bit(4) | qsl::sent_bit(0));
}
