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

using namespace task_runner_detail;

bool task_running() { return running; }

void run_task(QWidget* parent, const QString& title, const std::function<void(const TaskProgress&)>& task) {
    if (running) throw std::logic_error("a task is running already");
    running = true;
    struct Reset {
        ~Reset() { running = false; }
    } reset;

    const std::unique_ptr<TaskDialog> dialog(new TaskDialog(parent, title));
    const DialogProgress progress(dialog->bar);
    std::exception_ptr failure;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            task(progress);
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    worker->setObjectName(QStringLiteral("KavloTask"));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    dialog->show();
    worker->start();
    loop.exec();
    worker->wait();
    dialog->finished = true;
    dialog->close();
    // What the worker wrote is read only after the join.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kavlo::app::kit
