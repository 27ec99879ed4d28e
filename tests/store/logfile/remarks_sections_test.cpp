/*
 * Pins down the text format of a remarks column, in which markers such as <<RMKS2>> cut one string
 * into a first part and numbered sections. Splitting and composing are checked as inverses, and
 * the editing calls change the first part while the later sections stay. Text from outside goes
 * through neutralise_outside, which swaps ASCII brackets and colons for full-width ones so that it
 * cannot pass for a marker or a block, and outside_form swaps them back. The tests share no state
 * and compare exact strings, so spacing counts as much as wording.
 */
#include "store/logfile/remarks_sections.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace rs = kavlo::store::logfile::remarks_sections;
using rs::Section;

// In these cases a marker needs capital RMKS, both closing brackets and a number whose first digit
// is 2 to 9: 2, 9, 29 and 345 count, while 1, 02, 10 and 19 stay plain text. Once a marker is
// found, white space before it is cut off, the ideographic space U+3000 included. In
// "<<RMKS<<RMKS2>>x" the broken opening must not swallow the real marker behind it, so "<<RMKS" is
// left as the first part.
TEST(RemarksSections, MarkersAndPrimary) {
    const struct {
        const char* text;
        const char* rmks1;
    } cases[] = {
        {"memo", "memo"},
        {"memo  ", "memo  "},  // no marker: the text stays byte for byte
        {"", ""},
        {"A <<RMKS2>> B", "A"},
        {"A\u3000<<RMKS3>> B", "A"},
        {"<<RMKS2>> B", ""},
        {"A<<RMKS9>>", "A"},
        {"A <<RMKS29>> B", "A"},
        {"memo <<RMKS10>> x", "memo <<RMKS10>> x"},
        {"a <<RMKS1>> b <<RMKS02>> c <<RMKS19>>", "a <<RMKS1>> b <<RMKS02>> c <<RMKS19>>"},
        {"a <<rmks2>> b <<RMKS2> c <<RMKS>> d", "a <<rmks2>> b <<RMKS2> c <<RMKS>> d"},
        {"<<RMKS<<RMKS2>>x", "<<RMKS"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rs::primary(c.text), c.rmks1) << c.text;
    }
    // The first marker fills bytes 1 to 9 and the second starts at byte 10, so markers may touch.
    // The number is kept as a string of digits.
    const auto markers = rs::find_markers("x<<RMKS2>><<RMKS345>>y");
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].offset, 1u);
    EXPECT_EQ(markers[1].text, "<<RMKS345>>");
    EXPECT_EQ(markers[1].number, "345");
}

// The first section numbered 2 fills rmks2. Later sections go to extras in text order, and a
// second 2 joins them there instead of being merged or dropped, hence {"3", "C"} before {"2",
// "D"}.
TEST(RemarksSections, SplitForUi) {
    const auto parts = rs::split_for_ui("A <<RMKS2>> B <<RMKS3>> C <<RMKS2>> D");
    EXPECT_EQ(parts.rmks1, "A");
    EXPECT_EQ(parts.rmks2, "B");
    EXPECT_EQ(parts.extras, (std::vector<Section>{{"3", "C"}, {"2", "D"}}));

    const auto plain = rs::split_for_ui(" memo <<RMKS1>> ");
    EXPECT_EQ(plain, (rs::UiParts{" memo <<RMKS1>> ", "", {}}));

    // Without a section 2 the field is empty and the 3 still lands in extras. Section bodies lose
    // their outer spaces, unlike a text that has no marker.
    const auto only_three = rs::split_for_ui("x <<RMKS3>>  body  ");
    EXPECT_EQ(only_three, (rs::UiParts{"x", "", {{"3", "body"}}}));
}

