/*
 * Holds a start back while an update lock is active. The lock is read once; if it is active and
 * does not carry the caller's token, a modal dialog polls it by timer and closes itself when the
 * lock is no longer active. A lock that cannot be read counts as inactive, so an error never keeps
 * the user waiting.
 */
#include "app/update_wait.h"

#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <nlohmann/json.hpp>

#include "app/plain_text.h"
#include "backup/update_state.h"

namespace kavlo::app {

namespace {

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool update_active(const std::filesystem::path& data_root) {
    try {
        return backup::lock_status(data_root).state == backup::LockState::active;
    } catch (...) {
        return false;
    }
}

}  // namespace

UpdateWaitDialog::UpdateWaitDialog(std::function<bool()> update_active, QWidget* parent)
    : QDialog(parent), timer_(new QTimer(this)) {
    setWindowTitle(qt_text(UPDATE_WAIT_TITLE));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    QLabel* label = plain_label(qt_text(UPDATE_WAIT_TEXT));
    label->setWordWrap(true);
    layout->addWidget(label);
    resize(470, 150);
    timer_->setInterval(UPDATE_WAIT_POLL_MS);
    // The dialog takes any callable, so an exception from it is treated as inactive here too,
    // before it could leave a Qt slot.
    connect(timer_, &QTimer::timeout, this, [this, update_active = std::move(update_active)] {
        bool active = false;
        try {
            active = update_active();
        } catch (...) {
            active = false;
        }
        if (!active) accept();
    });
    timer_->start();
}

// The first value is true when no wait took place and false once the dialog has ended. The token
// comes back only when it matched the lock.
std::pair<bool, std::string> wait_for_update_if_needed(const std::filesystem::path& data_root,
                                                       const std::string& token) {
    backup::LockStatus status;
    try {
        status = backup::lock_status(data_root);
    } catch (...) {
        return {true, {}};
    }
    if (status.state != backup::LockState::active || !status.lock) return {true, {}};
    const auto own = status.lock->find("token");
    // The type is checked before get, which would throw on a token that is not a string.
    if (!token.empty() && own != status.lock->end() && own->is_string() && own->get<std::string>() == token) {
        return {true, token};
    }
    UpdateWaitDialog dialog([&data_root] { return update_active(data_root); });
    dialog.exec();
    dialog.timer()->stop();
    return {false, {}};
}

}  // namespace kavlo::app
