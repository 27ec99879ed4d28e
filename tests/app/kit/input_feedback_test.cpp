/*
 * Checks what focus_error does with an InputError when the field sits in a scroll area nested
 * inside another. FormDialog builds that nesting and hands out its name-to-widget map, which each
 * test passes to focus_error along with an error naming a field. The tests then read focus,
 * selected text and scroll positions, after first waiting for the dialog to be active, since a
 * widget reports focus only in the active window.
 */
#include "app/kit/input_feedback.h"

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "app/kit/window_geometry.h"
#include "store/kit/errors.h"
#include "tests/app/support/widget_support.h"

using kavlo::store::kit::InputError;

namespace {

// An edit dialog taller than the screen (so SafeDialog wraps it in its scroll area) holding an inner
// scrolled form: the fields at the bottom of the inner form start out of view in both areas.
class FormDialog : public kavlo::app::kit::SafeDialog {
  public:
    FormDialog() {
        auto* layout = new QVBoxLayout(this);
        auto* form_body = new QWidget;
        auto* form = new QFormLayout(form_body);
        // Forty rows come before BAND and the call field, so both start well below the 300 pixels
        // the inner area shows.
        for (int i = 0; i < 40; ++i)
            form->addRow(QStringLiteral("欄%1").arg(i), new QLineEdit(QStringLiteral("x")));
        call = new QLineEdit(QStringLiteral("JA1ABC"));
        band = new QComboBox;
        band->setEditable(true);
        band->addItems({QStringLiteral("7"), QStringLiteral("430")});
        form->addRow(QStringLiteral("BAND"), band);
        form->addRow(QStringLiteral("相手コール"), call);
        date = new QLineEdit(QStringLiteral("2026-01-02"));
        layout->addWidget(date);
        inner = new QScrollArea;
        inner->setWidgetResizable(true);
        inner->setWidget(form_body);
        inner->setFixedHeight(300);
        layout->addWidget(inner);
        // The empty stretch lets the outer area scroll until the whole inner area has left its
        // view.
        layout->addSpacing(3000);
        resize(600, 3400);
    }
    // The keys are the field names an InputError carries; a name missing here, such as "remarks",
    // has no widget to focus.
    std::map<std::string, QWidget*> fields() const {
        return {{"date", date}, {"call", call}, {"band", band}};
    }

    // The layouts give these widgets parents within the dialog, so the pointers hold only while it
    // lives.
    QLineEdit* date = nullptr;
    QLineEdit* call = nullptr;
    QComboBox* band = nullptr;
    QScrollArea* inner = nullptr;
};

QScrollArea* outer_area(const FormDialog& dialog) {
    // The search is recursive, so it finds both areas; the one that is not `inner` is the wrapper,
    // and null means the dialog was not wrapped.
    for (auto* area : dialog.findChildren<QScrollArea*>()) {
        if (area != dialog.inner) return area;
    }
    return nullptr;
}

// The widget lies entirely within the visible part of the scroll area.
bool in_view(const QScrollArea& area, const QWidget& widget) {
    // mapTo needs the viewport to be an ancestor of the widget. A widget 20 high at y 290 in a
    // 300-high viewport ends at 310, so it does not count as in view.
    const QRect rect(widget.mapTo(area.viewport(), QPoint(0, 0)), widget.size());
    return area.viewport()->rect().contains(rect);
}

}  // namespace

class InputFeedbackTest : public QObject {
    Q_OBJECT
  private slots:
    void field_in_nested_scroll_areas_comes_into_view() {
        FormDialog dialog;
        kavlo::test::show_and_settle(dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QScrollArea* outer = outer_area(dialog);
        QVERIFY(outer);
        // Scrolled away from the inner area: neither area shows the field.
        outer->verticalScrollBar()->setValue(outer->verticalScrollBar()->maximum());
        kavlo::test::settle();
        QVERIFY(!in_view(*dialog.inner, *dialog.call));
        QVERIFY(!in_view(*outer, *dialog.inner));

        kavlo::app::kit::focus_error(InputError("call", "相手コールを入力してください。"), dialog.fields());
        kavlo::test::settle();
        QVERIFY(dialog.call->hasFocus());
        QCOMPARE(dialog.call->selectedText(), QStringLiteral("JA1ABC"));
        QVERIFY(in_view(*dialog.inner, *dialog.call));
        // The outer check ignores clipping by the inner area, so only both checks together show
        // that the field is visible.
        QVERIFY(in_view(*outer, *dialog.call));
    }

    void band_in_an_editable_combo_is_selected() {
        FormDialog dialog;
        kavlo::test::show_and_settle(dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.band->setCurrentText(QStringLiteral("430"));
        kavlo::app::kit::focus_error(InputError("band", "BANDを選択してください。"), dialog.fields());
        // The map holds the combo box, whose line edit passes focus to it, so focus is asked of
        // the box and the selection of its line edit.
        QVERIFY(dialog.band->hasFocus());
        QCOMPARE(dialog.band->lineEdit()->selectedText(), QStringLiteral("430"));
    }

    void error_without_a_known_field_changes_nothing_data() {
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("no field") << QByteArray();
        QTest::newRow("field the map lacks") << QByteArray("remarks");
    }

    void error_without_a_known_field_changes_nothing() {
        QFETCH(QByteArray, field);
        FormDialog dialog;
        kavlo::test::show_and_settle(dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.date->setFocus();
        QScrollArea* outer = outer_area(dialog);
        // With the focused date field scrolled away, any attempt to bring it back would change the
        // value compared below.
        outer->verticalScrollBar()->setValue(outer->verticalScrollBar()->maximum());
        kavlo::test::settle();
        const int outer_before = outer->verticalScrollBar()->value();
        const int inner_before = dialog.inner->verticalScrollBar()->value();

        kavlo::app::kit::focus_error(InputError(field.toStdString(), "入力を確認してください。"),
                                     dialog.fields());
        kavlo::test::settle();
        QVERIFY(dialog.date->hasFocus());
        QVERIFY(!dialog.date->hasSelectedText());
        QCOMPARE(outer->verticalScrollBar()->value(), outer_before);
        QCOMPARE(dialog.inner->verticalScrollBar()->value(), inner_before);
    }
};

QTEST_MAIN(InputFeedbackTest)
#include "input_feedback_test.moc"
