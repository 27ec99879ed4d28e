/*
 * Moves a spot window between subscribed and stopped, and shuts it down once however it is
 * dismissed. The feed is the one given in the options or else the one get_feed returns for the
 * repository.
 */
#include "radio/feed_window_ui.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>

#include "app/kit/box_prompter.h"
#include "radio/spot_feed.h"

namespace kavlo::radio {

FeedWindow::FeedWindow(const store::storage::Repository& repository, QWidget* parent,
                       SpotWindowOptions options, std::string_view file_name)
    : app::kit::SpotWindow(parent),
      repository_(repository),
      options_(std::move(options)),
      feed_(options_.feed != nullptr ? *options_.feed : get_feed(repository)),
      file_(repository, file_name) {
    if (options_.prompter == nullptr) own_prompter_ = std::make_unique<app::kit::BoxPrompter>(this);
    prompter_ = options_.prompter != nullptr ? options_.prompter : own_prompter_.get();
}

FeedWindow::~FeedWindow() {
    // A window still running takes itself off the feed, which would otherwise keep a pointer to a
    // destroyed object.
    if (running) feed_.unsubscribe(this);
}

void FeedWindow::show_started() {
    start_button->setEnabled(false);
    local->setEnabled(false);
    rbn->setEnabled(false);
    stop_button->setEnabled(true);
}

void FeedWindow::leave_feed() {
    running = false;
    feed_.unsubscribe(this);
    start_button->setEnabled(true);
    local->setEnabled(true);
    rbn->setEnabled(true);
    stop_button->setEnabled(false);
    report("停止中");
}

void FeedWindow::finish() {
    // QDialog::closeEvent calls reject() on a visible dialog, so one close can arrive here twice;
    // the flag makes the second pass do nothing.
    if (closing) return;
    save_settings();
    stop();
    wind_down();
    closing = true;
    for (const QMetaObject::Connection& link : feed_links_) disconnect(link);
    feed_links_.clear();
}

void FeedWindow::reject() {
    finish();
    QDialog::reject();
}

void FeedWindow::closeEvent(QCloseEvent* event) {
    finish();
    event->accept();
    QDialog::closeEvent(event);
}

}  // namespace kavlo::radio
