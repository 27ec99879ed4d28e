/*
 * Turns a chosen contact log file into an import plan, shows it, and writes it to the logbook once
 * confirmed. The ending of the path picks the kind, and the kind decides which conditions are
 * visible. preview() builds the plan and its text in a worker task, evaluate() lists what still
 * blocks it and sets the commit button, and run_commit() uses the plan up in a second task. plan_
 * is the state they share: an edit of the file or of a condition drops it through invalidate(), so
 * a commit then needs a new preview. The conversions tick is the exception and only runs
 * evaluate().
 */
#include "app/interchange/import_ui.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QVBoxLayout>

#include "app/kit/dialog_buttons.h"
#include "app/kit/file_chooser.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/task_runner.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "app/logic/save_policy.h"
#include "interchange/importing.h"
#include "store/kit/paths.h"
#include "store/storage/digest.h"

namespace kavlo::interchange {

namespace {

using app::kit::qt_text;

const QString DUPLICATE_NOTE = QStringLiteral("重複判定：日付・時刻・相手コール・BAND・MODE。");
// Orange marks a preview that was dropped, red the reasons that block an import, green a plan that
// can be committed.
const QString ORANGE = QStringLiteral("color: #9b4a00;");
const QString RED = QStringLiteral("color: #a33; font-weight: 600;");
const QString GREEN = QStringLiteral("color: #275d2a;");

// The kind does not tell ADX from ADI, so the path is looked at again, trimmed and lowercased as
// in kind_of(): "Log.ADX " gives "ADIF (ADX)", "log.adi" plain "ADIF".
QString kind_name(const QString& path, const std::string& kind) {
    if (kind == "KV") return QStringLiteral("KVログTXT");
    if (kind == "CSV") return QStringLiteral("HAMLOG CSV");
    if (kind == "ADIF") {
        return path.trimmed().toLower().endsWith(QStringLiteral(".adx")) ? QStringLiteral("ADIF (ADX)")
                                                                         : QStringLiteral("ADIF");
    }
    return QStringLiteral("未判定");
}

// Each branch ends with the duplicate rule; an unknown or empty kind gets the list of supported
// extensions instead of reading advice.
QString kind_note(const std::string& kind) {
    if (kind == "KV") {
        return QStringLiteral(
                   "KVログTXTとして読み込みます。DATEの年で保存先を振り分けます。日時はJSTです。\n"
                   "自局は交信行にないため、画面の「取り込み先の自局」を使います。\n") +
               DUPLICATE_NOTE;
    }
    if (kind == "ADIF") {
        return QStringLiteral(
                   "ADIFとして読み込みます。UTC日時はJSTへ変換します。ADIF内の自局と画面指定が異なる場合は確"
                   "認します。\n") +
               DUPLICATE_NOTE;
    }
    if (kind == "CSV") {
        return QStringLiteral(
                   "HAMLOG "
                   "CSVとして読み込みます。CSV文字コード・J/Uなし時刻・2桁年の扱いを指定してください。\n") +
               DUPLICATE_NOTE;
    }
    return QStringLiteral("対応形式：KVログTXT (.txt)、ADIF (.adi / .adif / .adx)、HAMLOG CSV (.csv)。\n") +
           DUPLICATE_NOTE;
}

// The order of `items` is a contract with preview(), which reads these boxes by index and not by
// caption: reordering the entries changes the options sent to the import. The box has no parent
// until the form layout takes it.
QComboBox* choice(const char* name, const QStringList& items) {
    auto* box = new QComboBox;
    box->setObjectName(QString::fromLatin1(name));
    box->addItems(items);
    return box;
}

}  // namespace

// Looks only at the end of the text and never opens the file. " Log.TXT " gives "KV" after
// trimming and lowercasing, while "log.txt.bak" gives an empty string, which the dialog shows as
// undetermined.
std::string ImportDialog::kind_of(const QString& path) {
    const QString p = path.trimmed().toLower();
    if (p.endsWith(QStringLiteral(".txt"))) return "KV";
    if (p.endsWith(QStringLiteral(".adi")) || p.endsWith(QStringLiteral(".adif")) ||
        p.endsWith(QStringLiteral(".adx")))
        return "ADIF";
    if (p.endsWith(QStringLiteral(".csv"))) return "CSV";
    return {};
}

// Both references are kept for the life of the dialog, so the repository and the prompter must
// outlive it. Signals are connected after all widgets exist, because the handlers touch labels,
// buttons and the preview text without null checks.
ImportDialog::ImportDialog(store::storage::Repository& repo, app::kit::Prompter& prompter, const QString& own,
                           QWidget* parent)
    : SafeDialog(parent), repo_(repo), prompter_(prompter) {
    setWindowTitle(QStringLiteral("Kavlo — ログインポート"));
    own_scroll_area_ = true;

    path_ = new QLineEdit;
    path_->setObjectName(QStringLiteral("path"));
    auto* path_row = new QHBoxLayout;
    path_row->addWidget(path_, 1);
    path_row->addWidget(app::kit::button(QStringLiteral("ファイル選択"), [this] { choose_file(); }));
    format_ = new QLabel(QStringLiteral("未判定"));
    format_->setObjectName(QStringLiteral("format"));
    format_->setStyleSheet(QStringLiteral("font-weight: 600;"));
    own_ = new QLineEdit(own);
    own_->setObjectName(QStringLiteral("own"));
    suffix_ = new QLineEdit;
    suffix_->setObjectName(QStringLiteral("suffix"));
    // Index 1 is what preview() turns into all_add; index 0, the initial choice, ignores
    // duplicates.
    duplicates_ =
        choice("duplicates", {QStringLiteral("重複は無視する（初期値）"), QStringLiteral("全て追加で扱う")});
    exclude_ = new QCheckBox(QStringLiteral("要確認行を除外する"));
    exclude_->setObjectName(QStringLiteral("exclude"));
    sections_ = new QCheckBox(QStringLiteral("運用区切りがあっても全件を指定自局へ取り込む"));
    sections_->setObjectName(QStringLiteral("sections"));
    override_ = new QCheckBox(QStringLiteral("ADIF内の自局と異なっても画面の自局を使う"));
    override_->setObjectName(QStringLiteral("override"));
    encoding_ = choice("encoding", {QStringLiteral("CP932（標準）"), QStringLiteral("UTF-8")});
    timezone_ = choice("timezone", {QStringLiteral("J/Uなしの時刻は要確認"), QStringLiteral("J/UなしはJST"),
                                    QStringLiteral("J/UなしはUTC")});
    century_ = choice("century", {QStringLiteral("2桁年は2000年代"), QStringLiteral("2桁年は1900年代")});
    conversions_ = new QCheckBox(QStringLiteral("変換内容・秒の扱いを確認した"));
    conversions_->setObjectName(QStringLiteral("conversions"));
    note_ = app::kit::plain_label(QString());
    note_->setObjectName(QStringLiteral("note"));
    note_->setWordWrap(true);
    encoding_label_ = app::kit::plain_label(QStringLiteral("CSV文字コード"));
    timezone_label_ = app::kit::plain_label(QStringLiteral("CSV時刻"));
    century_label_ = app::kit::plain_label(QStringLiteral("CSVの2桁年"));
    QPushButton* read = app::kit::button(QStringLiteral("読み込み・件数を確認"), [this] { preview(); });
    read->setObjectName(QStringLiteral("preview"));

    auto* form_widget = new QWidget;
    auto* form = new QFormLayout(form_widget);
    form->addRow(QStringLiteral("ログファイル"), path_row);
    form->addRow(QStringLiteral("ファイル形式"), format_);
    form->addRow(QStringLiteral("取り込み先の自局"), own_);
    form->addRow(QStringLiteral("ファイル名付与文字（任意）"), suffix_);
    form->addRow(QStringLiteral("重複の扱い"), duplicates_);
    form->addRow(exclude_);
    form->addRow(sections_);
    form->addRow(override_);
    form->addRow(encoding_label_, encoding_);
    form->addRow(timezone_label_, timezone_);
    form->addRow(century_label_, century_);
    form->addRow(conversions_);
    form->addRow(note_);
    form->addRow(read);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(form_widget);

    // One plain text built once per preview: a large import never becomes a widget per line.
    text_ = new QPlainTextEdit;
    text_->setObjectName(QStringLiteral("preview_text"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(scroll);
    splitter->addWidget(text_);
    // 500 and 600 add up to the 1100 pixels of width set at the end, so the form starts slightly
    // narrower than the preview.
    splitter->setSizes({500, 600});

    status_ = app::kit::plain_label(QString());
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    commit_ = app::kit::button(QStringLiteral("確認した内容を取り込む…"), [this] { run_commit(); });
    commit_->setObjectName(QStringLiteral("commit"));
    QPushButton* close_button = app::kit::button(QStringLiteral("閉じる"), [this] { reject(); });
    close_button->setObjectName(QStringLiteral("close"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(commit_);
    buttons->addWidget(close_button);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    // The path has its own handler because a new file also changes the kind, the visible
    // conditions and the conversions tick; the handler ends in invalidate() like the others.
    connect(path_, &QLineEdit::textChanged, this, [this] { path_changed(); });
    for (QLineEdit* field : {own_, suffix_})
        connect(field, &QLineEdit::textChanged, this, [this] { invalidate(); });
    for (QComboBox* box : {duplicates_, encoding_, timezone_, century_})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { invalidate(); });
    for (QCheckBox* box : {exclude_, sections_, override_})
        connect(box, &QCheckBox::toggled, this, [this] { invalidate(); });
    // This tick is not among the options given to prepare(), so the plan stays valid and only the
    // blocking reasons are worked out again. Connecting it to invalidate() would throw away the
    // very preview the user is confirming.
    connect(conversions_, &QCheckBox::toggled, this, [this] { evaluate(); });

    // Run once by hand for the still empty path: it hides the conditions of specific kinds, fills
    // the note and disables the commit button. With no plan yet, invalidate() leaves the status
    // line blank.
    path_changed();
    apply_window_tint(this, "import");
    resize(1100, 650);
}

// Defined here, where importing.h has made ImportPlan complete: the header only declares it, and
// the unique_ptr needs the full type to delete it.
ImportDialog::~ImportDialog() = default;

void ImportDialog::choose_file() {
    const QString chosen = app::kit::choose_open_file(
        this, QStringLiteral("ログファイルを選択"), app::kit::last_folder(app::kit::IMPORT_FILES, QString()),
        QStringLiteral("KVログ形式 (*.txt);;ADIF (*.adi *.adif *.adx);;HAMLOG CSV (*.csv);;"
                       "すべての対応ログ (*.txt *.adi *.adif *.adx *.csv)"));
    // A cancelled chooser leaves the path, the plan and the remembered folder as they were.
    if (chosen.isEmpty()) return;
    app::kit::remember_folder(app::kit::IMPORT_FILES, chosen);
    // A new text in path_ fires textChanged, so path_changed() does the rest and needs no call
    // here.
    app::kit::show_chosen_path(path_, chosen);
}

// Brings everything that depends on the file in line with the current text, on each edit and not
// only after the chooser. Nothing is read from disk here.
void ImportDialog::path_changed() {
    // Another file: what was confirmed of the last one says nothing about it.
    clear_conversions();
    // With the key gone, the next read counts as the first one of this file and is not compared
    // with the file before it.
    read_source_.clear();
    const std::string kind = kind_of(path_->text());
    path_->setToolTip(path_->text());
    // Must come before invalidate(), which copies the text of format_ into the preview pane.
    format_->setText(kind_name(path_->text(), kind));
    const bool csv = kind == "CSV";
    // Hiding a control does not reset it: its value stays and comes back when a path of the same
    // kind is entered. preview() reads the conditions without asking whether they are visible.
    sections_->setVisible(kind == "KV");
    override_->setVisible(kind == "ADIF");
    for (QWidget* w : std::initializer_list<QWidget*>{encoding_label_, encoding_, timezone_label_, timezone_,
                                                      century_label_, century_})
        w->setVisible(csv);
    conversions_->setVisible(kind == "ADIF" || csv);
    note_->setText(kind_note(kind));
    invalidate();
}

// A null `style` keeps the style sheet already set, so passing QString() changes the words and
// leaves the look.
void ImportDialog::set_status(const QString& text, const QString& style) {
    if (!style.isNull()) status_->setStyleSheet(style);
    status_->setText(text);
}

void ImportDialog::clear_conversions() {
    // Without the blocker, the untick would run evaluate() in the middle of a change, from
    // path_changed() even on the plan of the previous file, and write reasons for a plan about to
    // be dropped.
    const QSignalBlocker quiet(conversions_);
    conversions_->setChecked(false);
}

// Drops the plan and shuts the commit button together, then replaces the preview text so that no
// figures of a dropped plan stay on screen.
void ImportDialog::invalidate() {
    // Taken before the reset, since the request to read again makes sense only if a preview was
    // lost. Typing a path before the first read therefore writes no warning.
    const bool had_plan = plan_ != nullptr;
    plan_.reset();
    commit_->setEnabled(false);
    text_->setPlainText(QStringLiteral("ファイル形式: ") + format_->text() +
                        QStringLiteral("\nファイルと取り込み条件を指定し、件数を確認してください。"));
    if (had_plan) {
        set_status(
            QStringLiteral("取り込み条件を変更しました。「読み込み・件数を確認」をもう一度押してください。"),
            ORANGE);
    }
}

// Reads the file under the current conditions. Results are gathered in locals and moved to the
// members only on success, so a failed read leaves the dialog without a plan and with the commit
// button disabled.
void ImportDialog::preview() {
    if (app::kit::task_running()) return;
    invalidate();
    // Removes the "conditions changed" message that invalidate() writes when a plan was there;
    // pressing the button again is just what it asks for.
    status_->clear();
    importing::PrepareOptions options;
    options.suffix = suffix_->text().toStdString();
    options.all_add = duplicates_->currentIndex() == 1;
    options.exclude_invalid = exclude_->isChecked();
    options.override_station = override_->isChecked();
    options.encoding = encoding_->currentIndex() == 1 ? "utf-8-sig" : "cp932";
    // Index 0 sends an empty string, meaning that times without J or U are left to be checked; 1
    // sends "JST" and 2 sends "UTC".
    options.timezone = timezone_->currentIndex() == 1 ? "JST" : timezone_->currentIndex() == 2 ? "UTC" : "";
    options.century = century_->currentIndex() == 1 ? 1900 : 2000;
    std::unique_ptr<importing::ImportPlan> plan;
    QString preview;
    std::string read_source;
    // Widget texts are copied out before the task starts, because the worker must not touch
    // widgets.
    const std::string source = path_->text().toStdString(), own = own_->text().toStdString();
    const auto failure = app::logic::failure_of([&] {
        // The plan and its text are made in the worker; the window only shows the text.
        app::kit::run_task(this, QStringLiteral("読み込み中…"), [&](const app::kit::TaskProgress&) {
            plan = std::make_unique<importing::ImportPlan>(importing::prepare(repo_, source, own, options));
            preview = qt_text(importing::preview_text(*plan));
            // The key joins the resolved path and the hash of the bytes that were read, so either
            // one changing counts as a different source. The same content under another path gives
            // another key.
            read_source = store::kit::path_utf8(plan->source) + '\n' +
                          store::storage::digest::sha256_hex(*plan->snapshot.data);
        });
    });
    if (failure) {
        set_status(qt_text(failure->message), QString());
        return;
    }
    // The conversions tick stays for the same file read again (other conditions do not change what a
    // conversion does to a record); bytes changed since the last read have to be looked at anew.
    if (!read_source_.empty() && read_source != read_source_) clear_conversions();
    // Stored only after a successful read. A failed one keeps the older key, so the next success
    // is still compared with the last file content actually shown.
    read_source_ = std::move(read_source);
    text_->setPlainText(preview);
    plan_ = std::move(plan);
    // Keeps the condition the plan was made with, so that evaluate() judges the plan by that value
    // and not by the box.
    exclude_for_plan_ = options.exclude_invalid;
    evaluate();
}

// Collects all the blocking reasons at once rather than stopping at the first, so the user can
// settle them together. Without a plan it only disables the button and leaves the status text to
// the caller.
void ImportDialog::evaluate() {
    if (!plan_) {
        commit_->setEnabled(false);
        return;
    }
    QStringList reasons;
    // Merging alone is enough: 0 new contacts and 3 to merge can be committed, 0 and 0 cannot.
    const bool work = plan_->to_append() > 0 || plan_->to_merge() > 0;
    if (!work) reasons << QStringLiteral("追加予定の交信も、既存ログへ補完できるQSL情報もありません。");
    // Rows with issues block the import unless the plan was made with them excluded. Ticking the
    // box now drops the plan, which is why the text asks for another read.
    if (!plan_->log.issues().empty() && !exclude_for_plan_) {
        reasons << QStringLiteral(
            "要確認行があります。「要確認行を除外する」を選び、もう一度「読み込み・件数を確認」を押してくださ"
            "い。");
    }
    if (!plan_->section_lines().empty() && !sections_->isChecked()) {
        reasons << QStringLiteral(
            "運用区切りがあります。内容を確認し、「運用区切りがあっても全件を指定自局へ取り込む」を選んでから"
            "、"
            "もう一度「読み込み・件数を確認」を押してください。");
    }
    // The one reason that can be lifted without reading again, since its tick calls evaluate()
    // directly.
    if (plan_->converted() && !conversions_->isChecked()) {
        reasons << QStringLiteral(
            "ADIF/CSVの変換内容を確認し、「変換内容・秒の扱いを確認した」にチェックしてください。");
    }
    commit_->setEnabled(work && reasons.isEmpty());
    if (!reasons.isEmpty()) {
        set_status(QStringLiteral("取り込みできません：\n") + reasons.join(QLatin1Char('\n')), RED);
    } else {
        set_status(QStringLiteral("取り込み可能です。新規追加 %1件 / 既存ログへのQSLマージ %2件。")
                       .arg(qt_text(importing::grouped(plan_->to_append())),
                            qt_text(importing::grouped(plan_->to_merge()))),
                   GREEN);
    }
}

// Writes the plan last shown, after a question. Answering no returns with the plan and the button
// untouched, so the commit can be started again.
void ImportDialog::run_commit() {
    if (app::kit::task_running()) return;
    if (!plan_ || !commit_->isEnabled()) return;
    if (!app::kit::ask_yes_no(prompter_, "インポート確認",
                              "表示した内容を取り込みますか？\n"
                              "重複交信は既存ログを残し、入力側にだけある既知のQSL情報をRMKSへ補完します。\n"
                              "既存ログは先にバックアップします。",
                              false)) {
        return;
    }
    // Taking the plan out of plan_ makes it single use: whatever the outcome, another import needs
    // a new preview. The local also keeps it alive until the displaced files are reported below.
    std::unique_ptr<importing::ImportPlan> plan = std::move(plan_);
    commit_->setEnabled(false);
    QString message;
    bool changed = false;
    // Read on the window's side before the task starts, like the texts in preview().
    const bool sections = sections_->isChecked(), conversions = conversions_->isChecked();
    std::size_t targets = 0;
    // Counts only targets with something to write, so that progress can reach its end: of three
    // targets, one without work, the total is 2.
    for (const auto& [path, t] : plan->targets) targets += t.has_work() ? 1 : 0;
    const auto failure = app::logic::failure_of([&] {
        try {
            // The worker takes the logbook lock and writes; the window keeps painting meanwhile.
            importing::Committed done;
            app::kit::run_task(
                this, QStringLiteral("取り込み中…"), [&](const app::kit::TaskProgress& progress) {
                    progress.step(0, targets);
                    done = importing::commit(repo_, *plan, sections, conversions,
                                             [&](std::size_t saved) { progress.step(saved, targets); });
                });
            message = QStringLiteral("%1ファイルを更新しました。\n結果: ").arg(done.saved.size()) +
                      qt_text(store::kit::path_utf8(done.report));
            changed = true;
        } catch (const importing::ImportFailure& e) {
            message =
                qt_text(e.what()) + QStringLiteral("\n結果: ") + qt_text(store::kit::path_utf8(e.report));
            changed = true;
        }
    });
    if (failure) message = qt_text(failure->message);
    // Added after success and failure alike, as files can have been displaced in either case.
    if (const std::string note = app::logic::displaced_note(plan->displaced()); !note.empty())
        message += QStringLiteral("\n") + qt_text(note);
    set_status(message, QString());
    // Sent last, when the status is already in place and the plan is used up.
    if (changed) emit logs_changed();
}

}  // namespace kavlo::interchange
