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
//
// A window that stays open while its work runs and shows the work's state itself (a checker's scan,
// which the user may stop) runs the work on a WindowTask instead: the same worker and hand-over
// without the busy dialog, the end handed back to the window's thread once the worker is joined.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/kit/thread_hand_over.h"

class QThread;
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

// What the work of a WindowTask may ask; callable from the worker thread while the work runs.
class TaskControl {
  public:
    virtual ~TaskControl() = default;
    // The window asked the work to stop: the work ends as soon as it can, by its own failure or value.
    virtual bool stop_requested() const = 0;
};

// One window's background work, one run at a time. Made and used in the GUI thread.
class WindowTask : public QObject {
  public:
    // `name`: the worker thread's name.
    explicit WindowTask(QString name, QObject* parent = nullptr);
    // Asks a running work to stop and waits for it; its end is not handed over any more.
    ~WindowTask() override;

    // Runs `work` in a worker thread and returns at once; `ended` runs later in this thread, once the
    // worker has been joined and running() is false again, with what the work threw (null when it
    // returned). What the work wrote is visible to `ended`. Refused while running (std::logic_error).
    void start(std::function<void(const TaskControl&)> work, std::function<void(std::exception_ptr)> ended);
    bool running() const { return worker_ != nullptr; }
    // Asks the running work to stop (TaskControl::stop_requested); nothing when none runs.
    void request_stop();
    // Whether the running work, or the last one once it ended, was asked to stop.
    bool stop_requested() const { return control_.stop_requested(); }
    // Asks a running work to stop and waits for it; its end is not handed over. The task may start
    // again. Nothing when none runs.
    void abandon();

  private:
    class Control : public TaskControl {
      public:
        bool stop_requested() const override { return stop.load(); }
        std::atomic<bool> stop{false};
    };

    QString name_;
    Control control_;
    std::unique_ptr<QThread> worker_;
    // The number of the latest run: the end of an abandoned run is dropped.
    std::uint64_t run_ = 0;
    // Last: closed when the task goes, after the worker has been joined.
    ThreadHandOver hand_over_;
};

}  // namespace kavlo::app::kit