// Byte equality holds here because the sectioned texts already have the spacing compose writes,
// one space around each marker, and have section 2 first. "x <<RMKS3>> body" would come back with
// an added <<RMKS2>>. The 23-digit number is beyond any 64-bit integer, so it has to survive as
// text.
TEST(RemarksSections, SplitAndComposeRoundTripByteForByte) {
    for (const char* text : {
             "A <<RMKS2>> B <<RMKS3>> C <<RMKS2>> D",
             "CQ <<RMKS2>> 599 12",
             "<<RMKS2>> 7.010",
             "CQ <<RMKS2>> <<RMKS3>> x",
             "<<RMKS2>> <<RMKS3>> x",
             "A <<RMKS2>> <<RMKS2>> <<RMKS2>>",
             "A <<RMKS2>> B <<RMKS10>> still B <<RMKS1>>",
             "A <<RMKS2>> B <<RMKS99999999999999999999999>> huge",
             "東京 BURO.R <<RMKS2>> ５９９\u3000０１ <<RMKS7>> x｜y",
             // Texts without a marker are historical remarks and never change.
             "",
             "  memo  ",
             "memo <<RMKS10>> x",
             "\t<<RMKS1>>\u3000",
         }) {
        const auto parts = rs::split_for_ui(text);
        EXPECT_EQ(rs::compose(parts.rmks1, parts.rmks2, parts.extras), text) << text;
    }
}

TEST(RemarksSections, Compose) {
    EXPECT_EQ(rs::compose("CQ"), "CQ");
    EXPECT_EQ(rs::compose("CQ  "), "CQ  ");
    EXPECT_EQ(rs::compose("CQ", "599 12"), "CQ <<RMKS2>> 599 12");
    EXPECT_EQ(rs::compose("", "7.010"), "<<RMKS2>> 7.010");
    // An empty second part still gets its marker when extras follow, so that the first marker in
    // the text is the 2 that split_for_ui puts in rmks2.
    EXPECT_EQ(rs::compose("CQ", "", {{"3", "x"}}), "CQ <<RMKS2>> <<RMKS3>> x");
    EXPECT_EQ(rs::compose("", "", {{"3", "x"}}), "<<RMKS2>> <<RMKS3>> x");
    EXPECT_EQ(rs::compose("CQ", "b  "), "CQ <<RMKS2>> b");
    EXPECT_EQ(rs::compose("CQ", "", {{"3", ""}}), "CQ <<RMKS2>> <<RMKS3>>");
    // Numbers are made whole numbers; those that are none, or below 2, are skipped.
    EXPECT_EQ(rs::compose("CQ", "B",
                          {{" 03 ", "x"},
                           {"+4", "y"},
                           {"1", "no"},
                           {"0", "no"},
                           {"-5", "no"},
                           {"x", "no"},
                           {"", "no"},
                           {"2.5", "no"}}),
              "CQ <<RMKS2>> B <<RMKS3>> x <<RMKS4>> y");
}

