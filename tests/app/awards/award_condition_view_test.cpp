// The award condition viewer offscreen: the awards in table order, the search piece over the name and
// the summary of the chosen award on its data root (no location master: WACA's target is left to its
// own conditions).

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "app/awards/info_viewer.h"
#include "awards/award_registry.h"
#include "store/refdata/bundled_sync.h"
#include "tests/app/awards/viewer_rows.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/store_test_util.h"

using kavlo::awards::AwardConditionViewDialog;
using kavlo::test::named;
using kavlo::test::qt;
using kavlo::test::viewer_row_text;

class AwardConditionViewTest : public QObject {
    Q_OBJECT
  private slots:
    void awardsSearchAndSections();
};

void AwardConditionViewTest::awardsSearchAndSections() {
    kavlo::test::TempDir root;
    kavlo::test::TempDir shipped;
    kavlo::store::refdata::bundled_sync::ScopedShippedRoot scope{shipped.path()};
    kavlo::test::ScriptedPrompter prompter;
    AwardConditionViewDialog dialog(root.path(), nullptr, &prompter);
    QVERIFY(dialog.windowTitle().startsWith(qt("アワード条件表示 — Kavlo Ver")));
    auto* choice = named<QComboBox>(dialog, "choice");
    auto* search = named<QLineEdit>(dialog, "search");
    auto* status = named<QLabel>(dialog, "status");
    QCOMPARE(choice->count(), int(kavlo::awards::registry::AWARDS.size()));
    QCOMPARE(choice->itemText(0), qt(kavlo::awards::registry::AWARDS[0].name));
    // While an award is shown the status names it instead of asking for a choice.
    QCOMPARE(status->text(), choice->currentText() + qt(" — アワード条件の読み取り専用表示です。"));
    QCOMPARE(viewer_row_text(dialog, qt("アワード")), qt(kavlo::awards::registry::AWARDS[0].name));

    search->setText(qt("50mhz"));
    QCOMPARE(choice->currentText(), qt("50MHz賞"));
    QCOMPARE(status->text(), qt("50MHz賞 — アワード条件の読み取り専用表示です。"));
    QCOMPARE(viewer_row_text(dialog, qt("Kavlo判定種別")), qt("50 MHz帯の交信"));
    search->setText(qt("waca"));
    QCOMPARE(choice->currentText(), "WACA");
    QCOMPARE(viewer_row_text(dialog, qt("目標数")), qt("専用条件による"));
    QCOMPARE(status->text(), qt("WACA — アワード条件の読み取り専用表示です。"));
    search->setText(qt("存在しない"));
    QCOMPARE(choice->count(), 0);
    QCOMPARE(status->text(), qt("一致するアワードがありません。"));
    QVERIFY(dialog.findChildren<QGroupBox*>("section").isEmpty());
    QVERIFY(prompter.seen.isEmpty());
}

QTEST_MAIN(AwardConditionViewTest)
#include "award_condition_view_test.moc"
