#include "radio/virtual_pair_admin.h"

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/tcp_stream.h"

namespace kavlo::radio {

namespace {
constexpr const char* THREAD_NAME = "KavloVirtualCOMAdmin";
}

// What the thread shares with the admin object: the object while it lives, and the answers on their way
// to it. Only our own data crosses the threads, and only under this mutex: the toolkit's event that
// wakes the GUI thread is posted under it and freed after drain_outbox has taken it, so every hand-over
// is ordered by a lock that race checkers see, not only by the toolkit's uninstrumented queue. The
// destructor clears `admin` under the lock, so an answer is posted to a live object or not at all.
struct VirtualPairAdmin::Outbox {
    struct Answer {
        bool final = false;  // the operation's end (`finished`), else a coming prompt (`prompting`)
        bool ok = true;
        std::string text;
    };

    std::mutex mutex;
    VirtualPairAdmin* admin = nullptr;
    std::deque<Answer> pending;
    bool wake_pending = false;

    void post(Answer answer) {
        std::lock_guard lock(mutex);
        if (admin == nullptr) return;
        pending.push_back(std::move(answer));
        if (!wake_pending) {
            wake_pending = true;
            QMetaObject::invokeMethod(admin, "drain_outbox", Qt::QueuedConnection);
        }
    }

    std::deque<Answer> take() {
        std::lock_guard lock(mutex);
        wake_pending = false;
        return std::exchange(pending, {});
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
    outbox_->pending.clear();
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

void VirtualPairAdmin::drain_outbox() {
    // A receiver may delete this object or start the next operation from its slot.
    const QPointer<VirtualPairAdmin> alive(this);
    for (Outbox::Answer& answer : outbox_->take()) {
        if (!alive) return;
        const QString text = QString::fromStdString(answer.text);
        if (answer.final) {
            busy_ = false;
            emit finished(answer.ok, text);
        } else {
            emit prompting(text);
        }
    }
}

bool VirtualPairAdmin::start(std::function<std::string(VirtualPortProvider&)> operation) {
    if (busy_) return false;
    VirtualComSystem system = system_;
    system.before_prompt = [outbox = outbox_](const std::string& program) {
        outbox->post({false, true, program});
    };
    // A plain thread, left to itself: it owns its inputs and frees them itself as it ends, so nothing of
    // it is ever torn down on another thread. At the program's end it is left to the process's exit.
    std::thread([outbox = outbox_, root = data_root_, setupc = setupc_, system = std::move(system),
                 operation = std::move(operation)] {
        platform::set_current_thread_name(THREAD_NAME);
        QThread::currentThread()->setObjectName(QString::fromLatin1(THREAD_NAME));
        Outbox::Answer answer{true, true, {}};
        try {
            VirtualPortProvider provider(root, setupc, system);
            answer.text = operation(provider);
        } catch (const std::exception& failure) {
            answer.ok = false;
            answer.text = std::string("仮想COM操作に失敗しました：") + failure.what();
        }
        outbox->post(std::move(answer));
    }).detach();
    busy_ = true;
    return true;
}

}  // namespace kavlo::radio
