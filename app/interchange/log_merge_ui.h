#pragma once
// The log merge dialog: the operator picks the file that stays (target) and the file that goes
// (source), runs the file check, reads its report and only then may execute the merge after a final
// question. A plan is used at most once; any new choice of file forgets it.

#include <memory>
#include <string>
#include <vector>

#include "app/kit/window_geometry.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QString;

namespace kavlo::store::storage {
class Repository;
}
namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::interchange {

namespace log_merge {
class MergePlan;
}

inline constexpr const char* MERGE_FAILURE_STYLE = "color: #b32020; font-weight: bold;";
inline constexpr const char* MERGE_SUCCESS_STYLE = "color: #176b34; font-weight: bold;";

class LogMergeDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    LogMergeDialog(store::storage::Repository& repo, app::kit::Prompter& prompter, QWidget* parent = nullptr);
    ~LogMergeDialog() override;

    // An open-file dialog in the logbook folder; a chosen file's resolved path goes into `field` and
    // the plan is forgotten. Cancelling changes nothing.
    void choose(QLineEdit* field, const QString& title);
    // Forgets the plan after a new choice of file.
    void invalidate();
    void run_check();
    void run_execute();

  signals:
    // A merge succeeded: the logs the main window shows changed.
    void logs_changed();

  private:
    void forget_plan();
    void set_status(const QString& text, const char* style = nullptr);
    // Two empty lines, then `lines`, after what the result area holds.
    void append_result(const std::vector<std::string>& lines);

    store::storage::Repository& repo_;
    app::kit::Prompter& prompter_;
    std::unique_ptr<log_merge::MergePlan> plan_;
    QLineEdit* target_;
    QLineEdit* source_;
    QPlainTextEdit* result_;
    QLabel* status_;
    QPushButton* execute_;
};

}  // namespace kavlo::interchange
