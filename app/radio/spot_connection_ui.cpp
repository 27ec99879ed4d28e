/*
 * Shows the shared RBN slot settings as a summary line, edits them in a dialog and runs a test
 * connection to one slot in a thread of its own. SpotConnection and RbnSettingsDialog work on the
 * RbnSettings that get_settings() returns for their repository, and its changed signal redraws the
 * summary. A test goes from the unsaved form through validation and the feed's retry book to a
 * ProbeWorker, whose signals come back queued to the dialog's thread. A set probe_ means a test is
 * running: saving, a second test and the final close are held back until probe_ended() clears it.
 */
#include "app/radio/spot_connection_ui.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/kit/box_prompter.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "radio/band_site.h"
#include "radio/rbn_cycle.h"
#include "radio/spot_feed.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::radio {

using Json = nlohmann::ordered_json;

namespace {

using app::kit::qt_text;

// Text colours of the log and the status line: success, failure or error, and neutral lines.
constexpr std::string_view GREEN = "#18733b";
constexpr std::string_view RED = "#b3261e";
constexpr std::string_view INK = "#202c3a";

}  // namespace

// ---- DetailLog --------------------------------------------------------------------------------------

DetailLog::DetailLog(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setMaximumBlockCount(MAX_LINES);
}

// Writes through a cursor of its own at the end of the document, so it does not matter where the
// user last clicked; read-only mode blocks typing, not this cursor. An empty document gets no new
// block first, which avoids a blank first line. An empty color keeps the default text colour.
void DetailLog::add(const QString& text, const QString& color) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    if (!color.isEmpty()) format.setForeground(QColor(color));
    // Text goes in as text: a node's line that looks like markup stays as it was sent.
    if (!document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(text, format);
    // ensureCursorVisible() scrolls to the widget's own cursor, so that one has to move to the end
    // first. A selection the user had made in the log is lost by this.
    setTextCursor(cursor);
    ensureCursorVisible();
}

// ---- SpotConnection -------------------------------------------------------------------------------

std::string summary_text(const RbnData& data) {
    // Joins the letters of the enabled slots in slot order. With A and C enabled and the login
    // callsign JX1XXX the result is "A→C ／ 60秒ごと ／ JX1XXX"; with no slot enabled or no callsign
    // set, a fixed phrase takes the place of the missing part.
    std::string letters;
    for (const RbnNode& node : data.nodes) {
        if (!node.enabled) continue;
        if (!letters.empty()) letters += "→";
        letters += node.slot;
    }
    if (letters.empty()) letters = "接続先なし";
    return letters + " ／ 60秒ごと ／ " + (data.own.empty() ? std::string("ログインコール未設定") : data.own);
}

SpotConnection::SpotConnection(const store::storage::Repository& repository, QWidget* parent,
                               SpotWindowOptions options)
    : QWidget(parent),
      repository_(repository),
      settings_(get_settings(repository)),
      options_(std::move(options)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    settings_button = app::kit::button(QStringLiteral("RBN設定"), [this] { open_settings(); });
    settings_button->setObjectName(QStringLiteral("rbn_settings"));
    summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("rbn_summary"));
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    row->addWidget(settings_button);
    row->addWidget(summary, 1);
    // The signal covers later changes, such as a save in the dialog; the direct refresh() below
    // fills the label for the first time.
    connect(&settings_, &RbnSettings::changed, this, app::kit::guarded([this] { refresh(); }));
    refresh();
}

void SpotConnection::refresh() {
    summary->setText(qt_text(summary_text(*settings_.data())));
    // A settings error takes the place of the usual explanation in the tooltip, while the label
    // goes on showing the current data.
    const std::string& error = settings_.error();
    summary->setToolTip(
        app::kit::plain_tooltip(qt_text(error.empty() ? SUMMARY_TOOLTIP : std::string_view(error))));
}

std::tuple<std::string, int, std::string> SpotConnection::values() const {
    // Holding one snapshot makes the three values belong together, even if the settings are
    // replaced between the reads.
    const std::shared_ptr<const RbnData> data = settings_.data();
    return {data->nodes[0].host, data->nodes[0].port, data->own};
}

