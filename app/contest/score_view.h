#pragma once
// The scoring page's evidence table: one read-only row per scored contact, a hundred to a page, with
// the evidence (own call, source log, line, remarks, reason) in every cell's tooltip. "未確定の交信だけ表示"
// keeps the contacts without points and those whose exchange candidate is still unconfirmed.

#include <QtWidgets/QWidget>
#include <cstddef>
#include <utility>
#include <vector>

#include "contest/scoring/scoring.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace kavlo::contest {

class ScoreView : public QWidget {
    Q_OBJECT
  public:
    static constexpr std::size_t PAGE_SIZE = 100;

    explicit ScoreView(QWidget* parent = nullptr);

    void clear();
    // Pairs the selection's rows with the score's rows by position; the pending rows are those the
    // draft still marks as unconfirmed candidates.
    void set_result(const Selection& selection, const Score& score, const Draft& draft);
    void refilter();
    void move(int step);
    void draw();

    // What tests read and drive.
    QTableWidget* table() const { return table_; }
    QCheckBox* only_open() const { return only_open_; }
    QLabel* count_label() const { return count_; }
    QPushButton* previous_button() const { return previous_; }
    QPushButton* next_button() const { return next_; }

  private:
    std::vector<std::pair<store::search::LogRow, ScoreRow>> rows_;
    std::vector<bool> pending_;
    std::vector<std::size_t> indices_;
    std::size_t page_ = 0;
    QCheckBox* only_open_;
    QTableWidget* table_;
    QPushButton* previous_;
    QLabel* count_;
    QPushButton* next_;
};

}  // namespace kavlo::contest
