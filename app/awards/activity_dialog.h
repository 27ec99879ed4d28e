/*
 * Declares one dialog and the table model behind its review tab. The dialog keeps the state its
 * tabs share: contact sessions, the last loaded scope, the ledger records and the widgets they are
 * read from. The model owns the extracted Review through a unique_ptr, while the dialog keeps a
 * plain pointer to the model and hands it out through model(). Results that leave through
 * selected(), info_values() and output_data() are returned by value, so callers hold their own
 * objects.
 */
#pragma once
// The award and QSO-party workspace: one modal dialog in party or award mode with four tabs (what to
// look for, review and selection, submission and outputs, the award ledger). It works on copies of the
// logs' contacts and never writes a log; the logic is awards/workspace.h.

#include <QtCore/QAbstractTableModel>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/window_geometry.h"
#include "awards/workspace.h"

// Only pointers to these widgets appear below, so the declarations are enough and users of this
// header need not include the Qt widget headers.
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;

namespace kavlo::app::kit {
class Prompter;
}
namespace kavlo::contest {
class FilterPane;
}
namespace kavlo::store::storage {
class Repository;
}
namespace kavlo::awards::ledger {
// ledger() returns this type by value, so a caller of it must include the full ledger header; the
// declaration alone suffices here.
class Ledger;
}

namespace kavlo::awards {

// The review table over the workspace's Review: one row per extracted row, no item per cell.
class ReviewModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit ReviewModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    // Takes ownership: the caller gives up its Review when passing it in.
    void reset(std::unique_ptr<workspace::Review> review);
    // Borrowed pointer, null until a review has been handed over. The model stays the owner, so
    // callers must not delete it.
    workspace::Review* review() const { return review_.get(); }
    // Every tick box changed from outside (select all, one per unit).
    void ticks_changed();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    std::unique_ptr<workspace::Review> review_;
};

class ActivityDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    // The repository is kept by reference and must outlive the dialog. The hits and the own call
    // are taken by value, so the caller's originals need not stay alive.
    ActivityDialog(store::storage::Repository& repo, std::string own = {}, QWidget* parent = nullptr,
                   bool award = false, std::vector<store::search::Hit> hits = {},
                   app::kit::Prompter* prompter = nullptr);
    // Defined outside the header because the unique_ptr members hold types that are only forward
    // declared here, and deleting them needs the complete types.
    ~ActivityDialog() override;

    std::string kind_id() const;
    std::vector<std::string> owners() const;
    workspace::Scope scope() const;
    std::string profile_id() const;
    ledger::Ledger ledger() const;
    void guard() const;
    void extract();

    // Tab 2.
    void draw();
    std::vector<nlohmann::ordered_json> selected() const;
    void unique();
    void check_all(bool on);
    void summary();
    void go_submission();

    // Tabs 3 and 4.
    nlohmann::ordered_json info_values() const;
    workspace::Output output_data();
    void preview();
    void save();
    void copy();
    void read_units();
    void pick_units();
    void register_units();
    void import_aja();
    void record_application();
    void show_ledger();
    void save_ledger();

    QString status() const;
    ReviewModel* model() const { return model_; }

  public slots:
    // QDialog sends the Escape key here as well, so a check made before closing belongs in this
    // override and not only in a button's handler.
    void reject() override;

  private:
    void build_source_tab();
    void build_review_tab();
    void build_submission_tab();
    void build_ledger_tab();
    void kind_changed();
    void party_defaults();
    void award_defaults();
    void year_update();
    void participant_update();
    void read_settings();
    void set_status(const std::string& text);
    bool run(const std::function<void()>& action);
    std::vector<nlohmann::ordered_json> ledger_used() const;
    void set_row_visible(QWidget* field, bool visible);
    workspace::Request request() const;

    store::storage::Repository& repo_;
    bool award_;
    std::vector<store::search::Hit> hits_;
    // Plain pointer used for prompting; it does not own its target. The unique_ptr below is the
    // place for a prompter that belongs to the dialog.
    app::kit::Prompter* prompter_;
    std::unique_ptr<app::kit::Prompter> own_prompter_;
    workspace::Sessions sessions_;
    // Empty until a scope has been stored, which keeps "nothing loaded" apart from a scope with
    // default values.
    std::optional<workspace::Scope> loaded_;
    int period_year_ = 0;  // the year the start and end fields belong to (party mode)
    bool extracted_ = false;
    std::optional<store::storage::Snapshot> settings_snapshot_;
    bool close_failed_ = false;
    // Held by pointer, so it can be null while no ledger is kept and needs no complete type in
    // this header.
    std::unique_ptr<ledger::Ledger> shown_;
    workspace::LedgerRecords ledger_records_;

    // The widget pointers start as null and are unusable until assigned, so code that reads a
    // field depends on its tab having been built.
    QTabWidget* tabs_ = nullptr;
    QLabel* status_ = nullptr;
    QFormLayout* source_form_ = nullptr;
    QFormLayout* submit_form_ = nullptr;
    QComboBox* kind_ = nullptr;
    QLabel* source_note_ = nullptr;
    QLineEdit* year_ = nullptr;
    QListWidget* own_ = nullptr;
    QLineEdit* start_ = nullptr;
    QLineEdit* end_ = nullptr;
    QLineEdit* marker_ = nullptr;
    contest::FilterPane* filters_ = nullptr;
    QLineEdit* sent_ = nullptr;
    QLineEdit* profile_ = nullptr;
    QComboBox* endorse_band_ = nullptr;
    QComboBox* endorse_mode_ = nullptr;
    QComboBox* endorse_other_ = nullptr;
    QCheckBox* qsl_only_ = nullptr;
    QCheckBox* new_units_ = nullptr;

    QTableView* table_ = nullptr;
    ReviewModel* model_ = nullptr;
    QLabel* summary_ = nullptr;

    // A vector of pairs keeps the fields in the order they were added. Finding one by key means
    // walking the list, and nothing in the container stops a key from occurring twice.
    std::vector<std::pair<std::string, QLineEdit*>> fields_;
    QComboBox* participant_ = nullptr;
    QComboBox* jag_section_ = nullptr;
    QComboBox* version_ = nullptr;
    QComboBox* sticker_ = nullptr;
    QCheckBox* oath_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;

    QPlainTextEdit* units_ = nullptr;
    QCheckBox* remaining_ = nullptr;
    QComboBox* claim_status_ = nullptr;
    QLineEdit* level_ = nullptr;
    QLineEdit* number_ = nullptr;
    QComboBox* application_status_ = nullptr;
    QComboBox* import_status_ = nullptr;
    QPushButton* import_button_ = nullptr;
    QLabel* import_status_label_ = nullptr;
    QPlainTextEdit* history_ = nullptr;
};

}  // namespace kavlo::awards
