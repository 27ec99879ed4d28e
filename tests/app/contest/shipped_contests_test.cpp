// Every contest rule the program ships, entered as a contester does: a fresh data root seeded from the
// program's own rules and reference data, a small log of JA1XYZ, and the real wizard driven page by
// page (the contest chosen, the log ticked, the entry conditions set in their dialog with the category
// picked in its picker and the declarations typed, the exchange review with the country hints taken,
// the details typed where the profile needs them, the score read on page 4, the Cabrillo file made and
// saved on page 5). Each score is worked out by hand from the organiser's rules in the case's comment.

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/contest/contest_country_ui.h"
#include "app/contest/contest_dialog.h"
#include "app/contest/contest_submit_ui.h"
#include "app/contest/event_ui.h"
#include "app/contest/review_page.h"
#include "app/contest/scoring_page.h"
#include "app/contest/submission_pane.h"
#include "app/kit/input_guard.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/wizard_driver.h"
#include "tests/interchange/interchange_test_util.h"

namespace shipped_contests_test {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
using kavlo::test::qt;

const fs::path PROGRAM_ASSETS = fs::path(KAVLO_TEST_DATA).parent_path() / "assets";

// One contact of the log, and what the contester types for it in the wizard.
struct Contact {
    std::string date, time;  // JST, as the log keeps it
    std::string band, mode, call, rst, remarks;
    std::string sent;      // typed into the review's "送信番号" (empty: the common number)
    std::string received;  // typed into the review's "受信番号" (empty: taken from the remarks)
    std::string his_grid;  // typed into the details' "相手GL" (empty: nothing typed there)
};

struct Case {
    std::string contest;   // the rule's name as the contest box lists it
    std::string category;  // the category id picked in the picker
    double power = 100;
    std::vector<std::pair<std::string, std::string>> declarations;
    std::string common_sent;  // the review's common sent number
    std::string my_grid;      // typed into the details' "自局GL" of every contact (empty: none)
    std::vector<Contact> contacts;
    std::string score;                                         // the result label of page 4
    std::vector<std::pair<std::string, std::string>> headers;  // Cabrillo headers the entry implies
    std::vector<std::string> qsos;                             // the saved file's QSO lines
};

std::string log_line(const Contact& c) {
    return c.date + " | " + c.time + " JST | " + c.band + " | " + c.mode + " | " + c.call + " | " + c.rst +
           " | " + c.rst + " |  |  | " + c.remarks + " | ";
}

using kavlo::test::wizard::when_shown;

QPushButton* button_in(QWidget* parent, const char* text) {
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == qt(text)) return b;
    qFatal("no button %s", text);
}

// The contester's own station in every case: JA1XYZ in Japan (CQ zone 25, Asia, grid PM95).
const std::vector<std::pair<std::string, std::string>> CQ_JA = {
    {"own_cq_entity", "JA"}, {"own_continent", "AS"}, {"own_cq_zone", "25"}, {"overlay", "NONE"}};
const std::vector<std::pair<std::string, std::string>> WPX_JA = {
    {"own_cq_entity", "JA"}, {"own_continent", "AS"}, {"overlay", "NONE"}};
const std::vector<std::pair<std::string, std::string>> CQ160_JA = {{"own_cq_entity", "JA"},
                                                                   {"own_continent", "AS"}};
const std::vector<std::pair<std::string, std::string>> AADX_JA = {
    {"own_entity", "JA"}, {"own_continent", "AS"}, {"exchange_age", "45"}};

// Six contacts of one contest day (UTC 01:00 to 01:05, JST 10:00 to 10:05): DL on 14, JA on 14, DL
// again on 14 (a dupe), DL on 7, BY on 7, K on 21 (`band3` for the last when the contest wants it
// elsewhere). `remarks` holds each contact's received exchange as the log has it.
std::vector<Contact> day(const std::string& date, const std::string& mode, const std::string& rst,
                         const std::vector<std::string>& remarks, const std::string& band6 = "21") {
    const std::vector<std::pair<std::string, std::string>> calls = {{"14", "DL1ABC"}, {"14", "JA2ABC"},
                                                                    {"14", "DL1ABC"}, {"7", "DL1ABC"},
                                                                    {"7", "BY1ABC"},  {band6, "K1ABC"}};
    std::vector<Contact> out;
    for (std::size_t i = 0; i < calls.size(); ++i)
        out.push_back({date, "10:0" + std::to_string(i), calls[i].first, mode, calls[i].second, rst,
                       remarks[i], "", "", ""});
    return out;
}

