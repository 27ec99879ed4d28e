#pragma once
// Helpers shared by the widget tests.

#include <Qt>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>

class QPoint;
class QPushButton;
class QWidget;

namespace kavlo::test {

// Runs the event loop until nothing is pending, so that the zero-delay work queued by a show (the
// fitting of a SafeDialog, queued child shows, layout requests) has happened.
void settle();

// Shows a top-level widget, waits until it is exposed and settles.
void show_and_settle(QWidget& widget);

// Input the way the window system delivers it: to the window the system thinks has the keyboard (not
// to a chosen widget), and the wheel to the widget under the pointer, passed on to its parents when
// it is not taken. Each call settles afterwards.
void press_key(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void type_keys(QWidget& window, const QString& text);
// The same, to the window the system sends the keyboard to whatever the test holds: an open pop-up (a
// completer's list, a menu; the system grabs the keyboard for it), else the window that has the focus.
void press_key_as_system(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void type_keys_as_system(const QString& text);
// One notch of the wheel (positive: away from the user) over the middle of `under`.
void wheel_over(QWidget& under, int notches);

// Answers a shown message box as the user would, through its window (where Qt drops what a blocked
// window receives): "return", "escape", or "click" on its OK or first button. False when the box took
// none of it; it is then closed here so that the test goes on.
bool answer_box_as_user(QWidget& box, const QString& action);

// Whether the widget lies wholly inside the visible part of every scroll area around it.
bool in_view(const QWidget& widget);

// The texts of the shown push buttons inside `window` that are not wholly in view.
QStringList buttons_out_of_view(const QWidget& window);

// The widget of type T named `name` below `parent`; the test program stops when there is none.
template <class T = QWidget>
T* named(const QObject& parent, const char* name) {
    T* widget = parent.findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no widget %s", name);
    return widget;
}

// The button below `parent` with the style role "primary" (the main actions share it) and `label`;
// the test program stops when there is none.
QPushButton* primary_button(const QObject& parent, const QString& label);

// Polls every 10 ms until a visible top-level widget is one `pick` accepts (the last such one when
// several are), then runs `look` on it once.
void when_visible(std::function<bool(QWidget&)> pick, std::function<void(QWidget&)> look);

// Runs `look` on the dialog of type T once it is shown.
template <class T>
void when_open(std::function<void(T&)> look) {
    when_visible([](QWidget& top) { return qobject_cast<T*>(&top) != nullptr; },
                 [look = std::move(look)](QWidget& top) { look(*qobject_cast<T*>(&top)); });
}

}  // namespace kavlo::test
