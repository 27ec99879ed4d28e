// The EASY entry page in the main window on a real temporary data root, with the window's clock fixed
// and its questions answered by a script: the two screens with the prepared call and date, the
// confirmation and the 5-minute time question before a record, and the shared standard log.

#include "app/entry/easy/easy_page.h"

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTableWidget>
#include <nlohmann/json.hpp>

#include "app/entry/standard/standard_page.h"
#include "app/shell/main_window.h"
#include "batches/jccjcg_batch.h"
#include "store/refdata/bundled_sync.h"
#include "tests/app/support/widget_support.h"
#include "tests/app/support/window_desk.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using kavlo::app::entry::EasyPage;
using kavlo::test::jst;
using kavlo::test::spit;
using Json = nlohmann::ordered_json;

namespace {

// A file's bytes; empty when it does not exist.
std::string read(const fs::path& path) { return kavlo::test::slurp(path).value_or(std::string()); }

const QString CONFIRM = QStringLiteral("EASY入力：登録確認");
const QString TIME_QUESTION = QStringLiteral("EASY入力：記録時刻の確認");

Json tab(const char* id, const char* type, int slot) {
    return {{"id", id},         {"type", type},          {"slot", slot}, {"call", "JE7QWX"},
            {"suffix", ""},     {"band", "430"},         {"mode", "FM"}, {"my_qth", "仙台市"},
            {"limited", false}, {"rmks2_visible", false}};
}

struct Desk : kavlo::test::WindowDesk {
    EasyPage* page = nullptr;

    Desk() : WindowDesk(jst(2026, 5, 3, 9, 41)) {
        const Json settings = {
            {"confirm_record", false},
            {"location_assist", false},
            {"workspace_sessions", Json::array({tab("e1", "easy", 1), tab("a1", "standard", 1)})},
            {"active_workspace_id", "e1"}};
        write_settings(settings.dump());
        open();
        page = window->findChild<EasyPage*>();
        QVERIFY(page != nullptr);
    }

    QLineEdit* field(const char* name) const { return kavlo::test::named<QLineEdit>(*page, name); }
    int screen() const { return page->findChild<QStackedWidget*>(QStringLiteral("screens"))->currentIndex(); }
    void next(const QString& call) {
        field("call")->setText(call);
        page->next_page();
    }
    fs::path log(const std::string& name) const { return root / "logbook" / name; }
};

}  // namespace

class EasyPageTest : public QObject {
    Q_OBJECT
    // The window reads the shipped reference data (location master, countries).
    std::unique_ptr<kavlo::store::refdata::bundled_sync::ScopedShippedRoot> shipped_;

  private slots:
    void initTestCase() { shipped_ = kavlo::test::shipped_reference_data(); }

    // An EASY record and a standard record of the same station go into one log without suffix.
    void easy_and_standard_share_one_log() {
        Desk desk;
        QVERIFY(desk.page->findChild<QGroupBox*>(QStringLiteral("entryGroup"))->isEnabled());
        desk.next(QStringLiteral("ja1abc"));
        QCOMPARE(desk.screen(), 1);
        QCOMPARE(desk.field("time")->text(), QStringLiteral("09:41"));
        desk.prompter.answer(QStringLiteral("登録"));
        desk.page->record();
        QCOMPARE(desk.titles(), QStringList{CONFIRM});
        QCOMPARE(desk.prompter.seen[0].text,
                 QStringLiteral("2026-05-03 09:41 JST\nJA1ABC\u3000430 MHz\u3000FM\nRST 59 / "
                                "59\n\nこの内容で登録しますか？"));
        QCOMPARE(desk.screen(), 0);
        QVERIFY(desk.field("call")->text().isEmpty());

        desk.window->findChild<QTabBar*>(QStringLiteral("sessionTabs"))->setCurrentIndex(1);
        kavlo::test::settle();
        auto* standard = desk.window->findChild<kavlo::app::entry::StandardPage*>();
        standard->set_text("call", QStringLiteral("JA1ABC"));
        standard->start_qso();
        standard->record();
        const std::string text = read(desk.log("2026_JE7QWX_.txt"));
        QCOMPARE(std::count(text.begin(), text.end(), '\n'), 2);
        QVERIFY(text.find("| JA1ABC |") != std::string::npos);
    }