std::vector<Contact> with_serials(std::vector<Contact> contacts) {
    for (std::size_t i = 0; i < contacts.size(); ++i) contacts[i].sent = std::to_string(i + 1);
    return contacts;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    // CQ WW (JA, AS, zone 25): DL 3 (other continent), JA 0 (own country, still zone 25 and JA), dupe 0,
    // DL on 7 3, BY 1 (Asia, another country), K 3. Points 3+0+0+3+1+3 = 10; zones per band 14/14,
    // 25/14, 14/7, 24/7, 5/21 = 5; countries DL/14, JA/14, DL/7, BY/7, K/21 = 5; 10 x (5+5) = 100.
    const std::vector<std::string> ww_zones = {"14", "25", "14", "14", "24", "5"};
    const std::string ww_score =
        "マルチ内訳: zone=5 / country=5\n最終加算点: 0\n"
        "得点 10 ／ 第一マルチ 10 ／ 第二マルチ 1\n総得点 100";
    const auto ww_headers = [](const char* mode) -> std::vector<std::pair<std::string, std::string>> {
        return {{"CATEGORY-OPERATOR", "SINGLE-OP"},
                {"CATEGORY-BAND", "ALL"},
                {"CATEGORY-POWER", "LOW"},
                {"CATEGORY-MODE", mode},
                {"CATEGORY-ASSISTED", "NON-ASSISTED"},
                {"CATEGORY-STATION", "FIXED"},
                {"CATEGORY-TRANSMITTER", "ONE"}};
    };
    out.push_back({"CQ WW DX Contest CW",
                   "SO_LOW_ALL",
                   100,
                   CQ_JA,
                   "25",
                   "",
                   day("2026-11-28", "CW", "599", ww_zones),
                   ww_score,
                   ww_headers("CW"),
                   {}});
    out.push_back({"CQ WW DX Contest SSB",
                   "SO_LOW_ALL",
                   100,
                   CQ_JA,
                   "25",
                   "",
                   day("2026-10-24", "SSB", "59", ww_zones),
                   ww_score,
                   ww_headers("SSB"),
                   {}});
    // CQ WPX (JA, AS; serials 1 to 6 typed): DL on 14 3, JA 1 (own country, every band), dupe 0, DL on
    // 7 3 x 2 = 6, BY on 7 1 x 2 = 2 (same continent, doubled on 40 m), K on 21 3. Points 15; prefixes
    // DL1, JA2, BY1, K1 once each = 4; 15 x 4 = 60.
    const std::vector<std::string> serials = {"101", "102", "101", "103", "104", "105"};
    const std::string wpx_score =
        "マルチ内訳: wpx=4\n最終加算点: 0\n"
        "得点 15 ／ 第一マルチ 4 ／ 第二マルチ 1\n総得点 60";
    // Every WPX category is an assisted one in the Cabrillo headers.
    const auto wpx_headers = [](const char* mode) -> std::vector<std::pair<std::string, std::string>> {
        return {{"CATEGORY-OPERATOR", "SINGLE-OP"}, {"CATEGORY-BAND", "ALL"},
                {"CATEGORY-POWER", "LOW"},          {"CATEGORY-MODE", mode},
                {"CATEGORY-ASSISTED", "ASSISTED"},  {"CATEGORY-STATION", "FIXED"},
                {"CATEGORY-TRANSMITTER", "ONE"}};
    };
    out.push_back({"CQ WW WPX Contest CW",
                   "SO_LOW_ALL",
                   100,
                   WPX_JA,
                   "",
                   "",
                   with_serials(day("2026-05-30", "CW", "599", serials)),
                   wpx_score,
                   wpx_headers("CW"),
                   {}});
    out.push_back({"CQ WW WPX Contest SSB",
                   "SO_LOW_ALL",
                   100,
                   WPX_JA,
                   "",
                   "",
                   with_serials(day("2026-03-28", "SSB", "59", serials)),
                   wpx_score,
                   wpx_headers("SSB"),
                   {}});
    // CQ 160 (JA, AS; all on 1.9): JA2ABC 2 (own country), BY1ABC 5 (Asia), K1ABC in MA 10, K1ABC
    // again 0 (dupe), VE3ABC sending "VE3" (Ontario) 10. Points 27; multipliers JA, BY, K_MA, VE_ON = 4
    // (once for the contest); 27 x 4 = 108.
    for (const auto& [name, date, mode, rst] : std::vector<std::array<std::string, 4>>{
             {"CQ World Wide 160-Meter Contest CW", "2026-01-24", "CW", "599"},
             {"CQ World Wide 160-Meter Contest SSB", "2026-02-28", "SSB", "59"}}) {
        std::vector<Contact> contacts = {
            {date, "10:00", "1.9", mode, "JA2ABC", rst, "25", "", "", ""},
            {date, "10:01", "1.9", mode, "BY1ABC", rst, "24", "", "", ""},
            {date, "10:02", "1.9", mode, "K1ABC", rst, "", "", "MA", ""},
            {date, "10:03", "1.9", mode, "K1ABC", rst, "", "", "MA", ""},
            {date, "10:04", "1.9", mode, "VE3ABC", rst, "VE3", "", "", ""},
        };
        out.push_back(
            {name,
             "SO_LOW",
             100,
             CQ160_JA,
             "25",
             "",
             contacts,
             "マルチ内訳: mult=4\n最終加算点: 0\n得点 27 ／ 第一マルチ 4 ／ 第二マルチ 1\n総得点 108",
             {{"CATEGORY-OPERATOR", "SINGLE-OP"},
              {"CATEGORY-BAND", "160M"},
              {"CATEGORY-POWER", "LOW"},
              {"CATEGORY-MODE", mode},
              {"CATEGORY-TRANSMITTER", "ONE"},
              {"CATEGORY-ASSISTED", "NON-ASSISTED"}},
             {}});
    }
    // WW Digi (grid PM95): 1 + one per full 3000 km between grid centres. JA2ABC in PM85 (181 km) 1, DL1ABC
    // in JO62 (8923 km) 3, again on 14 0 (dupe), on 7 3, K1ABC in FN42 (10822 km) 4 on 7. Points 11; fields
    // PM/14, JO/14, JO/7, FN/7 = 4; 11 x 4 = 44.
    {
        std::vector<Contact> contacts = {
            {"2026-08-29", "22:00", "14", "FT8", "JA2ABC", "-10", "PM85", "", "", "PM85"},
            {"2026-08-29", "22:01", "14", "FT8", "DL1ABC", "-10", "JO62", "", "", "JO62"},
            {"2026-08-29", "22:02", "14", "FT8", "DL1ABC", "-10", "JO62", "", "", "JO62"},
            {"2026-08-29", "22:03", "7", "FT8", "DL1ABC", "-10", "JO62", "", "", "JO62"},
            {"2026-08-29", "22:04", "7", "FT8", "K1ABC", "-10", "FN42", "", "", "FN42"},
        };
        out.push_back(
            {"WW Digi DX Contest",
             "SO_ONE_LOW",
             100,
             {},
             "PM95",
             "PM95",
             contacts,
             "マルチ内訳: field=4\n最終加算点: 0\n得点 11 ／ 第一マルチ 4 ／ 第二マルチ 1\n総得点 44",
             {{"CATEGORY-OPERATOR", "SINGLE-OP"},
              {"CATEGORY-BAND", "ALL"},
              {"CATEGORY-POWER", "LOW"},
              {"CATEGORY-MODE", "DIGI"},
              {"CATEGORY-TRANSMITTER", "ONE"},
              {"GRID-LOCATOR", "PM95"}},
             {}});
    }
    // ALL ASIAN DX (JA, AS, sending age 45): band base 1 on 7, 14 and 21, 2 on 28 and 3.5, x3 for an Asian
    // station working outside Asia. DL on 14 3, JA 0 (own country, excluded), dupe 0, DL on 28 2 x 3 = 6,
    // BY on 7 1 (Asia), K on 3.5 2 x 3 = 6. Points 16; countries per band DL/14, DL/28, BY/7, K/3.5 = 4;
    // 16 x 4 = 64.
    const std::vector<std::string> ages = {"35", "50", "35", "35", "40", "60"};
    const std::string aadx_score =
        "マルチ内訳: mult=4\n最終加算点: 0\n"
        "得点 16 ／ 第一マルチ 4 ／ 第二マルチ 1\n総得点 64";
    std::vector<Contact> aadx_cw = day("2026-06-20", "CW", "599", ages, "3.5");
    aadx_cw[3].band = "28";
    // A category without "LP" in its id is the high-power one in the Cabrillo headers.
    const auto aadx_headers = [](const char* mode) -> std::vector<std::pair<std::string, std::string>> {
        return {{"CATEGORY-OPERATOR", "SINGLE-OP"},
                {"CATEGORY-BAND", "ALL"},
                {"CATEGORY-POWER", "HIGH"},
                {"CATEGORY-MODE", mode},
                {"CATEGORY-TRANSMITTER", "ONE"}};
    };
    out.push_back({"ALL ASIAN DX Contest CW",
                   "SOAB",
                   100,
                   AADX_JA,
                   "45",
                   "",
                   aadx_cw,
                   aadx_score,
                   aadx_headers("CW"),
                   {}});
    std::vector<Contact> aadx_phone = day("2026-09-05", "SSB", "59", ages, "3.5");
    aadx_phone[3].band = "28";
    out.push_back({"ALL ASIAN DX Contest Phone",
                   "SOAB",
                   100,
                   AADX_JA,
                   "45",
                   "",
                   aadx_phone,
                   aadx_score,
                   aadx_headers("SSB"),
                   {}});
    // The saved files' contact lines: UTC, the band's frequency, the template's mode codes and columns.
    out[0].qsos = {
        "QSO: 14000 CW 2026-11-28 0100 JA1XYZ        599 25     DL1ABC        599 14     0",
        "QSO: 14000 CW 2026-11-28 0101 JA1XYZ        599 25     JA2ABC        599 25     0",
        "QSO: 14000 CW 2026-11-28 0102 JA1XYZ        599 25     DL1ABC        599 14     0",
        "QSO:  7000 CW 2026-11-28 0103 JA1XYZ        599 25     DL1ABC        599 14     0",
        "QSO:  7000 CW 2026-11-28 0104 JA1XYZ        599 25     BY1ABC        599 24     0",
        "QSO: 21000 CW 2026-11-28 0105 JA1XYZ        599 25     K1ABC         599 5      0",
    };
    out[1].qsos = {
        "QSO: 14000 PH 2026-10-24 0100 JA1XYZ        59  25     DL1ABC        59  14     0",
        "QSO: 14000 PH 2026-10-24 0101 JA1XYZ        59  25     JA2ABC        59  25     0",
        "QSO: 14000 PH 2026-10-24 0102 JA1XYZ        59  25     DL1ABC        59  14     0",
        "QSO:  7000 PH 2026-10-24 0103 JA1XYZ        59  25     DL1ABC        59  14     0",
        "QSO:  7000 PH 2026-10-24 0104 JA1XYZ        59  25     BY1ABC        59  24     0",
        "QSO: 21000 PH 2026-10-24 0105 JA1XYZ        59  25     K1ABC         59  5      0",
    };
    out[2].qsos = {
        "QSO: 14000 CW 2026-05-30 0100 JA1XYZ        599 1      DL1ABC        599 101    0",
        "QSO: 14000 CW 2026-05-30 0101 JA1XYZ        599 2      JA2ABC        599 102    0",
        "QSO: 14000 CW 2026-05-30 0102 JA1XYZ        599 3      DL1ABC        599 101    0",
        "QSO:  7000 CW 2026-05-30 0103 JA1XYZ        599 4      DL1ABC        599 103    0",
        "QSO:  7000 CW 2026-05-30 0104 JA1XYZ        599 5      BY1ABC        599 104    0",
        "QSO: 21000 CW 2026-05-30 0105 JA1XYZ        599 6      K1ABC         599 105    0",
    };
    out[3].qsos = {
        "QSO: 14000 PH 2026-03-28 0100 JA1XYZ        59  1      DL1ABC        59  101    0",
        "QSO: 14000 PH 2026-03-28 0101 JA1XYZ        59  2      JA2ABC        59  102    0",
        "QSO: 14000 PH 2026-03-28 0102 JA1XYZ        59  3      DL1ABC        59  101    0",
        "QSO:  7000 PH 2026-03-28 0103 JA1XYZ        59  4      DL1ABC        59  103    0",
        "QSO:  7000 PH 2026-03-28 0104 JA1XYZ        59  5      BY1ABC        59  104    0",
        "QSO: 21000 PH 2026-03-28 0105 JA1XYZ        59  6      K1ABC         59  105    0",
    };
    out[4].qsos = {
        "QSO:  1800 CW 2026-01-24 0100 JA1XYZ        599 25     JA2ABC        599 25    ",
        "QSO:  1800 CW 2026-01-24 0101 JA1XYZ        599 25     BY1ABC        599 24    ",
        "QSO:  1800 CW 2026-01-24 0102 JA1XYZ        599 25     K1ABC         599 MA    ",
        "QSO:  1800 CW 2026-01-24 0103 JA1XYZ        599 25     K1ABC         599 MA    ",
        "QSO:  1800 CW 2026-01-24 0104 JA1XYZ        599 25     VE3ABC        599 VE3   ",
    };
    out[5].qsos = {
        "QSO:  1800 PH 2026-02-28 0100 JA1XYZ        59  25     JA2ABC        59  25    ",
        "QSO:  1800 PH 2026-02-28 0101 JA1XYZ        59  25     BY1ABC        59  24    ",
        "QSO:  1800 PH 2026-02-28 0102 JA1XYZ        59  25     K1ABC         59  MA    ",
        "QSO:  1800 PH 2026-02-28 0103 JA1XYZ        59  25     K1ABC         59  MA    ",
        "QSO:  1800 PH 2026-02-28 0104 JA1XYZ        59  25     VE3ABC        59  VE3   ",
    };
    out[6].qsos = {
        "QSO: 14000 DG 2026-08-29 1300 JA1XYZ        PM95 JA2ABC        PM85 0",
        "QSO: 14000 DG 2026-08-29 1301 JA1XYZ        PM95 DL1ABC        JO62 0",
        "QSO: 14000 DG 2026-08-29 1302 JA1XYZ        PM95 DL1ABC        JO62 0",
        "QSO:  7000 DG 2026-08-29 1303 JA1XYZ        PM95 DL1ABC        JO62 0",
        "QSO:  7000 DG 2026-08-29 1304 JA1XYZ        PM95 K1ABC         FN42 0",
    };
    out[7].qsos = {
        "QSO: 14000 CW 2026-06-20 0100 JA1XYZ        599 45     DL1ABC        599 35     0",
        "QSO: 14000 CW 2026-06-20 0101 JA1XYZ        599 45     JA2ABC        599 50     0",
        "QSO: 14000 CW 2026-06-20 0102 JA1XYZ        599 45     DL1ABC        599 35     0",
        "QSO: 28000 CW 2026-06-20 0103 JA1XYZ        599 45     DL1ABC        599 35     0",
        "QSO:  7000 CW 2026-06-20 0104 JA1XYZ        599 45     BY1ABC        599 40     0",
        "QSO:  3500 CW 2026-06-20 0105 JA1XYZ        599 45     K1ABC         599 60     0",
    };
    out[8].qsos = {
        "QSO: 14000 PH 2026-09-05 0100 JA1XYZ        59  45     DL1ABC        59  35     0",
        "QSO: 14000 PH 2026-09-05 0101 JA1XYZ        59  45     JA2ABC        59  50     0",
        "QSO: 14000 PH 2026-09-05 0102 JA1XYZ        59  45     DL1ABC        59  35     0",
        "QSO: 28000 PH 2026-09-05 0103 JA1XYZ        59  45     DL1ABC        59  35     0",
        "QSO:  7000 PH 2026-09-05 0104 JA1XYZ        59  45     BY1ABC        59  40     0",
        "QSO:  3500 PH 2026-09-05 0105 JA1XYZ        59  45     K1ABC         59  60     0",
    };
    return out;
}