// An accepted value is returned unchanged. A refusal names the first real marker, not the first
// thing that looks like one: in the RMKS2 case <<RMKS10>> is passed over and <<RMKS37>> is
// reported.
TEST(RemarksSections, ValidateComponent) {
    EXPECT_EQ(rs::validate_component("memo <<RMKS1>> <<RMKS10>>"), "memo <<RMKS1>> <<RMKS10>>");
    const struct {
        const char* value;
        const char* label;
        const char* message;
    } cases[] = {
        {"a <<RMKS2>> b", "RMKS", "RMKSに予約文字列 <<RMKS2>> は使用できません。"},
        {"<<RMKS10>> <<RMKS37>> <<RMKS2>>", "RMKS2", "RMKS2に予約文字列 <<RMKS37>> は使用できません。"},
        {"x<<RMKS9>>", "自分のコンテストナンバー",
         "自分のコンテストナンバーに予約文字列 <<RMKS9>> は使用できません。"},
    };
    for (const auto& c : cases) {
        try {
            rs::validate_component(c.value, c.label);
            // Reached only when nothing was thrown; without it an accepted value would pass the
            // test silently.
            ADD_FAILURE() << c.value;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(RemarksSections, ReplaceAndAppendPrimaryKeepSections) {
    EXPECT_EQ(rs::replace_primary("old", "new"), "new");
    EXPECT_EQ(rs::replace_primary("old <<RMKS2>> 7.010 <<RMKS3>> x", "new"),
              "new <<RMKS2>> 7.010 <<RMKS3>> x");
    EXPECT_EQ(rs::replace_primary("old <<RMKS2>> 7.010", ""), "<<RMKS2>> 7.010");
    // The result is the new text and the kept sections joined by one space, with only the outer
    // ends trimmed. The space after "new" therefore survives beside the joining one, giving two.
    EXPECT_EQ(rs::replace_primary("old <<RMKS2>> 7.010  ", " new "), "new  <<RMKS2>> 7.010");

    // A joining space is added only where the first part is non-empty and does not already end in
    // white space, for which U+3000 counts too. An empty addition changes nothing.
    EXPECT_EQ(rs::append_primary("BURO <<RMKS2>> 7.010", "QRZ.R"), "BURO QRZ.R <<RMKS2>> 7.010");
    EXPECT_EQ(rs::append_primary("<<RMKS2>> 7.010", "OP:Taro"), "OP:Taro <<RMKS2>> 7.010");
    EXPECT_EQ(rs::append_primary("", "QRZ.R"), "QRZ.R");
    EXPECT_EQ(rs::append_primary("memo ", "QRZ.R"), "memo QRZ.R");
    EXPECT_EQ(rs::append_primary("memo\u3000", "QRZ.R"), "memo\u3000QRZ.R");
    EXPECT_EQ(rs::append_primary("memo", ""), "memo");
    // The addition lands in RMKS1 even when it is appended again and again.
    std::string text = "CQ <<RMKS2>> 599";
    text = rs::append_primary(text, "OP:A");
    text = rs::append_primary(text, "QTH:東京");
    EXPECT_EQ(text, "CQ OP:A QTH:東京 <<RMKS2>> 599");
    EXPECT_EQ(rs::split_for_ui(text).rmks2, "599");
}

TEST(RemarksSections, AppendPrimaryOnceSkipsABlockAlreadyThere) {
    // The block contains no white space, so it forms a single run that can be looked for between
    // spaces.
    const std::string block = R"(ADIF_EXTRA:{"MODE":"SSB"})";
    EXPECT_EQ(rs::append_primary_once("memo " + block + " <<RMKS2>> x", block),
              "memo " + block + " <<RMKS2>> x");
    EXPECT_EQ(rs::append_primary_once(block, block), block);
    // Only a whole run counts; a block in a later section is not RMKS1.
    EXPECT_EQ(rs::append_primary_once("X" + block, block), "X" + block + " " + block);
    EXPECT_EQ(rs::append_primary_once("memo <<RMKS2>> " + block, block),
              "memo " + block + " <<RMKS2>> " + block);
    EXPECT_EQ(rs::append_primary_once("", block), block);
}

// Outside text can neither open a section nor imitate a carried-over block, and an export gives the
// outside text back exactly.
TEST(RemarksSections, OutsideTextIsNeutralisedAndRestored) {
    // replaced lists the changes as "old → new" for showing to a user, one line per distinct
    // change: two <<RMKS3>> in the text give one entry.
    struct Case {
        std::string outside, neutral;
        std::vector<std::string> replaced;
    };
    const std::vector<Case> cases = {
        {"plain memo", "plain memo", {}},
        {"<<RMKS2>>X", "＜＜RMKS2＞＞X", {"<<RMKS2>> → ＜＜RMKS2＞＞"}},
        {"a <<RMKS3>> b <<RMKS3>> <<RMKS10>> <<RMKS1>>",
         "a ＜＜RMKS3＞＞ b ＜＜RMKS3＞＞ <<RMKS10>> <<RMKS1>>",
         {"<<RMKS3>> → ＜＜RMKS3＞＞"}},
        {"ADIF_EXTRA: see card", "ADIF_EXTRA： see card", {"ADIF_EXTRA: → ADIF_EXTRA："}},
        {"HAMLOG_EXTRA:{oops", "HAMLOG_EXTRA：{oops", {"HAMLOG_EXTRA: → HAMLOG_EXTRA："}},
        {"xADIF_TIME_ON:123456UTC", "xADIF_TIME_ON：123456UTC", {"ADIF_TIME_ON: → ADIF_TIME_ON："}},
        // Blocks of their own form stay: a file this system wrote reads back unchanged.
        {R"(memo ADIF_EXTRA:{"NAME":"a b","X":"ADIF_EXTRA:"} ADIF_TIME_ON:123456UTC)",
         R"(memo ADIF_EXTRA:{"NAME":"a b","X":"ADIF_EXTRA:"} ADIF_TIME_ON:123456UTC)",
         {}},
        // A marker inside a block is still a marker of the column.
        {R"(HAMLOG_EXTRA:{"QSL":"<<RMKS2>>"})",
         R"(HAMLOG_EXTRA:{"QSL":"＜＜RMKS2＞＞"})",
         {"<<RMKS2>> → ＜＜RMKS2＞＞"}},
    };
    // Beyond the expected text, each case must hold no marker afterwards, return to the original
    // through outside_form, and neutralise to the same text again, so repeated export and import
    // does not drift.
    for (const Case& c : cases) {
        const rs::Neutralised n = rs::neutralise_outside(c.outside);
        EXPECT_EQ(n.text, c.neutral) << c.outside;
        EXPECT_EQ(n.replaced, c.replaced) << c.outside;
        EXPECT_FALSE(rs::has_marker(n.text)) << c.outside;
        EXPECT_EQ(rs::outside_form(n.text), c.outside);
        EXPECT_EQ(rs::neutralise_outside(rs::outside_form(n.text)).text, n.text);
    }
    // Real sections of a remarks column pass the export unchanged.
    EXPECT_EQ(rs::outside_form("memo <<RMKS2>> 7.010"), "memo <<RMKS2>> 7.010");
    // Full-width text is turned back only where it is the exact counterpart of something
    // neutralised. Number 1 is no marker, the second bracket pair is incomplete and the prefix has
    // no colon, so all three stay.
    EXPECT_EQ(rs::outside_form("＜＜RMKS1＞＞ ＜＜RMKS2＞ ADIF_EXTRA"),
              "＜＜RMKS1＞＞ ＜＜RMKS2＞ ADIF_EXTRA");
}

// Blocks that open inside others, never close, close with the other bracket or stand in a quotation
// of the remarks: each prefix is read on its own, as a block only where its whole form stands.
TEST(RemarksSections, PrefixesAmongBrokenBlocksAreReadOneByOne) {
    const std::string extra = "ADIF_EXTRA: → ADIF_EXTRA：";
    // A prefix counts as a block when it starts a run, its braces hold a well-formed JSON object
    // and white space or the end follows. In the first case the outer brace never closes properly,
    // so its colon is changed, yet the inner block stands and is kept. {"a":1}} fails on the extra
    // brace, {"\\"} on a key without a value. A prefix inside a string of a valid block is part of
    // that block and stays.
    const struct {
        std::string outside, neutral;
        std::vector<std::string> replaced;
    } cases[] = {
        {R"(ADIF_EXTRA:{ ADIF_EXTRA:{"a":1} x)", R"(ADIF_EXTRA：{ ADIF_EXTRA:{"a":1} x)", {extra}},
        {R"(ADIF_EXTRA:{"a":"ADIF_EXTRA:{"} HAMLOG_EXTRA:{"b":[1,{"c":"}"}]})",
         R"(ADIF_EXTRA:{"a":"ADIF_EXTRA:{"} HAMLOG_EXTRA:{"b":[1,{"c":"}"}]})",
         {}},
        {R"(say "hi ADIF_EXTRA:{"k":"v"} ADIF_EXTRA:{"k":"v"}")",
         R"(say "hi ADIF_EXTRA:{"k":"v"} ADIF_EXTRA：{"k":"v"}")",
         {extra}},
        {R"(ADIF_EXTRA:{"a":[1}] ADIF_EXTRA:{"a":1}} HAMLOG_EXTRA:{"a\"}":1} ADIF_EXTRA:{"\\"} x)",
         R"(ADIF_EXTRA：{"a":[1}] ADIF_EXTRA：{"a":1}} HAMLOG_EXTRA:{"a\"}":1} ADIF_EXTRA：{"\\"} x)",
         {extra}},
        {R"(ADIF_EXTRA:{ADIF_EXTRA:{ADIF_EXTRA:{}}} ADIF_EXTRA:ADIF_EXTRA:{})",
         R"(ADIF_EXTRA：{ADIF_EXTRA：{ADIF_EXTRA：{}}} ADIF_EXTRA：ADIF_EXTRA：{})",
         {extra}},
        {R"(ADIF_EXTRA:{"a ADIF_EXTRA:{"b":1} "} c)", R"(ADIF_EXTRA：{"a ADIF_EXTRA:{"b":1} "} c)", {extra}},
        {R"(ADIF_EXTRA:{"a":"\"} ADIF_EXTRA:{\"b\":2} ADIF_EXTRA:{"c":3})",
         R"(ADIF_EXTRA：{"a":"\"} ADIF_EXTRA：{\"b\":2} ADIF_EXTRA:{"c":3})",
         {extra}},
        {"ADIF_EXTRA:{\"a\":1}\tADIF_TIME_ON:123456UTC ADIF_TIME_ON:12345XUTC HAMLOG_EXTRA:{}x "
         "ADIF_TIME_ON:123456UTCZ",
         "ADIF_EXTRA:{\"a\":1}\tADIF_TIME_ON:123456UTC ADIF_TIME_ON：12345XUTC HAMLOG_EXTRA：{}x "
         "ADIF_TIME_ON：123456UTCZ",
         {"ADIF_TIME_ON: → ADIF_TIME_ON：", "HAMLOG_EXTRA: → HAMLOG_EXTRA："}},
        // Each change is listed once, in the order first met.
        {R"(<<RMKS5>> ADIF_EXTRA:{"q":"<<RMKS2>>"} <<RMKS3>> <<RMKS5>> ADIF_EXTRA:[1] HAMLOG_EXTRA:{"s":"\u00e9\\"})",
         R"(＜＜RMKS5＞＞ ADIF_EXTRA:{"q":"＜＜RMKS2＞＞"} ＜＜RMKS3＞＞ ＜＜RMKS5＞＞ ADIF_EXTRA：[1] HAMLOG_EXTRA:{"s":"\u00e9\\"})",
         {"<<RMKS5>> → ＜＜RMKS5＞＞", "<<RMKS2>> → ＜＜RMKS2＞＞", "<<RMKS3>> → ＜＜RMKS3＞＞", extra}},
    };
    // The round trip matters most here: kept and changed prefixes stand side by side, and
    // outside_form must still give back the exact input.
    for (const auto& c : cases) {
        const rs::Neutralised n = rs::neutralise_outside(c.outside);
        EXPECT_EQ(n.text, c.neutral) << c.outside;
        EXPECT_EQ(n.replaced, c.replaced) << c.outside;
        EXPECT_EQ(rs::outside_form(n.text), c.outside);
    }
}