void SpotConnection::validate() const { settings_.validate_start(); }

RbnSettingsDialog* SpotConnection::open_settings() {
    // Returns while the dialog is still open, because show() does not block. The dialog deletes
    // itself on closing, so a caller must not keep the returned pointer beyond that.
    auto* dialog = new RbnSettingsDialog(repository_, window(), options_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    return dialog;
}

// ---- ProbeWorker ----------------------------------------------------------------------------------

ProbeWorker::ProbeWorker(RbnNode slot, std::string callsign, QObject* parent, ProbeTimings timings)
    : QThread(parent), slot_(std::move(slot)), callsign_(std::move(callsign)), timings_(timings) {}

// A QThread must not be destroyed while it runs, so the destructor cancels the test and blocks
// until run() has returned.
ProbeWorker::~ProbeWorker() {
    stop();
    wait();
}

void ProbeWorker::stop() {
    // The flag is set before worker_ is looked at, and run() does the reverse: it publishes
    // worker_, then reads the flag. Whichever side comes first, one of them sees the other, so a
    // stop during start-up is not lost. The lock also keeps run() from clearing worker_ during the
    // call.
    cancelled_ = true;
    std::lock_guard lock(mutex_);
    if (worker_) worker_->stop();
}

void ProbeWorker::run() {
    std::vector<Spot> spots;
    WorkerSink sink;
    // Both run in this thread, inside the connection's run.
    sink.spots = [&spots](std::vector<Spot> batch, bool) {
        spots.insert(spots.end(), std::make_move_iterator(batch.begin()),
                     std::make_move_iterator(batch.end()));
    };
    sink.status = [this](const std::string& text) { emit detail(QString::fromStdString(text)); };
    auto worker = std::make_shared<RbnWorker>(sink, slot_.host, slot_.port, callsign_,
                                              profile_commands(slot_.profile), timings_.duration);
    // Set before the worker is published below, while no other thread can reach it.
    worker->timings = timings_.connection;
    {
        std::lock_guard lock(mutex_);
        worker_ = worker;
    }
    // Catches a stop() that came before worker_ was published and so had nothing to shut down.
    if (cancelled_) worker->stop();
    worker->run();
    {
        // From here stop() finds no worker to shut down. The local pointer keeps the object alive,
        // as failure() and connected() are still read below.
        std::lock_guard lock(mutex_);
        worker_.reset();
    }
    // A cancelled test ends without a verdict; the dialog learns of its end through
    // QThread::finished alone.
    if (cancelled_) return;

    std::size_t skimmer = 0;
    // Counts a spot as a skimmer report when its mode is one of these four and its comment holds a
    // signal level. A CW spot with the comment "18 dB 22 WPM" counts; an SSB spot, or a CW spot
    // with "tnx qso", does not.
    for (const Spot& spot : spots) {
        const bool mode =
            spot.mode == "CW" || spot.mode == "RTTY" || spot.mode == "FT8" || spot.mode == "FT4";
        if (mode && spot.comment.find(" dB") != std::string::npos) ++skimmer;
    }
    const std::string failure = worker->failure();
    std::string verdict;
    // The cases run from the strongest evidence to the weakest: skimmer reports, other spots, a
    // bare connection, no connection. show_verdict() picks its colour from the leading "接続成功", so
    // a reworded success text has to keep that start.
    if (skimmer > 0) {
        verdict = "接続成功／RBN受信確認：" + std::to_string(skimmer) + "件";
    } else if (!spots.empty()) {
        verdict = "接続成功／スポット受信（RBN未確認）";
    } else if (worker->connected()) {
        verdict = "接続成功／RBN受信は未確認";
    } else {
        verdict = "接続失敗：" + (failure.empty() ? std::string("通信詳細を確認してください。") : failure);
    }
    // The connection stood but then failed, which the verdict alone would hide. Three skimmer
    // reports followed by a drop give "接続成功／RBN受信確認：3件（途中切断・通信詳細を確認）".
    if (worker->connected() && !failure.empty()) verdict += "（途中切断・通信詳細を確認）";
    emit result(QString::fromStdString(verdict));
}

// ---- RbnSettingsDialog --------------------------------------------------------------------------

RbnSettingsDialog::RbnSettingsDialog(const store::storage::Repository& repository, QWidget* parent,
                                     SpotWindowOptions options)
    : app::kit::SafeDialog(parent),
      repository_(repository),
      settings_(get_settings(repository)),
      options_(std::move(options)) {
    // own_prompter_ stays empty when the caller supplies a prompter; prompter_ then points to an
    // object the dialog does not own and which must outlive it.
    if (options_.prompter == nullptr) own_prompter_ = std::make_unique<app::kit::BoxPrompter>(this);
    prompter_ = options_.prompter != nullptr ? options_.prompter : own_prompter_.get();
    setWindowTitle(QStringLiteral("RBN設定（両ツール共通）"));
    // The local pointer keeps the snapshot alive while the rows below refer into its nodes.
    const std::shared_ptr<const RbnData> data = settings_.data();

    auto* layout = new QVBoxLayout(this);
    auto* note =
        new QLabel(QStringLiteral("A→B→C→D→Eの有効枠を60秒ごとに巡回。5枠有効なら約300秒で一周します。"
                                  "情報は切替時に消さず、重複はSKIPします。"));
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* own_row = new QHBoxLayout;
    own_row->addWidget(new QLabel(QStringLiteral("共通ログインコール")));
    own = new QComboBox;
    own->setObjectName(QStringLiteral("own"));
    own->setEditable(true);
    for (const std::string& call : store::storage::amateur_station_calls(repository))
        own->addItem(qt_text(call));
    // Comes after the items, because adding the first item to an empty combo box makes it current.
    // The saved callsign may be one that is not in the station list, which an editable box can
    // still show.
    own->setEditText(qt_text(data->own));
    own->setToolTip(QStringLiteral("例：JX1XXX"));
    own_row->addWidget(own);
    own_row->addStretch(1);
    layout->addLayout(own_row);

    auto* grid = new QGridLayout;
    const char* headers[] = {"有効", "枠・表示名", "接続先ホスト", "ポート", "ソフト種別", "確認"};
    for (int c = 0; c < 6; ++c) grid->addWidget(new QLabel(QString::fromUtf8(headers[c])), 0, c);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RbnNode& node = data->nodes[i];
        const QString letter = QString(QChar(SLOT_LETTERS[i]));
        Row& row = rows[i];
        row.enabled = new QCheckBox(letter);
        row.enabled->setChecked(node.enabled);
        row.name = new QLineEdit(qt_text(node.name));
        row.host = new QLineEdit(qt_text(node.host));
        row.port = new QSpinBox;
        row.port->setRange(1, 65535);
        // A stored port outside the range is shown as the nearest valid one: 0 becomes 1 and 70000
        // becomes 65535.
        row.port->setValue(std::clamp(node.port, 1, 65535));
        row.profile = new QComboBox;
        for (const Profile& profile : PROFILES) row.profile->addItem(qt_text(profile.name));
        // In a box that is not editable, a profile name missing from the list changes nothing, so
        // the first profile stays selected.
        row.profile->setCurrentText(qt_text(node.profile));
        // The row index is captured by value, since the loop variable is gone by the time the
        // button is clicked.
        row.test = app::kit::button(letter + QStringLiteral(" 接続テスト"), [this, i] { test(i); });
        row.test->setObjectName(QStringLiteral("test_") + letter);
        const int r = static_cast<int>(i) + 1;
        grid->addWidget(row.enabled, r, 0);
        grid->addWidget(row.name, r, 1);
        grid->addWidget(row.host, r, 2);
        grid->addWidget(row.port, r, 3);
        grid->addWidget(row.profile, r, 4);
        grid->addWidget(row.test, r, 5);
    }
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 3);
    layout->addLayout(grid);

    auto* hint =
        new QLabel(QStringLiteral("各接続先の通信状態は接続テストで確認できます。") + qt_text(RBN_HOST) +
                   QStringLiteral("の7000番はCW・RTTY用です。約20秒受信して接続成功とRBN受信確認を分けて"
                                  "表示します。テストは両ツールのRBN受信を停止してから実行してください。"));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* commands = new QLabel(QStringLiteral(
        "ソフト種別に応じてログイン後にRBN有効化コマンドを送ります。AR-Cluster：set dx filt ／ CC "
        "Cluster：set/skimmer と各MODE ON ／ DXSpider：set/skimmer。設定なしはコマンドを送りません。"));
    commands->setWordWrap(true);
    layout->addWidget(commands);

    log = new DetailLog;
    log->setObjectName(QStringLiteral("detail_log"));
    layout->addWidget(log, 1);
    if (!settings_.error().empty()) log->add(qt_text(settings_.error()), qt_text(RED));
    for (const std::string& notice : settings_.notices()) log->add(qt_text(notice), qt_text(RED));

    status = new QLabel(
        QStringLiteral("未保存の変更は監視に反映しません。保存すると両画面へ反映し、巡回中のRBN接続を"
                       "切り替えます。"));
    status->setObjectName(QStringLiteral("status"));
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    layout->addWidget(status);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    save_button = app::kit::button(QStringLiteral("保存して適用"), [this] { save(); });
    buttons->addWidget(save_button);
    buttons->addWidget(app::kit::button(QStringLiteral("閉じる"), [this] { reject(); }));
    layout->addLayout(buttons);
    resize(1120, 650);
}

