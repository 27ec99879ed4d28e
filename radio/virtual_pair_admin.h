#pragma once
// Creating or removing the virtual pair away from the GUI thread: one operation at a time in a thread
// named "KavloVirtualCOMAdmin", which can block for more than two minutes (the elevation prompt, then
// the wait for the system's listing). The thread owns copies of everything it uses; its answers wait in
// a queue of ours under a mutex, and a queued call carrying no data wakes the GUI thread to emit them.
// When the admin object goes first (its dialog closed, the program ends), the thread is abandoned: it
// finishes on its own and its answer goes nowhere.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <filesystem>
#include <memory>
#include <string>

#include "radio/virtual_pair.h"

namespace kavlo::radio {

class VirtualPairAdmin : public QObject {
    Q_OBJECT
  public:
    VirtualPairAdmin(std::filesystem::path data_root, std::string setupc,
                     VirtualComSystem system = VirtualComSystem::current(), QObject* parent = nullptr);
    ~VirtualPairAdmin() override;

    // False while an operation runs: nothing is started then.
    bool create(const std::string& physical_port);
    bool remove();
    bool busy() const { return busy_; }

    struct Outbox;

  signals:
    // The program the coming elevation prompt runs, shown to the user before the prompt appears.
    void prompting(const QString& program);
    // `ok` with the text to show ("作成しました：…" or the removal's text), or the failure's text with
    // "仮想COM操作に失敗しました：" before it.
    void finished(bool ok, const QString& text);

  private:
    // Emits the answers the thread has left in the outbox; woken by the thread's queued call.
    Q_INVOKABLE void drain_outbox();
    bool start(std::function<std::string(VirtualPortProvider&)> operation);

    std::filesystem::path data_root_;
    std::string setupc_;
    VirtualComSystem system_;
    std::shared_ptr<Outbox> outbox_;
    bool busy_ = false;
};

}  // namespace kavlo::radio
