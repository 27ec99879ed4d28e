#pragma once
// The entry-condition dialog ("参加部門と運用条件") and its category picker ("参加部門を選択").
//
// EventDialog collects what the entrant declares for one rule with an event section into a copy of
// that rule's entry-condition context; it judges nothing (scoring, the plan and the submission page
// do). The caller takes `context()` only after the dialog was accepted. CategorySelectDialog narrows
// the event's categories by text, five facets and a compatibility test, and reports `selected_id`.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/kit/window_geometry.h"
#include "contest/rules/rule_document.h"
#include "contest/wizard/category_filters.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace kavlo::contest {

class ParticipationPane;
class QualificationPane;

class CategorySelectDialog : public app::kit::SafeDialog {
  public:
    using Compatible = std::function<bool(const Document& category)>;
    // `filters`: facet key ("region", "operation", "mode", "power", "band") -> the value to start with.
    CategorySelectDialog(const Document& categories, const std::string& preselect, QWidget* parent,
                         const std::map<std::string, std::string>& filters, Compatible compatible);

    std::string selected_id;  // empty until an entry is accepted

    // What tests reach.
    QLineEdit* search() const { return search_; }
    QComboBox* facet(int column) const { return facets_.at(static_cast<std::size_t>(column)); }
    QListWidget* list() const { return list_; }
    QLabel* count() const { return count_; }

  private:
    void refilter();
    void accept_current();

    Document categories_;  // the list the entries point into
    std::vector<ClassifiedCategory> entries_;
    Compatible compatible_;
    std::string preselect_;
    QLineEdit* search_;
    std::vector<QComboBox*> facets_;
    QListWidget* list_;
    QLabel* count_;
};

class EventDialog : public app::kit::SafeDialog {
  public:
    EventDialog(const Document& event, const Document& context, QWidget* parent = nullptr);

    // The edited copy; the caller's to take once the dialog was accepted.
    const Document& context() const { return context_; }

    // Makes `id` the chosen category (none when it is not an id of the event), as the picker does.
    void choose_category(const std::string& id);
    // "反映": stores every value and accepts; a failure stays in the status line, the dialog open.
    void apply();

    // What tests reach.
    QComboBox* purpose() const { return purpose_; }
    QComboBox* station_type() const { return station_type_; }
    QDoubleSpinBox* power() const { return power_; }
    QLineEdit* category_line() const { return category_line_; }
    QPushButton* choose_button() const { return choose_; }
    QPushButton* fallback_button() const { return fallback_; }
    QPlainTextEdit* calendar() const { return calendar_; }
    QPlainTextEdit* blocks() const { return blocks_; }
    QLabel* summary() const { return summary_; }
    QLabel* time_summary() const { return time_summary_; }
    QLabel* status_line() const { return status_; }
    QCheckBox* flag_box(const std::string& sentence) const;
    QualificationPane* qualification() const { return qualification_; }
    ParticipationPane* participation() const { return participation_; }

  private:
    void build_conditions_tab(QWidget* page);
    void fit_labels(QFormLayout& form);
    void build_time_tab(QWidget* page);
    void open_picker();
    void refresh();
    void store();
    const Document* chosen() const;

    Document event_;
    Document context_;
    std::string category_;  // the chosen category's id; empty: none
    QComboBox* purpose_ = nullptr;
    QComboBox* station_type_ = nullptr;
    QComboBox* fd_class_ = nullptr;
    QCheckBox* fd_confirmed_ = nullptr;
    QLineEdit* category_line_ = nullptr;
    QPushButton* choose_ = nullptr;
    QDoubleSpinBox* power_ = nullptr;
    QComboBox* operation_kind_ = nullptr;
    std::vector<std::pair<std::string, QLineEdit*>> locations_;
    QCheckBox* newcomer_ = nullptr;
    QLineEdit* newcomer_date_ = nullptr;
    QCheckBox* newcomer_first_ = nullptr;
    QPlainTextEdit* calendar_ = nullptr;
    std::vector<std::pair<std::string, QLineEdit*>> declarations_;
    std::vector<std::pair<std::string, QCheckBox*>> entry_set_;
    QGroupBox* flag_group_ = nullptr;
    std::vector<std::pair<std::string, QCheckBox*>> flags_;  // sentence -> box, in the order made
    QLabel* summary_ = nullptr;
    QPushButton* fallback_ = nullptr;
    QLabel* time_summary_ = nullptr;
    QPlainTextEdit* blocks_ = nullptr;
    QLabel* blocks_help_ = nullptr;
    QLabel* status_ = nullptr;
    QualificationPane* qualification_ = nullptr;
    ParticipationPane* participation_ = nullptr;
};

}  // namespace kavlo::contest
