#include "app/kit/task_runner.h"

#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtWidgets/QProgressDialog>
#include <climits>
#include <exception>
#include <memory>
#include <stdexcept>

namespace kavlo::app::kit {

namespace {

bool running = false;

// Progress reaches the dialog as queued calls: a dialog gone already drops them.
class DialogProgress : public TaskProgress {
  public:
    explicit DialogProgress(QProgressDialog* dialog) : dialog_(dialog) {}
    void step(std::size_t done, std::size_t total) const override {
        QMetaObject::invokeMethod(
            dialog_.data(),
            [dialog = dialog_, done, total] {
                if (!dialog) return;
                const int maximum = total > INT_MAX ? INT_MAX : static_cast<int>(total);
                dialog->setMaximum(maximum);
                dialog->setValue(done > total ? maximum : static_cast<int>(done));
            },
            Qt::QueuedConnection);
    }

  private:
    QPointer<QProgressDialog> dialog_;
};

}  // namespace

bool task_running() { return running; }

void run_task(QWidget* parent, const QString& label, const std::function<void(const TaskProgress&)>& task) {
    if (running) throw std::logic_error("a task is running already");
    running = true;
    struct Reset {
        ~Reset() { running = false; }
    } reset;

    auto* dialog = new QProgressDialog(label, QString(), 0, 0, parent);
    dialog->setObjectName(QStringLiteral("task_progress"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setCancelButton(nullptr);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    const std::unique_ptr<QProgressDialog> owned(dialog);
    // A short task finishes before the dialog would only flash.
    QTimer::singleShot(200, dialog, [dialog] { dialog->show(); });

    const DialogProgress progress(dialog);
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
    worker->start();
    loop.exec();
    worker->wait();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kavlo::app::kit
