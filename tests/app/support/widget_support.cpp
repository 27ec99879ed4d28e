#include "tests/app/support/widget_support.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

namespace kavlo::test {

void settle() {
    // Work done in one pass may queue more (a fit queues a layout request, a layout shows children).
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

void show_and_settle(QWidget& widget) {
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    settle();
}

}  // namespace kavlo::test
