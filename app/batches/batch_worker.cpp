/*
 * Runs one callable at a time on a QThread of its own and reports its end through a callback.
 * start() creates a new cancel flag and failure slot that the thread shares, finished() passes
 * both to the callback, and abandon() waits for the thread and drops the callback.
 */
#include "app/batches/batch_worker.h"

#include <QtCore/QThread>
#include <utility>

#include "app/kit/unexpected_failure.h"

namespace kavlo::batches {

BatchWorker::BatchWorker(QObject* owner, QString thread_name)
    : QObject(owner), name_(std::move(thread_name)) {}

BatchWorker::~BatchWorker() { abandon(); }

void BatchWorker::start(Work work, Ended ended) {
    if (thread_ != nullptr) return;
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    failure_ = std::make_shared<std::exception_ptr>();
    ended_ = std::move(ended);
    thread_ = QThread::create([work = std::move(work), cancelled = cancelled_, failure = failure_] {
        try {
            work(*cancelled);
        } catch (...) {
            *failure = std::current_exception();
        }
    });
    thread_->setObjectName(name_);
    connect(thread_, &QThread::finished, this, app::kit::guarded([this] { finished(); }));
    thread_->start();
}

void BatchWorker::cancel() {
    if (cancelled_) *cancelled_ = true;
}

void BatchWorker::abandon() {
    if (thread_ == nullptr) return;
    cancel();
    disconnect(thread_, nullptr, this, nullptr);
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    ended_ = {};
}

void BatchWorker::finished() {
    QThread* ended_thread = thread_;
    thread_ = nullptr;
    ended_thread->deleteLater();
    // The callback is moved out and thread_ is already null, so the callback may call start()
    // again without its new ended_ being cleared afterwards.
    Ended ended = std::move(ended_);
    ended_ = {};
    if (ended) ended(*failure_, *cancelled_);
}

}  // namespace kavlo::batches
