// The radio box of the main window's tab row against a real radio manager whose serial library is a
// port answering every poll with 7.074 MHz.
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolTip>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/radio/radio_box_ui.h"
#include "radio/radio_manager.h"
#include "store/kit/errors.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/radio/answering_port.h"

namespace kavlo::radio {

using test::answering_backend;

// Each slot builds its own Fixture, so settings, save counts and prompts start afresh in every
// test. Tests that need a live link start it with configure() or the button and then poll
// state().connected through QTRY_VERIFY, which keeps the event loop turning while it waits.
class RadioBoxTest : public QObject {
    Q_OBJECT

    struct Fixture {
        // RMKS1 and band start on and RMKS2 starts off; the expected field values and check marks
        // below depend on this. The box reads this object through a link, so a test can change an
        // entry in place.
        store::storage::Settings settings = {{"radio_enabled", true},       {"radio_model", "IC-7300"},
                                             {"radio_port", "ttyS0"},       {"radio_baud", 9600},
                                             {"radio_autoset_rmks1", true}, {"radio_autoset_rmks2", false},
                                             {"radio_autoset_band", true}};
        std::string kind = "standard";
        int saves = 0;
        bool fail_save = false;
        std::string status;
        test::ScriptedPrompter prompter;
        // The manager and the prompter stand before the box because the box is built with both.
        // Members are destroyed in reverse order, so the box goes first and never outlives them.
        RadioManager manager{"/nonexistent", answering_backend()};
        std::unique_ptr<RadioBox> box;

        Fixture() {
            RadioBoxLinks links;
            // The return type is spelled out because without it the lambda would return a copy of
            // the settings instead of a reference to the member. These lambdas capture this, so a
            // Fixture must stay where it was built.
            links.settings = [this]() -> const store::storage::Settings& { return settings; };
            links.save_settings = [this] {
                // Counted before the throw, so a failed save raises the number too.
                ++saves;
                if (fail_save) throw store::kit::StorageError("設定ファイルを書き込めません。");
            };
            links.loading = [] { return false; };
            links.tab_kind = [this] { return kind; };
            links.show_status = [this](const std::string& text) { status = text; };
            box = std::make_unique<RadioBox>(manager, prompter, std::move(links));
        }
        template <typename T>
        T* child(const char* name) const {
            // findChild() gives null when no child has this type and object name. Callers use the
            // result unchecked, so renaming a widget in the box crashes the test instead of
            // failing a check.
            return box->findChild<T*>(QLatin1String(name));
        }
        // The kind is stored first because the box asks for it through the tab_kind link; updating
        // earlier would work from the old tab.
        void set_kind(std::string next) {
            kind = std::move(next);
            box->update_for_tab();
        }
    };

  private slots:
    void autosetFillsBandAndRemarksByTabKind() {
        Fixture f;
        f.manager.configure(f.settings);
        QTRY_VERIFY(f.manager.state().connected);

        // The fields are band, RMKS1 and RMKS2. At 7.074 MHz the band becomes "7" and RMKS1 gets
        // "7.074 " with a trailing space, while RMKS2 stays empty because its box is off.
        AutoSetFields standard{"", "", ""};
        QVERIFY(f.box->apply_autoset("standard", standard));
        QCOMPARE(standard.band, std::string("7"));
        QCOMPARE(standard.rmks1, std::string("7.074 "));
        QCOMPARE(standard.rmks2, std::string(""));
        // A second start on the same frequency with the same text appends nothing.
        QVERIFY(f.box->apply_autoset("standard", standard));
        QCOMPARE(standard.rmks1, std::string("7.074 "));

        // The radio is still connected and the band and RMKS1 boxes are on, so the tab kind alone
        // causes the refusal. Text already in the fields must survive it.
        AutoSetFields free{"144", "CQ", "x"};
        QVERIFY(!f.box->apply_autoset("free", free));
        QCOMPARE(free.band, std::string("144"));
        QCOMPARE(free.rmks1, std::string("CQ"));

        // RMKS2 is turned on so that the frequency has somewhere to go in a contest. RMKS1 holds
        // the contest number "599 25" there and must stay untouched although its preference is on.
        f.child<QCheckBox>("radioRmks2")->setChecked(true);
        f.set_kind("contest");
        AutoSetFields contest{"", "599 25", ""};
        QVERIFY(f.box->apply_autoset("contest", contest));
        QCOMPARE(contest.band, std::string("7"));
        QCOMPARE(contest.rmks1, std::string("599 25"));
        QCOMPARE(contest.rmks2, std::string("7.074 "));

        // Not connected: nothing, whatever the boxes say.
        f.manager.stop();
        AutoSetFields stopped{"", "", ""};
        QVERIFY(!f.box->apply_autoset("standard", stopped));
        QCOMPARE(stopped.band, std::string(""));
    }

