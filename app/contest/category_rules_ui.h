#pragma once
// "部門別の交信相手条件・時間制限": per category of a schema-2 rule's event section, the partner
// condition (`eligible`) and the timing limits (`timing`: operating time with a minimum break, band
// changes by minimum stay or by changes per clock hour). It adds, removes and renames no category.
// It works on a copy of the event and writes no file: the rule editor takes `value` after acceptance.

#include <nlohmann/json.hpp>
#include <optional>

#include "app/kit/window_geometry.h"
#include "contest/rules/rule_document.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace kavlo::contest {

class CategoryRulesDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    CategoryRulesDialog(const Document& event, QWidget* parent = nullptr);

    // A copy of the event handed in; each shown category's edits are written into it when the operator
    // leaves the category or presses "反映". After acceptance the validated new event section.
    Document value;

    // The enabling rules of the inputs.
    void enabled();
    // Shows the category at `index` of the event's categories.
    void load(int index);
    // Writes the shown category back into `value`; false (with the text in the status line) when its
    // timing fails, and the category is then left as it was.
    bool collect();
    void change_category(int index);
    void edit_eligible();
    void apply();

    int current() const { return current_; }
    QString status_text() const;
    QString eligible_text() const;

  private:
    int current_ = 0;
    std::optional<Document> eligible_;
    QComboBox* category_;
    QLabel* eligible_label_;
    QCheckBox* operating_;
    QSpinBox* max_minutes_;
    QSpinBox* min_off_;
    QCheckBox* band_change_;
    QComboBox* kind_;
    QSpinBox* limit_;
    QLineEdit* tx_ids_;
    QComboBox* violation_;
    QLabel* status_;
};

}  // namespace kavlo::contest
