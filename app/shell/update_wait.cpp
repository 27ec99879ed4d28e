/*
 * Decides at startup whether the program may go on while an update lock exists. The lock is read
 * once; an active one that does not carry this start's token opens a modal dialog whose timer
 * reads it again until it is no longer active. Waiting never turns into a normal start: once the
 * dialog ends, the result is false.
 */
#include "app/shell/update_wait.h"

#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <nlohmann/json.hpp>

#include "app/kit/app_style.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/logic/failures.h"
#include "backup/update_state.h"

namespace kavlo::app::shell {

namespace {

using kit::qt_text;

constexpr std::string_view LOCK_UNREADABLE = "更新ロックを読めません。更新は終わったものとして扱います";

// A lock that cannot be read counts as no update.
bool update_active(const std::filesystem::path& data_root) {
    // Stays false when reading throws, which ends the wait instead of prolonging it.
    bool active = false;
    logic::best_effort(LOCK_UNREADABLE,
                       [&] { active = backup::lock_status(data_root).state == backup::LockState::active; });
    return active;
}

}  // namespace

UpdateWaitDialog::UpdateWaitDialog(std::function<bool()> update_active, QWidget* parent)
    : QDialog(parent), timer_(new QTimer(this)) {
    setWindowTitle(qt_text(UPDATE_WAIT_TITLE));
    setModal(true);
    // No main window exists yet to lend its style sheet.
    setStyleSheet(kit::app_style_sheet());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    QLabel* label = kit::plain_label(qt_text(UPDATE_WAIT_TEXT));
    label->setWordWrap(true);
    layout->addWidget(label);
    resize(470, 150);
    timer_->setInterval(UPDATE_WAIT_POLL_MS);
    // The dialog owns the moved-in check. If it throws, `active` stays false and the dialog is
    // accepted, so a failing check cannot hold the user here.
    connect(timer_, &QTimer::timeout, this, [this, update_active = std::move(update_active)] {
        bool active = false;
        logic::best_effort(LOCK_UNREADABLE, [&] { active = update_active(); });
        if (!active) accept();
    });
    timer_->start();
}

// Returns true with an empty token when no update is active, and true with the token when it
// matches the lock's.
std::pair<bool, std::string> wait_for_update_if_needed(const std::filesystem::path& data_root,
                                                       const std::string& token) {
    backup::LockStatus status;
    if (!logic::best_effort(LOCK_UNREADABLE, [&] { status = backup::lock_status(data_root); }))
        return {true, {}};
    if (status.state != backup::LockState::active) return {true, {}};
    // An active state without a lock is a lock that could not be read: it is waited for like any other.
    if (status.lock) {
        const auto own = status.lock->find("token");
        // An empty token never matches, and a lock entry that is missing or not a string counts as
        // foreign.
        if (!token.empty() && own != status.lock->end() && own->is_string() &&
            own->get<std::string>() == token)
            return {true, token};
    }
    UpdateWaitDialog dialog([&data_root] { return update_active(data_root); });
    kit::exec_dialog(dialog);
    // The user may have closed the dialog while the lock was still active, so the polling is
    // stopped explicitly.
    dialog.timer()->stop();
    return {false, {}};
}

}  // namespace kavlo::app::shell