RbnSettingsDialog::~RbnSettingsDialog() {
    if (probe_ != nullptr) {
        // The worker is a child of the dialog and would be deleted only after the dialog's own
        // members are gone. Cutting its signals first and then joining the thread keeps a late
        // line or verdict from reaching a half-destroyed dialog.
        probe_->disconnect(this);
        probe_->stop();
        probe_->wait();
    }
}

SpotFeed& RbnSettingsDialog::feed() const {
    return options_.feed != nullptr ? *options_.feed : get_feed(repository_);
}

// The nodes go out in row order and without a letter, so the position in the array decides the
// slot. Nothing is checked here; save() and test() pass the result on to code that validates it.
Json RbnSettingsDialog::form_document() const {
    Json nodes = Json::array();
    for (const Row& row : rows) {
        nodes.push_back(Json{{"name", row.name->text().toStdString()},
                             {"host", row.host->text().toStdString()},
                             {"port", row.port->value()},
                             {"profile", row.profile->currentText().toStdString()},
                             {"enabled", row.enabled->isChecked()}});
    }
    return Json{{"own", own->currentText().toStdString()}, {"nodes", std::move(nodes)}};
}

void RbnSettingsDialog::save() {
    // Saving would switch the connections of a running rotation, so it waits until the test is
    // over. The button is disabled meanwhile, and this covers direct calls.
    if (probe_ != nullptr) return;
    std::string failure;
    try {
        settings_.save(form_document());
    } catch (const std::exception& error) {
        // Validation, the load error and storage refusals all leave the dialog open with their text.
        failure = error.what();
    }
    if (!failure.empty()) {
        prompter_->tell(app::kit::Tone::warning, "RBN設定の保存", failure);
        return;
    }
    accept();
}

