#pragma once
// The settings dialog's pages of the logbook itself: input assistance ("入力補助": the five check boxes
// of the entry rules) and backups ("バックアップ": how many backups are kept, the monthly reminder, and
// the figures of the bak folder).
//
// Object names: each check box carries its settings key; "backupKeep", "bakFolder", "backupState".

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/settings/settings_dialog.h"
#include "store/settings/preferences.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QString;

namespace kavlo::app::settings {

class InputPage : public SettingsPage {
  public:
    std::string_view title() const override { return SETTINGS_TAB_INPUT; }
    QWidget* build(SettingsDialog& dialog) override;
    void write_into(Settings& values) const override;

  private:
    std::vector<std::pair<store::settings::Flag, QCheckBox*>> checks_;
};

class BackupPage : public SettingsPage {
  public:
    // `bak`: the repository's bak folder; the page shows its figures only with one.
    explicit BackupPage(std::optional<std::filesystem::path> bak) : bak_(std::move(bak)) {}
    std::string_view title() const override { return SETTINGS_TAB_BACKUP; }
    QWidget* build(SettingsDialog& dialog) override;
    void write_into(Settings& values) const override;

  private:
    std::optional<std::filesystem::path> bak_;
    QComboBox* keep_ = nullptr;
    QCheckBox* monthly_ = nullptr;
};

// A check box named and filled after a boolean setting.
QCheckBox* setting_check(const Settings& values, store::settings::Flag key, const QString& text);
// A word-wrapped label of plain text; `grey` for the explanations.
QLabel* settings_text(const QString& text, bool grey = false);

}  // namespace kavlo::app::settings
