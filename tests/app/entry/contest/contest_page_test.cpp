// The contest entry page in the main window on a real temporary data root, with the window's clock
// fixed and its questions answered by a script: SET into the contest's own log, the start of a contact
// by Return or by leaving the call field (once), the record of both exchanges, the contest's report
// tolerance, the question for an empty exchange, the stamp of a blank time and the band counts.

#include "app/entry/contest/contest_page.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTableWidget>
#include <nlohmann/json.hpp>

#include "app/entry/standard/standard_page.h"
#include "app/kit/path_label.h"
#include "app/shell/main_window.h"
#include "store/refdata/bundled_sync.h"
#include "tests/app/support/widget_support.h"
#include "tests/app/support/window_desk.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using Json = nlohmann::ordered_json;
using kavlo::app::entry::ContestPage;
using kavlo::test::jst;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

const std::string BOM = "\xEF\xBB\xBF";

Json contest_tab(const char* call, const char* name, const char* band = "7", const char* mode = "CW") {
    return {{"id", "c1"},           {"type", "contest"}, {"call", call},    {"band", band},
            {"mode", mode},         {"my_qth", ""},      {"limited", true}, {"contest_name", name},
            {"event_ym", "202609"}, {"own_exchange", ""}};
}

Json standard_tab() {
    return {{"id", "a1"},       {"type", "standard"},    {"slot", 1},    {"call", "JE7QWX"},
            {"suffix", ""},     {"band", "7"},           {"mode", "CW"}, {"my_qth", ""},
            {"limited", false}, {"rmks2_visible", false}};
}

// "band:count" of every badge of the band-count line, in order, then " = " and the total.
QString badges(const QString& html) {
    QStringList seen;
    static const QRegularExpression badge(QStringLiteral("&nbsp;([^<&]*) MHz (\\d+)&nbsp;"));
    for (const auto& match : badge.globalMatch(html)) seen << match.captured(1) + ":" + match.captured(2);
    static const QRegularExpression total(QStringLiteral("合計 (\\d+)&nbsp;</span>$"));
    return seen.join(' ') + " = " + total.match(html).captured(1);
}

struct Desk : kavlo::test::WindowDesk {
    ContestPage* page = nullptr;

    explicit Desk(const Json& tabs = Json::array({contest_tab("JE7QWX", "AADX")}))
        : WindowDesk(jst(2026, 9, 5, 21, 3)) {
        Json settings = {{"confirm_record", false},
                         {"location_assist", false},
                         {"own", "JE7QWX"},
                         {"workspace_sessions", tabs},
                         {"active_workspace_id", "c1"}};
        write_settings(settings.dump());
        open();
    }

    // Opens the window afresh on the data root, as a new start of the program does, and shows it.
    void open() {
        WindowDesk::open();
        page = window->findChild<ContestPage*>();
        show();
    }

    template <class T = QLineEdit>
    T* named(const char* name) const {
        return kavlo::test::named<T>(*page, name);
    }
    QPushButton* primary(const QString& label) const { return kavlo::test::primary_button(*page, label); }
    QLineEdit* field(const char* key) const {
        if (auto* combo = page->findChild<QComboBox*>(QString::fromLatin1(key))) return combo->lineEdit();
        return named(key);
    }
    QString status() const { return named<QLabel>("status")->text(); }
    QString counts() const { return badges(named<QLabel>("bandCounts")->text()); }

    // Types the call and presses Return; then the received exchange and Return records.
    void start(const QString& call) {
        field("call")->clear();
        QTest::keyClicks(field("call"), call);
        QTest::keyClick(field("call"), Qt::Key_Return);
    }
    void record(const QString& exchange) {
        QTest::keyClicks(field("received_exchange"), exchange);
        QTest::keyClick(field("received_exchange"), Qt::Key_Return);
    }
    void set_band(const QString& band) { named<QComboBox>("band")->setEditText(band); }

    fs::path log() const { return root / "logbook" / "2026_JE7QWX_AADX202609.txt"; }
    std::string text_of(const fs::path& file) const { return slurp(file).value_or(std::string("(none)")); }
};

}  // namespace