class ShippedContestsTest : public QObject {
    Q_OBJECT
  private slots:
    void every_shipped_rule_from_the_wizard_to_the_saved_file_data() {
        QTest::addColumn<int>("index");
        const std::vector<Case> all = cases();
        for (std::size_t i = 0; i < all.size(); ++i)
            QTest::newRow(all[i].contest.c_str()) << static_cast<int>(i);
    }
    void every_shipped_rule_from_the_wizard_to_the_saved_file() {
        QFETCH(int, index);
        const Case c = cases()[static_cast<std::size_t>(index)];
        const kavlo::store::refdata::bundled_sync::ScopedShippedRoot program(PROGRAM_ASSETS);
        kavlo::test::DataRoot root{false};
        std::vector<std::string> lines;
        for (const Contact& contact : c.contacts) lines.push_back(log_line(contact));
        root.write_log(c.contacts.front().date.substr(0, 4) + "_JA1XYZ_.txt", lines);
        kavlo::store::storage::Repository repo(root.path());
        kavlo::test::ScriptedPrompter prompts;
        contest::ContestDialog dialog(repo, "JA1XYZ", nullptr, "コンテスト", {}, &prompts);

        // Page 1: the contest, then its entry conditions.
        // The edition of the log's year (the next year's ships beside it).
        int entry = -1;
        for (int i = 0; i < dialog.contest_box->count(); ++i) {
            const QString item = dialog.contest_box->itemText(i);
            if (item.contains(qt(c.contest)) && item.contains(qt(c.contacts.front().date.substr(0, 4))))
                entry = i;
        }
        QVERIFY2(entry > 0, c.contest.c_str());
        dialog.contest_box->setCurrentIndex(entry);
        QCOMPARE(dialog.format->currentText(), qt("Cabrillo"));
        QString refused;
        when_shown<contest::EventDialog>([&](contest::EventDialog& conditions) {
            conditions.power()->setValue(c.power);
            when_shown<contest::CategorySelectDialog>([&](contest::CategorySelectDialog& picker) {
                picker.search()->setText(qt("[" + c.category + "]"));
                QListWidget* list = picker.list();
                for (int i = 0; i < list->count(); ++i)
                    if (list->item(i)->text().contains(qt("[" + c.category + "]")) &&
                        !list->item(i)->text().contains(qt("[" + c.category + "_")))
                        list->setCurrentRow(i);
                picker.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
            conditions.choose_button()->click();
            for (const auto& [id, value] : c.declarations) {
                auto* line = conditions.findChild<QLineEdit*>(qt("event_declaration_" + id));
                if (line == nullptr || !line->isEnabled()) refused += qt(id) + ' ';
                if (line != nullptr) QTest::keyClicks(line, qt(value));
            }
            button_in(&conditions, "反映")->click();
            if (conditions.isVisible()) {
                refused += conditions.status_line()->text();
                conditions.reject();
            }
        });
        dialog.condition_button->click();
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QVERIFY(dialog.next_button->isEnabled());
        dialog.next_button->click();
        QCOMPARE(dialog.current_page(), 1);

        // Page 2: the station's log.
        QCOMPARE(dialog.log_list->count(), 1);
        dialog.log_list->item(0)->setCheckState(Qt::Checked);
        dialog.next_button->click();
        QVERIFY2(dialog.current_page() == 2, qPrintable(dialog.status()));

        // Page 3: the common sent number, the typed numbers, the country hints, all confirmed.
        contest::ReviewPage* review = dialog.review_page();
        QTableWidget* table = review->table();
        QCOMPARE(table->rowCount(), static_cast<int>(c.contacts.size()));
        if (!c.common_sent.empty()) {
            review->common_sent()->setText(qt(c.common_sent));
            button_in(review, "空欄の送信番号へ一括設定")->click();
        }
        for (std::size_t i = 0; i < c.contacts.size(); ++i) {
            const int row = static_cast<int>(i);
            if (!c.contacts[i].sent.empty()) table->item(row, 4)->setText(qt(c.contacts[i].sent));
            if (!c.contacts[i].received.empty()) table->item(row, 5)->setText(qt(c.contacts[i].received));
        }
        when_shown<contest::CountryDialog>([](contest::CountryDialog& hints) {
            hints.select_page();
            hints.apply_button()->click();
        });
        button_in(review, "国・地域／大陸の候補を参照…")->click();
        for (int row = 0; row < table->rowCount(); ++row) QVERIFY(!table->item(row, 10)->text().isEmpty());
        button_in(&dialog, "全件を確認済みにする")->click();
        dialog.next_button->click();
        QVERIFY2(dialog.current_page() == 3, qPrintable(dialog.status()));

        // Page 4: the grids where the contest exchanges them, then the score.
        if (!c.my_grid.empty()) {
            when_shown<contest::DetailsDialog>([&](contest::DetailsDialog& details) {
                QTableWidget* cells = details.table();
                for (std::size_t i = 0; i < c.contacts.size(); ++i) {
                    const int row = static_cast<int>(i);
                    cells->item(row, details.column_of("my_grid"))->setText(qt(c.my_grid));
                    cells->item(row, details.column_of("his_grid"))->setText(qt(c.contacts[i].his_grid));
                }
                details.apply_button()->click();
            });
            dialog.scoring_page()->details_button->click();
        }
        QTRY_VERIFY(dialog.ContestWizard::result.has_value());
        QCOMPARE(dialog.scoring_page()->result_label()->text(), qt(c.score));

        // The declarations are remembered: the dialog opened again from page 4 shows them as typed.
        QStringList shown;
        when_shown<contest::EventDialog>([&](contest::EventDialog& conditions) {
            for (const auto& [id, value] : c.declarations)
                shown << conditions.findChild<QLineEdit*>(qt("event_declaration_" + id))->text();
            conditions.reject();
        });
        dialog.scoring_page()->conditions_button->click();
        QStringList typed;
        for (const auto& [id, value] : c.declarations) typed << qt(value);
        QCOMPARE(shown, typed);

        // Page 5: the contest's template, the headers the category implies, name and e-mail; saved.
        dialog.next_button->click();
        QVERIFY2(dialog.current_page() == 4, qPrintable(dialog.status()));
        contest::SubmissionPane* pane = dialog.submission_pane();
        QComboBox* templates = pane->template_box();
        QVERIFY(templates != nullptr);
        if (templates->currentIndex() <= 0)
            templates->setCurrentIndex(templates->findText(qt(c.contest), Qt::MatchStartsWith));
        QVERIFY2(templates->currentText().startsWith(qt(c.contest)), qPrintable(templates->currentText()));
        std::vector<std::pair<std::string, std::string>> headers = c.headers;
        headers.insert(headers.end(), {{"NAME", "Taro Yamada"}, {"EMAIL", "ja1xyz@example.jp"}});
        for (const auto& [tag, value] : headers) {
            QWidget* w = pane->field(tag);
            QVERIFY2(w != nullptr, tag.c_str());
            if (auto* line = qobject_cast<QLineEdit*>(w)) {
                if (line->text().isEmpty()) QTest::keyClicks(line, qt(value));
                QCOMPARE(line->text(), qt(value));
            } else if (auto* box = qobject_cast<QComboBox*>(w)) {
                if (box->currentText().isEmpty()) box->setCurrentIndex(box->findText(qt(value)));
                QCOMPARE(box->currentText(), qt(value));
            }
        }
        pane->prepare_button->click();
        QVERIFY2(pane->prepared(), qPrintable(pane->status_label()->text()));
        pane->save_button->click();
        const auto saved = kavlo::test::slurp(root.path() / "output" / "contest" / "JA1XYZ.log");
        QVERIFY(saved.has_value());
        std::vector<std::string> qsos;
        for (std::size_t at = 0; at < saved->size();) {
            const std::size_t end = saved->find("\r\n", at);
            QVERIFY(end != std::string::npos);
            const std::string line = saved->substr(at, end - at);
            if (line.starts_with("QSO: ")) qsos.push_back(line);
            for (const auto& [tag, value] : headers)
                if (line.starts_with(tag + ": ")) QCOMPARE(qt(line), qt(tag + ": " + value));
            at = end + 2;
        }
        QCOMPARE(qsos, c.qsos);
    }
};

}  // namespace shipped_contests_test

QTEST_MAIN(shipped_contests_test::ShippedContestsTest)
#include "shipped_contests_test.moc"
