#pragma once
// Helpers shared by the widget tests.

class QWidget;

namespace kavlo::test {

// Runs the event loop until nothing is pending, so that the zero-delay work queued by a show (the
// fitting of a SafeDialog, queued child shows, layout requests) has happened.
void settle();

// Shows a top-level widget, waits until it is exposed and settles.
void show_and_settle(QWidget& widget);

}  // namespace kavlo::test
