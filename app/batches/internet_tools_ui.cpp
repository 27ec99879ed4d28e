/*
 * Runs one licence query at a time on a worker task and turns its answer into a status line and a
 * detail text. query() checks and normalises the callsign, locks the input and starts the worker;
 * tick() shows the elapsed time until worker_ended() stops the timer and either shows the
 * exception's text or hands the answer to answered(). The flags closing_ and dispose_ put off a
 * close or a deletion asked for during a query; worker_ended() carries them out after it has
 * emitted query_ended.
 */
#include "app/batches/internet_tools_ui.h"

#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <nlohmann/json.hpp>

#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "batches/jccjcg_batch.h"
#include "store/kit/text.h"
#include "store/refdata/locations.h"
#include "store/storage/repository.h"

namespace kavlo::batches {

namespace kit = app::kit;
using kit::qt_text;
using kit::std_text;
using nlohmann::ordered_json;

namespace {

// Decides whether an error field of the answer reports something: a missing key, null, false, 0
// and an empty array or object count as no error. So {"errs": []} is no error, while {"err": 1} is
// one.
bool truthy(const ordered_json& answer, const char* key) {
    const auto it = answer.find(key);
    if (it == answer.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    return !it->empty();
}

}  // namespace

MicLookupDialog::MicLookupDialog(store::storage::Repository& repo, QWidget* parent, LicenceService service)
    : SafeDialog(parent),
      repo_(repo),
      service_(std::move(service)),
      worker_(new kit::WindowTask(QStringLiteral("KavloMicLookup"), this)) {
    qRegisterMetaType<LicenceAnswer>("kavlo::batches::LicenceAnswer");
    setWindowTitle(QStringLiteral("総務省DB参照"));
    resize(900, 680);
    kit::apply_window_tint(this, "edit");

    auto* note =
        kit::plain_label(QStringLiteral("要インターネット。日本のコールサインを入力してください。無線設備所在"
                                        "地とKavloの表記を確認します。ログは変更しません。"));
    note->setWordWrap(true);
    callsign_ = new QLineEdit;
    callsign_->setObjectName(QStringLiteral("callsign"));
    callsign_->setPlaceholderText(QStringLiteral("例：JX1XXX（/1・/P等は入力しない）"));
    connect(callsign_, &QLineEdit::returnPressed, this, kit::guarded([this] { query(); }));
    ask_ = kit::button(QStringLiteral("照会"), [this] { query(); });
    ask_->setObjectName(QStringLiteral("query"));
    auto* row = new QHBoxLayout;
    row->addWidget(callsign_, 1);
    row->addWidget(ask_);
    status_ = new QLabel(QStringLiteral("未照会"));
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    detail_ = new QPlainTextEdit;
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setReadOnly(true);
    auto* close = kit::button(QStringLiteral("閉じる"), [this] { reject(); });
    close->setObjectName(QStringLiteral("close"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);

    // The widgets above were made without a parent; this layout makes the dialog their owner.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addLayout(row);
    layout->addWidget(status_);
    layout->addWidget(detail_, 1);
    layout->addLayout(buttons);

    progress_ = new QTimer(this);
    progress_->setInterval(250);
    connect(progress_, &QTimer::timeout, this, [this] { tick(); });
}

MicLookupDialog::~MicLookupDialog() {
    // Only at the end of the program (the parent goes first): the query ends by its deadline or by the
    // cancel of every pending transfer that precedes it.
    worker_->abandon();
}

// Reached from the button and from Enter in the field, so the running check keeps it to one query
// at a time.
void MicLookupDialog::query() {
    if (worker_->running()) return;
    const std::string call =
        store::kit::text::ascii_upper(store::kit::text::trim(std_text(callsign_->text())));
    if (call.find('/') != std::string::npos || !domestic_call(call)) {
        status_->setText(QString::fromUtf8(CALL_REFUSED));
        return;
    }
    // The normalised call goes back into the field, which stays disabled during the query:
    // answered() reads it there again and must find the call that was asked about.
    callsign_->setText(qt_text(call));
    callsign_->setEnabled(false);
    ask_->setEnabled(false);
    status_->setText(QStringLiteral("総務省APIへ照会中…"));
    detail_->setPlainText(QStringLiteral("照会URL: ") + qt_text(location_url(call, service_.api)));
    started_.start();
    progress_->start();
    // Shared by both callbacks: the worker fills it, and the end callback reads it once the worker
    // is done. It stays null when the request throws. The worker gets copies of the call and the
    // service, so it touches no member of the dialog.
    auto answer = std::make_shared<LicenceAnswer>();
    worker_->start(
        [answer, call, service = service_](const kit::TaskControl&) {
            *answer = std::make_shared<const ordered_json>(request_location(call, service));
        },
        [this, answer](std::exception_ptr failure) { worker_ended(*answer, failure); });
}

void MicLookupDialog::tick() {
    status_->setText(QStringLiteral("総務省APIへ照会中… 経過 %1秒（通信全体の制限15秒）")
                         .arg(static_cast<double>(started_.elapsed()) / 1000.0, 0, 'f', 1));
}

// Builds the status in two parts: first what the service answered, then whether a location could
// be settled from it. The second is tried even after a reported error or an empty station list,
// and its failure replaces only the verdict; the answer itself is still shown below.
void MicLookupDialog::answered(const LicenceAnswer& answer) {
    progress_->stop();
    QString status = QStringLiteral("通信成功");
    if (answer->is_object() && (truthy(*answer, "err") || truthy(*answer, "errs"))) {
        status = QStringLiteral("通信成功／APIがエラーを返しました");
    } else if (answer->is_object() && answer->contains("musen") && (*answer)["musen"].is_array() &&
               (*answer)["musen"].empty()) {
        status = QStringLiteral("通信成功／該当局なし");
    }
    std::string verdict;
    const std::string call = std_text(callsign_->text());
    const auto failure = app::logic::failure_of([&] {
        const ordered_json row =
            location_from_response(*answer, call, store::refdata::locations::load(repo_.root));
        const auto field = [&](const char* key) {
            const auto it = row.find(key);
            return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        verdict = "所在地: " + field("name") + "\nKavlo表記: " + _row_qth(row) +
                  "\nJCC/JCG: " + field("source_code");
    });
    if (failure) {
        status += QStringLiteral("／所在地判定未確定");
        verdict = "所在地判定: " + failure->message;
    } else {
        status += QStringLiteral("／所在地判定成功");
    }
    // dump() would throw on invalid UTF-8 in the answer; the replace handler puts a substitute
    // character there, so the detail text can still be shown.
    status_->setText(status);
    detail_->setPlainText(
        qt_text(verdict + "\n\n取得したAPI応答（局情報・所在地候補）:\n" +
                answer->dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
}

// End of both outcomes. The exception is rethrown only to read its text; something not derived
// from std::exception keeps the general message.
void MicLookupDialog::worker_ended(const LicenceAnswer& answer, std::exception_ptr failure) {
    progress_->stop();
    if (failure) {
        QString message = QStringLiteral("不明なエラーで照会を終了しました。");
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            message = qt_text(e.what());
        } catch (...) {
        }
        status_->setText(QStringLiteral("取得失敗（詳細を確認してください）"));
        detail_->setPlainText(message);
    } else if (answer) {
        answered(answer);
    }
    callsign_->setEnabled(true);
    ask_->setEnabled(true);
    // The field lost the focus while disabled; the next callsign is typed there.
    if (!closing_) callsign_->setFocus();
    emit query_ended();
    if (closing_) {
        closing_ = false;
        SafeDialog::reject();
    }
    // deleteLater() waits for the event loop, so this method and the signal's receivers finish
    // before the dialog goes.
    if (dispose_) deleteLater();
}

void MicLookupDialog::reject() {
    if (worker_->running()) {
        // The query is not interrupted; the window goes out of the way and closes when it ends.
        closing_ = true;
        hide();
        return;
    }
    SafeDialog::reject();
}

void MicLookupDialog::dispose() {
    if (worker_->running()) {
        dispose_ = true;
    } else {
        deleteLater();
    }
}

}  // namespace kavlo::batches