    void checkBoxesFollowTheTabKindAndKeepTheOperatorsChoice() {
        Fixture f;
        auto* rmks1 = f.child<QCheckBox>("radioRmks1");
        auto* rmks2 = f.child<QCheckBox>("radioRmks2");
        auto* band = f.child<QCheckBox>("radioBand");
        f.box->update_for_tab();
        QVERIFY(rmks1->isChecked() && rmks1->isEnabled() && rmks2->isEnabled() && band->isEnabled());

        f.set_kind("contest");
        QVERIFY(!rmks1->isChecked());
        QVERIFY(!rmks1->isEnabled());
        QVERIFY(rmks2->isEnabled());
        QCOMPARE(rmks1->toolTip(),
                 QStringLiteral("コンテストタブではRMKS1（コンテストナンバー）へ周波数を自動追記しません。"));
        QCOMPARE(f.saves, 0);  // forced off without counting as a change
        // The preference is the operator's own choice, kept apart from the visible check mark: it
        // is still true while the box shows unchecked.
        QVERIFY(f.box->rmks1_preference());
        // A genuine change of another box saves once. The preference is checked again afterwards
        // because that save must not record the forced-off RMKS1 as the operator's choice.
        band->setChecked(false);
        QCOMPARE(f.saves, 1);
        QVERIFY(f.box->rmks1_preference());

        f.set_kind("free");
        const QString free_tip = QStringLiteral("フリラタブではアマチュア無線機の自動セットを使用しません。");
        QVERIFY(rmks1->isChecked());  // shows the preference
        for (QCheckBox* box : {rmks1, rmks2, band}) {
            QVERIFY(!box->isEnabled());
            QCOMPARE(box->toolTip(), free_tip);
        }

        f.set_kind("standard");
        QVERIFY(rmks1->isChecked() && rmks1->isEnabled());
        QCOMPARE(rmks1->toolTip(), QString());
        // On this tab the box is editable, so unchecking it does change the preference, unlike the
        // forced change in the contest tab. Band is still off from the contest tab, two tab
        // changes earlier.
        rmks1->setChecked(false);
        QVERIFY(!f.box->rmks1_preference());
        QVERIFY(!f.box->band_checked());
    }

    void aFailedSaveIsShownAndTheBoxKeepsItsState() {
        Fixture f;
        // Set before the toggle, so that the save it triggers throws. The check mark is not rolled
        // back, and the status joins a fixed prefix to the exception's text.
        f.fail_save = true;
        auto* band = f.child<QCheckBox>("radioBand");
        band->setChecked(false);
        QVERIFY(!band->isChecked());
        QCOMPARE(QString::fromStdString(f.status),
                 QStringLiteral("自動セットの設定を保存できませんでした: 設定ファイルを書き込めません。"));
    }

    void theFrequencyLabelIsBoldTwoPointsLargerAndWideEnoughForAnyFrequency() {
        Fixture f;
        // The window's style sheet gives the default font in pixels.
        f.box->setStyleSheet(QStringLiteral("QWidget { font-size: 14px; }"));
        f.box->show();
        // The width is settled by layout once the window is shown, so the label is measured only
        // after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(f.box.get()));
        auto* label = f.child<QLabel>("radioFrequency");
        QVERIFY(label->font().bold());
        // Two points are 2 * dpi / 72 pixels: at 96 dpi that is 2.67, rounded to 3, so 14 becomes
        // 17. pixelSize() returns -1 for a font set in points, so the label's font must be sized
        // in pixels.
        QCOMPARE(label->font().pixelSize(), 14 + qRound(2 * label->logicalDpiY() / 72.0));
        QVERIFY(label->width() >=
                label->fontMetrics().horizontalAdvance(QStringLiteral("10000.000MHz")) + 10);
    }

