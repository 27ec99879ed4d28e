#pragma once
// The dialogs that change one contact found by the search window or a history row: every field
// (EditDialog), the QSL markers with HIS QTH and the code (QSLQuickDialog), the full record with a way
// into the edit (DetailDialog), and the checked contacts deleted as one batch (CheckedDeleteDialog).
// Each keeps the user's changes in its fields and writes once, through Hit::apply or delete_hits,
// which check the file again under the folder lock; `saved` tells the opener to reload.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/window_geometry.h"
#include "app/records/record_dialog_set.h"
#include "store/logfile/model.h"
#include "store/logfile/remarks_sections.h"
#include "store/search/search.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::interchange {

// The receipt markers of the receipt buttons, in button order.
inline constexpr std::array<std::string_view, 7> METHODS = {"LoTW.R", "hQSL.R", "eQSL.R", "BURO.R",
                                                            "QRZ.R",  "CARD.R", "Other.R"};

class EditDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    EditDialog(const store::search::Hit& hit, app::kit::Prompter& prompter, QWidget* parent = nullptr);

    bool saved = false;
    bool deleted = false;
    std::optional<store::logfile::QSO> saved_qso;

    void add_qsl_receipt(std::string_view method);
    void apply_qth_from_code();
    void rmks2_visibility_changed(bool on);
    // The current values by field, in field order; the remarks composed from their sections.
    store::logfile::QSO values() const;
    // Recomputes the change list and the save button; returns the list's text.
    std::string changed();
    void save();
    void delete_record();
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    bool editable() const;
    bool dirty() const;
    void show_error(const std::string& text);

    store::search::Hit hit_;
    app::kit::Prompter& prompter_;
    store::logfile::QSO original_;
    std::string original_remarks_;  // composed as this dialog writes it
    std::vector<store::logfile::remarks_sections::Section> rmks_extras_;
    std::array<QLineEdit*, store::logfile::QSO_FIELD_COUNT> inputs_{};
    QLineEdit* rmks2_;
    QCheckBox* show_rmks2_;
    QWidget* rmks2_label_;
    QPlainTextEdit* changes_;
    QLabel* error_;
    QPushButton* save_;
};

class QSLQuickDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    QSLQuickDialog(store::storage::Repository& repo, const store::search::Hit& hit,
                   app::kit::Prompter& prompter, QWidget* parent = nullptr);

    bool saved = false;

    void _set_enabled(bool on);
    store::logfile::QSO values() const;
    bool has_changes() const;
    void add_qsl_receipt(std::string_view method);
    void apply_qth_from_code();
    void save();
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void changed();

    store::storage::Repository& repo_;
    store::search::Hit hit_;
    app::kit::Prompter& prompter_;
    store::logfile::QSO original_;
    QLineEdit* code_;
    QLineEdit* his_qth_;
    QLineEdit* remarks_;
    QLabel* status_;
    QPushButton* save_;
    std::vector<QWidget*> editing_;
};

class DetailDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    DetailDialog(store::storage::Repository& repo, const store::search::Hit& hit,
                 app::kit::Prompter& prompter, QWidget* parent = nullptr);

    bool saved = false;
    const store::search::Hit& hit() const { return hit_; }

    void refresh();
    void edit();

  private:
    store::storage::Repository& repo_;
    store::search::Hit hit_;
    app::kit::Prompter& prompter_;
    QPlainTextEdit* view_;
    QLabel* error_;
    QPushButton* edit_;
};

class CheckedDeleteDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    CheckedDeleteDialog(store::storage::Repository& repo, std::vector<store::search::Hit> hits,
                        app::kit::Prompter& prompter, QWidget* parent = nullptr);

    bool saved = false;

    void delete_checked();

  private:
    store::storage::Repository& repo_;
    std::vector<store::search::Hit> hits_;
    app::kit::Prompter& prompter_;
    QLabel* error_;
};

// The record dialogs as the search window and the history lists open them: each runs modally and
// returns its `saved`.
RecordDialogs record_dialogs(store::storage::Repository& repo, app::kit::Prompter& prompter);

}  // namespace kavlo::interchange
