#pragma once
// "条件を編集 — AND / OR": one condition tree of a rule shown as a tree of AND/OR groups and single
// conditions. The operator adds groups and conditions to the current group, changes or removes the
// current node, and "反映" hands back the checked tree in `result_value`. Every refusal goes to the
// status line and leaves the tree as it was.

#include <functional>
#include <string_view>

#include "app/kit/window_geometry.h"
#include "contest/rules/rule_document.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace kavlo::contest {

class ConditionDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    explicit ConditionDialog(const Document& condition, QWidget* parent = nullptr);

    // The edited, checked tree; read only after the dialog was accepted.
    Document result_value;

    // The node text of a single condition: "{field label} / {operator label} / {value}".
    static QString label(const Document& leaf);

    // The actions of the buttons (tests call them too).
    void group(std::string_view kind);
    void add_leaf();
    void update_leaf();
    void remove();
    void apply();

    // What tests drive and read.
    QTreeWidget* tree() const { return tree_; }
    QComboBox* field_box() const { return field_; }
    QComboBox* op_box() const { return op_; }
    QLineEdit* value_field() const { return value_; }
    QString status_text() const;

  private:
    QTreeWidgetItem* build(const Document& node, QTreeWidgetItem* parent);
    Document read(const QTreeWidgetItem* node) const;
    // The group an addition goes into; refuses a single condition at the root.
    QTreeWidgetItem* parent_group() const;
    // The single condition the inputs describe, checked.
    Document leaf() const;
    void selected();
    void run(const std::function<void()>& action);

    QTreeWidget* tree_;
    QComboBox* field_;
    QComboBox* op_;
    QLineEdit* value_;
    QLabel* status_;
};

}  // namespace kavlo::contest