    // 4 min 59 s of drift asks only the confirmation; 5 min 0 s asks the three-choice question.
    void time_question_from_five_minutes_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("4:59") << 59 << QStringList{CONFIRM};
        QTest::newRow("5:00") << 60 << QStringList{TIME_QUESTION};
    }
    void time_question_from_five_minutes() {
        QFETCH(int, seconds);
        QFETCH(QStringList, asked);
        Desk desk;
        desk.next(QStringLiteral("JA1ABC"));
        desk.field("time")->setText(QStringLiteral("09:37"));
        desk.clock = jst(2026, 5, 3, 9, 41, seconds);
        desk.page->record();  // unanswered: cancelled, nothing written
        QCOMPARE(desk.titles(), asked);
        QCOMPARE(desk.screen(), 1);
        QVERIFY(read(desk.log("2026_JE7QWX_.txt")).find("JA1ABC") == std::string::npos);
    }

    // "現時刻で登録" past midnight on 31 December writes the new day into the next year's log, asking
    // nothing more.
    void current_time_across_the_year_end() {
        Desk desk;
        desk.clock = jst(2026, 12, 31, 23, 50);
        desk.next(QStringLiteral("JA1ABC"));
        desk.clock = jst(2027, 1, 1, 0, 2);
        desk.prompter.answer(QStringLiteral("現時刻で登録"));
        desk.page->record();
        QCOMPARE(desk.titles(), QStringList{TIME_QUESTION});
        const std::string text = read(desk.log("2027_JE7QWX_.txt"));
        QVERIFY2(text.find("2027-01-01 | 00:02 JST | 430 | FM | JA1ABC |") != std::string::npos,
                 text.c_str());
        QVERIFY(read(desk.log("2026_JE7QWX_.txt")).find("JA1ABC") == std::string::npos);
    }

    // Back and next with the same call keeps screen two; another call starts afresh. Reports typed on
    // screen one survive the mode's default reports.
    void back_and_next_keeps_the_prepared_contact() {
        Desk desk;
        desk.field("sent")->setText(QStringLiteral("57"));
        desk.field("received")->setText(QStringLiteral("55"));
        desk.next(QStringLiteral("JA1ABC"));
        QCOMPARE(desk.field("sent")->text(), QStringLiteral("57"));
        QCOMPARE(desk.field("received")->text(), QStringLiteral("55"));
        desk.field("his_qth")->setText(QStringLiteral("横浜市"));
        desk.field("remarks")->setText(QStringLiteral("QSL"));
        desk.field("time")->setText(QStringLiteral("09:30"));
        desk.page->back_page();
        QCOMPARE(desk.screen(), 0);
        desk.clock = jst(2026, 5, 3, 9, 45);
        desk.page->next_page();
        QCOMPARE(desk.field("his_qth")->text(), QStringLiteral("横浜市"));
        QCOMPARE(desk.field("remarks")->text(), QStringLiteral("QSL"));
        QCOMPARE(desk.field("time")->text(), QStringLiteral("09:30"));
        desk.page->back_page();
        desk.next(QStringLiteral("JA2XYZ"));
        // HIS QTH now holds the new call's country proposal, not the previous contact's place.
        QVERIFY(desk.field("his_qth")->text() != QStringLiteral("横浜市"));
        QVERIFY(desk.field("remarks")->text().isEmpty());
        QCOMPARE(desk.field("time")->text(), QStringLiteral("09:45"));
    }

    // "JCC/JCGから名称を入れる" fills HIS QTH from the data root's location master; a code the master cannot
    // settle shows its failure text and leaves HIS QTH as it was.
    void code_fills_his_qth_from_the_location_master() {
        Desk desk;
        spit(desk.root / "config" / "db" / "locations.json",
             R"({"version": 1, "rows": [)"
             R"({"kind": "JCC", "code": "100101", "source_code": "100101", "name": "千代田区",)"
             R"( "verified_qth": "Chiyoda-ku Tokyo Japan", "reference_qth": ""},)"
             R"({"kind": "JCG", "code": "02002", "source_code": "02002A", "name": "丙町",)"
             R"( "verified_qth": "", "reference_qth": "Hei machi Kita gun Aomori Japan"},)"
             R"({"kind": "JCG", "code": "02002", "source_code": "02002B", "name": "丁村",)"
             R"( "verified_qth": "", "reference_qth": "Tei mura Minami gun Aomori Japan"}]})");
        auto* button = desk.page->findChild<QPushButton*>(QStringLiteral("qthFromCode"));
        QVERIFY(button != nullptr && button->isEnabled());
        desk.next(QStringLiteral("JA1ABC"));
        desk.field("code")->setText(QStringLiteral("100101"));
        button->click();
        QCOMPARE(desk.field("his_qth")->text(), QStringLiteral("Chiyoda-ku Tokyo Japan"));
        QVERIFY(desk.prompter.seen.empty());

        desk.field("code")->setText(QStringLiteral("02002"));
        button->click();
        QCOMPARE(desk.field("his_qth")->text(), QStringLiteral("Chiyoda-ku Tokyo Japan"));
        QCOMPARE(desk.prompter.seen.size(), std::size_t{1});
        QCOMPARE(desk.prompter.seen[0].text, QString::fromUtf8(kavlo::batches::UNCERTAIN_COUNTY.data(),
                                                               kavlo::batches::UNCERTAIN_COUNTY.size()));
    }

    // "登録" does nothing on screen one.
    void record_on_screen_one_does_nothing() {
        Desk desk;
        desk.field("call")->setText(QStringLiteral("JA1ABC"));
        desk.page->record();
        QVERIFY(desk.prompter.seen.isEmpty());
        QVERIFY(read(desk.log("2026_JE7QWX_.txt")).find("JA1ABC") == std::string::npos);
    }
};

QTEST_MAIN(EasyPageTest)
#include "easy_page_test.moc"
