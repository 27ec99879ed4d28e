/*
 * Builds the input assistance and backup tabs of the settings dialog and carries their state back
 * into the settings. Each build makes an unparented widget tree filled from the dialog's values,
 * and the page object keeps bare pointers to the controls it has to read later. write_into then
 * copies those controls into the settings it is handed, so build has to come first. Nothing here
 * stores a setting by itself: a change counts only once the dialog collects and applies it.
 */
#include "app/settings/general_pages.h"

#include <QtCore/QDateTime>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <array>
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/kit/plain_text.h"
#include "store/kit/paths.h"
#include "store/storage/backup_retention.h"

namespace kavlo::app::settings {

namespace {

namespace fs = std::filesystem;
namespace preferences = store::settings;
using kit::qt_text;

const char* const GREY = "color: #55636c;";
// The choices for the number of backups kept, in the order the combo box shows them. The first one
// is also the fallback for a stored number that is not listed.
constexpr std::array<int, 4> BACKUP_KEEPS{10, 30, 60, 100};

// "現在の自動ログバックアップ：n件（mログ）" and "最新バックアップ：…".
QString backup_figures(const fs::path& bak) {
    // A snapshot: the folder is examined once, while the page is being built, and the label does
    // not follow later backups.
    const store::storage::backup_retention::Statistics figures =
        store::storage::backup_retention::statistics(bak);
    QString newest = QStringLiteral("なし");
    // Unreadable times are tested first, so that "なし" is left to mean that the times could be read
    // and there was no newest backup.
    if (!figures.times_readable) {
        newest = QStringLiteral("確認できません");
    } else if (figures.newest) {
        // Fractions of a second are dropped, and QDateTime then shows the instant in the
        // computer's own time zone, not in a fixed one.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(figures.newest->time_since_epoch()).count();
        newest = QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    }
    return QStringLiteral("現在の自動ログバックアップ：%1件（%2ログ）\n最新バックアップ：%3")
        .arg(figures.files)
        .arg(figures.logs)
        .arg(newest);
}

}  // namespace

// The settings key doubles as the object name, so a box can be found by the setting it edits. The
// box is returned without a parent; the caller has to put it into a layout, whose widget then owns
// it.
QCheckBox* setting_check(const Settings& values, preferences::Flag key, const QString& text) {
    auto* box = new QCheckBox(text);
    box->setObjectName(qt_text(preferences::key_of(key)));
    box->setChecked(preferences::flag(values, key));
    return box;
}

QLabel* settings_text(const QString& text, bool grey) {
    QLabel* label = kit::plain_label(text);
    label->setWordWrap(true);
    if (grey) label->setStyleSheet(QLatin1String(GREY));
    return label;
}

// ---- input assistance ------------------------------------------------------------------------------

QWidget* InputPage::build(SettingsDialog& dialog) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // Shows a box and registers it under its flag in one step, so a box added through this helper
    // is also saved by write_into. checks_ is only appended to, which is why a page is to be built
    // once.
    const auto check = [&](preferences::Flag key, const QString& text) {
        QCheckBox* box = setting_check(dialog.values(), key, text);
        checks_.emplace_back(key, box);
        column->addWidget(box);
    };
    check(preferences::Flag::keep_band, QStringLiteral("新しい交信でもBANDを維持する"));
    check(preferences::Flag::keep_mode, QStringLiteral("新しい交信でもMODEを維持する"));
    check(preferences::Flag::auto_rst, QStringLiteral("モードに応じてRSTを自動入力する"));
    check(preferences::Flag::confirm_record, QStringLiteral("記録前の確認を表示する"));
    check(preferences::Flag::location_assist, QStringLiteral("所在地の入力補助を使う"));
    column->addWidget(
        settings_text(QStringLiteral("SSB / FM / AM：59　　CW / RTTY：599\n"
                                     "SSTV：595　　FT8 / FT4 / FT2：-01　　FreeDV：+00\n"
                                     "サブモードを含む表記にも適用します。\n"
                                     "\n"
                                     "コールサイン・MY QTHは直近の入力値を引き継ぎます。\n"
                                     "所在地は確認済みの表記と、ログ由来の未確認候補を区別します。")));
    column->addStretch(1);
    return page;
}

