#include "app/kit/task_runner.h"

#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>
#include <atomic>
#include <climits>
#include <exception>
#include <memory>
#include <stdexcept>

namespace kavlo::app::kit {

namespace task_runner_detail {

bool running = false;

// The busy dialog: the user can neither dismiss nor close it; only the end of the work does.
class TaskDialog : public QDialog {
  public:
    TaskDialog(QWidget* parent, const QString& title) : QDialog(parent) {
        setObjectName(QStringLiteral("task_progress"));
        setWindowTitle(title);
        setWindowModality(Qt::ApplicationModal);
        setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                       ~(Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint));
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(title + QStringLiteral("\n完了までお待ちください。"));
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
        bar = new QProgressBar;
        bar->setRange(0, 0);
        layout->addWidget(bar);
    }

    void reject() override {}
    bool finished = false;
    QProgressBar* bar = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override {
        if (finished) {
            QDialog::closeEvent(event);
        } else {
            event->ignore();
        }
    }
};

// Progress reaches the dialog as queued calls: a dialog gone already drops them.
class DialogProgress : public TaskProgress {
  public:
    explicit DialogProgress(QProgressBar* bar) : bar_(bar) {}
    void step(std::size_t done, std::size_t total) const override {
        QMetaObject::invokeMethod(
            bar_.data(),
            [bar = bar_, done, total] {
                if (!bar) return;
                const int maximum = total > INT_MAX ? INT_MAX : static_cast<int>(total);
                bar->setMaximum(maximum);
                bar->setValue(done > total ? maximum : static_cast<int>(done));
            },
            Qt::QueuedConnection);
    }

  private:
    QPointer<QProgressBar> bar_;
};

}  // namespace task_runner_detail

bool task_running() { return task_runner_detail::running; }

void run_task(QWidget* parent, const QString& title, const std::function<void(const TaskProgress&)>& task) {
    if (task_runner_detail::running) throw std::logic_error("a task is running already");
    task_runner_detail::running = true;
    struct Reset {
        ~Reset() { task_runner_detail::running = false; }
    } reset;

    const std::unique_ptr<task_runner_detail::TaskDialog> dialog(
        new task_runner_detail::TaskDialog(parent, title));
    const task_runner_detail::DialogProgress progress(dialog->bar);
    std::exception_ptr failure;
    // Written last by the worker, read after the join: the hand-over of what the task wrote (its
    // value, its failure) is also visible to the thread sanitizer, which cannot see QThread's join.
    std::atomic<bool> ended{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            task(progress);
        } catch (...) {
            failure = std::current_exception();
        }
        ended.store(true, std::memory_order_release);
    }));
    worker->setObjectName(QStringLiteral("KavloTask"));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    dialog->show();
    worker->start();
    loop.exec();
    worker->wait();
    if (!ended.load(std::memory_order_acquire)) throw std::logic_error("the task's thread ended early");
    dialog->finished = true;
    dialog->close();
    // What the worker wrote is read only after the join.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kavlo::app::kit
