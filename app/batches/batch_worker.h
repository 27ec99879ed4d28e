#pragma once
// The worker thread of a batch dialog: one piece of read-only work (collecting candidates, matching a
// receipt list) runs off the GUI thread with a cancel flag it polls; its end, with its failure if any,
// reaches the dialog on the GUI thread. A cancelled run's end is still reported, flagged, so the dialog
// can drop its result. The dialog's destructor or reject waits for the thread before the data it reads
// goes.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QThread;

namespace kavlo::batches {

class BatchWorker : public QObject {
  public:
    // What the thread runs; it may throw, and should end soon once `cancelled` is set.
    using Work = std::function<void(const std::atomic<bool>& cancelled)>;
    // On the GUI thread after the work ended: its failure (null when it returned) and whether it was
    // cancelled.
    using Ended = std::function<void(std::exception_ptr failure, bool cancelled)>;

    // `thread_name` names the thread (diagnostics).
    BatchWorker(QObject* owner, QString thread_name);
    ~BatchWorker() override;

    bool running() const { return thread_ != nullptr; }
    // Starts the work; nothing when one runs already.
    void start(Work work, Ended ended);
    // Asks the running work to stop; its end is still reported.
    void cancel();
    // Cancels and waits for the thread; its end is then not reported (the dialog goes or gives up).
    void abandon();

  private:
    void finished();
    QString name_;
    QThread* thread_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::shared_ptr<std::exception_ptr> failure_;
    Ended ended_;
};

}  // namespace kavlo::batches
