#pragma once
// "ルールパックを取り込む": what installing a rule pack would do to the rule folder, one row per rule
// of the pack, a choice for every conflicting rule (keep the stored rule or take the pack's), and one
// install on request. Building the dialog previews the pack, so a pack that fails its checks opens no
// window: its failure reaches the opener.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/kit/window_geometry.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::contest {

class RuleStore;
namespace rule_pack {
struct Preview;
}

class RulePackDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    // Runs the preview of `zip` against the store's folder; its failures (value, storage and file
    // failures) pass to the caller before any window exists. The store (the rule manager's) and the
    // prompter must outlive the dialog.
    RulePackDialog(RuleStore& store, const std::filesystem::path& zip, app::kit::Prompter& prompter,
                   QWidget* parent = nullptr);
    ~RulePackDialog() override;

    // "追加・更新を実行": asks, installs the plan with the chosen conflicts, reports; at most once.
    void apply();

    const rule_pack::Preview& plan() const { return *plan_; }
    QTableWidget* table() const { return table_; }
    QPushButton* apply_button() const { return apply_; }
    // The choice box of a conflicting item, by its target file name; none for the other items.
    QComboBox* choice(const std::string& target_name) const;
    QString status_text() const;

  private:
    RuleStore& store_;
    app::kit::Prompter& prompter_;
    std::unique_ptr<rule_pack::Preview> plan_;
    std::map<std::string, QComboBox*> choices_;
    QTableWidget* table_;
    QLabel* status_;
    QPushButton* apply_;
};

}  // namespace kavlo::contest
