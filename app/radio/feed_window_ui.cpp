/*
 * Builds the common parts of a window that listens to the shared spot feed and takes them down in
 * one fixed order. A subclass assembles its column from the helpers; add_source_switches and
 * add_controls must have run before show_started or leave_feed, which use their widgets unchecked.
 * Once listen has connected the feed, spots and messages arrive through the virtual receive and
 * report. Closing by button or by title bar ends in finish, whose steps run once.
 */
#include "app/radio/feed_window_ui.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/kit/box_prompter.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_tint.h"
#include "radio/spot_feed.h"

namespace kavlo::radio {

// Members are initialised in declaration order, so options_ already holds the moved-in options
// when feed_ reads it; the parameter itself is empty by then.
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

QVBoxLayout* FeedWindow::open_column(const QString& note) {
    auto* layout = new QVBoxLayout(this);
    auto* head = new QLabel(note);
    head->setWordWrap(true);
    layout->addWidget(head);
    return layout;
}

void FeedWindow::add_source_switches(QHBoxLayout& row) {
    local = new QCheckBox(QStringLiteral("国内クラスタ"));
    local->setChecked(true);
    rbn = new QCheckBox(QStringLiteral("RBN"));
    row.addWidget(local);
    row.addWidget(rbn);
}

void FeedWindow::add_connection(QVBoxLayout& layout) {
    connection = new SpotConnection(repository_, this, options_);
    layout.addWidget(connection);
}

void FeedWindow::finish_look(int width, int height) {
    app::kit::apply_window_tint(this, "edit");
    resize(width, height);
}

void FeedWindow::add_controls(QVBoxLayout& layout, const QString& idle, const QString& start_text,
                              const QString& stop_text, bool wrap_status) {
    status = new QLabel(idle);
    status->setObjectName(QStringLiteral("status"));
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(wrap_status);
    layout.addWidget(status);

    auto* actions = new QHBoxLayout;
    start_button = app::kit::button(start_text, [this] { start(); });
    stop_button = app::kit::button(stop_text, [this] { stop(); });
    stop_button->setEnabled(false);
    actions->addWidget(start_button);
    actions->addWidget(stop_button);
    actions->addWidget(app::kit::button(QStringLiteral("表示をクリア"), [this] { clear(); }));
    actions->addStretch(1);
    actions->addWidget(app::kit::button(QStringLiteral("閉じる"), [this] { reject(); }));
    layout.addLayout(actions);
}

void FeedWindow::listen() {
    feed_links_.push_back(connect(
        &feed_, &SpotFeed::delivered, this,
        app::kit::guarded([this](const std::vector<Spot>& spots, bool notify) { receive(spots, notify); })));
    feed_links_.push_back(connect(&feed_, &SpotFeed::message, this,
                                  app::kit::guarded([this](const std::string& line) { report(line); })));
}

// Only the subscription is dropped here: the derived part is already destroyed, so the pure
// virtual save_settings and stop can no longer be called.
FeedWindow::~FeedWindow() {
    if (running) feed_.unsubscribe(this);
}

void FeedWindow::show_started() {
    start_button->setEnabled(false);
    local->setEnabled(false);
    rbn->setEnabled(false);
    stop_button->setEnabled(true);
}

// The links made by listen stay connected, so a later start needs a new subscription but no new
// connections.
void FeedWindow::leave_feed() {
    running = false;
    feed_.unsubscribe(this);
    start_button->setEnabled(true);
    local->setEnabled(true);
    rbn->setEnabled(true);
    stop_button->setEnabled(false);
    report("停止中");
}

// A failed save does not keep the window open, as its result is ignored. The feed links go last,
// so a message sent while stopping still reaches report.
void FeedWindow::finish() {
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

// QDialog::closeEvent calls reject for a visible dialog, so finish is entered a second time and
// returns at its closing check.
void FeedWindow::closeEvent(QCloseEvent* event) {
    finish();
    event->accept();
    QDialog::closeEvent(event);
}

}  // namespace kavlo::radio
