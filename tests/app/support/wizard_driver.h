#pragma once
// Drives the contest wizard's pages as a contester does, for the widget tests and the pictures: the
// contest picked from the list, the entry-condition dialog filled through its category picker, and the
// answers given to the dialogs a page opens in their own event loops.

#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/contest/contest_dialog.h"
#include "app/contest/event_ui.h"
#include "app/kit/input_guard.h"

namespace kavlo::test::wizard {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// Runs `act` on the next dialog of type D that the wizard opens (it runs in the dialog's own loop).
template <class D>
void when_shown(std::function<void(D&)> act) {
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dialog = dynamic_cast<D*>(kavlo::app::kit::innermost_dialog())) {
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        }
    });
    timer->start();
}

// The button of `parent` that reads `text`; the test stops where there is none.
inline QPushButton* button_in(QWidget* parent, const QString& text) {
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    qFatal("no button %s", qPrintable(text));
}

// Picks the contest whose entry holds `name` (and `year`, when given) on page 1; false when none does.
inline bool choose_contest(kavlo::contest::ContestDialog& dialog, const QString& name,
                           const QString& year = {}) {
    int entry = -1;
    for (int i = 0; i < dialog.contest_box->count(); ++i) {
        const QString item = dialog.contest_box->itemText(i);
        if (item.contains(name) && (year.isEmpty() || item.contains(year))) entry = i;
    }
    if (entry <= 0) return false;
    dialog.contest_box->setCurrentIndex(entry);
    return true;
}

// What the contester sets in the entry-condition dialog.
struct Conditions {
    std::string category;  // the category id, picked in the picker by its code
    double power = 100;
    std::vector<std::pair<std::string, std::string>> declarations;  // typed into their fields
};

// Opens the entry-condition dialog from page 1, sets `wanted` there and presses 反映. The text returned
// names what was refused: declarations whose field is missing or disabled, and the dialog's status line
// when it stayed open. Empty when all was taken.
inline QString set_conditions(kavlo::contest::ContestDialog& dialog, const Conditions& wanted) {
    QString refused;
    when_shown<kavlo::contest::EventDialog>([&](kavlo::contest::EventDialog& conditions) {
        conditions.power()->setValue(wanted.power);
        const QString code = qs("[" + wanted.category + "]");
        const QString longer = qs("[" + wanted.category + "_");
        when_shown<kavlo::contest::CategorySelectDialog>([&](kavlo::contest::CategorySelectDialog& picker) {
            picker.search()->setText(code);
            QListWidget* list = picker.list();
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text().contains(code) && !list->item(i)->text().contains(longer))
                    list->setCurrentRow(i);
            picker.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        conditions.choose_button()->click();
        for (const auto& [id, value] : wanted.declarations) {
            auto* line = conditions.findChild<QLineEdit*>(qs("event_declaration_" + id));
            if (line == nullptr || !line->isEnabled()) refused += qs(id) + ' ';
            if (line != nullptr) QTest::keyClicks(line, qs(value));
        }
        button_in(&conditions, QStringLiteral("反映"))->click();
        if (conditions.isVisible()) {
            refused += conditions.status_line()->text();
            conditions.reject();
        }
    });
    dialog.condition_button->click();
    return refused;
}

}  // namespace kavlo::test::wizard
