#pragma once
// "コンテストルール管理・編集": the rule files of the data root by reference year (and the year after the
// newest, still to be prepared), narrowed by a text filter, beside the previous year's rules that have no
// rule of the same identifier in the chosen year. A rule whose dates still lie in an earlier year than
// its own is flagged with those dates.
// From here the operator opens the rule editor for a new rule, a rule or a copy, and the rule-pack
// installer. The manager writes nothing itself; it builds one rule store and hands that same store to
// every editor and installer it opens, and reloads after one of them has written.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/contest/rule_sub_editors.h"
#include "app/kit/window_geometry.h"
#include "contest/rules/rule_document.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::contest {

class RuleStore;

class RulesDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    // Builds the rule store of `data_root`, which seeds the shipped rules and can fail (its failure
    // passes to the opener), then loads the lists. The prompter must outlive the dialog.
    RulesDialog(const std::filesystem::path& data_root, app::kit::Prompter& prompter,
                QWidget* parent = nullptr, RuleSubEditors sub_editors = default_sub_editors());
    ~RulesDialog() override;

    // One readable rule file; `label` is the entry text of the lists.
    struct Record {
        std::filesystem::path path;
        Document rule;
        std::string label;
    };

    std::optional<std::int64_t> selected_year() const;
    void reload_rules(std::optional<std::int64_t> preferred = std::nullopt);
    void year_changed();
    std::vector<const Record*> year_records(std::optional<std::int64_t> year) const;
    void apply_filter();
    void refresh_previous_missing();
    void update_status();
    void show_source();
    void import_pack();
    void new_rule();
    void edit();
    void copy();
    void open(bool copy);

    // What tests drive and read.
    RuleStore& store() { return *store_; }
    QComboBox* year_box() const { return years_; }
    QLineEdit* filter_field() const { return filter_; }
    QListWidget* rule_list() const { return rules_; }
    QListWidget* gap_list() const { return gaps_; }
    QString title_text() const;
    QString gap_title_text() const;
    QString status_text() const;
    QString source_line() const;
    // The warning over the current rule's dates left in an earlier year than its own; empty when hidden.
    QString old_dates_text() const;
    const std::vector<std::string>& load_errors() const { return load_errors_; }

  private:
    const Record* current_record() const;

    std::unique_ptr<RuleStore> store_;
    app::kit::Prompter& prompter_;
    RuleSubEditors sub_editors_;
    std::vector<Record> records_;
    std::map<std::int64_t, std::vector<std::size_t>> records_by_year_;
    std::vector<std::string> load_errors_;
    std::size_t gap_count_ = 0;

    QComboBox* years_;
    QLineEdit* filter_;
    QLabel* title_;
    QListWidget* rules_;
    QLabel* source_;
    QLabel* old_dates_;
    QLabel* gap_title_;
    QListWidget* gaps_;
    QLabel* status_;
};

}  // namespace kavlo::contest