void RbnSettingsDialog::test(std::size_t index) {
    if (probe_ != nullptr) return;
    SpotFeed& spots = feed();
    // A test opens a login of its own, so it is refused while the feed has RBN reception active or
    // still wants its telnet connection.
    if (spots.has_active(KIND_RBN) || spots.telnet_wanted()) {
        prompter_->tell(app::kit::Tone::information, "接続テスト", STOP_MONITORING_FIRST);
        return;
    }
    RbnData data;
    try {
        // Checks the form as it stands, so unsaved edits can be tried out. A test also needs a
        // login callsign and a host for its slot, which are demanded separately here.
        data = radio::validate(form_document());
        if (data.own.empty() || !valid_login(data.own))
            throw std::invalid_argument("ログインコールを入力してください。");
        if (data.nodes[index].host.empty()) throw std::invalid_argument("接続先を入力してください。");
    } catch (const std::exception& error) {
        prompter_->tell(app::kit::Tone::warning, "接続テスト", error.what());
        return;
    }
    // Refers into the local data; the worker takes its slot and callsign by value, so the thread
    // does not depend on this function's variables.
    const RbnNode& slot = data.nodes[index];
    const Endpoint endpoint{slot.host, slot.port};
    const auto now = std::chrono::steady_clock::now();
    // The look-up and the booking are one step, so a rotation starting meanwhile waits for it too.
    const std::optional<double> wait =
        spots.retries()->locked([&](RetryBook::Map& map) -> std::optional<double> {
            // An endpoint maps to the earliest time it may be contacted again. A time still ahead
            // yields the seconds left and leaves the entry alone, so repeated clicks do not
            // lengthen the wait.
            const auto found = map.find(endpoint);
            if (found != map.end() && found->second > now)
                return std::chrono::duration<double>(found->second - now).count();
            // Booked before the connection is tried, so a test that fails or is cancelled uses up
            // the gap as well.
            map[endpoint] = now + RECONNECT_GAP;
            return std::nullopt;
        });
    if (wait) {
        // Cutting off the fraction and adding one keeps the stated time from being too short: 12.3
        // seconds left are announced as 13.
        prompter_->tell(app::kit::Tone::information, "接続テスト",
                        "この接続先への再接続は約" + std::to_string(static_cast<long long>(*wait) + 1) +
                            "秒後に可能です。");
        return;
    }
    // Removes the colour and bold type that the previous verdict left behind.
    status->setStyleSheet(QString());
    log->clear();
    log->add(qt_text(slot.slot + " " + slot.host + ":" + std::to_string(slot.port) + " / " + slot.profile),
             qt_text(INK));
    status->setTextFormat(Qt::PlainText);
    status->setText(QStringLiteral("接続テスト中（最大約20秒。名前解決などで延びる場合があります）"));
    save_button->setEnabled(false);
    probe_ = new ProbeWorker(slot, data.own, this, options_.probe);
    // The signals are emitted in the test's thread and the receiver lives in the GUI thread, so Qt
    // queues them in order. The status lines and the verdict are therefore handled before finished
    // leads to probe_ended().
    connect(probe_, &ProbeWorker::detail, this, app::kit::guarded([this](const QString& line) {
                const QString color = line.contains(QStringLiteral("接続成功"))   ? qt_text(GREEN)
                                      : line.contains(QStringLiteral("接続失敗")) ? qt_text(RED)
                                                                                  : qt_text(INK);
                log->add(line, color);
            }));
    connect(probe_, &ProbeWorker::result, this,
            app::kit::guarded([this](const QString& verdict) { show_verdict(verdict); }));
    connect(probe_, &QThread::finished, this, app::kit::guarded([this] { probe_ended(); }));
    probe_->start();
}

