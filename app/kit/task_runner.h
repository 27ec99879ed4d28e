#pragma once
// Long work of a window (an import's preparation and commit) in a worker thread behind a progress
// dialog. The call returns when the work has ended, as a plain call would, but the event loop keeps
// running meanwhile: windows repaint and timers fire, while the application-modal progress dialog keeps
// every input away, so nothing can start a second task or close the window under the worker. There is
// no cancel button: the work either writes nothing or must not be stopped once it began writing.

#include <cstddef>
#include <functional>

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

// Runs `task` in a worker thread behind a progress dialog over `parent` showing `label`, and returns
// when it has ended; what the task threw is rethrown here, in the caller's thread.
void run_task(QWidget* parent, const QString& label, const std::function<void(const TaskProgress&)>& task);

// True while run_task is running in this program (a second one is refused: std::logic_error).
bool task_running();

}  // namespace kavlo::app::kit
