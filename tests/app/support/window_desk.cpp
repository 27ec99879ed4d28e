/*
 * Gives a page test a main window over a temporary root, with time and answers held by the test.
 * Settings are written first, then open() builds the window; show() dereferences it and so needs
 * an earlier open(). The options point back at the desk's prompter and clock, so the window must
 * not outlive the desk.
 */
#include "tests/app/support/window_desk.h"

#include <QtTest/QTest>

#include "app/shell/main_window.h"
#include "store/refdata/bundled_sync.h"
#include "tests/app/support/widget_support.h"

namespace kavlo::test {

using namespace std::chrono;

system_clock::time_point jst(int y, unsigned m, unsigned d, int h, int min, int s) {
    // JST is nine hours ahead of UTC: 08:00 gives -1 hour, 23:00 UTC the day before.
    return sys_days{year{y} / month{m} / day{d}} + hours(h - 9) + minutes(min) + seconds(s);
}

std::unique_ptr<store::refdata::bundled_sync::ScopedShippedRoot> shipped_reference_data() {
    return std::make_unique<store::refdata::bundled_sync::ScopedShippedRoot>(
        std::filesystem::path(KAVLO_TEST_DATA).parent_path() / "assets");
}

WindowDesk::WindowDesk(system_clock::time_point start) : clock(start) {}

WindowDesk::~WindowDesk() = default;

void WindowDesk::write_settings(const std::string& json) const { spit(root / "config" / "conf.cfg", json); }

void WindowDesk::open(const std::function<void(app::shell::WindowOptions&)>& adjust) {
    window.reset();
    app::shell::WindowOptions options;
    options.first_start = false;
    options.prompter = &prompter;
    options.clock = [this] { return clock; };
    if (adjust) adjust(options);
    window = std::make_unique<app::shell::Window>(root.path(), options);
}

void WindowDesk::show() const {
    show_and_settle(*window);
    // A failed QVERIFY returns only from show(); the calling test goes on.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

QStringList WindowDesk::titles() const {
    QStringList seen;
    for (const Prompt& prompt : prompter.seen) seen << prompt.title;
    return seen;
}

}  // namespace kavlo::test