void RbnSettingsDialog::show_verdict(const QString& verdict) {
    // Anything that does not begin with the success text is shown as a failure.
    const QString color = verdict.startsWith(QStringLiteral("接続成功")) ? qt_text(GREEN) : qt_text(RED);
    status->setStyleSheet(QStringLiteral("QLabel { color: %1; font-weight: bold; }").arg(color));
    status->setText(verdict);
    log->add(QStringLiteral("【結果】") + verdict, color);
}

void RbnSettingsDialog::probe_ended() {
    // finished is emitted just before the thread really ends, so wait() closes that last gap
    // before the object is handed over for deletion. Clearing probe_ makes saving, testing and
    // closing possible again.
    if (probe_ != nullptr) {
        probe_->wait();
        probe_->deleteLater();
        probe_ = nullptr;
    }
    save_button->setEnabled(true);
    // Completes the close that reject() put off while the test was running.
    if (closing) done(QDialog::Rejected);
}

// With a test running, waiting here would freeze the interface until the connection is down. The
// close is therefore only noted in closing, and probe_ended() carries it out.
void RbnSettingsDialog::reject() {
    if (probe_ != nullptr) {
        // The dialog goes at once; it closes for real when the test's end arrives.
        closing = true;
        probe_->stop();
        hide();
        return;
    }
    QDialog::reject();
}

void RbnSettingsDialog::closeEvent(QCloseEvent* event) {
    // Accepting the event would let a dialog with WA_DeleteOnClose be deleted while its test is
    // still running, so the request is sent through reject() instead.
    if (probe_ != nullptr) {
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace kavlo::radio
