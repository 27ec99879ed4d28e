/*
 * Drives widgets as a user would and reports what can be seen of them. Keys go either to the
 * window the caller names or, in the _as_system functions, to the one keyboard_window() finds.
 * Input helpers process events after sending, so a test can check the outcome right away, while
 * when_visible waits on a timer for a window that appears later.
 */
#include "tests/app/support/widget_support.h"

#include <QtGui/qpa/qwindowsysteminterface.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>

namespace kavlo::test {

void settle() {
    // Work done in one pass may queue more (a fit queues a layout request, a layout shows children).
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

void show_and_settle(QWidget& widget) {
    widget.show();
    // QVERIFY returns from this function alone on failure, so settle() is skipped but the calling
    // test runs on.
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    settle();
}

void press_key(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(window.window()->windowHandle(), key, modifiers);
    settle();
}

void type_keys(QWidget& window, const QString& text) {
    QWindow* handle = window.window()->windowHandle();
    for (const QChar c : text) {
        // Qt's key codes for letters are those of the capitals: 'a' is sent as Key_A (0x41) with
        // the text "a" and no Shift.
        const auto key = static_cast<Qt::Key>(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Press, handle, key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, handle, key, QString(c), Qt::NoModifier);
    }
    settle();
}

namespace {

QWindow* keyboard_window() {
    // An open pop-up comes first, since it takes the keyboard from the window beneath.
    if (QWidget* popup = QApplication::activePopupWidget()) return popup->window()->windowHandle();
    QWindow* focus = QGuiApplication::focusWindow();
    // The offscreen platform leaves the focus on a pop-up it has closed; the system gives the keyboard
    // back to the window beneath.
    if (focus != nullptr && !focus->isVisible() && QApplication::activeWindow() != nullptr)
        return QApplication::activeWindow()->windowHandle();
    return focus;
}

}  // namespace

void press_key_as_system(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWindow* handle = keyboard_window();
    if (handle == nullptr) qFatal("no window has the keyboard");
    QTest::keyClick(handle, key, modifiers);
    settle();
}

void type_keys_as_system(const QString& text) {
    for (const QChar c : text) {
        // Asked again for every key: the first of them may open a pop-up that takes the rest.
        QWindow* handle = keyboard_window();
        if (handle == nullptr) qFatal("no window has the keyboard");
        const auto key = static_cast<Qt::Key>(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Press, handle, key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, handle, key, QString(c), Qt::NoModifier);
        settle();
    }
}

// Returns whether the input alone closed the box. An action other than click or return sends
// Escape, as does click on a box that is no QMessageBox.
bool answer_box_as_user(QWidget& box, const QString& action) {
    auto* message = qobject_cast<QMessageBox*>(&box);
    QWindow* window = box.windowHandle();
    if (action == QLatin1String("click") && message != nullptr) {
        QAbstractButton* button = message->button(QMessageBox::Ok);
        if (button == nullptr) button = message->buttons().value(0);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          button->mapTo(&box, button->rect().center()));
    } else {
        QTest::keyClick(window, action == QLatin1String("return") ? Qt::Key_Return : Qt::Key_Escape);
    }
    QApplication::processEvents();
    if (!box.isVisible()) return true;
    // Closes a dialog the input left open, so that its exec() cannot keep the test waiting; the
    // result is still false.
    if (auto* dialog = qobject_cast<QDialog*>(&box)) dialog->done(QDialog::Rejected);
    return false;
}

void wheel_over(QWidget& under, int notches) {
    QWidget* top = under.window();
    const QPoint local = under.mapTo(top, under.rect().center());
    // The event enters through the window system's queue, so Qt picks the receiver from the
    // position. One notch is 120 units: -2 sends -240, which scrolls down.
    QWindowSystemInterface::handleWheelEvent(top->windowHandle(), QPointF(local),
                                             QPointF(top->mapToGlobal(local)), QPoint(),
                                             QPoint(0, 120 * notches));
    QWindowSystemInterface::flushWindowSystemEvents();
    settle();
}

QStringList buttons_out_of_view(const QWidget& window) {
    QStringList out;
    for (const QPushButton* b : window.findChildren<QPushButton*>()) {
        if (b->isVisible() && !in_view(*b)) out << b->text();
    }
    return out;
}

bool in_view(const QWidget& widget) {
    for (QWidget* ancestor = widget.parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(ancestor);
        if (area == nullptr) continue;
        const QWidget* viewport = area->viewport();
        // The whole widget must fit: in a viewport 100 high, a button at y 90 and 20 high ends at
        // 110 and is out of view. The loop then goes on up the parents, so nested scroll areas
        // count too.
        const QRect shown(widget.mapTo(viewport, QPoint(0, 0)), widget.size());
        if (!viewport->rect().contains(shown)) return false;
    }
    return true;
}

QPushButton* primary_button(const QObject& parent, const QString& label) {
    for (QPushButton* button : parent.findChildren<QPushButton*>(QStringLiteral("primary"))) {
        if (button->text() == label) return button;
    }
    // Ends the program, so callers need no null check.
    qFatal("no primary button %s", qPrintable(label));
}

void when_visible(std::function<bool(QWidget&)> pick, std::function<void(QWidget&)> look) {
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, pick = std::move(pick), look = std::move(look)] {
        QWidget* chosen = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && pick(*top)) chosen = top;
        }
        if (chosen == nullptr) return;
        // Stopped before look(), which may run an event loop and would be entered again on the
        // next tick. The deletion is deferred because the running lambda belongs to the timer's
        // connection.
        timer->stop();
        timer->deleteLater();
        look(*chosen);
    });
    timer->start();
}

}  // namespace kavlo::test