class ContestPageTest : public QObject {
    Q_OBJECT
    std::unique_ptr<kavlo::store::refdata::bundled_sync::ScopedShippedRoot> shipped_;

  private slots:
    void initTestCase() { shipped_ = kavlo::test::shipped_reference_data(); }

    void set_names_the_contest_log() {
        // A tab added without a callsign waits for SET.
        Desk desk(Json::array({contest_tab("", "AADX")}));
        QVERIFY(!desk.named<QGroupBox>("entryGroup")->isEnabled());
        desk.field("own")->setText(QStringLiteral("je7qwx"));
        desk.field("contest_name")->setText(QStringLiteral("aadx"));
        desk.primary(QStringLiteral("SET"))->click();
        QVERIFY(desk.prompter.seen.isEmpty());
        QVERIFY(desk.named<QGroupBox>("entryGroup")->isEnabled());
        QCOMPARE(desk.field("own")->text(), QStringLiteral("JE7QWX"));
        QCOMPARE(desk.field("contest_name")->text(), QStringLiteral("AADX"));
        QCOMPARE(desk.named<kavlo::app::kit::PathLabel>("path")->text(),
                 kavlo::app::kit::path_text(desk.log()));
        QCOMPARE(desk.window->findChild<QTabBar*>(QStringLiteral("sessionTabs"))->tabText(0),
                 QStringLiteral("AADX"));
        // The own country is the first MY QTH.
        QCOMPARE(desk.field("my_qth")->text(), QStringLiteral("Japan"));
        const Json saved = Json::parse(*slurp(desk.root / "config" / "conf.cfg"));
        QCOMPARE(saved["workspace_sessions"][0]["contest_name"].get<std::string>(), std::string("AADX"));
        QCOMPARE(saved["workspace_sessions"][0]["call"].get<std::string>(), std::string("JE7QWX"));

        // A name that is no contest name leaves the station as it was.
        desk.field("contest_name")->setText(QStringLiteral("A/B"));
        desk.primary(QStringLiteral("SET"))->click();
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("自局・コンテスト設定"));
        QCOMPARE(desk.named<kavlo::app::kit::PathLabel>("path")->text(),
                 kavlo::app::kit::path_text(desk.log()));
    }

    void a_new_contest_name_asks_only_when_the_old_log_holds_contacts() {
        Desk desk;
        // The old log is missing: the name changes without a question.
        desk.field("contest_name")->setText(QStringLiteral("BBDX"));
        desk.primary(QStringLiteral("SET"))->click();
        QVERIFY(desk.prompter.seen.isEmpty());
        QVERIFY(desk.named<kavlo::app::kit::PathLabel>("path")->text().endsWith(
            QStringLiteral("2026_JE7QWX_BBDX202609.txt")));
        // BBDX now holds a contact: leaving it asks, and No keeps everything as it was.
        desk.start(QStringLiteral("JA1ABC"));
        desk.record(QStringLiteral("13M"));
        desk.field("contest_name")->setText(QStringLiteral("CCDX"));
        desk.primary(QStringLiteral("SET"))->click();
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("コンテスト英名の変更"));
        QCOMPARE(desk.prompter.seen[0].default_button, QStringLiteral("No"));
        QCOMPARE(desk.field("contest_name")->text(), QStringLiteral("BBDX"));
        QVERIFY(desk.named<kavlo::app::kit::PathLabel>("path")->text().endsWith(
            QStringLiteral("2026_JE7QWX_BBDX202609.txt")));
        desk.prompter.answer(QStringLiteral("Yes"));
        desk.field("contest_name")->setText(QStringLiteral("CCDX"));
        desk.primary(QStringLiteral("SET"))->click();
        QVERIFY(desk.named<kavlo::app::kit::PathLabel>("path")->text().endsWith(
            QStringLiteral("2026_JE7QWX_CCDX202609.txt")));
        QVERIFY(fs::exists(desk.root / "logbook" / "2026_JE7QWX_BBDX202609.txt"));
    }

    void a_contact_records_both_exchanges_into_the_contest_log() {
        Desk desk;
        desk.field("own_exchange")->setFocus();
        QTest::keyClicks(desk.field("own_exchange"), QStringLiteral("05m"));
        // Return in the own exchange goes on to the received exchange and keeps the exchange.
        QTest::keyClick(desk.field("own_exchange"), Qt::Key_Return);
        QCOMPARE(desk.field("own_exchange")->text(), QStringLiteral("05M"));
        QCOMPARE(QApplication::focusWidget(), desk.field("received_exchange"));

        desk.start(QStringLiteral("ja1abc"));
        QCOMPARE(desk.field("date")->text(), QStringLiteral("2026-09-05"));
        QCOMPARE(desk.field("time")->text(), QStringLiteral("21:03"));
        QCOMPARE(desk.status(),
                 QStringLiteral("JA1ABC をセットしました。コンテストナンバーを入力してRETURN。 "
                                "国名は参照DBから記録します。"));
        QCOMPARE(QApplication::focusWidget(), desk.field("received_exchange"));
        desk.record(QStringLiteral("13m"));

        QCOMPARE(desk.text_of(desk.log()),
                 BOM +
                     "2026-09-05 | 21:03 JST | 7 | CW | JA1ABC | 599 | 599 | Japan | Japan | "
                     "13M <<RMKS2>> 05M |  \\\\\r\n");
        QCOMPARE(desk.status(),
                 QStringLiteral("JA1ABC を保存しました：") + kavlo::app::kit::path_text(desk.log()));
        // The history was searched before the call was cleared: the contact heads it, remarks whole.
        auto* history = desk.named<QTableWidget>("history");
        QCOMPARE(history->rowCount(), 1);
        QCOMPARE(history->item(0, 0)->text(), QStringLiteral("JA1ABC"));
        QCOMPARE(history->item(0, 4)->text(), QStringLiteral("599 / 599"));
        QCOMPARE(history->item(0, 5)->text(), QStringLiteral("13M <<RMKS2>> 05M"));
        QCOMPARE(desk.named<QLabel>("overflow")->text(),
                 QStringLiteral("選択中のコンテストログを表示しています"));
        QCOMPARE(desk.field("call")->text(), QString());
        QCOMPARE(desk.field("received_exchange")->text(), QString());
        QCOMPARE(desk.field("own_exchange")->text(), QStringLiteral("05M"));
        QCOMPARE(QApplication::focusWidget(), desk.field("call"));
        QVERIFY(desk.prompter.seen.isEmpty());

        // The own exchange belongs to the tab, through a restart.
        desk.open();
        QCOMPARE(desk.field("own_exchange")->text(), QStringLiteral("05M"));
    }

    void nonstandard_reports_only_on_the_contest_page() {
        Desk desk(Json::array({standard_tab(), contest_tab("JE7QWX", "AADX")}));
        desk.start(QStringLiteral("JA1ABC"));
        desk.field("sent")->setText(QStringLiteral("59"));
        desk.field("received")->setText(QStringLiteral("59"));
        desk.record(QStringLiteral("13M"));
        QVERIFY(desk.text_of(desk.log()).find("| CW | JA1ABC | 59 | 59 |") != std::string::npos);
        QVERIFY(desk.prompter.seen.isEmpty());

        // The standard page keeps the report rules of the mode.
        desk.window->findChild<QTabBar*>(QStringLiteral("sessionTabs"))->setCurrentIndex(0);
        kavlo::test::settle();
        auto* standard = desk.window->findChild<kavlo::app::entry::StandardPage*>();
        standard->set_text("call", QStringLiteral("JA1ABC"));
        standard->start_qso();
        standard->set_text("band", QStringLiteral("7"));
        standard->set_text("mode", QStringLiteral("CW"));
        standard->set_text("sent", QStringLiteral("59"));
        standard->set_text("received", QStringLiteral("59"));
        standard->record();
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("入力確認"));
        QVERIFY(!fs::exists(desk.root / "logbook" / "2026_JE7QWX_.txt"));
    }

    void an_empty_exchange_asks_first() {
        Desk desk;
        desk.start(QStringLiteral("JA1ABC"));
        desk.record({});
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("コンテストナンバー未入力"));
        QCOMPARE(desk.prompter.seen[0].text,
                 QStringLiteral("<span style=\"color:#b00020; font-weight:600;\">"
                                "コンテストナンバーが未入力ですが、このまま記録しますか？</span>"));
        QCOMPARE(desk.prompter.seen[0].default_button, QStringLiteral("No"));
        QVERIFY(!fs::exists(desk.log()));
        QCOMPARE(desk.status(), QStringLiteral("コンテストナンバーが未入力のため記録を中止しました。"));
        QCOMPARE(QApplication::focusWidget(), desk.field("received_exchange"));
        QCOMPARE(desk.field("call")->text(), QStringLiteral("JA1ABC"));

        desk.prompter.answer(QStringLiteral("Yes"));
        desk.record({});
        QVERIFY(desk.text_of(desk.log()).find("| JA1ABC | 599 | 599 | Japan | Japan |  |  \\\\") !=
                std::string::npos);
    }

    void a_blank_time_does_not_replace_a_typed_date() {
        Desk desk;
        desk.start(QStringLiteral("JA1ABC"));
        desk.field("date")->setText(QStringLiteral("2026-09-01"));
        desk.field("time")->clear();
        desk.record(QStringLiteral("13M"));
        // Only the time took the present; the typed date stays and the time check asks about it.
        QCOMPARE(desk.field("date")->text(), QStringLiteral("2026-09-01"));
        QCOMPARE(desk.field("time")->text(), QStringLiteral("21:03"));
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("記録時刻確認"));
        QVERIFY(!fs::exists(desk.log()));
        QCOMPARE(desk.status(), QStringLiteral("現在時刻との差を確認するため記録を中止しました。"));
    }

    void return_then_leaving_the_call_starts_once() {
        Desk desk;
        desk.field("call")->setFocus();
        QTest::keyClicks(desk.field("call"), QStringLiteral("JA1ABC"));
        QTest::keyClick(desk.field("call"), Qt::Key_Return);
        QCOMPARE(desk.field("time")->text(), QStringLiteral("21:03"));
        // Back in the call field a minute later: Tab leaves it without a second start.
        desk.clock += minutes(1);
        desk.field("call")->setFocus();
        QTest::keyClick(desk.field("call"), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), desk.field("received_exchange"));
        QCOMPARE(desk.field("time")->text(), QStringLiteral("21:03"));
        // A new callsign starts when the field is left.
        desk.field("call")->setFocus();
        desk.field("call")->clear();
        QTest::keyClicks(desk.field("call"), QStringLiteral("JA2XYZ"));
        QTest::keyClick(desk.field("call"), Qt::Key_Tab);
        QCOMPARE(desk.field("time")->text(), QStringLiteral("21:04"));
        QCOMPARE(QApplication::focusWidget(), desk.field("received_exchange"));
        QVERIFY(desk.status().startsWith(QStringLiteral("JA2XYZ をセットしました。")));
    }

    void band_counts_follow_the_contest_log() {
        Desk desk;
        // The current band shows before its first contact.
        QCOMPARE(desk.counts(), QStringLiteral("7:0 = 0"));
        // A contact of the station's everyday log is not the contest's.
        spit(desk.root / "logbook" / "2026_JE7QWX_.txt",
             BOM + "2026-09-01 | 10:00 JST | 7 | CW | JA9AAA | 599 | 599 |  |  |  |  \\\\\r\n");
        for (const char* call : {"JA1AAA", "JA1BBB", "JA1CCC"}) {
            desk.start(QString::fromLatin1(call));
            desk.record(QStringLiteral("13M"));
        }
        desk.set_band(QStringLiteral("14"));
        QCOMPARE(desk.counts(), QStringLiteral("7:3 14:0 = 3"));
        desk.start(QStringLiteral("JA1DDD"));
        desk.record(QStringLiteral("13M"));
        QCOMPARE(desk.counts(), QStringLiteral("7:3 14:1 = 4"));
        // The badges come back with the tab.
        desk.open();
        QCOMPARE(desk.counts(), QStringLiteral("7:3 14:1 = 4"));
    }
};

QTEST_MAIN(ContestPageTest)
#include "contest_page_test.moc"
