#pragma once
// "コンテストルール編集": one contest rule in a form of three tabs and as raw JSON in a fourth. The
// editor works on a copy, checks it whole, and saves it only through the rule store, over the file it
// came from ("保存") or as a new file ("別名保存"); it stays open across saves. Closing with changes
// asks before they are dropped. Every failure goes to the status line. While the rule's windows still
// start in a year before the reference year shown (a rule carried over to a new year), a warning names
// them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/contest/rule_sub_editors.h"
#include "app/kit/window_geometry.h"
#include "contest/rules/rule_document.h"
#include "store/storage/guarded_file.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::contest {

class RuleStore;

class RuleEditor : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    // Without `document` the editor starts from default_rule(); without `path` (a new rule or a copy)
    // either save creates a new file. The store and the prompter must outlive the editor.
    RuleEditor(RuleStore& store, std::optional<Document> document, std::optional<std::filesystem::path> path,
               std::optional<store::storage::Snapshot> snapshot, app::kit::Prompter& prompter,
               QWidget* parent = nullptr, RuleSubEditors sub_editors = default_sub_editors());

    // The file of the latest successful save; none until then. The opener reads it after closing.
    std::optional<std::filesystem::path> saved_path;
    // The working document.
    const Document& rule() const { return rule_; }

    // The actions (tests call them too); each shows its failure in the status line.
    void populate();
    Document collect();
    void add_condition();
    void edit_condition();
    void remove_condition();
    void move_condition(int step);
    void edit_second();
    void edit_scoring();
    void edit_extraction();
    void edit_category_rules();
    void to_json();
    void from_json();
    void save(bool as_new);
    void reject() override;

    // Whether closing now would ask before dropping changes.
    bool dirty();

    // What tests drive and read.
    QString status_text() const;
    // The warning over dates left in an earlier year than the reference year shown; empty when hidden.
    QString old_dates_text() const;
    QLineEdit* id_field() const { return id_; }
    QLineEdit* name_field() const { return name_; }
    QLineEdit* sort_name_field() const { return sort_name_; }
    QSpinBox* year_box() const { return year_; }
    QDoubleSpinBox* points_box(int family) const { return points_[family]; }
    QCheckBox* by_mode_box() const { return by_mode_; }
    QComboBox* multi1_box() const { return multi1_kind_; }
    QComboBox* formula_box() const { return formula_; }
    QTableWidget* conditions_table() const { return conditions_; }
    QPlainTextEdit* json_editor() const { return json_; }
    QLabel* schema_note() const { return schema_note_; }
    QLabel* duplicate_note() const { return duplicate_note_; }
    QLabel* second_condition() const { return second_condition_; }
    QTabWidget* tabs() const { return tabs_; }

  private:
    void draw_conditions();
    void sync_points();
    void run(const std::function<void()>& action);
    void set_status(const std::string& text);
    void show_old_dates();
    bool json_modified() const;
    // Runs the condition dialog on `condition`; the accepted tree, or none.
    std::optional<Document> ask_condition(const Document& condition);

    RuleStore& store_;
    app::kit::Prompter& prompter_;
    RuleSubEditors sub_editors_;
    std::optional<std::filesystem::path> path_;
    std::optional<store::storage::Snapshot> snapshot_;
    Document rule_;
    Document baseline_;

    QTabWidget* tabs_;
    QLineEdit* id_;
    QLineEdit* name_;
    QLineEdit* sort_name_;
    QSpinBox* year_;
    QLineEdit* organizer_;
    QLineEdit* url_;
    QDoubleSpinBox* points_[3];
    QCheckBox* duplicate_enabled_;
    QCheckBox* by_mode_;
    QLabel* duplicate_note_;
    QFormLayout* basic_form_;
    QTableWidget* conditions_;
    QFormLayout* multi_form_;
    QLabel* schema_note_;
    QComboBox* multi1_kind_;
    QPushButton* extraction_button_;
    QHBoxLayout* extraction_row_;
    QSpinBox* multi1_start_;
    QSpinBox* multi1_length_;
    QCheckBox* multi1_per_band_;
    QComboBox* multi2_kind_;
    QDoubleSpinBox* multi2_value_;
    QLabel* second_condition_;
    QComboBox* formula_;
    QPushButton* scoring_button_;
    QPlainTextEdit* json_;
    QLabel* status_;
    QLabel* old_dates_;
    QPushButton* category_button_;
};

}  // namespace kavlo::contest