// The copying functions serve as the reference, so each in-place form needs no expected strings of
// its own. The texts cover an empty first part, both kinds of trailing space, marker look-alikes
// and a block already present.
TEST(RemarksSections, InPlaceAppendsMatchTheCopyingOnes) {
    const std::string block = R"(ADIF_EXTRA:{"MODE":"SSB"})";
    const struct {
        std::string text, addition;
    } cases[] = {
        {"", "OP:A"},
        {"memo", "OP:A"},
        {"memo ", "OP:A"},
        {"memo\u3000", "OP:A"},
        {"memo", ""},
        {"memo << RMKS", "OP:A"},  // "<<" that opens no section
        {"memo <<RMKS1>> x", "OP:A"},
        {"memo <<RMKS2>> x", "OP:A"},
        {"<<RMKS2>> x", block},
        {"memo " + block, block},
        {"X" + block, block},
        {"memo <<RMKS2>> " + block, block},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        rs::append_primary_to(text, c.addition);
        EXPECT_EQ(text, rs::append_primary(c.text, c.addition)) << c.text;
        // Start again from the original text, since the call above has already changed it.
        text = c.text;
        rs::append_primary_once_to(text, c.addition);
        EXPECT_EQ(text, rs::append_primary_once(c.text, c.addition)) << c.text;
    }
}