// Replaces only the keys of the registered boxes; whatever else `values` holds passes through
// unchanged. Before build the list is empty and nothing is written.
void InputPage::write_into(Settings& values) const {
    for (const auto& [key, box] : checks_) values[std::string(preferences::key_of(key))] = box->isChecked();
}

// ---- backups ---------------------------------------------------------------------------------------

QWidget* BackupPage::build(SettingsDialog& dialog) {
    const Settings& values = dialog.values();
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->addRow(settings_text(
        QStringLiteral("自動バックアップ：有効\n"
                       "ログを書き換える前、編集・削除・復元の前、変更がある状態で終了するときに、元の"
                       "ログを自動で保護します。\n"
                       "前回と内容が同じ場合は、同じバックアップを重複して作成しません。")));
    auto* keep_row = new QHBoxLayout;
    keep_ = new QComboBox;
    keep_->setObjectName(QStringLiteral("backupKeep"));
    for (const int keep : BACKUP_KEEPS) keep_->addItem(QString::number(keep), keep);
    // The look-up goes by the number attached to each item, not by its text. A stored 60 gives
    // index 2; a number outside the list gives -1, which is raised to 0, so 10 is selected and
    // would be written by the next save.
    keep_->setCurrentIndex(std::max(
        0, keep_->findData(static_cast<int>(preferences::number(values, preferences::Number::backup_keep)))));
    keep_row->addWidget(keep_);
    keep_row->addWidget(new QLabel(QStringLiteral("件")));
    keep_row->addStretch(1);
    form->addRow(QStringLiteral("バックアップ保持数（ログ・履歴）"), keep_row);
    form->addRow(settings_text(
        QStringLiteral(
            "ログごと、および完了済み回復記録・変更履歴の種類ごとにこの件数を保持します。起動・終了時と正常な"
            "保"
            "存後に古いものを整理します。全体復元前の安全ZIPは直近2世代。未完了記録・復旧失敗の記録・任意の"
            "場所へ手動保存した全体バックアップZIPは自動削除しません。"),
        true));
    // Without a bak folder both rows are left out, and the figures are never computed.
    if (bak_) {
        const QString path = qt_text(store::kit::path_utf8(*bak_));
        auto* folder = new QLineEdit(path);
        folder->setObjectName(QStringLiteral("bakFolder"));
        folder->setReadOnly(true);
        // The tooltip repeats the whole path, which may be longer than the field can show.
        folder->setToolTip(kit::plain_tooltip(path));
        form->addRow(QStringLiteral("自動バックアップ保存先"), folder);
        QLabel* figures = settings_text(backup_figures(*bak_));
        figures->setObjectName(QStringLiteral("backupState"));
        form->addRow(QStringLiteral("現在の状態"), figures);
    }
    monthly_ = setting_check(values, preferences::Flag::monthly_backup,
                             QStringLiteral("月が替わったら全体バックアップを案内する"));
    form->addRow(monthly_);
    form->addRow(settings_text(QStringLiteral(
        "月替わりの案内は、自動で全体バックアップを作る機能ではありません。\n案内から「今すぐ作成」を選ぶと、"
        "logbook・logbook_flr・config を1つのZIPにまとめ、別ドライブやUSBメモリーなど、任意の場所へ保"
        "存できます。")));
    return page;
}

// Both pointers are null until build has run, so this must not be called earlier. The keys are
// spelled out here while build reads through Flag and Number, so a renamed key has to be changed
// here too.
void BackupPage::write_into(Settings& values) const {
    values["monthly_backup"] = monthly_->isChecked();
    values["backup_keep"] = keep_->currentData().toInt();
}

}  // namespace kavlo::app::settings
