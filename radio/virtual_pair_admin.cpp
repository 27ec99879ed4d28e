#include "radio/virtual_pair_admin.h"

#include <QtCore/QMetaObject>
#include <QtCore/QThread>
#include <deque>
#include <functional>
#include <mutex>

namespace kavlo::radio {

// What the thread shares with the admin object: the object while it lives. The destructor clears it
// under the lock, so an answer is posted to a live object or not at all; Qt drops events still
// queued for an object that is then deleted.
struct VirtualPairAdmin::Outbox {
    std::mutex mutex;
    VirtualPairAdmin* admin = nullptr;
    // The answers themselves wait here, under the mutex; the queued call only says "look".
    std::deque<std::function<void(VirtualPairAdmin&)>> pending;

    void post(std::function<void(VirtualPairAdmin&)> answer) {
        std::lock_guard lock(mutex);
        if (admin == nullptr) return;
        pending.push_back(std::move(answer));
        VirtualPairAdmin* target = admin;
        QMetaObject::invokeMethod(
            target,
            [target] {
                std::deque<std::function<void(VirtualPairAdmin&)>> due;
                {
                    std::lock_guard lock(target->outbox_->mutex);
                    due.swap(target->outbox_->pending);
                }
                for (auto& answer : due) answer(*target);
            },
            Qt::QueuedConnection);
    }
};

VirtualPairAdmin::VirtualPairAdmin(std::filesystem::path data_root, std::string setupc,
                                   VirtualComSystem system, QObject* parent)
    : QObject(parent),
      data_root_(std::move(data_root)),
      setupc_(std::move(setupc)),
      system_(std::move(system)),
      outbox_(std::make_shared<Outbox>()) {
    outbox_->admin = this;
}

VirtualPairAdmin::~VirtualPairAdmin() {
    std::lock_guard lock(outbox_->mutex);
    outbox_->admin = nullptr;
}

bool VirtualPairAdmin::create(const std::string& physical_port) {
    return start([physical_port](VirtualPortProvider& provider) {
        const VirtualPair pair = provider.create_persistent(physical_port);
        return "作成しました：外部ソフトは " + pair.external_port + " を選択してください。";
    });
}

bool VirtualPairAdmin::remove() {
    return start([](VirtualPortProvider& provider) { return provider.remove_persistent().second; });
}

bool VirtualPairAdmin::start(std::function<std::string(VirtualPortProvider&)> operation) {
    if (busy_) return false;
    busy_ = true;
    VirtualComSystem system = system_;
    system.before_prompt = [outbox = outbox_](const std::string& program) {
        outbox->post(
            [program](VirtualPairAdmin& admin) { emit admin.prompting(QString::fromStdString(program)); });
    };
    QThread* thread = QThread::create([outbox = outbox_, root = data_root_, setupc = setupc_,
                                       system = std::move(system), operation = std::move(operation)] {
        bool ok = true;
        std::string text;
        try {
            VirtualPortProvider provider(root, setupc, system);
            text = operation(provider);
        } catch (const std::exception& failure) {
            ok = false;
            text = std::string("仮想COM操作に失敗しました：") + failure.what();
        }
        std::lock_guard lock(outbox->mutex);
        if (VirtualPairAdmin* admin = outbox->admin) {
            const QString shown = QString::fromStdString(text);
            QMetaObject::invokeMethod(
                admin,
                [admin, ok, shown] {
                    admin->busy_ = false;
                    emit admin->finished(ok, shown);
                },
                Qt::QueuedConnection);
        }
    });
    thread->setObjectName(QStringLiteral("KavloVirtualCOMAdmin"));
    // Nobody waits for it: it deletes itself once it has ended, and at the program's end it is simply
    // left to the process's exit.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return true;
}

}  // namespace kavlo::radio