    void refreshShowsTheStateAndTheButtonConnectsAndDisconnects() {
        Fixture f;
        auto* label = f.child<QLabel>("radioFrequency");
        auto* button = f.child<QPushButton>("compactBlue");
        f.box->set_start_warning("仮想COMの確認に失敗");
        f.box->refresh();
        QCOMPARE(label->text(), QStringLiteral("-.--MHz"));
        QCOMPARE(button->text(), QStringLiteral("接続"));
        QCOMPARE(label->toolTip(), QStringLiteral("仮想COMの確認に失敗"));

        button->click();
        QTRY_VERIFY(f.manager.state().connected);
        f.box->refresh();
        QCOMPARE(label->text(), QStringLiteral("7.074MHz"));
        QVERIFY(label->styleSheet().contains(QStringLiteral("#397e59")));
        QCOMPARE(button->text(), QStringLiteral("切断"));
        QCOMPARE(button->toolTip(), QStringLiteral("無線機接続と仮想COM中継を停止します。"));

        // No refresh() follows this click, so the click itself has to stop the manager and redraw
        // both label and button before it returns.
        button->click();
        QVERIFY(!f.manager.is_running());
        QCOMPARE(label->text(), QStringLiteral("-.--MHz"));
        QVERIFY(label->styleSheet().contains(QStringLiteral("#a4a9ad")));
        QCOMPARE(button->text(), QStringLiteral("接続"));
        QVERIFY(f.prompter.seen.isEmpty());

        // The settings do not enable the radio: only the information, nothing starts.
        f.settings["radio_enabled"] = false;
        button->click();
        QVERIFY(!f.manager.is_running());
        QCOMPARE(f.prompter.seen.size(), 1);
        QCOMPARE(f.prompter.seen[0].title, QStringLiteral("無線機接続"));
        QCOMPARE(f.prompter.seen[0].text,
                 QStringLiteral("設定 → 無線機設定で「無線機接続を使用する」と無線機を設定してください。"));

        // An error of the link goes to the tooltip, before the start warning.
        f.settings = {{"radio_enabled", true}, {"radio_civ_address", ""}};
        f.settings["radio_enabled"] = true;
        // The manager gets settings of its own here, with no model, and reports that no radio is
        // selected. The tooltip puts that error on the first line and the earlier start warning on
        // the second.
        f.manager.configure({{"radio_enabled", true}, {"radio_method", "CI-V"}, {"radio_civ_address", ""}});
        f.box->refresh();
        QCOMPARE(label->toolTip(), QStringLiteral("無線機が選択されていません。\n仮想COMの確認に失敗"));
    }

    // The label's grey text must not reach its tooltip, which shows the errors on the tooltip's own
    // colours (grey on yellow could hardly be read).
    void theErrorTooltipKeepsItsOwnColours() {
        Fixture f;
        auto* label = f.child<QLabel>("radioFrequency");
        f.box->set_start_warning("仮想COMの確認に失敗");
        f.box->refresh();
        f.box->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.box.get()));
        QToolTip::showText(label->mapToGlobal(QPoint(2, 2)), label->toolTip(), label);
        QLabel* tip = nullptr;
        // Qt shows its tooltip as a top-level QLabel with this object name, so it is searched for
        // among the application's windows until visible. The cast on the last return is needed
        // because both returns of the lambda must have the same type.
        QTRY_VERIFY((tip = qobject_cast<QLabel*>([] {
                         for (QWidget* w : QApplication::topLevelWidgets())
                             if (w->objectName() == QStringLiteral("qtooltip_label") && w->isVisible())
                                 return w;
                         return static_cast<QWidget*>(nullptr);
                     }())) != nullptr);
        QCOMPARE(tip->text(), QStringLiteral("仮想COMの確認に失敗"));
        // Style sheet colours reach the palette only when the widget is polished. Reading it
        // earlier could miss an inherited grey and let the check pass wrongly.
        tip->ensurePolished();
        QVERIFY(tip->palette().color(QPalette::WindowText) != QColor(QStringLiteral("#a4a9ad")));
        QCOMPARE(tip->palette().color(QPalette::WindowText),
                 QToolTip::palette().color(QPalette::ToolTipText));
        QToolTip::hideText();
    }
};

}  // namespace kavlo::radio

// The moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(kavlo::radio::RadioBoxTest)
#include "radio_box_test.moc"
