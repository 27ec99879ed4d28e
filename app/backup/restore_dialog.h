#pragma once
// "ログバックアップから復元": one log put back to the content of one of its automatic backups in bak/.
// The list shows the backups newest first; the preview of the selected one says where it goes and how
// many contacts the log holds now and afterwards; the restore replaces the whole log after an explicit
// Yes, and the replaced content is itself backed up first, so a restore can be undone.

#include <QtWidgets/QDialog>
#include <optional>
#include <vector>

#include "app/kit/window_geometry.h"
#include "backup/log_restore.h"

class QLineEdit;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::backup {

class RestoreDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    RestoreDialog(store::storage::Repository& repo, app::kit::Prompter& prompter, QWidget* parent = nullptr);
    ~RestoreDialog() override;

    // What tests drive and read.
    void load();
    void select_row(int row);
    void restore_selected();
    QTableWidget* table() const { return table_; }
    QLineEdit* filter() const { return filter_; }
    QString details_text() const;
    QString status_text() const;
    bool can_restore() const;

  signals:
    void logs_changed();

  private:
    void show_preview();
    void drop_pending();

    store::storage::Repository& repo_;
    app::kit::Prompter& prompter_;
    std::vector<log_restore::Entry> entries_;
    std::optional<log_restore::Pending> pending_;
    QLineEdit* filter_;
    QTableWidget* table_;
    QPlainTextEdit* details_;
    QLabel* status_;
    QPushButton* restore_button_;
};

}  // namespace kavlo::backup
