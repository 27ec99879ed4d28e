#pragma once
// Page 3 of the contest wizard: the received numbers proposed from the remarks, reviewed into the
// wizard's draft; contacts may be left out of the submission. The rules (candidates, statuses, the
// pending count) are contest/wizard_rules.h; this page shows and edits them.

#include "app/contest/wizard_page.h"

class QLabel;
class QLineEdit;
class QTableWidget;
class QTableWidgetItem;

namespace kavlo::contest {

class ReviewPage : public WizardPage {
  public:
    explicit ReviewPage(ContestWizard& wizard);

    std::vector<QPushButton*> bottom_buttons() override;
    void navigate() override;
    bool advance() override;

    // Proposes received numbers over the selection; `automatic` (after a load) leaves the drawing to
    // the frame.
    void extract(bool automatic = false);
    void fill_sent();
    void fill_received_from_rmks();
    void confirm_page();
    void select_review(bool on);
    void move_page(int step);
    void draw();
    // "JCC/JCGから県コードを補助入力…" (area) and "国・地域／大陸の候補を参照…": the hint dialog over the
    // selection; the ticked proposals go into the draft once it is accepted.
    void open_hints(bool area);
    std::size_t pending_review_count() const;

    QTableWidget* table() const { return table_; }
    QLabel* page_label() const { return page_label_; }
    QLineEdit* common_sent() const { return common_sent_; }
    QPushButton* confirm_button() const { return confirm_; }

  private:
    void edited(QTableWidgetItem* item);
    void changed();

    QLineEdit* common_sent_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* page_label_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

}  // namespace kavlo::contest
