// The QSO party rule viewer offscreen: the six parties in table order, the search piece over name and
// year, the kept selection and the drawn sections.

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "app/awards/info_viewer.h"
#include "tests/app/awards/viewer_rows.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"

using kavlo::awards::PartyRuleViewDialog;
using kavlo::test::named;
using kavlo::test::qt;
using kavlo::test::viewer_row_text;

class PartyRuleViewTest : public QObject {
    Q_OBJECT
  private slots:
    void partiesSearchAndSections();
};

void PartyRuleViewTest::partiesSearchAndSections() {
    kavlo::test::ScriptedPrompter prompter;
    PartyRuleViewDialog dialog(nullptr, &prompter);
    QVERIFY(dialog.windowTitle().startsWith(qt("QSOパーティルール表示 — Kavlo Ver")));
    auto* choice = named<QComboBox>(dialog, "choice");
    auto* search = named<QLineEdit>(dialog, "search");
    auto* status = named<QLabel>(dialog, "status");
    QCOMPARE(choice->count(), 6);
    QCOMPARE(choice->itemText(0), qt("QSO パーティ NYP（JARL）（2026）"));
    QCOMPARE(choice->itemData(0).toString(), "nyp");
    // While a party is shown the status names it instead of asking for a choice.
    QCOMPARE(status->text(),
             qt("QSO パーティ NYP（JARL）（2026） — QSOパーティ条件の読み取り専用表示です。"));
    QCOMPARE(dialog.findChildren<QGroupBox*>("section").size(), 3);
    QCOMPARE(viewer_row_text(dialog, qt("開催期間")), qt("2026-01-02 09:00 JST ～ 2026-01-07 21:00 JST"));

    // The piece matches name and year, in any letter case; the selection stays while listed.
    choice->setCurrentIndex(2);  // hamtte_summer
    search->setText(qt("  hamtte "));
    QCOMPARE(choice->count(), 4);  // the welcome party names HAMtte too
    QCOMPARE(choice->currentData().toString(), "hamtte_summer");
    QCOMPARE(status->text(), choice->currentText() + qt(" — QSOパーティ条件の読み取り専用表示です。"));
    QCOMPARE(viewer_row_text(dialog, qt("名称")), qt("JARD HAMtte交信パーティー 夏"));
    search->setText(qt("冬 2025"));
    QCOMPARE(choice->count(), 1);
    QCOMPARE(choice->currentData().toString(), "hamtte_winter");
    search->setText(qt("2030"));
    QCOMPARE(choice->count(), 0);
    QCOMPARE(status->text(), qt("一致するQSOパーティがありません。"));
    QVERIFY(dialog.findChildren<QGroupBox*>("section").isEmpty());
    search->setText(qt("WARC"));
    QCOMPARE(choice->currentData().toString(), "jag_warc");
    QCOMPARE(viewer_row_text(dialog, qt("対象バンド")), qt("10 / 18 / 24 MHz"));
    // Choosing another party with the keyboard names that one.
    search->clear();
    choice->setFocus();
    QTest::keyClick(choice, Qt::Key_Home);
    QCOMPARE(choice->currentData().toString(), "nyp");
    QCOMPARE(status->text(),
             qt("QSO パーティ NYP（JARL）（2026） — QSOパーティ条件の読み取り専用表示です。"));
    QVERIFY(prompter.seen.isEmpty());
}

QTEST_MAIN(PartyRuleViewTest)
#include "party_rule_view_test.moc"
