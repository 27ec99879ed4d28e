#include "app/kit/task_runner.h"

#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>
#include <climits>
#include <exception>
#include <memory>
#include <stdexcept>

#include "app/kit/thread_hand_over.h"
#include "app/kit/unexpected_failure.h"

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

// Progress reaches the dialog through the task's hand-over, which drops it once the task has ended.
class DialogProgress : public TaskProgress {
  public:
    DialogProgress(ThreadHandOver& hand_over, QProgressBar* bar) : hand_over_(hand_over), bar_(bar) {}
    void step(std::size_t done, std::size_t total) const override {
        hand_over_.post([bar = bar_, done, total] {
            const int maximum = total > INT_MAX ? INT_MAX : static_cast<int>(total);
            bar->setMaximum(maximum);
            bar->setValue(done > total ? maximum : static_cast<int>(done));
        });
    }

  private:
    ThreadHandOver& hand_over_;
    QProgressBar* bar_;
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
    QEventLoop loop;
    // Closed before the dialog and the loop go (declared after them): a call still waiting is dropped.
    ThreadHandOver hand_over;
    const task_runner_detail::DialogProgress progress(hand_over, dialog->bar);
    std::exception_ptr failure;
    // The worker's last act is to hand its end over: what the task wrote (its value, its failure) is
    // read in this thread only after that hand-over, under a lock the thread sanitizer sees.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            task(progress);
        } catch (...) {
            failure = std::current_exception();
        }
        hand_over.post([&loop] { loop.quit(); });
    }));
    worker->setObjectName(QStringLiteral("KavloTask"));
    dialog->show();
    worker->start();
    // Ends at the worker's last post, or earlier when the application quits: the worker is joined
    // either way, and closing the hand-over takes its lock after that post, so what the worker wrote is
    // visible from here on.
    loop.exec();
    worker->wait();
    hand_over.close();
    dialog->finished = true;
    dialog->close();
    if (failure) std::rethrow_exception(failure);
}

WindowTask::WindowTask(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

WindowTask::~WindowTask() {
    abandon();
    hand_over_.close();
}

void WindowTask::start(std::function<void(const TaskControl&)> work,
                       std::function<void(std::exception_ptr)> ended) {
    if (worker_) throw std::logic_error("the window's task is running already");
    control_.stop = false;
    const std::uint64_t run = ++run_;
    // The worker's last act is to hand its end over: what the work wrote is read in this thread only
    // after that hand-over, under a lock the thread sanitizer sees.
    worker_.reset(QThread::create([this, run, work = std::move(work), ended = std::move(ended)]() mutable {
        std::exception_ptr failure;
        try {
            work(control_);
        } catch (...) {
            failure = std::current_exception();
        }
        hand_over_.post([this, run, failure, ended = std::move(ended)] {
            if (run != run_) return;  // abandoned
            // The worker has nothing left to do but end.
            worker_->wait();
            worker_.reset();
            try {
                ended(failure);
            } catch (...) {
                report_unexpected(std::current_exception());
            }
        });
    }));
    worker_->setObjectName(name_);
    worker_->start();
}

void WindowTask::request_stop() {
    if (worker_) control_.stop = true;
}

void WindowTask::abandon() {
    if (!worker_) return;
    control_.stop = true;
    worker_->wait();
    worker_.reset();
    ++run_;
}

}  // namespace kavlo::app::kit
