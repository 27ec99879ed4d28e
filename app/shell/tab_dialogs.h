#pragma once
// The main window's own dialogs about tabs: adding a free-radio tab, adding a contest tab, and the
// first-start question for the operator's callsign. Each validates before it closes; warnings go through
// the prompter. The dialogs carry object names for their fields ("call", "kind", "model", "year",
// "contestName", "eventYm", "switch", "freeGroup").

#include <QtWidgets/QDialog>
#include <optional>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::app::shell {

// A free-radio station as a dialog gives it, normalised.
struct FreeAnswer {
    std::string call;
    std::string kind;
    std::string model;
};

// The three free-radio fields shared by the add-free dialog and the first start: kind list, model list
// refilled from the logs of the kind (keeping the typed model), and the validation with the hiragana
// notice.
class FreeFields {
  public:
    FreeFields(store::storage::Repository& repo, QWidget* parent, const QString& model_placeholder);
    void refill_models();
    // The validated station, or nothing after a warning titled `title` (the failing field focused).
    std::optional<FreeAnswer> validate(QLineEdit* call, kit::Prompter& prompter, std::string_view title);

    QComboBox* kind = nullptr;
    QComboBox* model = nullptr;

  private:
    store::storage::Repository& repo_;
};

// "フリラタブを追加": callsign, kind, model and the year of the log.
class AddFreeDialog : public QDialog {
    Q_OBJECT
  public:
    AddFreeDialog(store::storage::Repository& repo, kit::Prompter& prompter, const QString& year,
                  const QString& call, const QString& kind, QWidget* parent = nullptr);
    const std::optional<FreeAnswer>& answer() const { return answer_; }

  private:
    void ok();
    kit::Prompter& prompter_;
    QLineEdit* call_ = nullptr;
    FreeFields fields_;
    std::optional<FreeAnswer> answer_;
};

// "コンテストタブを追加": callsign, contest name and year-month. Validation is the caller's, who shows
// the dialog again with the entered values after a failure.
class AddContestDialog : public QDialog {
    Q_OBJECT
  public:
    AddContestDialog(const QString& call, const QString& name, const QString& event_ym,
                     QWidget* parent = nullptr);
    QString call() const;
    QString name() const;
    QString event_ym() const;

  private:
    QLineEdit* call_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* event_ym_ = nullptr;
};

// "初回起動": an amateur callsign, or (after the switch) a free-radio callsign with kind and model,
// whose log of the year is created before the dialog closes.
class FirstStartDialog : public QDialog {
    Q_OBJECT
  public:
    // `date` ("YYYY-MM-DD", JST) names the year of the free-radio log.
    FirstStartDialog(store::storage::Repository& repo, kit::Prompter& prompter, const std::string& date,
                     QWidget* parent = nullptr);
    bool free_mode() const { return free_mode_; }
    // After acceptance: the normalised amateur callsign, or the free-radio station.
    const std::string& amateur_call() const { return amateur_call_; }
    const std::optional<FreeAnswer>& free_answer() const { return free_answer_; }

  private:
    void toggle();
    void start();
    store::storage::Repository& repo_;
    kit::Prompter& prompter_;
    std::string date_;
    bool free_mode_ = false;
    QLabel* prompt_ = nullptr;
    QLineEdit* call_ = nullptr;
    QPushButton* switch_ = nullptr;
    QGroupBox* group_ = nullptr;
    FreeFields fields_;
    std::string amateur_call_;
    std::optional<FreeAnswer> free_answer_;
};

}  // namespace kavlo::app::shell
