#pragma once
// The main window on a real temporary data root, as the tests of its pages meet it: the settings file
// written first, then the window with the desk's clock and its questions answered by the desk's script.
// The window reads the program's shipped reference data (location master, countries) at start.

#include <QtCore/QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tests/app/support/scripted_prompter.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::app::shell {
class Window;
struct WindowOptions;
}  // namespace kavlo::app::shell

namespace kavlo::store::refdata::bundled_sync {
class ScopedShippedRoot;
}

namespace kavlo::test {

// A JST wall-clock time as the instant a clock returns.
std::chrono::system_clock::time_point jst(int y, unsigned m, unsigned d, int h, int min, int s = 0);

// The program's shipped reference data as the tests' own while the result lives (kept by the test
// class from initTestCase on).
std::unique_ptr<store::refdata::bundled_sync::ScopedShippedRoot> shipped_reference_data();

struct WindowDesk {
    TempDir root;
    std::chrono::system_clock::time_point clock;
    ScriptedPrompter prompter;
    std::unique_ptr<app::shell::Window> window;

    explicit WindowDesk(std::chrono::system_clock::time_point start);
    ~WindowDesk();
    WindowDesk(const WindowDesk&) = delete;
    WindowDesk& operator=(const WindowDesk&) = delete;

    // Writes the data root's settings file.
    void write_settings(const std::string& json) const;
    // Opens the window on the data root, after closing the one before: no first-start dialog, the
    // desk's clock and script; `adjust` may change the options first.
    void open(const std::function<void(app::shell::WindowOptions&)>& adjust = {});
    // Shows the window and waits until it is active.
    void show() const;
    // The titles of the messages and questions seen so far, in order.
    QStringList titles() const;
};

}  // namespace kavlo::test
