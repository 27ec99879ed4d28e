/*
 * Finds and answers message boxes by polling the top-level windows on a 10 ms timer, which keeps
 * firing inside a modal box's own event loop. A tick takes at most one new box, records it in
 * seen, hands it to on_box and then answers it. A scripted answer is used up by the box it meets,
 * whether or not a button matches.
 */
#include "tests/app/support/box_driver.h"

#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace kavlo::test {

BoxDriver::BoxDriver() : timer_(new QTimer(this)) {
    timer_->setInterval(10);
    connect(timer_, &QTimer::timeout, this, &BoxDriver::poll);
    timer_->start();
}

BoxDriver::~BoxDriver() = default;

void BoxDriver::answer(const QString& button_text) { answers_.enqueue(button_text); }

void BoxDriver::poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible() || handled_.contains(box)) continue;
        // Marked before on_box or click() can run events, since a nested tick would otherwise
        // answer this box twice.
        handled_.append(box);
        SeenBox record{box->windowTitle(), box->text(), box->informativeText(), {}};
        for (QAbstractButton* button : box->buttons()) record.buttons.append(button->text().remove('&'));
        seen.append(record);
        if (on_box) on_box(*box);
        QAbstractButton* target = nullptr;
        if (!answers_.isEmpty()) {
            const QString wanted = answers_.dequeue();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text().remove('&') == wanted) target = button;
            }
            if (target == nullptr) qWarning("BoxDriver: no button %s", qPrintable(wanted));
        }
        if (target == nullptr) target = box->escapeButton();
        if (target == nullptr) target = box->defaultButton();
        if (target != nullptr) {
            target->click();
        } else {
            box->reject();
        }
        // The click may delete widgets still in the list being walked, so further boxes wait for
        // the next tick.
        return;
    }
}

}  // namespace kavlo::test
