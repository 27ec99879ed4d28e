#pragma once
// Long work of a window (an import's preparation and commit, a contest's target-log loading, a
// submission's preparation and save) in a worker thread behind a busy dialog. The call returns when
// the work has ended, as a plain call would, with the work's value or by rethrowing its failure
// unchanged (same type, same text) in the caller's thread; the worker is joined first. The event
// loop keeps running meanwhile: windows repaint and timers fire, while the application-modal busy
// dialog keeps every input away, so nothing can start a second task or close the window under the
// worker. The dialog has no cancel or close button and ignores Escape and close requests: the work
// either writes nothing or must not be stopped once it began writing. The work gets copies of what it
// needs and touches no widget.

#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class QString;
class QWidget;

namespace kavlo::app::kit {

// How the worker tells its progress; callable from the worker thread only while the task runs.
class TaskProgress {
  public:
    virtual ~TaskProgress() = default;
    // `done` of `total` steps; a total of 0 shows a busy bar.
    virtual void step(std::size_t done, std::size_t total) const = 0;
};

// Runs `task` in a worker thread behind a busy dialog over `parent` titled `title` (its text: the
// title and "完了までお待ちください。"), and returns when it has ended; what the task threw is rethrown
// here, in the caller's thread, after the dialog is closed.
void run_task(QWidget* parent, const QString& title, const std::function<void(const TaskProgress&)>& task);

// The same for an operation that takes nothing and returns its value (or nothing).
template <class Operation>
requires std::invocable<Operation&> std::invoke_result_t<Operation&> run_task(QWidget* parent,
                                                                              const QString& title,
                                                                              Operation operation) {
    using Value = std::invoke_result_t<Operation&>;
    if constexpr (std::is_void_v<Value>) {
        run_task(parent, title,
                 std::function<void(const TaskProgress&)>([&](const TaskProgress&) { operation(); }));
    } else {
        std::optional<Value> value;
        run_task(parent, title, std::function<void(const TaskProgress&)>([&](const TaskProgress&) {
                     value.emplace(operation());
                 }));
        return std::move(*value);
    }
}

// True while run_task is running in this program (a second one is refused: std::logic_error).
bool task_running();

}  // namespace kavlo::app::kit
