/*
 * Turns contacts into park ADIF files. The contacts come from one station's ticked logs or, when
 * hits were passed in, from those hits; whether hits_ is empty decides the path, in the
 * constructor and again in write(). The constructor builds both halves, connects the inputs and
 * only then fills them. An edit runs changed(), which clears the status and enables the button,
 * while write() disables it, reads the fields, prepares a plan and saves it. After a full or
 * partial save the button stays disabled until the next edit; another failure enables it again.
 */
#include "app/interchange/pota_ui.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "app/interchange/log_checklist_ui.h"
#include "app/interchange/submission_ui.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/unexpected_failure.h"
#include "app/logic/failures.h"
#include "interchange/pota_export.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/storage/repository.h"

namespace kavlo::interchange {
namespace fs = std::filesystem;
using app::kit::button;
using app::kit::guarded;

namespace {

using app::kit::qt_text;
using app::kit::std_text;

constexpr std::string_view SEVERAL_OWNS =
    "検索結果に複数の自局コールが含まれています。POTA用は1つの運用コールに絞ってください。";

// Keeps the part in front of the first slash, so "X/1" gives "X". Without a slash find() returns
// npos and substr(0, npos) gives the whole text.
std::string before_slash(std::string_view call) { return std::string(call.substr(0, call.find('/'))); }

}  // namespace

PotaDialog::PotaDialog(store::storage::Repository& repo, const std::string& own, QWidget* parent,
                       std::vector<store::search::Hit> hits)
    : SafeDialog(parent), repo_(repo), hits_(std::move(hits)) {
    setWindowTitle(app::kit::versioned_title("POTA提出用ADIFファイル"));
    resize(1160, 660);

    write_ = button(QStringLiteral("POTA用ADIFを出力"), [this] { write(); });
    // C++ leaves open which of the two panel builders runs first, so neither may use widgets the
    // other creates. The widths 580 and 580 add up to the 1160 set above.
    const Halves halves =
        lay_out_halves(*this, build_source_panel(own), build_output_panel(own), {580, 580}, write_);
    source_note_ = halves.source_note;
    // changed() uses this pointer without a null test, so it is set before the first connection.
    status_ = halves.status;

    // Every change of the input makes a new write possible.
    const auto touched = guarded([this] { changed(); });
    for (QLineEdit* field : {start_, end_, remarks_, parks_, operating_, operator_, state_, folder_})
        connect(field, &QLineEdit::textChanged, this, touched);
    connect(station_->logs()->list(), &QListWidget::itemChanged, this, touched);
    connect(filter_, &QCheckBox::toggled, this, guarded([this](bool on) {
                remarks_->setEnabled(on);
                changed();
            }));
    // Choosing a station makes it the operating callsign.
    connect(station_, &StationLogs::call_chosen, this, guarded([this] {
                // chosen() can be empty, and the operating callsign then keeps its text. A new
                // text already runs changed() through textChanged; the call below covers a text
                // that stays the same.
                const std::string call = station_->chosen();
                if (!call.empty()) operating_->setText(qt_text(call));
                changed();
            }));

    if (hits_.empty()) {
        station_->fill_calls();
        // The given station is chosen when it has logs of its own name.
        station_->choose(own);
    } else {
        take_hits();
    }
}

PotaDialog::~PotaDialog() = default;

QWidget* PotaDialog::build_source_panel(const std::string& own) {
    const QString book = qt_text(store::kit::path_utf8(repo_.book));
    QLabel* folder = note_label(std_text(book));
    folder->setObjectName(QStringLiteral("bookFolder"));
    folder->setToolTip(app::kit::plain_tooltip(book));
    station_ = new StationLogs(repo_, own, this);
    const SourcePanel source = source_panel(*station_, folder);
    source_ = source.panel;
    start_ = source.start;
    end_ = source.end;
    source.period->addRow(note_label(PERIOD_NOTE));
    filter_ = new QCheckBox(QStringLiteral("RMKSの内容で絞り込む"));
    filter_->setObjectName(QStringLiteral("remarksFilter"));
    remarks_ = new QLineEdit;
    remarks_->setObjectName(QStringLiteral("remarks"));
    remarks_->setPlaceholderText(QStringLiteral("部分一致・大文字小文字を区別しない"));
    app::kit::fit_placeholder(*remarks_);
    // Matches the box, which starts unchecked. toggled reports changes and would not set this
    // first state.
    remarks_->setEnabled(false);
    // The filter's box and its text share a row, so that the source half fits the dialog's height.
    auto* remarks_row = new QHBoxLayout;
    remarks_row->addWidget(filter_);
    remarks_row->addWidget(new QLabel(QStringLiteral("含まれる文字列")));
    remarks_row->addWidget(remarks_, 1);
    source.layout->addLayout(remarks_row);
    return source_;
}

QWidget* PotaDialog::build_output_panel(const std::string& own) {
    auto* panel = new QWidget;
    auto* form = new QFormLayout(panel);
    form->setContentsMargins(8, 0, 0, 0);
    const auto field = [](const char* name, const QString& text = {}) {
        auto* edit = new QLineEdit(text);
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    parks_ = field("parks");
    parks_->setPlaceholderText(QStringLiteral("JA-1222 または JA-1222 JA-1234"));
    operating_ = field("operating");
    // Prefilled from `own` up to its slash. Choosing another station sets operating_ but leaves
    // this field alone; hits of a single own callsign replace it in take_hits().
    operator_ = field("operator", qt_text(before_slash(own)));
    state_ = field("state");
    state_->setPlaceholderText(QStringLiteral("必要な場合のみ"));

    form->addRow(QStringLiteral("自局の公園番号"), parks_);
    form->addRow(
        note_label("2ferなど複数の公園は空白・カンマで区切ります。\n"
                   "指定した全公園に、抽出した同じ交信を出力します。\n"
                   "公園・UTC日ごとにファイルを分けます。"));
    form->addRow(QStringLiteral("運用コールサイン"), operating_);
    form->addRow(QStringLiteral("OPERATOR"), operator_);
    form->addRow(QStringLiteral("MY_STATE（任意）"), state_);
    form->addRow(note_label(
        "複数の地域にまたがる公園では、運用した地域の\nコードを指定するか、POTAへの提出時に選択します。"));
    folder_ = add_folder_row(*form, repo_.pota_output, QStringLiteral("出力先フォルダー"), "POTA folder");
    form->addRow(
        note_label("ファイル名：自局@公園番号-UTC日.adi\n同名があれば _001 から連番を付けます。\n\n"
                   "元ログは変更しません。時刻はJSTからUTCへ変換。\n2ferでも交信時刻はずらしません。\n\n"
                   "相手公園のP2P情報は、この版では出力しません。"));
    form->addRow(button(QStringLiteral("保存先フォルダーを開く"), [this] {
        // The error_code overloads report a bad path without throwing. The path is made absolute
        // before it becomes a file URL, and a folder that does not exist opens nothing and gives
        // no message.
        std::error_code error;
        const fs::path folder = fs::absolute(store::kit::utf8_path(std_text(folder_->text())), error);
        if (!error && fs::is_directory(folder, error))
            QDesktopServices::openUrl(QUrl::fromLocalFile(qt_text(store::kit::path_utf8(folder))));
    }));
    return panel;
}

void PotaDialog::take_hits() {
    auto [sessions, rows] = store::search::hits_to_rows(hits_);
    hit_sessions_ = std::move(sessions);
    hit_rows_ = std::move(rows);
    hit_owns_ = station_->show_rows(hit_rows_);
    // With none or several own callsigns both fields stay as they are. The button is still enabled
    // below, and pressing it makes write() answer with SEVERAL_OWNS.
    if (hit_owns_.size() == 1) {
        operating_->setText(qt_text(hit_owns_.front()));
        operator_->setText(qt_text(before_slash(hit_owns_.front())));
    }
    for (QWidget* w : std::initializer_list<QWidget*>{start_, end_, filter_, remarks_}) w->setEnabled(false);
    show_hits_note(*source_note_, hit_rows_.size(), hit_owns_.size(), "POTA");
    source_->hide();
    status_->clear();
    write_->setEnabled(true);
}

void PotaDialog::changed() {
    status_->clear();
    write_->setEnabled(true);
}

// Runs one export from the current fields. After a success or a partial save files may exist
// already, and a second press without an edit would write the same contacts again under new
// numbers, so those two paths leave the button disabled.
void PotaDialog::write() {
    status_->clear();
    write_->setEnabled(false);
    const std::string folder = std_text(folder_->text());
    std::optional<pota_export::PotaPlan> plan;
    std::vector<fs::path> written;
    std::optional<pota_export::PotaSaveFailure> partial;
    const auto failure = app::logic::failure_of([&] {
        const std::string remarks(store::kit::text::trim(std_text(remarks_->text())));
        // With hits the remarks filter does not apply, whatever the box says. The text is trimmed
        // first, so one made of spaces counts as missing.
        const bool filtered = hits_.empty() && filter_->isChecked();
        if (filtered && remarks.empty()) throw std::invalid_argument("RMKSの検索文字列を入力してください。");
        const std::string operating = std_text(operating_->text()),
                          operator_call = std_text(operator_->text()), parks = std_text(parks_->text()),
                          state = std_text(state_->text());
        if (!hits_.empty()) {
            if (hit_owns_.size() != 1) throw std::invalid_argument(std::string(SEVERAL_OWNS));
            plan = pota_export::prepare_selected(hit_sessions_, hit_rows_, hit_owns_.front(), operating,
                                                 operator_call, parks, state);
        } else {
            plan = pota_export::prepare(repo_, station_->ticked(), station_->chosen(), operating,
                                        operator_call, parks, std_text(start_->text()),
                                        std_text(end_->text()), filtered ? remarks : std::string(), state);
        }
        // Caught inside the lambda, before failure_of can reduce it to a message, because the list
        // of files already saved is needed below.
        try {
            written = pota_export::save(*plan, folder);
        } catch (const pota_export::PotaSaveFailure& e) {
            partial.emplace(e);
        }
    });
    if (partial) {
        // An empty list is shown as なし. Three saved files get no suffix, four get ほか.
        std::string text = std::string(partial->what()) + "\n作成済み: ";
        text += partial->saved.empty() ? "なし" : first_names(partial->saved);
        if (partial->saved.size() > 3) text += " ほか";
        status_->setText(qt_text(text));
        return;
    }
    if (failure) {
        status_->setText(qt_text(failure->message));
        write_->setEnabled(true);
        return;
    }
    // Reached when the lambda ran to its end, so plan holds a value here and written lists the
    // files.
    status_->setText(
        qt_text(written_status(store::kit::text::grouped(static_cast<long long>(plan->qsos)) + "交信を " +
                                   std::to_string(written.size()) + "ファイルへ出力しました。",
                               folder, written, plan->warnings)));
}

void run_pota_dialog(store::storage::Repository& repo, const std::string& own, QWidget* parent,
                     std::vector<store::search::Hit> hits) {
    // A local object: the inputs and the hits moved into it end with this call.
    PotaDialog dialog(repo, own, parent, std::move(hits));
    app::kit::exec_dialog(dialog);
}

}  // namespace kavlo::interchange
