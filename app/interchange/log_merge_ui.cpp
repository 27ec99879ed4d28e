/*
 * Merges one log file into another in two steps, a check and then the execution. run_check()
 * builds a plan from the two chosen paths and shows its report; only then is the execute button
 * enabled. run_execute() asks for confirmation, uses the plan up, and reports the result in the
 * text pane and in a message. plan_ and the execute button change together, and choosing a file or
 * starting another check drops the plan, so an execution always follows a check of the paths on
 * show.
 */
#include "app/interchange/log_merge_ui.h"

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <filesystem>
#include <optional>

#include "app/kit/dialog_buttons.h"
#include "app/kit/file_chooser.h"
#include "app/kit/path_label.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "app/logic/save_policy.h"
#include "interchange/log_merge.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/kit/version.h"
#include "store/storage/repository.h"

namespace kavlo::interchange {
namespace fs = std::filesystem;
namespace kit = app::kit;

namespace {

using app::kit::qt_text;

// Puts line breaks between the lines only: {"a", "b"} gives "a\nb", and an empty list gives an
// empty text.
QString lines_text(const std::vector<std::string>& lines) {
    QString text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? QStringLiteral("\n") : QString()) + qt_text(lines[i]);
    return text;
}

std::string count(std::size_t n) { return store::kit::text::grouped(static_cast<long long>(n)); }

QLabel* note(const QString& text) {
    QLabel* label = kit::plain_label(text);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// The repository and the prompter are kept by reference and must outlive the dialog.
LogMergeDialog::LogMergeDialog(store::storage::Repository& repo, kit::Prompter& prompter, QWidget* parent)
    : SafeDialog(parent), repo_(repo), prompter_(prompter) {
    setWindowTitle(QStringLiteral("Kavlo ") + qt_text(store::kit::VERSION) +
                   QStringLiteral(" — ログファイル統合"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("ログファイル統合"));
    auto* group_layout = new QVBoxLayout(group);
    group_layout->addWidget(
        note(QStringLiteral("同じ年・同じ自局コールサイン系統のKavloログ2ファイルを1つに統合します。\n"
                            "統合先は残り、統合元は成功後にバックアップして削除します。\n"
                            "必ず「ファイルチェック」に合格してから実行します。")));
    layout->addWidget(group);

    auto* form = new QFormLayout;
    // Builds one read-only field with its choose button and returns both, so the caller can keep
    // the field and place the row. It captures by reference and is used only inside this
    // constructor.
    const auto field_row = [&](const char* name, const QString& placeholder, const QString& title) {
        auto* field = new QLineEdit;
        field->setObjectName(QString::fromLatin1(name));
        // Paths come in through choose() alone, which resolves them and drops the plan. An
        // editable field would need its own connection to invalidate().
        field->setReadOnly(true);
        field->setPlaceholderText(placeholder);
        auto* row = new QHBoxLayout;
        row->addWidget(field, 1);
        QPushButton* pick =
            kit::button(QStringLiteral("選択…"), [this, field, title] { choose(field, title); });
        // The object name is derived from that of the field: "target" gives "target_choose".
        pick->setObjectName(QString::fromLatin1(name) + QStringLiteral("_choose"));
        row->addWidget(pick);
        return std::pair{field, row};
    };
    auto [target, target_row] =
        field_row("target", QStringLiteral("統合後に残すログファイル"), QStringLiteral("統合先ログを選択"));
    auto [source, source_row] = field_row("source", QStringLiteral("統合後に削除するログファイル"),
                                          QStringLiteral("統合元ログを選択"));
    target_ = target;
    source_ = source;
    form->addRow(QStringLiteral("統合先ログ（残す）"), target_row);
    form->addRow(QStringLiteral("統合元ログ（削除）"), source_row);
    layout->addLayout(form);

    layout->addWidget(
        note(QStringLiteral("対象例: 2026_JX1XXX_.txt と 2026_JX1XXX-1_.txt。"
                            "付与文字が異なる同一コール系統のログもチェック対象にできます。")));

    auto* check_row = new QHBoxLayout;
    QPushButton* check = kit::button(QStringLiteral("ファイルチェック"), [this] { run_check(); });
    check->setObjectName(QStringLiteral("check"));
    check_row->addWidget(check);
    check_row->addStretch(1);
    layout->addLayout(check_row);

    result_ = new QPlainTextEdit;
    result_->setObjectName(QStringLiteral("result"));
    result_->setReadOnly(true);
    result_->setPlaceholderText(QStringLiteral("ファイルチェック結果をここに表示します。"));
    layout->addWidget(result_, 1);

    status_ = note(QStringLiteral("統合先と統合元を選択し、「ファイルチェック」を実行してください。"));
    status_->setObjectName(QStringLiteral("status"));
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    execute_ = kit::button(QStringLiteral("統合を実行"), [this] { run_execute(); });
    execute_->setObjectName(QStringLiteral("execute"));
    // Starts disabled; only a passed check in run_check() enables it.
    execute_->setEnabled(false);
    buttons->addWidget(execute_);
    QPushButton* close = kit::button(QStringLiteral("閉じる"), [this] { reject(); });
    close->setObjectName(QStringLiteral("close"));
    buttons->addWidget(close);
    layout->addLayout(buttons);

    kit::apply_window_tint(this, "edit");
    resize(860, 650);
}

// Defined here, where log_merge.h is included, because destroying plan_ needs the complete
// MergePlan type.
LogMergeDialog::~LogMergeDialog() = default;

// Used for both fields. Cancelling changes nothing, while choosing a file drops the plan even if
// it is the same file again.
void LogMergeDialog::choose(QLineEdit* field, const QString& title) {
    const QString chosen =
        kit::choose_open_file(this, title, kit::path_text(repo_.book), QStringLiteral("Kavloログ (*.txt)"));
    if (chosen.isEmpty()) return;
    std::error_code error;
    const fs::path path = fs::absolute(store::kit::utf8_path(chosen.toStdString()));
    // Resolves links and ".." parts, so "/log/old/../a.txt" is shown as "/log/a.txt". The error
    // code overload does not throw for file system errors; if it reports one, the absolute path is
    // used as it is.
    const fs::path resolved = fs::weakly_canonical(path, error);
    field->setText(kit::path_text(error ? path : resolved));
    invalidate();
}

// The result pane is left alone, so the last report can still be read; the status line says that
// it no longer counts.
void LogMergeDialog::invalidate() {
    forget_plan();
    status_->setText(QStringLiteral("ファイルを選び直しました。「ファイルチェック」を再実行してください。"));
}

// Clears the plan and the button in one place, which keeps the rule that the button is enabled
// only while a plan exists.
void LogMergeDialog::forget_plan() {
    plan_.reset();
    execute_->setEnabled(false);
}

// A null style changes only the words and keeps the style sheet of the previous status.
void LogMergeDialog::set_status(const QString& text, const char* style) {
    status_->setText(text);
    if (style) status_->setStyleSheet(QString::fromLatin1(style));
}

// Adds below what is already there, after one blank line, so the check report stays visible above
// the outcome of the execution.
void LogMergeDialog::append_result(const std::vector<std::string>& lines) {
    result_->setPlainText(result_->toPlainText() + QStringLiteral("\n\n") + lines_text(lines));
}

// Forgets the old plan before anything can fail, so a missing path or a failed check cannot leave
// an earlier plan ready to run.
void LogMergeDialog::run_check() {
    forget_plan();
    result_->clear();
    const QString target = target_->text().trimmed(), source = source_->text().trimmed();
    if (target.isEmpty() || source.isEmpty()) {
        set_status(QStringLiteral("統合先と統合元の2ファイルを選択してください。"), MERGE_FAILURE_STYLE);
        return;
    }
    // Stays local until the report has been made; an exception in the check therefore never
    // touches plan_.
    std::unique_ptr<log_merge::MergePlan> plan;
    if (const auto failure = app::logic::failure_of([&] {
            // Made in place: the plan holds the whole merged file.
            plan.reset(
                new log_merge::MergePlan(log_merge::check(repo_, store::kit::utf8_path(target.toStdString()),
                                                          store::kit::utf8_path(source.toStdString()))));
        })) {
        set_status(QStringLiteral("ファイルチェックで問題が見つかりました。統合は実行できません。"),
                   MERGE_FAILURE_STYLE);
        result_->setPlainText(qt_text(failure->message));
        return;
    }
    // The report reads the plan through this pointer, so it has to come before the move into
    // plan_.
    result_->setPlainText(lines_text(log_merge::check_report(*plan)));
    plan_ = std::move(plan);
    execute_->setEnabled(true);
    set_status(QStringLiteral("ファイルチェックOKです。「統合を実行」が使用できます。"), MERGE_SUCCESS_STYLE);
}

// Runs the checked plan after a last question. The merge is called directly, without a worker
// task, so the window waits until it is done.
void LogMergeDialog::run_execute() {
    if (!plan_) {
        execute_->setEnabled(false);
        set_status(QStringLiteral("先に「ファイルチェック」を実行してください。"));
        return;
    }
    const log_merge::MergePlan& plan = *plan_;
    // The file names and counts come from the plan and not from the fields, so the user confirms
    // exactly what will be executed.
    const std::string question =
        "統合先: " + store::kit::path_utf8(plan.target.filename()) +
        "\n統合元: " + store::kit::path_utf8(plan.source.filename()) + "\n\n新規追加 " +
        count(plan.added_records) + "交信 / 重複スキップ " + count(plan.duplicate_skipped) + "交信\n統合後 " +
        count(plan.merged_records) +
        "交信\n\n両方をバックアップした後、統合先を書き換え、成功時に統合元を削除します。\n"
        "実行しますか？";
    // Answering no keeps the plan and the button, so the execution can be started again without
    // another check.
    if (!kit::ask_yes_no(prompter_, "ログファイル統合の最終確認", question, false)) return;

    // A plan is used once, whatever the execution gives.
    const std::unique_ptr<log_merge::MergePlan> used = std::move(plan_);
    // plan_ is already empty after the move; this call is needed to disable the button with it.
    forget_plan();
    // Holds a value only if execute() came back without an exception; the failure branch returns
    // before it is read.
    std::optional<log_merge::MergeResult> result;
    if (const auto failure = app::logic::failure_of([&] { result = log_merge::execute(repo_, *used); })) {
        set_status(QStringLiteral("統合を完了できませんでした。再チェックしてください。"),
                   MERGE_FAILURE_STYLE);
        // Ends here without logs_changed and without a message box; the error goes below the check
        // report.
        append_result({"【実行エラー】", failure->message});
        return;
    }
    set_status(QStringLiteral("ログファイル統合が完了しました。"), MERGE_SUCCESS_STYLE);
    append_result(log_merge::merge_report(*result));
    std::string told = "ログファイル統合が完了しました。\n\n" + store::kit::path_utf8(result->target);
    // The note on a displaced file is shown twice, in the result pane and in the message, and
    // raises the tone from information to warning.
    if (result->displaced) {
        const std::string note = app::logic::displaced_note({*result->displaced});
        append_result({note});
        told += "\n\n" + note;
    }
    // Sent before the message, so listeners hear of the changed logs without waiting for the user
    // to answer it.
    emit logs_changed();
    prompter_.tell(result->displaced ? kit::Tone::warning : kit::Tone::information, "ログファイル統合", told);
}

}  // namespace kavlo::interchange
